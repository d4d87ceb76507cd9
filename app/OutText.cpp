// The buffered text stream on standard output that every printed byte goes through.
#include "app/OutText.h"

#include <algorithm>
#include <cstring>

namespace {

class StandardOutputSink final : public OutputSink {
 public:
  platform::OutputKind Open() override { return platform::OpenStandardOutput(); }
  void Write(const char* bytes, std::size_t count) override {
    platform::WriteStandardOutput(bytes, count);
  }
};

}  // namespace

bool OutText::EnsureOpen() {
  if (open_) return true;
  const platform::OutputKind kind = sink_.Open();
  if (kind == platform::OutputKind::Missing) return false;
  open_ = true;
  flushAtLineEnd_ = kind == platform::OutputKind::CharacterDevice;
  return true;
}

void OutText::HandOver() {
  if (count_ == 0) return;
  // The buffer is emptied before the system sees it: a refused write loses its bytes.
  const std::size_t count = count_;
  count_ = 0;
  sink_.Write(buffer_, count);
}

void OutText::Write(std::string_view bytes) {
  if (!EnsureOpen()) return;
  while (!bytes.empty()) {
    const std::size_t taken = std::min(bytes.size(), kBufferSize - count_);
    std::memcpy(buffer_ + count_, bytes.data(), taken);
    count_ += taken;
    bytes.remove_prefix(taken);
    if (count_ == kBufferSize) HandOver();
  }
}

void OutText::EndLine() {
  Write(kLineEnd);
  if (open_ && flushAtLineEnd_) HandOver();
}

void OutText::Shutdown() {
  if (open_) HandOver();
}

OutText& StandardOutText() {
  static StandardOutputSink sink;
  static OutText stream(sink);
  return stream;
}
