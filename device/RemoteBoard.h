/* A board on the network: the device library's nine functions as a z8055-server answers
   them. The stand-in device library loads the module that provides it (libz8055net.so,
   Z8055net.dll, beside the device library) when Z8055_BOARD names a server, and only then. */
#ifndef Z8055_DEVICE_REMOTEBOARD_H
#define Z8055_DEVICE_REMOTEBOARD_H

#include "device/DeviceFunctions.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Why a call was answered like an unplugged board, for the trace: one line without end. */
typedef void (*Z8055RemoteNote)(const char* text);

/* The board of the server at `address`, "tcp://HOST:PORT", optionally followed by
   "?connect=MS&reply=MS" (the two timeouts, in milliseconds); null when `address` is not
   such an address, after a note that says why. */
typedef const struct Z8055DeviceFunctions* (*Z8055RemoteBoardFunction)(const char* address,
                                                                       Z8055RemoteNote note);
/* Its name in the client. It changed when the functions took the device library's calling
   convention (stdcall on 32-bit Windows): a device library and a client of different builds
   then find no entry, and answer like an unplugged board, instead of calling across
   conventions. */
#define Z8055_REMOTE_BOARD_AT "Z8055RemoteFunctionsAt"

#ifdef __cplusplus
}
#endif

#endif
