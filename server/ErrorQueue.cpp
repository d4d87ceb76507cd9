// The errors of one client of z8055-server.
#include "server/ErrorQueue.h"

void ErrorQueue::Add(ScpiError error) {
  if (errors_.size() < kErrorQueueLength) {
    errors_.push_back(error);
  } else {
    // With 16 errors held, a 17th overwrites the newest, so the 15 oldest survive; further ones
    // leave the queue as it is.
    errors_.back() = ScpiError::QueueOverflow;
  }
}

std::string ErrorQueue::Next() {
  const ScpiError error = errors_.empty() ? ScpiError::None : errors_.front();
  if (!errors_.empty()) errors_.erase(errors_.begin());
  return std::to_string(static_cast<int>(error)) + ",\"" + ErrorText(error) + "\"";
}
