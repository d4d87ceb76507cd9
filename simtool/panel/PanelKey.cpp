// The panel server's key.
#include "simtool/panel/PanelKey.h"

#include <cctype>

#include "platform/Service.h"

namespace {

constexpr std::size_t kKeyBytes = 32;

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<PanelKey> PanelKey::Make() {
  unsigned char bytes[kKeyBytes];
  if (!platform::RandomBytes(bytes, sizeof bytes)) return std::nullopt;
  constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const unsigned char byte : bytes) {
    // The high half of the byte comes first: 0xAF is written "af", so 32 bytes give 64 digits.
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
  }
  return PanelKey(std::move(text));
}

bool PanelKey::Matches(std::string_view offered) const {
  // Every byte of the key is compared, whatever the offered text holds; only the key's own
  // length, which every URL shows, decides how long it takes.
  unsigned difference = offered.size() == text_.size() ? 0 : 1;
  // The differences are gathered with OR and the loop has no early exit. An offered text that is
  // too short is filled up with zero bytes, and has already failed by its length.
  for (std::size_t i = 0; i < text_.size(); ++i) {
    const char byte = i < offered.size() ? offered[i] : '\0';
    difference |= static_cast<unsigned char>(byte ^ text_[i]);
  }
  return difference == 0;
}

// Goes through the pairs from the left, and the first with this name wins. The result is a view
// into `header`, so it must be copied before the header's text goes away.
std::string_view CookieValue(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    const auto end = header.find(';');
    const std::string_view pair = Trimmed(header.substr(0, end));
    const auto equals = pair.find('=');
    if (equals != std::string_view::npos && Trimmed(pair.substr(0, equals)) == name) {
      // Only the first '=' separates, so a value may hold more of them: "a=b=c" gives "b=c" for a.
      return Trimmed(pair.substr(equals + 1));
    }
    // After the last pair there is no ';' left, and the empty view ends the loop.
    header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
  }
  return {};
}

std::string_view BearerToken(std::string_view header) {
  // The scheme's name is case-insensitive.
  constexpr std::string_view kScheme = "bearer ";
  // Keeps header[i] within the text below. The scheme includes its space, so "Bearer" alone gives
  // an empty result. As with CookieValue, the result is a view into the header.
  if (header.size() < kScheme.size()) return {};
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(header[i])) != kScheme[i]) return {};
  }
  return Trimmed(header.substr(kScheme.size()));
}
