// Whether the device library answers from a z8055-server rather than the simulated board:
// when Z8055_BOARD names one ("tcp://HOST:PORT"), its calls go to the network client,
// libz8055net.so (Z8055net.dll on Windows), loaded from the device library's own folder at
// the first call, and only then, so that the simulated board's calls never pay for it.
#pragma once

#include "device/RemoteBoard.h"

// The board of the server Z8055_BOARD names, or null when it names none. When the client
// cannot be loaded or the address is not one, a board that answers like an unplugged one, after
// a note in the trace that says why.
const Z8055DeviceFunctions* RemoteBoard();
