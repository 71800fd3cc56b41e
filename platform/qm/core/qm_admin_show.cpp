// qm_admin_show.cpp - the lines of `vzqm show`, made once for both stores
// from what the store read (see qm_admin_store.h).
#include "qm_admin_store.h"

#include "qm_attributes.h"
#include "qm_paths.h"

namespace vzqm::admin {

// Turns what a store read of one object into the name and value lines shown to users.
// describeLines walks the attribute table in order, taking stored values from the definition and
// computed ones from the counts and names passed in, then appends the extra lines of a local queue
// or queue manager. stateName words the run state, giving "stopped" for a state without a case of
// its own.
const char* stateName(RunState s) {
  switch (s) {
    case RunState::kRunning: return "running";
    case RunState::kQuiescing: return "quiescing";
    case RunState::kStopping: return "stopping";
    default: return "stopped";
  }
}

std::vector<Line> describeLines(const std::string& qm, const ShownObject& shown) {
  const ObjectDef& def = *shown.def;
  std::vector<Line> lines;
  unsigned kind = def.kind();
  for (const auto& a : allAttributes()) {
    // kinds is a set of bits, so one table entry can serve several kinds of object.
    if (!(a.kinds & kind)) continue;
    std::string value;
    if (!a.computed) {
      value = a.width ? def.s(a.selector) : std::to_string(def.i(a.selector));
    } else {
      switch (a.selector) {
        case vz::kSelQueueType: value = std::to_string(def.queueType); break;
        case vz::kSelQueueManagerName: value = qm; break;
        case vz::kSelQueueName:
        case vz::kSelProcessName: value = def.name; break;
        case vz::kSelDistributionLists:
          // Follows the queue manager's command level, not anything stored in the definition.
          value = shown.commandLevel >= vz::kCommandLevelVersion2 ? "1" : "0";
          break;
        case vz::kSelCurrentDepth: value = std::to_string(shown.depth); break;
        case vz::kSelOpenInputCount: value = std::to_string(shown.openInput); break;
        case vz::kSelOpenOutputCount: value = std::to_string(shown.openOutput); break;
      }
    }
    lines.push_back({a.name, value, a.selector});
  }
  if (kind == kLocal) {
    // No selector is given, so it stays 0, which marks an added line.
    lines.push_back({"uncommittedPuts", std::to_string(shown.uncommittedPuts)});
    lines.push_back({"uncommittedGets", std::to_string(shown.uncommittedGets)});
  }
  if (kind == kQmgr) {
    lines.push_back({"state", stateName(shown.state)});
    lines.push_back({"default", defaultQueueManager() == qm ? "yes" : "no"});
    for (const auto& l : shown.storeLines) lines.push_back(l);
  }
  return lines;
}

}  // namespace vzqm::admin
