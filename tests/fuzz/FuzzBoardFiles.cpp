// Whatever the simulated board's files and the panel's requests hold, no reader ends the
// program: the state (a state read back from its own text reads the same), the lock file's
// notes, the log of calls (every line read becomes a call whose JSON document parses), a
// change sent to the panel, and the Host, Cookie and Authorization headers. The first byte
// chooses which.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "simboard/BoardFiles.h"
#include "simboard/BoardState.h"
#include "simboard/CallLog.h"
#include "simboard/FaultEffects.h"
#include "simboard/Settling.h"
#include "simboard/StateText.h"
#include "simtool/commands/InputChange.h"
#include "simtool/panel/Addresses.h"
#include "simtool/panel/PanelKey.h"
#include "simtool/text/CallLogReader.h"

namespace {

void State(std::string_view text) {
  BoardState state;
  if (ParseBoardState(text.data(), text.size(), state) != StateProblem::None) return;
  char again[kStateTextCapacity];
  BoardState read;
  if (ParseBoardState(again, FormatBoardState(state, again), read) != StateProblem::None ||
      !(read == state)) {
    std::abort();
  }
  // The signals' and the faults' arithmetic on whatever values a state may hold, now and a day
  // of board time on.
  for (const std::int64_t later : {std::int64_t{0}, std::int64_t{86400000000}}) {
    BoardState settled = state;
    SettleBoard(settled, state.clock.now + later);
    static_cast<void>(AsRead(settled, state.clock.now + later));
  }
}

void Notes(std::string_view text) {
  char record[platform::FileLock::kRecordSize];
  std::memset(record, ' ', sizeof record);
  std::memcpy(record, text.data(), text.size() < sizeof record ? text.size() : sizeof record);
  ParseLockNotes(record);
}

void Log(std::string_view text) {
  // As a log of ours, and as any file.
  for (const std::string& log :
       {std::string(kCallLogHeader) + std::string(text), std::string(text)}) {
    std::vector<LoggedCall> calls;
    std::size_t read = 0;
    if (!ParseCallLog(log, 0, calls, read)) continue;
    if (read > log.size()) std::abort();
    for (const LoggedCall& call : calls) {
      if (!nlohmann::json::accept(CallDocument(call))) std::abort();
      CallText(call);
    }
    if (!nlohmann::json::accept(CallListDocument(calls))) std::abort();
  }
}

void Change(std::string_view text) {
  InputChange change;
  ReadJsonChange(text, change);
}

void Headers(std::string_view text) {
  HostRule("127.0.0.1", 8055).Accepts(text);
  HostRule("::", 80).Accepts(text);
  CookieValue(text, "z8055-panel-8055");
  PanelKey(std::string(64, 'a')).Matches(BearerToken(text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 5) {
    case 0:
      State(text);
      break;
    case 1:
      Notes(text);
      break;
    case 2:
      Log(text);
      break;
    case 3:
      Change(text);
      break;
    default:
      Headers(text);
      break;
  }
  return 0;
}
