// The report that tells the caller about a failure that ended the run.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "app/OutText.h"
#include "app/RunFailure.h"

namespace {

// Where an address lies in no loaded module, it is reported from this image base.
constexpr std::uintptr_t kDefaultImageBase = 0x1000;

// Composes the final message of a failed run, prints it and ends the process. Raised failures and
// device faults share the layout of ComposeReport, while runtime errors have a one-line form of
// their own. Text is gathered in ReportText, a fixed-size buffer. ReportRunFailure and
// ReportRuntimeError print through the buffered stream and must shut it down before exiting;
// ReportDeviceFault writes directly.
constexpr int kOffsetDigits = 8;
// Two hex digits per byte of a pointer: 8 on a 32-bit build, 16 on a 64-bit one.
constexpr int kAddressDigits = 2 * sizeof(std::uintptr_t);

struct ReportedPosition {
  std::string moduleName;
  std::uint32_t offset;
};

// A position inside a loaded module gives that module's name and offset; any other is charged to
// the program's own file.
ReportedPosition LocatePosition(std::uintptr_t position) {
  if (const auto module = platform::LocateModule(position)) {
    return {module->fileName, static_cast<std::uint32_t>(module->offset)};
  }
  // Zero stays zero, as subtracting the base would wrap around; 0x3000 gives 0x2000.
  const std::uintptr_t offset = position == 0 ? 0 : position - kDefaultImageBase;
  return {platform::ProgramFileName(), static_cast<std::uint32_t>(offset)};
}

}  // namespace

// Bytes beyond the capacity are dropped silently, so a long module name or argument shortens the
// report instead of overrunning the buffer.
void ReportText::Append(std::string_view bytes) {
  const std::size_t taken = std::min(bytes.size(), kCapacity - size_);
  std::memcpy(bytes_ + size_, bytes.data(), taken);
  size_ += taken;
}

// Fills from the right with leading zeros and drops higher digits: 0x1A2B in 8 digits gives
// 00001A2B. The count must not exceed the two digits per pointer byte that hex holds.
void ReportText::AppendHex(std::uintptr_t value, int digits) {
  char hex[2 * sizeof(std::uintptr_t)];
  for (int i = digits - 1; i >= 0; --i) {
    hex[i] = "0123456789ABCDEF"[value & 0xF];
    value >>= 4;
  }
  Append(std::string_view(hex, static_cast<std::size_t>(digits)));
}

std::string_view KindName(FailureKind kind) {
  switch (kind) {
    case FailureKind::ConvertError:
      return "EConvertError";
    case FailureKind::Overflow:
      return "EOverflow";
    case FailureKind::InvalidOp:
      return "EInvalidOp";
  }
  return "Exception";
}

std::string FailureMessage(const RunFailure& failure) {
  switch (failure.kind) {
    case FailureKind::ConvertError:
      return "'" + failure.argument + "' n'est pas une valeur en virgule flottante correcte";
    case FailureKind::Overflow:
      // The literal is split because b is a hex digit and would otherwise be read as part of the
      // \xE9 escape.
      return "D\xE9"
             "bordement en virgule flottante";
    case FailureKind::InvalidOp:
      return "Op\xE9"
             "ration en virgule flottante incorrecte";
  }
  return {};
}

// Leaves out the final line end, which the callers write. The break inside the report is a bare
// LF, unlike the stream's CR LF.
void ComposeReport(ReportText& report, std::string_view kindName, std::string_view moduleName,
                   std::uint32_t offset, std::string_view message) {
  report.Append("Exception ");
  report.Append(kindName);
  report.Append(" dans le module ");
  report.Append(moduleName);
  report.Append(" \xE0 ");
  report.AppendHex(offset, kOffsetDigits);
  report.Append(".\n");
  report.Append(message);
  // An empty message gets no period, and one that already ends in a period gets no second.
  if (!message.empty() && message.back() != '.') report.Append(".");
}

void ReportRunFailure(const RunFailure& failure) {
  // This question comes first: when the system takes the failure, the process ends before anything
  // is composed or printed.
  if (platform::SystemTakesFailure(failure.position)) platform::EndProcess(1);
  const ReportedPosition where = LocatePosition(failure.position);
  ReportText report;
  ComposeReport(report, KindName(failure.kind), where.moduleName, where.offset,
                FailureMessage(failure));
  OutText& out = StandardOutText();
  out.Write(report.View());
  out.EndLine();
  // Into a pipe or file the stream holds short text until Shutdown, and OutText has no destructor
  // to hand it over at exit.
  out.Shutdown();
  std::exit(1);
}

void ReportDeviceFault(const platform::DeviceFault& fault) {
  ReportText message;
  message.Append("Violation d'acc\xE8s \xE0 l'adresse ");
  message.AppendHex(fault.instruction, kAddressDigits);
  message.Append(" dans le module '");
  message.Append(fault.moduleName);
  message.Append("'. ");
  message.Append(fault.write ? "Ecriture" : "Lecture");
  message.Append(" de l'adresse ");
  message.AppendHex(fault.accessed, kAddressDigits);

  // A second buffer is needed because message is read through its view while the report is built.
  ReportText report;
  ComposeReport(report, "EAccessViolation", fault.moduleName,
                static_cast<std::uint32_t>(fault.offset), message.View());
  // Nothing was printed before a library call returned, so the stream's buffer is empty
  // and the report can go straight to standard output.
  platform::WriteStandardOutput(report.View().data(), report.View().size());
  platform::WriteStandardOutput(OutText::kLineEnd.data(), OutText::kLineEnd.size());
  platform::EndProcess(1);
}

// Right-aligns the number in four columns: 203 gives "Runtime error 203 at " and the offset. The
// test on at lets 0 print one digit; beyond four digits the lowest four remain.
void ComposeRuntimeErrorLine(ReportText& line, int number, std::uint32_t offset) {
  constexpr int kNumberWidth = 4;  // the number ends at column 17
  char digits[kNumberWidth] = {' ', ' ', ' ', ' '};
  int at = kNumberWidth;
  for (auto rest = static_cast<unsigned>(number); at > 0 && (at == kNumberWidth || rest != 0);
       rest /= 10) {
    digits[--at] = static_cast<char>('0' + rest % 10);
  }
  line.Append("Runtime error");
  line.Append(std::string_view(digits, kNumberWidth));
  line.Append(" at ");
  line.AppendHex(offset, kOffsetDigits);
}

void ReportRuntimeError(int number) {
  // Out of memory too: the line is composed in place, with no allocation that could fail.
  ReportText line;
  ComposeRuntimeErrorLine(line, number, 0);
  OutText& out = StandardOutText();
  out.Write(line.View());
  out.EndLine();
  out.Shutdown();
  // The error number doubles as the exit status, where the other reports end with 1.
  std::exit(number);
}
