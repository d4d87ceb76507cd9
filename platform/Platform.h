// What the program needs from the operating system; one implementation file per system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Prepares the process before anything else runs: a write to a pipe whose reader has gone
// must not end the process, standard output must not be handed to a file opened later, and
// on Windows no failure opens a dialog box. Faults inside the device library are caught by
// CatchDeviceLibraryFaults.
void PrepareProcess();

// The process command line as one text, program name included, where the system hands it to
// the program that way (Windows); nothing where the arguments come as a vector (POSIX).
std::optional<std::string_view> CommandLineText();

// The decimal separator of the user's locale as one byte; '.' when the locale gives none
// or one longer than one byte. Asked once, at start.
char DecimalMark();

// What standard output turned out to be when the program first wrote to it.
enum class OutputKind {
  Missing,          // no handle, or one whose type the system cannot tell
  CharacterDevice,  // a console or terminal: lines reach it at their line end
  Other,            // a pipe, a file or anything else: written out at shutdown
};
OutputKind OpenStandardOutput();

// Lets the terminal on standard output take the ANSI sequences that move the cursor, clear
// the screen and switch to the alternate screen (on Windows, virtual-terminal processing).
// False when it cannot.
bool EnableTerminalSequences();

// The size of the terminal on standard output, in columns and rows; false when it has none.
bool TerminalSize(int& columns, int& rows);

// Hands bytes to standard output in one system write. Whatever the system refuses or does
// not take is lost; the caller never asks.
void WriteStandardOutput(const char* bytes, std::size_t count);

// The loaded module whose image contains a code position.
struct ModuleLocation {
  std::string fileName;   // without directory, with extension
  std::uintptr_t offset;  // position minus the start of the module's image
};
std::optional<ModuleLocation> LocateModule(std::uintptr_t position);

// The file name of the running program, without directory, with extension.
std::string ProgramFileName();

// Ends the process at once with the given status, after the bytes already handed over.
[[noreturn]] void EndProcess(int status);

// Asks the system's last-chance handling about a run failure raised at `position` before it
// is reported. True when the system took it (on Windows, a debugger that wants it): the
// program then writes nothing. Always false where the system has no such handling.
bool SystemTakesFailure(std::uintptr_t position);

}  // namespace platform

namespace platform {

// An invalid memory access whose faulting instruction lies in the device library.
struct DeviceFault {
  const char* moduleName;      // the library's file name
  std::uintptr_t instruction;  // address of the faulting instruction
  std::uintptr_t offset;       // the same, from the start of the library's image
  std::uintptr_t accessed;     // the address the instruction tried to reach
  bool write;                  // true for a write, false for a read or unknown
};

// Called from a signal or exception handler: it may only compose text in its own storage,
// hand it to WriteStandardOutput and call EndProcess.
using DeviceFaultReporter = void (*)(const DeviceFault&);

// From now on a fault inside the module that contains `addressInLibrary` goes to
// `reporter`; a fault anywhere else is left to the system.
void CatchDeviceLibraryFaults(const void* addressInLibrary, DeviceFaultReporter reporter);

}  // namespace platform
