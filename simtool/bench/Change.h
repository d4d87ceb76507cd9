// What the bench's changes share: each is read whole and checked before the state is touched,
// then applied under the state's lock, all or nothing, and answers how that went.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "device/Channels.h"
#include "simboard/BoardStore.h"

// How a change went: the state could not be used (`status`), or the change could not apply to
// the state as it is (`refusal`, for people, ending with kNothingChanged), or it was made.
struct ChangeOutcome {
  StateStatus status;
  std::string refusal;
};
inline constexpr std::string_view kNothingChanged = "; nothing changed";

// The outcome of a change applied with UpdateBoardState: `refusal` is what the change said
// against the state as it was, or an empty text.
ChangeOutcome ChangeMade(const StateStatus& status, const std::string& refusal);

// The channel `number` of the range's kind ("3" of din). Answers what is wrong, or an empty
// text.
std::string ReadChannelNumber(const ChannelRange& range, std::string_view number, ChannelKind& kind,
                              int& index);

// "ain 1", "din 5": an input that a signal or a wire can drive. Answers what is wrong, or an
// empty text.
std::string ReadDrivenInput(std::string_view word, std::string_view number, ChannelKind& kind,
                            int& index);

// A real number of the command line, finite and within [lowest, highest].
std::optional<double> ReadRealNumber(std::string_view text, double lowest, double highest);
