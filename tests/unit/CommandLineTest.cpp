// Cutting one-text command lines and lowering command words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/CommandLine.h"

namespace {

// Every argument of a command line, the program's name included.
std::vector<std::string> CutAll(std::string_view text) {
  std::vector<std::string> arguments;
  std::size_t position = 0;
  // NextArgument moves position forward itself, and its empty answer is the only end signal. A
  // quoted empty argument must therefore be skipped inside it: if it came back as an empty string,
  // the loop would stop at "" and lose the 1 of z8055 ea "" 1.
  for (std::string argument = NextArgument(text, position); !argument.empty();
       argument = NextArgument(text, position)) {
    arguments.push_back(argument);
  }
  return arguments;
}

struct CutCase {
  std::string text;
  std::vector<std::string> arguments;
};

TEST(NextArgument, CutsTheTable) {
  const std::string long4096(4096, '9');
  // Quotes only switch blanks between separating and belonging, so they vanish from the result,
  // and a missing closing quote is accepted. A backslash is an ordinary byte and does not protect
  // the quote after it. An argument ends at 4096 bytes, quoted or not, and the bytes left over
  // start the next one: 4096 nines and 12 give two arguments.
  const CutCase cases[] = {
      {"", {}},
      {"z8055", {"z8055"}},
      {"z8055 ea 0", {"z8055", "ea", "0"}},
      {"z8055  \t ea\r\n0\x01", {"z8055", "ea", "0"}},
      {"z8055 e\"a\" 0", {"z8055", "ea", "0"}},
      {"z8055 \"ea \" 0", {"z8055", "ea ", "0"}},
      {"z8055 ea \"1 2\"", {"z8055", "ea", "1 2"}},
      {"z8055 ea \"\" 1", {"z8055", "ea", "1"}},
      {"z8055 ea 1 \"\"", {"z8055", "ea", "1"}},
      {"z8055 \"\"\"\"ea", {"z8055", "ea"}},
      {"z8055 e\"\"a", {"z8055", "ea"}},
      {"z8055 \"ea", {"z8055", "ea"}},
      {"z8055 ea \"", {"z8055", "ea"}},
      {"z8055 a\\\"b c\"", {"z8055", "a\\b c"}},
      {"\"C:\\Program Files\\z8055.exe\" ea", {"C:\\Program Files\\z8055.exe", "ea"}},
      {"z8055 \xE9\xFF", {"z8055", "\xE9\xFF"}},
      {"z8055 " + long4096 + "12", {"z8055", long4096, "12"}},
      {"z8055 \"" + long4096 + "12\"", {"z8055", long4096, "12"}},
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    EXPECT_EQ(CutAll(c.text), c.arguments);
  }
}

TEST(NextArgument, StopsAtNulAndNeverReadsPastTheText) {
  // The length is passed because construction from the literal alone would stop at the NUL and
  // leave two bytes instead of five.
  const std::string text("ea\0 1", 5);
  std::size_t position = 0;
  EXPECT_EQ(NextArgument(text, position), "ea");
  EXPECT_EQ(NextArgument(text, position), "");
  EXPECT_LE(position, text.size());
}

TEST(CommandArguments, FromOneTextSkipsTheProgramName) {
  // The blank inside the quoted program name shows that the name is skipped as one argument; a
  // skip to the first blank would leave 8055.exe" in the list.
  EXPECT_EQ(CommandArguments("\"C:\\z 8055.exe\" ea \"\" 1", 0, nullptr),
            (std::vector<std::string>{"ea", "1"}));
  EXPECT_EQ(CommandArguments("z8055.exe", 0, nullptr), std::vector<std::string>{});
}

TEST(CommandArguments, FromAVectorSkipsEmptyElements) {
  char program[] = "z8055", word[] = "ea", empty[] = "", number[] = " 1 ";
  char* argv[] = {program, word, empty, number};
  // Elements of argv are already cut, so the blanks of " 1 " stay, while the empty element is
  // dropped as in the one-text form.
  EXPECT_EQ(CommandArguments(std::nullopt, 4, argv), (std::vector<std::string>{"ea", " 1 "}));
  EXPECT_EQ(CommandArguments(std::nullopt, 1, argv), std::vector<std::string>{});
}

TEST(CommandWord, LowersAsciiCapitalsOnly) {
  // The bytes @, [, ` and { stand directly beside the ranges A-Z and a-z, so they catch a range
  // that is off by one. The byte 0xC9 must pass unchanged.
  const std::pair<std::string, std::string> cases[] = {
      {"EA", "ea"},
      {"eA", "ea"},
      {"StdDetail", "stddetail"},
      {"@[`{", "@[`{"},
      {"\xC9"
       "A",
       "\xC9"
       "a"},
      {"", ""},
      {"ea ", "ea "},
  };
  for (const auto& [word, lowered] : cases) EXPECT_EQ(CommandWord(word), lowered) << word;
}

}  // namespace
