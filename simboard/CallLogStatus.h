// Whether the simulated board's log of calls records, and why not: what the lock file's notes
// carry between processes (BoardFiles.h) and what the log reports (CallLog.h).
#pragma once

#include "platform/StateFile.h"

// Why the log stopped recording.
enum class LogProblem {
  None,
  CurrentNotOurs,  // "<state>.log" is not a log of the board's
  OlderNotOurs,    // "<state>.log.old" is not, so the log cannot be begun anew
  CannotWrite,     // writing failed: `error` says why
  CannotRotate,    // renaming failed: `error` says why
};

struct CallLogStatus {
  LogProblem problem = LogProblem::None;
  platform::SystemError error = platform::kNoError;
  long long stoppedSince = 0;  // seconds since 1970
  bool recording() const { return problem == LogProblem::None; }
};
