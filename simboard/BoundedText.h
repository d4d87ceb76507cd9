// Text built in a fixed buffer: what does not fit is cut off and noted, nothing is ever
// written past the end, and the text stays NUL-terminated. Integers go through std::to_chars,
// so the bytes never depend on the C run-time's formatting or locale, and no C++ run-time
// support is needed: a device library can use it.
#pragma once

#include <charconv>
#include <cstddef>
#include <string_view>

class BoundedText {
 public:
  // `capacity` counts the terminating NUL; it is at least 1.
  BoundedText(char* buffer, std::size_t capacity)
      : start_(buffer), at_(buffer), end_(buffer + capacity - 1) {
    *at_ = '\0';
  }

  BoundedText& Append(std::string_view text) {
    for (const char byte : text) Append(byte);
    return *this;
  }

  BoundedText& Append(char byte) {
    if (at_ == end_) {
      complete_ = false;
    } else {
      *at_++ = byte;
      *at_ = '\0';
    }
    return *this;
  }

  BoundedText& AppendNumber(long long number) {
    const auto [end, error] = std::to_chars(at_, end_, number);
    if (error != std::errc()) {
      complete_ = false;
      return *this;
    }
    at_ = end;
    *at_ = '\0';
    return *this;
  }

  // The bytes written, without the NUL.
  std::size_t size() const { return static_cast<std::size_t>(at_ - start_); }
  // False once anything was cut off.
  bool complete() const { return complete_; }

 private:
  char* start_;
  char* at_;
  char* end_;
  bool complete_ = true;
};
