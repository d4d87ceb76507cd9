// The device library z8055-server serves: the nine functions, found by name in a library
// loaded while the server starts.
#pragma once

#include <string>

#include "platform/Config.h"

struct DeviceLibrary {
  int(Z8055_CALL* OpenDevice)(int board);
  void(Z8055_CALL* CloseDevice)();
  int(Z8055_CALL* ReadAnalogChannel)(int channel);
  int(Z8055_CALL* ReadCounter)(int counter);
  void(Z8055_CALL* OutputAnalogChannel)(int channel, int value);
  int(Z8055_CALL* ReadDigitalChannel)(int channel);
  void(Z8055_CALL* SetDigitalChannel)(int channel);
  void(Z8055_CALL* ClearDigitalChannel)(int channel);
  void(Z8055_CALL* ResetCounter)(int counter);
};

// Loads the library `file`; a name with no folder is looked for as z8055 looks for its own
// (LD_LIBRARY_PATH, then the private folder of the installation; on Windows the program's
// folder first). Answers why it could not, or an empty text.
std::string LoadDeviceLibrary(const char* file, DeviceLibrary& library);
