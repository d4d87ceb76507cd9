// z8055-sim show, for people.
#include "simtool/terminal/Show.h"

#include <cstdio>

#include "device/Channels.h"
#include "simboard/FaultEffects.h"
#include "simtool/text/BoardText.h"

namespace {

// "analog inputs    1: 128    2: 64": a row of the table, from the channel table's names.
std::string TableRow(const BoardState& state, const ChannelRange& range) {
  char cell[32];
  // The name, made plural with an "s", is padded to 15 columns and each channel opens with two
  // spaces, so the first channel number lines up with the text after the 17-column labels in
  // ShowText.
  std::snprintf(cell, sizeof cell, "%-15s", (std::string(range.name) + "s").c_str());
  std::string out = cell;
  for (int i = 0; i < range.count; ++i) {
    const std::int32_t value = ChannelValue(state, range.kind, i);
    if (range.onOff) {
      std::snprintf(cell, sizeof cell, "  %d: %-3s", i + kFirstChannel, value != 0 ? "on" : "off");
    } else {
      // Five columns for a value keep the next channel in place: 128 gives "  1: 128  " and 64
      // then follows as "  2: 64".
      std::snprintf(cell, sizeof cell, "  %d: %-5d", i + kFirstChannel, value);
    }
    out += cell;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out + "\n";
}

}  // namespace

std::string ShowText(const BoardState& stored, const CallLogStatus& log) {
  // The rows show what the board reads with its faults applied. The board's time matters only to
  // faults, so without them it is not asked for and 0 stands in.
  const BoardState state = AsRead(stored, stored.faults.used == 0 ? 0 : BoardTime(stored));
  std::string text = "Simulated Z8055 board (state in " + StatePathText() + ")\n";
  text += std::string("board            ") + (state.plugged ? "plugged in" : "unplugged") + "\n";
  for (const ChannelRange& range : kChannels) text += TableRow(state, range);
  if (state.clock.isVirtual) text += "clock            " + ClockText(state.clock) + "\n";
  for (const ChannelRange& range : kInputChannels) {
    for (int i = 0; i < range.count && range.kind != ChannelKind::Counter; ++i) {
      // SourceText gives the bare word "person" for an input that neither a signal nor a wire
      // moves; the test below relies on that word.
      const std::string source = SourceText(state, range.kind, i);
      if (source == "person") continue;
      text += std::string("source           ") + range.word + " " + std::to_string(i + 1) +
              " follows " + source + "\n";
    }
  }
  for (const std::string& fault : FaultLines(state)) text += "fault            " + fault + "\n";
  // The description may carry its advice after a line end, so this entry can take two lines, the
  // second without a label.
  if (!log.recording()) text += "log of calls     " + DescribeLogStatus(log) + "\n";
  return text;
}
