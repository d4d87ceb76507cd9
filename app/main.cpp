// The entry point of z8055: one command per run, one line on standard output.
#include <new>

#include "app/CommandLine.h"
#include "app/Driver.h"
#include "app/FloatMode.h"
#include "app/OutText.h"
#include "app/RunFailure.h"
#include "board/Board.h"
#include "platform/Platform.h"

namespace {

// Numbers of the one-line report for what no command-line input should reach.
constexpr int kOutOfMemory = 203;
constexpr int kUnexpectedException = 217;

}  // namespace

int main(int argc, char** argv) {
  // StartupControlWord names the mode the run is defined by, but it is never loaded: the run
  // keeps the process's default mode (round to nearest, ties to even, every trap masked), and
  // the three failures that mode would trap are explicit tests at the steps where they arise.
  platform::PrepareProcess();
  platform::CatchDeviceLibraryFaults(DeviceLibraryAddress(), ReportDeviceFault);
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
