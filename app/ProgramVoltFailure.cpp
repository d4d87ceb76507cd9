// In the program, volts that cannot be converted end the run like every other failure: the
// board stays open, nothing is sent, and the report names the failure.
#include "app/RunFailure.h"
#include "stdentry/VoltFailure.h"

double VoltsNotConverted() {
  RaiseRunFailure(FailureKind::InvalidOp);
}
