// qm_run_state.h - the run state of a queue manager and what each state
// means for a connect and for the calls of a connection, whichever store
// keeps the state (the SQLite store's shared mapping, the PostgreSQL
// server's meta table).
//
// While the queue manager quiesces, calls that ask to fail if quiescing (and
// new connections) get 2161; once it is stopping or stopped, the next call of
// a connection made before gets 2162 (2161 if it already got that), every
// later call 2009.
#pragma once

#include <cstdint>

#include "qm_error.h"

namespace vzqm {

enum class RunState : std::uint32_t { kStopped = 0, kRunning = 1, kQuiescing = 2, kStopping = 3 };

// A connect in this state: returns while running; throws 2161 quiescing,
// 2162 stopping, 2059 stopped (or a value no state has).
inline void requireConnectable(RunState state) {
  switch (state) {
    case RunState::kRunning: return;
    case RunState::kQuiescing: throw QmError(vz::kRcQueueManagerQuiescing);
    case RunState::kStopping: throw QmError(vz::kRcQueueManagerStopping);
    default: throw QmError(vz::kRcQueueManagerNotAvailable);
  }
}

// A call of a connection whose run is in `state` (kStopped once the run the
// connection was made in has ended). Returns while running, and while
// quiescing unless the call asks to fail then (2161); stopping or stopped
// throws 2162 the first time the connection is told and 2009 after. *told
// is set whenever the connection is told something.
inline void checkCallRunState(RunState state, bool failIfQuiescing, bool* told) {
  if (state == RunState::kRunning) return;
  if (state == RunState::kQuiescing) {
    if (!failIfQuiescing) return;
    *told = true;
    throw QmError(vz::kRcQueueManagerQuiescing);
  }
  bool tell = !*told;
  *told = true;
  throw QmError(tell ? vz::kRcQueueManagerStopping : vz::kRcConnectionBroken);
}

}  // namespace vzqm
