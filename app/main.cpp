// The entry point of z8055: one command per run, one line on standard output.
#include <new>

#include "app/CommandLine.h"
#include "app/Driver.h"
#include "app/FloatMode.h"
#include "app/OutText.h"
#include "app/RunFailure.h"
#include "board/uZ8055.h"
#include "platform/Platform.h"

namespace {

// Numbers of the one-line report for what no command-line input should reach.
constexpr int kOutOfMemory = 203;
constexpr int kUnexpectedException = 217;

}  // namespace

int main(int argc, char** argv) {
  // The run computes in the mode of StartupControlWord, which is the mode every process
  // starts in; its failures are explicit tests at the steps where they arise.
  platform::PrepareProcess();
  platform::CatchDeviceLibraryFaults(reinterpret_cast<const void*>(&OpenDevice), ReportDeviceFault);
  const char decimalMark = platform::DecimalMark();

  OutText& out = StandardOutText();
  try {
    const auto line =
        RunDriver(CommandArguments(platform::CommandLineText(), argc, argv), decimalMark);
    if (line) WriteResultLine(out, *line, decimalMark);
  } catch (const RunFailure& failure) {
    ReportRunFailure(failure);
  } catch (const std::bad_alloc&) {
    ReportRuntimeError(kOutOfMemory);
  } catch (...) {
    ReportRuntimeError(kUnexpectedException);
  }
  out.Shutdown();
  return 0;
}
