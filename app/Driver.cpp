// One run of the driver: from the command's arguments to the line it prints.
#include "app/Driver.h"

#include "app/CommandLine.h"
#include "app/NumberReader.h"
#include "app/RunFailure.h"
#include "board/Board.h"
#include "board/Labels.h"
#include "stdentry/z8055.h"

namespace {

// Maps a command word and up to two numbers to one operation and the line it answers. RunDriver
// fills a Numbers, whose defaults stand in for absent arguments, then walks kCommands and calls
// the function of the matching row. That function converts the numbers to what its operation
// takes, through Channel, Value, Volts and their narrower forms. Input that cannot be converted
// leaves by the exception RaiseRunFailure throws, so it never reaches the operation.
struct Numbers {
  double Number1 = 11.0;
  double Number2 = 22.0;
};

// Only a refusal passes the argument on, because its message quotes the text; the overflow message
// has no place for it.
double ReadNumberArgument(const std::string& argument, char decimalMark) {
  const NumberReading reading = ReadNumber(argument, decimalMark);
  if (reading.error == NumberError::Refused) RaiseRunFailure(FailureKind::ConvertError, argument);
  if (reading.error == NumberError::Overflow) RaiseRunFailure(FailureKind::Overflow);
  return reading.value;
}

// Failure means outside the signed 64-bit range, not the 32-bit one: 4294967307 (2^32 + 11) passes
// and gives 11.
std::int32_t Rounded(double number) {
  const RoundedArgument rounded = RoundArgument(number);
  if (!rounded.fits) RaiseRunFailure(FailureKind::InvalidOp);
  return rounded.value;
}

std::int32_t Channel(const Numbers& numbers) {
  return Rounded(numbers.Number1);
}
std::int32_t Value(const Numbers& numbers) {
  return Rounded(numbers.Number2);
}
// Volts stay unrounded: a Number2 of 2.5 is 2.5 here but 2 from Value.
double Volts(const Numbers& numbers) {
  return numbers.Number2;
}
// Keeps the low 16 bits of the rounded channel without a range test: 65547 gives 11 and 40000
// gives -25536.
std::int16_t Channel16(const Numbers& numbers) {
  return static_cast<std::int16_t>(Channel(numbers));
}

// A number can fit a double and still fail here: 1e39 is read without error, then raises Overflow.
float SingleVolts(const Numbers& numbers) {
  const NarrowedSingle volts = NarrowToSingle(numbers.Number2);
  if (!volts.fits) RaiseRunFailure(FailureKind::Overflow);
  return volts.value;
}

// Single answers are printed as the double they widen to.
double Widened(float value) {
  // Widening is exact, so the single nearest 0.1 prints as 0.100000001490116119.
  return static_cast<double>(value);
}

// perform is a plain function pointer, so a row's lambda can capture nothing and gets its input
// from the Numbers. The spelled-out ResultLine return type gives the rows one signature, whatever
// their operations return.
struct Command {
  std::string_view word;
  ResultLine (*perform)(const Numbers&);
};

// The command words in the order they are compared. Where a row prepares two arguments, the
// statement order is the preparation order: it decides which failure is reported first.
constexpr Command kCommands[] = {
    {"ea", [](const Numbers& n) -> ResultLine { return ea(Channel(n)); }},
    {"nea", [](const Numbers& n) -> ResultLine { return nea(Channel(n)); }},
    {"ead", [](const Numbers& n) -> ResultLine { return ead(Channel(n)); }},
    {"nead", [](const Numbers& n) -> ResultLine { return nead(Channel(n)); }},
    {"sa",
     [](const Numbers& n) -> ResultLine {
       // Value gets its own statement because C++ leaves the evaluation order of call arguments
       // unspecified; inside the call, either conversion could raise first.
       const std::int32_t value = Value(n);
       return sa(Channel(n), value);
     }},
    {"nsa", [](const Numbers& n) -> ResultLine { return nsa(Channel16(n)); }},
    {"rsa", [](const Numbers& n) -> ResultLine { return rsa(Channel(n)); }},
    {"sad",
     [](const Numbers& n) -> ResultLine {
       // Volts cannot raise, so the order of these two arguments does not matter.
       const SadAnswer answer = sad(Channel(n), Volts(n));
       if (!answer.converted) RaiseRunFailure(FailureKind::InvalidOp);
       return answer.answer;
     }},
    {"nsad", [](const Numbers& n) -> ResultLine { return nsad(Channel(n)); }},
    {"rsad", [](const Numbers& n) -> ResultLine { return rsad(Channel(n)); }},
    {"eb", [](const Numbers& n) -> ResultLine { return eb(Channel(n)); }},
    {"neb", [](const Numbers& n) -> ResultLine { return neb(Channel(n)); }},
    {"sb",
     [](const Numbers& n) -> ResultLine {
       const std::int32_t value = Value(n);
       return sb(Channel(n), value);
     }},
    {"nsb", [](const Numbers& n) -> ResultLine { return nsb(Channel(n)); }},
    {"rsb", [](const Numbers& n) -> ResultLine { return rsb(Channel(n)); }},
    {"titre", [](const Numbers&) -> ResultLine { return titre(); }},
    {"detail", [](const Numbers&) -> ResultLine { return detail(); }},
    {"stdea", [](const Numbers& n) -> ResultLine { return stdea(Channel(n)); }},
    {"stdnea", [](const Numbers& n) -> ResultLine { return stdnea(Channel(n)); }},
    {"stdead", [](const Numbers& n) -> ResultLine { return stdead(Channel(n)); }},
    {"stdeas", [](const Numbers& n) -> ResultLine { return Widened(stdeas(Channel(n))); }},
    {"stdnead", [](const Numbers& n) -> ResultLine { return stdnead(Channel(n)); }},
    {"stdsa",
     [](const Numbers& n) -> ResultLine {
       const std::int32_t value = Value(n);
       return stdsa(Channel(n), value);
     }},
    {"stdnsa", [](const Numbers& n) -> ResultLine { return stdnsa(Channel16(n)); }},
    {"stdrsa", [](const Numbers& n) -> ResultLine { return stdrsa(Channel(n)); }},
    {"stdsad", [](const Numbers& n) -> ResultLine { return stdsad(Channel(n), Volts(n)); }},
    {"stdsas",
     [](const Numbers& n) -> ResultLine {
       // With 1e19 and 1e39 both conversions fail; narrowing the volts first makes the report
       // Overflow rather than the channel's InvalidOp.
       const float volts = SingleVolts(n);
       return Widened(stdsas(Channel(n), volts));
     }},
    {"stdnsad", [](const Numbers& n) -> ResultLine { return stdnsad(Channel(n)); }},
    {"stdrsad", [](const Numbers& n) -> ResultLine { return stdrsad(Channel(n)); }},
    {"stdrsas", [](const Numbers& n) -> ResultLine { return Widened(stdrsas(Channel(n))); }},
    {"stdeb", [](const Numbers& n) -> ResultLine { return stdeb(Channel(n)); }},
    {"stdneb", [](const Numbers& n) -> ResultLine { return stdneb(Channel(n)); }},
    {"stdsb",
     [](const Numbers& n) -> ResultLine {
       const std::int32_t value = Value(n);
       return stdsb(Channel(n), value);
     }},
    {"stdnsb", [](const Numbers& n) -> ResultLine { return stdnsb(Channel(n)); }},
    {"stdrsb", [](const Numbers& n) -> ResultLine { return stdrsb(Channel(n)); }},
    {"stdtitre", [](const Numbers&) -> ResultLine { return stdtitre(); }},
    {"stddetail", [](const Numbers&) -> ResultLine { return stddetail(); }},
    // "init" leaves the board open until the process ends; "fin" closes what it never opened.
    {"init", [](const Numbers&) -> ResultLine { return init(); }},
    {"fin",
     [](const Numbers&) -> ResultLine {
       // The row supplies its own text, trailing space included. The view points at a literal, so
       // it stays valid after the return.
       fin();
       return std::string_view("fin ");
     }},
};
// Adding or removing a row stops the build until this count is changed with it.
static_assert(std::size(kCommands) == 39);

}  // namespace

std::optional<ResultLine> RunDriver(const std::vector<std::string>& arguments, char decimalMark) {
  Numbers numbers;
  // Without arguments the word is empty, which equals no row, so the answer is nullopt.
  const std::string word = arguments.empty() ? std::string() : CommandWord(arguments[0]);
  if (arguments.size() >= 2) numbers.Number1 = ReadNumberArgument(arguments[1], decimalMark);
  if (arguments.size() >= 3) numbers.Number2 = ReadNumberArgument(arguments[2], decimalMark);

  for (const Command& command : kCommands) {
    // Whole words are compared, so "ea" does not match "ead".
    if (command.word == word) return command.perform(numbers);
  }
  return std::nullopt;
}
