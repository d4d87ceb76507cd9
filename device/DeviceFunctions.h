/* The device library's nine functions as pointers, one member each, named and typed as
   device/uZ8055.h declares them: a device library a server loaded, and a board on the network
   that a network client answers for, are both one of these. Plain C, so that it crosses a
   module's boundary. */
#ifndef Z8055_DEVICE_DEVICEFUNCTIONS_H
#define Z8055_DEVICE_DEVICEFUNCTIONS_H

#include "platform/Config.h"

#ifdef __cplusplus
extern "C" {
#endif

struct Z8055DeviceFunctions {
  int(Z8055_CALL* OpenDevice)(int board);
  void(Z8055_CALL* CloseDevice)(void);
  int(Z8055_CALL* ReadAnalogChannel)(int channel);
  int(Z8055_CALL* ReadCounter)(int counter);
  void(Z8055_CALL* OutputAnalogChannel)(int channel, int value);
  int(Z8055_CALL* ReadDigitalChannel)(int channel);
  void(Z8055_CALL* SetDigitalChannel)(int channel);
  void(Z8055_CALL* ClearDigitalChannel)(int channel);
  void(Z8055_CALL* ResetCounter)(int counter);
};

#ifdef __cplusplus
}
#endif

#endif
