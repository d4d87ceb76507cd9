// The errors one client of z8055-server has not asked for yet, oldest first: at most
// kErrorQueueLength, the last of which becomes "Queue overflow" when more come.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "device/Scpi.h"

class ErrorQueue {
 public:
  static constexpr std::size_t kErrorQueueLength = 16;
  void Add(ScpiError error);
  // The oldest, as SYSTem:ERRor? answers it (-113,"Undefined header"), and takes it off;
  // 0,"No error" when there is none.
  std::string Next();
  void Clear() { errors_.clear(); }

 private:
  std::vector<ScpiError> errors_;
};
