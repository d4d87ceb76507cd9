// Libraries loaded while a program runs: one named by its file, or one that lies beside a
// library already loaded. One implementation file per system. No C++ run-time support is
// needed, so that a device library can use it without loading any.
#pragma once

#include <cstddef>

namespace platform {

// A loaded library; null when none was loaded.
using Module = void*;

// Loads the library `path`. A name with no folder is searched for as the system searches for
// the program's own libraries: on Linux LD_LIBRARY_PATH first, then the program's RUNPATH; on
// Windows the program's folder first. On failure answers null and puts the system's words in
// `error`, and for a name with no folder where it was looked for.
Module LoadModule(const char* path, char* error, std::size_t capacity);

// Loads `fileName` from the folder of the library (or program) that holds `address`.
Module LoadModuleBeside(const void* address, const char* fileName, char* error,
                        std::size_t capacity);

// The address of the function `name` in `module`, or null.
void* ModuleFunction(Module module, const char* name);

}  // namespace platform
