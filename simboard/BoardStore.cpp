// The simulated board's store: its state under the lock, read, changed and written.
#include "simboard/BoardStore.h"

#include <cstddef>
#include <thread>
#include <utility>

#include "platform/StateFile.h"
#include "simboard/FaultEffects.h"
#include "simboard/SeriesFile.h"
#include "simboard/Settling.h"
#include "simboard/StateText.h"

namespace {

StateStatus Problem(StateProblem problem, platform::SystemError error = platform::kNoError) {
  return {problem, error};
}

StateStatus Load(const BoardPaths& paths, BoardState& state, bool& missing) {
  char text[kStateTextCapacity];
  std::size_t size = 0;
  platform::SystemError error = platform::kNoError;
  missing = false;
  switch (platform::ReadWholeFile(paths.state, text, sizeof text, size, error)) {
    case platform::ReadResult::Read:
      if (const StateProblem problem = ParseBoardState(text, size, state);
          problem != StateProblem::None) {
        return Problem(problem);
      }
      return OpenBoardSeries(paths.state, state);
    case platform::ReadResult::Missing:
      missing = true;
      state = BoardState{};
      return {};
    case platform::ReadResult::TooLarge: {
      BoardState ignored;
      const StateProblem problem = ParseBoardState(text, size, ignored);
      return Problem(problem == StateProblem::None ? StateProblem::Damaged : problem);
    }
    case platform::ReadResult::NotRegular:
      return Problem(StateProblem::NotRegular);
    case platform::ReadResult::Failed:
      break;
  }
  return Problem(StateProblem::Unreadable, error);
}

// Writes the state; a failure is noted in the lock file for every later call to see, and a
// success clears what was noted.
StateStatus Store(const BoardPaths& paths, const BoardState& state, platform::FileLock& lock,
                  LockNotes notes) {
  char text[kStateTextCapacity];
  const std::size_t size = FormatBoardState(state, text);
  const platform::SystemError error = platform::ReplaceFileAtomically(paths.state, text, size);
  if (error != platform::kNoError) {
    notes.writeError = error;
    // When even the note cannot be written, this call still reports the failure; the lock
    // file was given the note's bytes when it was created, so that this rarely happens.
    WriteLockNotes(lock, notes);
    return Problem(StateProblem::NotWritable, error);
  }
  if (notes.writeError != platform::kNoError) {
    notes.writeError = platform::kNoError;
    WriteLockNotes(lock, notes);  // if this fails, the next write clears the note
  }
  return {};
}

// The locked read-modify-write behind every function of the store: `change`, when given,
// modifies the state, `copy` gets the state as it stands after, `log` the log's status from
// the notes; `passHold` lets a device call's step pass the clock's hold, and `stamp` gets the
// state file's stamp when the hold stops it, or as a change left it.
StateStatus Transact(StateChange change, void* context, BoardState* copy, CallLogStatus* log,
                     bool acknowledge, bool deviceCall, bool passHold,
                     StateStamp* stamp = nullptr) {
  return Locked([&](const BoardPaths& paths, platform::FileLock& lock) -> StateStatus {
    BoardState state;
    bool missing = false;
    if (const StateStatus loaded = Load(paths, state, missing); !loaded.ok()) return loaded;
    LockNotes notes = ReadLockNotes(lock);
    if (const platform::SystemError error = platform::CheckReplaceable(paths.state);
        error != platform::kNoError) {
      // A change of the board's own calls that cannot be kept is lost: noted, as a failed
      // write is, so that the host sees it at its next OpenDevice even once the state can be
      // written again. A change of the user's is refused to the user, who sees it at once.
      if (change != nullptr && !acknowledge && notes.writeError == platform::kNoError) {
        notes.writeError = error;
        WriteLockNotes(lock, notes);  // if even this fails, the host sees the -1 of now
      }
      return Problem(StateProblem::NotWritable, error);
    }
    if (log != nullptr) *log = notes.log;
    if (notes.writeError != platform::kNoError && !acknowledge) {
      return Problem(StateProblem::WriteFailed, notes.writeError);
    }
    // A still board on the wall clock, the usual case, asks for no time at all. A slow fault
    // makes a call take longer than the step.
    std::int64_t step = 0;
    if (deviceCall && state.clock.isVirtual) {
      step = state.clock.step;
      if (state.faults.used != 0) step += SlowPerCall(state, state.clock.now);
    }
    const bool ticks = step > 0;
    if (ticks && !passHold && state.clock.hold > 0 && state.clock.now + step > state.clock.hold) {
      // Taken under the lock: whatever moves the hold from here on changes it.
      if (stamp != nullptr) *stamp = ReadStateStamp(paths.state);
      return Problem(StateProblem::Held);
    }
    if (ticks && state.clock.now < BoardClock::kLatest) {
      state.clock.now = step < BoardClock::kLatest - state.clock.now ? state.clock.now + step
                                                                     : BoardClock::kLatest;
    }
    const SeriesNames named = SeriesNamedBy(state);
    if (ticks || AnyInputDriven(state)) SettleBoard(state, BoardTime(state));
    const bool changed = (change != nullptr && change(state, context)) || ticks;
    // A change of an output sets off the wires from it.
    if (changed && AnyInputDriven(state)) SettleBoard(state, BoardTime(state));
    // What a damaged series file gave is a guess: neither kept nor answered.
    if (named.count != 0 && SeriesDamageSeen(state)) return Problem(StateProblem::SeriesDamaged);
    if (copy != nullptr) *copy = state;
    if (missing || changed || notes.writeError != platform::kNoError) {
      const StateStatus stored = Store(paths, state, lock, notes);
      if (stamp != nullptr) *stamp = ReadStateStamp(paths.state);
      if (stored.ok() && named.count != 0) RemoveUnusedSeries(paths.state, named, state);
      return stored;
    }
    return {};
  });
}

// A device call, which waits while a scenario's run holds board time, and goes on past the
// hold once the wait is over: a run that stopped holding leaves no host waiting.
template <typename Call>
StateStatus DeviceCall(Call call) {
  StateStamp seen;
  StateStatus status = call(false, &seen);
  if (status.problem != StateProblem::Held) return status;  // the usual case asks no clock
  const long long deadline =
      platform::MonotonicMicroseconds() + static_cast<long long>(kLockWaitMilliseconds) * 1000;
  // The run moves the hold by writing the state: until the file's stamp changes, which needs
  // no lock, the call has little reason to try again. Looking at the stamp costs little, so
  // the call follows the run closely without keeping a processor busy. It still tries every
  // 2 ms: a clock coarser than the writes may leave the stamp as it was.
  BoardPaths paths;
  const char* state = FindBoardPaths(paths).ok() ? paths.state : "";
  while (status.problem == StateProblem::Held) {
    const long long retry = platform::MonotonicMicroseconds() + 2000;
    // The run answers within microseconds when it holds at every look: at first the call
    // only gives the processor away.
    for (long long pause = 0; ReadStateStamp(state) == seen;
         pause = pause < 200 ? pause + 20 : pause) {
      const long long now = platform::MonotonicMicroseconds();
      if (now >= deadline) return call(true, nullptr);
      if (now >= retry) break;
      if (pause < 100) {
        std::this_thread::yield();
      } else {
        platform::PauseMicroseconds(pause);
      }
    }
    status = call(false, &seen);
  }
  return status;
}

}  // namespace

StateStatus ReadBoardState(BoardState& state, CallLogStatus* log) {
  return Transact(nullptr, nullptr, &state, log, false, false, false);
}

StateStatus ReadBoardStateForCall(BoardState& state) {
  return DeviceCall([&state](bool passHold, StateStamp* held) {
    return Transact(nullptr, nullptr, &state, nullptr, false, true, passHold, held);
  });
}

StateStatus UpdateBoardState(StateChange change, void* context, bool acknowledgeWriteFailure,
                             bool deviceCall) {
  if (!deviceCall) {
    return Transact(change, context, nullptr, nullptr, acknowledgeWriteFailure, false, false);
  }
  return DeviceCall([&](bool passHold, StateStamp* held) {
    return Transact(change, context, nullptr, nullptr, acknowledgeWriteFailure, true, passHold,
                    held);
  });
}

StateStamp ReadStateStamp(const char* path) {
  const platform::Entry entry = platform::InspectEntry(path);
  return {entry.modified, entry.identity};
}

StateStatus UpdateBoardStateStamped(StateChange change, void* context, StateStamp& stamp,
                                    bool acknowledgeWriteFailure) {
  return Transact(change, context, nullptr, nullptr, acknowledgeWriteFailure, false, false, &stamp);
}

StateStatus ResetBoardState(bool force) {
  return Locked([&](const BoardPaths& paths, platform::FileLock& lock) -> StateStatus {
    char text[kStateTextCapacity];
    std::size_t size = 0;
    platform::SystemError error = platform::kNoError;
    switch (platform::ReadWholeFile(paths.state, text, sizeof text, size, error)) {
      case platform::ReadResult::Missing:
        break;
      case platform::ReadResult::Read:
      case platform::ReadResult::TooLarge:
        if (!force && !BeginsLikeBoardState(text, size)) return Problem(StateProblem::NotOurs);
        break;
      case platform::ReadResult::NotRegular:
        return Problem(StateProblem::NotRegular);
      case platform::ReadResult::Failed:
        return Problem(StateProblem::Unreadable, error);
    }
    // A state file the user made read-only is kept as it is, like any other write.
    if (const platform::SystemError check = platform::CheckReplaceable(paths.state);
        check != platform::kNoError) {
      return Problem(StateProblem::NotWritable, check);
    }
    // The series the old state names go with it, when it can still be read.
    BoardState old;
    const bool named = size != 0 && ParseBoardState(text, size, old) == StateProblem::None;
    const StateStatus stored = Store(paths, BoardState{}, lock, ReadLockNotes(lock));
    if (stored.ok() && named) RemoveUnusedSeries(paths.state, SeriesNamedBy(old), BoardState{});
    return stored;
  });
}
