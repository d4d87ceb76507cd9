// z8055-sim watch: the board on one terminal screen, redrawn at every change with the last
// calls, or one line per change (the state's line, or its JSON document) for scripts. With
// Z8055_BOARD set, the server it names instead, probed once a second: which one, and whether it
// answers (simtool/text/NetworkText.h), the line "server VERDICT ADDRESS: TEXT" for scripts.
#pragma once

#include <functional>
#include <string>

// Writes what it shows through `write` (false: the output cannot be written, which ends the
// view) until the user asks it to stop. On a terminal it uses the alternate screen and gives the
// user's screen back as it was on any stop request (Ctrl-C, SIGTERM, SIGHUP). Answers false when
// a write failed.
bool WatchBoard(bool json, const std::function<bool(const std::string&)>& write);
