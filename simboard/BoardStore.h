// The simulated board's store: its state kept in a small per-user file so that it lasts
// between runs like a real board: what one run writes, the next one sees. Every change is a
// locked read-modify-write with an atomic replacement, so concurrent runs lose no update and
// a crash leaves the old or the new state. A file that is not a state this version wrote is
// never overwritten, except by an explicit reset. The file holds the state's text
// (StateText.h) at the state path, under the lock (BoardFiles.h).
#pragma once

#include <utility>

#include "simboard/BoardFiles.h"
#include "simboard/BoardState.h"
#include "simboard/CallLogStatus.h"

// Reads the state under the lock; a missing file is created with the defaults first. `log`,
// when given, gets whether the log of calls records (left as it is when the state cannot be
// used).
StateStatus ReadBoardState(BoardState& state, CallLogStatus* log = nullptr);

// As ReadBoardState, for a call of the device library: a virtual clock with a step moves on
// by it, and by a slow fault's time per call (Faults.h), and the state is written. A step that
// would pass the clock's hold waits for the hold to move, at most kLockWaitMilliseconds; then the
// call goes on past it.
StateStatus ReadBoardStateForCall(BoardState& state);

// Reads the state under the lock, lets `change` modify it and writes it back when `change`
// answers true. A missing file is created with the defaults first; on any problem nothing is
// written and `change` is not called. A write that fails is recorded, and so is a change the
// board's own calls could not make because the state cannot be written (a read-only folder
// or file, a full disk); from then on every call answers WriteFailed until a change made
// with `acknowledgeWriteFailure` is written: the board's own calls never clear it, so the host
// sees the loss at its next OpenDevice.
using StateChange = bool (*)(BoardState& state, void* context);
// The change sees the state settled at the board time now; a device library's call
// (`deviceCall`) first moves a virtual clock on by its step.
StateStatus UpdateBoardState(StateChange change, void* context,
                             bool acknowledgeWriteFailure = false, bool deviceCall = false);

// What every write or replacement of the state file at `path` changes (its last write time
// and identity), read without the lock: a process that waits for another's change looks at
// it rather than at the state, whose lock the other needs.
using StateStamp = std::pair<unsigned long long, unsigned long long>;
StateStamp ReadStateStamp(const char* path);

// As UpdateBoardState; `stamp` gets the state file's stamp as the change left it, taken under
// the lock, so that any later change, a device call's step included, differs from it.
StateStatus UpdateBoardStateStamped(StateChange change, void* context, StateStamp& stamp,
                                    bool acknowledgeWriteFailure = false);

// Writes the defaults over a board state of any version, damaged or not, or where there is
// no file. Anything else is refused (NotOurs), unless `force`, which still refuses all but a
// regular file of the user's.
StateStatus ResetBoardState(bool force);
