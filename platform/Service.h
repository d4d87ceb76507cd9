// What a command that runs until the user stops it needs from the operating system: the
// user's request to stop, a browser for its page, a listening socket no other process can
// share, a wait on many sockets at once, and random bytes for its secrets. One implementation file
// per system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// Makes the user's requests to stop (Ctrl-C, SIGTERM and SIGHUP on POSIX; Ctrl-C, Ctrl-Break
// and closing the console on Windows) wait for WaitForStopRequest instead of ending the
// process. Called before any thread starts, so that every thread inherits it. On POSIX a
// signal that the program was started with ignored (nohup, a script's background job) stays
// ignored.
void PrepareStopRequests();

// Waits at most `milliseconds` (without end when negative) for the user to ask the program to
// stop; true once asked, and from then on at once.
bool WaitForStopRequest(int milliseconds = -1);

// The request WaitForStopRequest took: on POSIX its signal (SIGINT, SIGTERM or SIGHUP); on
// Windows the C run-time's signal for its console event (SIGINT for Ctrl-C, SIGBREAK for
// Ctrl-Break, SIGTERM for closing the console, logging off or shutting down), since Ctrl-C's
// own event number is 0; 0 while none was taken.
int StopRequestSignal();

// Ends the program as the request would have ended it had PrepareStopRequests not been
// called, once the program has cleaned up: on POSIX by the same signal (its default action
// restored, unblocked, raised), so that a shell sees 128 + N; on Windows with the status
// Ctrl-C gives (STATUS_CONTROL_C_EXIT). The C streams are flushed first, as exit would;
// without a request taken, it ends the program as SIGTERM does.
[[noreturn]] void EndAsStopRequested();

// Makes a write to a pipe that no one reads any more fail with an error rather than end the
// program (POSIX's SIGPIPE), for a program that must clean up whatever becomes of its output.
void KeepRunningOnBrokenPipes();

// Opens `target`, a URL or a file, in the user's browser; false when no browser could be
// started, which the system's opener may take up to 2 s to tell. The opener's and the
// browser's own output reach neither of the program's outputs, and `target` is never read by
// a shell.
bool OpenInBrowser(const std::string& target);

// For a listening socket: another process cannot bind the same port while it listens (no
// SO_REUSEPORT; on Windows, exclusive use), but the port can be bound again at once after the
// program ends.
void SetListeningSocketOptions(std::uintptr_t socket);

// A socket to wait for, and whether it has something to read (a connection to accept, bytes,
// or its end) once WaitForReadable has returned.
struct SocketWait {
  std::uintptr_t socket;
  bool readable;
};
// Waits at most `milliseconds` for any of the sockets to have something to read, and marks
// each; false when the wait failed or was interrupted, each then left unmarked. Costs a
// system call, not one per socket: poll() on POSIX, WSAPoll() on Windows.
bool WaitForReadable(SocketWait* sockets, std::size_t count, int milliseconds);

// Removes the variable from the program's environment, for the libraries it loads.
void RemoveEnvironmentVariable(const char* name);

// Fills `bytes` from the system's source of random bytes meant for secrets; false when it
// cannot.
bool RandomBytes(unsigned char* bytes, std::size_t size);

}  // namespace platform
