// The device library z8055-server serves: the nine functions, found by name in a library
// loaded while the server starts.
#pragma once

#include <string>

#include "device/DeviceFunctions.h"

// Loads the library `file` and binds its nine functions into `library`; a name with no folder
// is looked for as z8055 looks for its own (LD_LIBRARY_PATH, then the private folder of the
// installation; on Windows the program's folder first). Answers why it could not, naming
// every function the library lacks, or an empty text.
std::string LoadDeviceLibrary(const char* file, Z8055DeviceFunctions& library);
