// A piece of an untrusted file, quoted.
#include "simtool/text/QuotedText.h"

#include <array>

// Escapes byte by byte and stops before a piece that would pass kMostQuoted, so no escape is cut
// in half: after 38 plain characters, a NUL needs four more and is left out.
std::string QuotedText(std::string_view text) {
  constexpr std::string_view kDigits = "0123456789ABCDEF";
  std::string shown;
  std::size_t taken = 0;
  for (; taken < text.size(); ++taken) {
    // Unsigned, since a negative char shifted right would index kDigits out of range.
    const auto byte = static_cast<unsigned char>(text[taken]);
    const std::array<char, 4> escaped{'\\', byte == '\\' ? '\\' : 'x', kDigits[byte >> 4],
                                      kDigits[byte & 0xF]};
    const std::size_t width = byte == '\\' ? 2 : byte >= ' ' && byte <= '~' ? 1 : 4;
    if (shown.size() + width > kMostQuoted) break;
    shown.append(width == 1 ? &text[taken] : escaped.data(), width);
  }
  return "'" + shown + (taken < text.size() ? "'..." : "'");
}
