// Failures that end a run, and the report that tells the caller about them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Platform.h"

enum class FailureKind {
  ConvertError,  // a number argument the reader refuses
  Overflow,      // a number beyond the range of the format it is narrowed to
  InvalidOp,     // a value that does not round into the signed 64-bit range
};

// What a failure carries to the report. Raised as an exception by RaiseRunFailure and
// caught by the entry point, which hands it to ReportRunFailure.
struct RunFailure {
  FailureKind kind;
  std::string argument;     // the refused argument text, for ConvertError
  std::uintptr_t position;  // the code position that raised it
};

// Ends the current work with a failure raised at the caller's position.
[[noreturn]] void RaiseRunFailure(FailureKind kind, std::string_view argument = {});

// A report text cut at 1,023 bytes, composed without allocating so that a signal handler
// can use it too.
class ReportText {
 public:
  static constexpr std::size_t kCapacity = 1023;

  void Append(std::string_view bytes);
  // Upper-case hexadecimal, zero-padded to `digits`.
  void AppendHex(std::uintptr_t value, int digits);
  std::string_view View() const { return {bytes_, size_}; }

 private:
  char bytes_[kCapacity] = {};
  std::size_t size_ = 0;
};

// The failure kind's name, as the first line of the report shows it: "EConvertError", ...
std::string_view KindName(FailureKind kind);

// The report's second line before its final ".", in Windows-1252:
//   ConvertError: 'abc' n'est pas une valeur en virgule flottante correcte
// The argument is copied byte for byte; a "%" in it is text.
std::string FailureMessage(const RunFailure& failure);

// Composes the two-line report:
//   Exception <kind> dans le module <module> \xE0 <offset as 8 hex digits>.\n<message>[.]
// where "." is added when the message is not empty and does not end with one.
void ComposeReport(ReportText& report, std::string_view kindName, std::string_view moduleName,
                   std::uint32_t offset, std::string_view message);

// Writes the report of `failure` through the program's output stream, followed by CR LF,
// writes the stream out and ends the run with exit status 1.
[[noreturn]] void ReportRunFailure(const RunFailure& failure);

// Reports an invalid memory access inside the device library as "EAccessViolation" and ends
// the run with status 1. Safe to call from a signal handler.
void ReportDeviceFault(const platform::DeviceFault& fault);

// The one-line report of a failure outside the span of ReportRunFailure, for a number of
// 0 to 9999, composed without allocating:
//   "Runtime error 217 at 0000ABCD" (number ending at column 17, offset at column 29).
void ComposeRuntimeErrorLine(ReportText& line, int number, std::uint32_t offset);

// Writes the one-line report for error `number` and ends the run with that exit status.
[[noreturn]] void ReportRuntimeError(int number);
