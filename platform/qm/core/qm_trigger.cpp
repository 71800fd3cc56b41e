// qm_trigger.cpp - trigger conditions and trigger messages.
#include "qm_trigger.h"

#include "qm_paths.h"

namespace vzqm {

namespace {

// Messages among `priorities` that count for triggering.
int eligibleMessages(const ObjectDef& queue, const std::vector<Int32>& priorities) {
  Int32 minimum = static_cast<Int32>(queue.i(vz::kSelTriggerMessagePriority));
  int eligible = 0;
  for (Int32 p : priorities) eligible += p >= minimum;
  return eligible;
}

// The initiation queue, when messages can be put on it; logs why not.
std::shared_ptr<ObjectDef> initiationQueue(Database& db, const std::string& qm,
                                           const std::string& queue, const std::string& name) {
  auto init = name.empty() ? nullptr : loadObject(db, vz::kObjectTypeQueue, name);
  if (!init || init->queueType != vz::kQueueTypeLocal ||
      init->i(vz::kSelInhibitPut) == vz::kInhibited) {
    logEvent(qm, "no trigger message for queue " + queue + ": initiation queue '" + name +
                     "' is missing, not local or put-inhibited");
    return nullptr;
  }
  return init;
}

// The process definition the trigger message names; logs when it is missing.
std::shared_ptr<ObjectDef> triggerProcess(Database& db, const std::string& qm,
                                          const std::string& queue, const std::string& name) {
  auto process = name.empty() ? nullptr : loadObject(db, vz::kObjectTypeProcess, name);
  if (!process)
    logEvent(qm, "no trigger message for queue " + queue + ": process definition '" + name +
                     "' is missing");
  return process;
}

// True when an application has the queue open for input (it is served).
bool openForInput(Database& db, const std::string& queue) {
  Query q = db.query("SELECT 1 FROM handles WHERE queue=?1 AND input>0 LIMIT 1");
  q.bind(1, queue);
  return q.step();
}

std::int64_t triggerDepth(Database& db, const std::string& queue, Int32 minimum) {
  Query q = db.query(
      "SELECT count(*) FROM messages WHERE queue=?1 AND state IN (?2, ?3) AND priority>=?4");
  q.bind(1, queue).bind(2, RowState::kAvailable).bind(3, RowState::kGotPending).bind(4, minimum);
  q.step();
  return q.integer(0);
}

// How many trigger messages the queue's trigger type calls for (0: none).
// A depth trigger that fires switches triggering off.
int triggerCount(Database& db, ObjectDef& def, int eligible, bool wasEmpty,
                 bool* definitionsChanged) {
  switch (def.i(vz::kSelTriggerType)) {
    case vz::kTriggerTypeFirst: return wasEmpty ? 1 : 0;
    case vz::kTriggerTypeEvery: return eligible;
    case vz::kTriggerTypeDepth: {
      Int32 minimum = static_cast<Int32>(def.i(vz::kSelTriggerMessagePriority));
      if (triggerDepth(db, def.name, minimum) < def.i(vz::kSelTriggerDepth)) return 0;
      def.ints[vz::kSelTriggerControl] = vz::kTriggerOff;
      storeObject(db, def, false);
      *definitionsChanged = true;
      return 1;
    }
    default: return 0;
  }
}

vz::TriggerMessage triggerMessage(const ObjectDef& queue, const ObjectDef& process) {
  vz::TriggerMessage tm;
  vz::writeField(tm.queueName, queue.name, ' ');
  vz::writeField(tm.processName, process.name, ' ');
  vz::writeField(tm.triggerData, queue.s(vz::kSelTriggerData), ' ');
  tm.applicationType = static_cast<Int32>(process.i(vz::kSelApplicationType));
  vz::writeField(tm.applicationId, process.s(vz::kSelApplicationId), ' ');
  vz::writeField(tm.environmentData, process.s(vz::kSelEnvironmentData), ' ');
  vz::writeField(tm.userData, process.s(vz::kSelUserData), ' ');
  return tm;
}

}  // namespace

bool triggerWanted(const ObjectDef* queue) {
  return queue && queue->i(vz::kSelTriggerControl) == vz::kTriggerOn &&
         queue->i(vz::kSelTriggerType) != vz::kTriggerTypeNone;
}

bool holdsTriggerMessages(Database& db, const std::string& queue, Int32 minimum) {
  Query q = db.query(
      "SELECT 1 FROM messages WHERE queue=?1 AND state IN (?2, ?3) AND priority>=?4 LIMIT 1");
  q.bind(1, queue).bind(2, RowState::kAvailable).bind(3, RowState::kGotPending).bind(4, minimum);
  return q.step();
}

std::optional<TriggerOrder> evaluateTrigger(Database& db, const std::string& qm,
                                            const std::string& queue,
                                            const std::vector<Int32>& priorities, bool wasEmpty,
                                            bool* definitionsChanged) {
  // Read afresh inside the transaction: a depth trigger switches triggering
  // off, and two committers must not both see it on.
  auto def = loadObject(db, vz::kObjectTypeQueue, queue);
  if (!def || def->queueType != vz::kQueueTypeLocal || !triggerWanted(def.get())) return {};
  int eligible = eligibleMessages(*def, priorities);
  if (eligible == 0 || def->i(vz::kSelInhibitGet) == vz::kInhibited) return {};

  std::string initName = def->s(vz::kSelInitiationQueueName);
  auto init = initiationQueue(db, qm, queue, initName);
  if (!init) return {};
  auto process = triggerProcess(db, qm, queue, def->s(vz::kSelProcessName));
  if (!process) return {};
  // An application that has the queue open for input is already serving it.
  if (def->i(vz::kSelTriggerType) != vz::kTriggerTypeEvery && openForInput(db, queue)) return {};
  int count = triggerCount(db, *def, eligible, wasEmpty, definitionsChanged);
  if (count == 0) return {};

  TriggerOrder order;
  order.initiationQueue = initName;
  order.count = count;
  order.priority = static_cast<Int32>(init->i(vz::kSelDefaultPriority));
  order.message = triggerMessage(*def, *process);
  return order;
}

}  // namespace vzqm
