// In a library, volts that cannot be converted must not end the host process: nothing was
// sent and the output's remembered value is unchanged; the board that sad opened is closed
// again, and the answer is NaN, which no successful call answers.
#include <limits>

#include "device/uZ8055.h"
#include "stdentry/VoltFailure.h"

double VoltsNotConverted() {
  CloseDevice();
  return std::numeric_limits<double>::quiet_NaN();
}
