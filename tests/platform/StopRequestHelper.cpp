// A program that takes a stop request and ends as it asks, for StopRequestTest: it writes the
// request's signal before the wait (once requests wait for it) and after, then ends. With
// "unasked", it ends without waiting for one; with "ignoring", it starts with SIGINT ignored, as
// a shell's background job does; with "looking", it only
// looks for one, again and again, as a program busy with other work does.
#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/Service.h"

namespace {

void WriteSignal() {
  const std::string line = std::to_string(platform::StopRequestSignal()) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
}

}  // namespace

int main(int count, char** arguments) {
  const std::string_view how = count < 2 ? "" : arguments[1];
  if (how == "ignoring") std::signal(SIGINT, SIG_IGN);
  platform::PrepareStopRequests();
  WriteSignal();
  std::fflush(stdout);  // the test sends its request once it reads this
  if (how == "looking") {
    while (!platform::WaitForStopRequest(0)) {
    }
  } else if (how != "unasked") {
    platform::WaitForStopRequest();
  }
  WriteSignal();  // left in the buffer: ending flushes it
  platform::EndAsStopRequested();
}
