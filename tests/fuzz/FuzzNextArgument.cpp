// Cutting any command-line text: every argument is 1 to 4096 bytes, made of the text's bytes
// in order less the quotes, and the cutting ends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/CommandLine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t position = 0;
  std::size_t read = 0;  // how far the arguments so far reach into the text
  for (std::size_t count = 0;; ++count) {
    const std::size_t before = position;
    const std::string argument = NextArgument(text, position);
    if (position > text.size() || position < before) std::abort();
    if (argument.empty()) break;
    if (argument.size() > kMaxArgumentBytes || position == before) std::abort();
    for (const char byte : argument) {
      read = text.find(byte, read);
      if (read == std::string_view::npos || byte == '"') std::abort();
      ++read;
    }
    if (count > size) std::abort();
  }
  return 0;
}
