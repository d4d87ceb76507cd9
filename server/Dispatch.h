// What each command of a client does to the device library and what it answers: one row per
// operation of the command table (device/Scpi.h), in its order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "device/DeviceFunctions.h"
#include "device/Scpi.h"
#include "server/ErrorQueue.h"

// What a command runs with: its arguments, the device library, the client's error queue, and
// whether the client holds the board (between its DEVice:OPEN? and DEVice:CLOSe).
struct Call {
  const std::int32_t (&arguments)[2];
  const Z8055DeviceFunctions& device;
  ErrorQueue& errors;
  const std::string& version;  // the server's, for *IDN?
  bool inSequence;
};

// How a command changes the client's hold on the board.
enum class Sequence { Unchanged, Begins, Ends };

struct Outcome {
  std::optional<std::string> answer;  // none for a command that answers nothing
  Sequence sequence = Sequence::Unchanged;
};

// Runs `operation`, a command read without error whose device calls the board may take now.
Outcome Dispatch(Operation operation, const Call& call);
