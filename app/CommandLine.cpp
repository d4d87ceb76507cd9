// Cutting a one-text command line into arguments, and the command word.
#include "app/CommandLine.h"

namespace {

// Turns either one command text or an argv array into the same kind of list, holding no empty
// argument. CommandArguments calls NextArgument repeatedly with one shared position, which each
// call leaves where the next one starts, until an empty answer ends the loop. CommandWord works on
// a copy.
constexpr char kQuote = '"';

// The parameter is unsigned because 0xE9 in a signed char is negative and would count as a
// separator.
bool IsSeparator(unsigned char byte) {
  return byte <= 0x20;
}

}  // namespace

std::string NextArgument(std::string_view text, std::size_t& position) {
  while (position < text.size()) {
    const auto byte = static_cast<unsigned char>(text[position]);
    // A zero byte is not skipped, so the collecting loop stops on it at once and later calls
    // answer empty too.
    if (byte != 0 && IsSeparator(byte)) {
      ++position;
    } else if (byte == kQuote && position + 1 < text.size() && text[position + 1] == kQuote) {
      position += 2;
    } else {
      break;
    }
  }

  std::string argument;
  bool quoted = false;
  while (position < text.size() && argument.size() < kMaxArgumentBytes) {
    const char byte = text[position];
    if (byte == kQuote) {
      // Quotes may open inside an argument: a"b c"d gives "ab cd".
      quoted = !quoted;
    } else if (!quoted && IsSeparator(static_cast<unsigned char>(byte))) {
      break;
    } else {
      argument.push_back(byte);
    }
    ++position;
  }
  return argument;
}

std::string CommandWord(std::string_view argument) {
  std::string word(argument);
  for (char& byte : word) {
    if (byte >= 'A' && byte <= 'Z') byte = static_cast<char>(byte + ('a' - 'A'));
  }
  return word;
}

std::vector<std::string> CommandArguments(std::optional<std::string_view> commandLine, int argc,
                                          char** argv) {
  std::vector<std::string> arguments;
  if (commandLine) {
    std::size_t position = 0;
    NextArgument(*commandLine, position);  // the program's name
    for (std::string argument = NextArgument(*commandLine, position); !argument.empty();
         argument = NextArgument(*commandLine, position)) {
      arguments.push_back(std::move(argument));
    }
    return arguments;
  }
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] != '\0') arguments.emplace_back(argv[i]);
  }
  return arguments;
}
