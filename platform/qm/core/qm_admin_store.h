// qm_admin_store.h - what administration's show asks of a store, so that the
// lines of `vzqm show` are made in one place whichever store keeps the queue
// manager.
//
// A store reads the object and, for a local queue, its counts in one look
// (one snapshot or one server link), and hands them over as a ShownObject;
// describeLines turns that into the lines every store shows alike.
//
// Threads: plain data and a function of it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qm_admin.h"
#include "qm_objects.h"

namespace vzqm::admin {

struct ShownObject {
  std::shared_ptr<ObjectDef> def;  // REQUIRES: not null
  // The queue manager's command level (distribution lists follow it).
  std::int64_t commandLevel = 0;
  // For a local queue: messages (committed and put in units of work not yet
  // committed), open handles, and what units of work hold.
  std::int64_t depth = 0;
  std::int64_t openInput = 0;
  std::int64_t openOutput = 0;
  std::int64_t uncommittedPuts = 0;
  std::int64_t uncommittedGets = 0;
  // For the queue manager: its run state, and lines only this store shows.
  RunState state = RunState::kStopped;
  std::vector<Line> storeLines;
};

// Every attribute of the object in the table's order, then for a local
// queue its uncommitted counts, for the queue manager its state, whether it
// is the default, and the store's own lines.
std::vector<Line> describeLines(const std::string& qm, const ShownObject& shown);

// "running", "quiescing", "stopping" or "stopped".
const char* stateName(RunState s);

}  // namespace vzqm::admin
