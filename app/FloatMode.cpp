// The floating-point mode every run computes in.
#include "app/FloatMode.h"

#include <cfenv>

void EnterStartupFloatingPointMode() {
  std::fesetround(FE_TONEAREST);
  std::feclearexcept(FE_ALL_EXCEPT);
}
