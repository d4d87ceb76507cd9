// In the program, volts that cannot be converted end the run like every other failure: the
// board stays open, nothing is sent, and the report names the failure.
#include "stdentry/VoltFailure.h"

double VoltsNotConverted(const RunFailure& failure) {
  throw failure;
}
