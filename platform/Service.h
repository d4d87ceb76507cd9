// What a command that runs until the user stops it needs from the operating system: the
// user's request to stop, a browser for its page, and a listening socket no other process can
// share. One implementation file per system.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Makes the user's requests to stop (Ctrl-C, SIGTERM and SIGHUP on POSIX; Ctrl-C, Ctrl-Break
// and closing the console on Windows) wait for WaitForStopRequest instead of ending the
// process. Called before any thread starts, so that every thread inherits it.
void PrepareStopRequests();

// Blocks until the user asks the program to stop.
void WaitForStopRequest();

// Opens `url` in the user's browser without waiting for it; false when no browser could be
// started. The browser's own output does not reach the program's standard output.
bool OpenInBrowser(const std::string& url);

// For a listening socket: another process cannot bind the same port while it listens (no
// SO_REUSEPORT; on Windows, exclusive use), but the port can be bound again at once after the
// program ends.
void SetListeningSocketOptions(std::uintptr_t socket);

}  // namespace platform
