// The French labels of the board's channels and the board's identification texts.
#include "board/Labels.h"

#include <array>
#include <string_view>

#include "board/Board.h"
#include "device/Channels.h"

// Looks up channel labels by index and composes the two identification texts. Short lists go
// through Pick, while the numbered digital labels come from arrays built at compile time; an index
// out of range ends in kEmpty either way. titre and detail rebuild a static string on each call,
// so they follow the current TitleSuffix.
std::string TitleSuffix;

namespace {

constexpr LabelText kEmpty = "";

// A prefix of 15 bytes and the digit of index + 1, built once at compile time.
using NumberedLabel = std::array<char, 17>;

template <std::size_t Count>
constexpr std::array<NumberedLabel, Count> NumberedLabels(std::string_view prefix) {
  // Zero-filled, so the byte after the digit is already the closing NUL.
  std::array<NumberedLabel, Count> labels{};
  for (std::size_t i = 0; i < Count; ++i) {
    for (std::size_t j = 0; j < prefix.size(); ++j) labels[i][j] = prefix[j];
    labels[i][prefix.size()] = static_cast<char>('1' + i);
  }
  return labels;
}

// The literal is split because the hex escape would otherwise take the next e as another digit.
constexpr auto kDigitalInputLabels = NumberedLabels<kDigitalInputs>(
    "Entr\xE9"
    "e binaire ");
constexpr auto kDigitalOutputLabels = NumberedLabels<kDigitalOutputs>("sortie binaire ");

// The list holds pointers to string literals, so the one returned outlives the list.
LabelText Pick(std::int32_t channel, std::initializer_list<LabelText> texts) {
  if (channel < 0 || static_cast<std::size_t>(channel) >= texts.size()) return kEmpty;
  return texts.begin()[channel];
}

}  // namespace

LabelText nea(std::int32_t channel) {
  return Pick(channel, {"EA 1 (0..255)", "EA 2 (0..255)", "compteur EB1", "compteur EB2"});
}

LabelText nead(std::int32_t channel) {
  return Pick(channel, {"voie 1 (0..255)", "voie 2 (0..255)", "compteur EB1", "compteur EB2"});
}

LabelText nsa(std::int16_t channel) {
  return Pick(channel, {"SA 1 (0..255)", "SA 2 (0.255)"});
}

LabelText nsad(std::int32_t channel) {
  return Pick(channel, {"SA 1 (0..5 V)", "SA 2 (0..5 V)"});
}

LabelText neb(std::int32_t channel) {
  // A negative index becomes a huge unsigned one, so a single comparison refuses both ends.
  const auto index = static_cast<std::uint32_t>(channel);
  return index < kDigitalInputLabels.size() ? kDigitalInputLabels[index].data() : kEmpty;
}

LabelText nsb(std::int32_t channel) {
  const auto index = static_cast<std::uint32_t>(channel);
  if (index < kDigitalOutputLabels.size()) return kDigitalOutputLabels[index].data();
  if (index == 8) return "RAZ compteur 1";
  if (index == 9) return "RAZ compteur 2";
  return kEmpty;
}

LabelText titre() {
  static std::string text;
  text = "Davoveve Z8055 " + TitleSuffix;
  return text.c_str();
}

LabelText detail() {
  static std::string text;
  text = "Davoveve Z8055 (USB)" + TitleSuffix +
         " par Varnelle, le 30 ao\xFB"
         "t 2008";
  return text.c_str();
}
