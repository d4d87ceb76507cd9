// A device library that does nothing: the floor for the simulated board's cost.
#include "device/uZ8055.h"

extern "C" {
Z8055_DEVICE_API int Z8055_CALL OpenDevice(int) {
  return 0;
}
Z8055_DEVICE_API void Z8055_CALL CloseDevice(void) {}
Z8055_DEVICE_API int Z8055_CALL ReadAnalogChannel(int) {
  return 0;
}
Z8055_DEVICE_API int Z8055_CALL ReadCounter(int) {
  return 0;
}
Z8055_DEVICE_API void Z8055_CALL OutputAnalogChannel(int, int) {}
Z8055_DEVICE_API int Z8055_CALL ReadDigitalChannel(int) {
  return 0;
}
Z8055_DEVICE_API void Z8055_CALL SetDigitalChannel(int) {}
Z8055_DEVICE_API void Z8055_CALL ClearDigitalChannel(int) {}
Z8055_DEVICE_API void Z8055_CALL ResetCounter(int) {}
}
