// The buffered text stream on standard output that every printed byte goes through.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/Platform.h"

// Where the stream's bytes go: standard output in the program, a recorder in tests.
class OutputSink {
 public:
  virtual ~OutputSink() = default;
  virtual platform::OutputKind Open() = 0;
  virtual void Write(const char* bytes, std::size_t count) = 0;
};

// A 128-byte buffer in front of standard output. The stream opens at its first write; when
// there is no standard output the bytes of that write are dropped and the next write tries
// again. A full buffer is handed over in one write. On a character device each line is
// handed over at its line end; into a pipe or a file a short line waits for Shutdown.
class OutText {
 public:
  static constexpr std::size_t kBufferSize = 128;
  static constexpr std::string_view kLineEnd = "\r\n";

  explicit OutText(OutputSink& sink) : sink_(sink) {}

  void Write(std::string_view bytes);
  // Appends CR LF, then hands the buffer over on a character device.
  void EndLine();
  // Hands over whatever is left; the last thing the program does.
  void Shutdown();

 private:
  bool EnsureOpen();
  void HandOver();

  OutputSink& sink_;
  bool open_ = false;
  bool flushAtLineEnd_ = false;
  char buffer_[kBufferSize] = {};
  std::size_t count_ = 0;
};

// The program's one stream on standard output.
OutText& StandardOutText();
