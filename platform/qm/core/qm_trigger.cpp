// qm_trigger.cpp - trigger conditions and trigger messages.
#include "qm_trigger.h"

#include <cstring>

#include "qm_descriptor.h"
#include "qm_paths.h"

namespace vzqm {

namespace {

// The initiation queue, when messages can be put on it; logs why not.
std::shared_ptr<ObjectDef> initiationQueue(TriggerStore& store, const std::string& qm,
                                           const std::string& queue, const std::string& name) {
  // An empty name counts as missing without asking the store, and the log line then shows ''. The
  // null test has to come first in the condition below, because the two checks after it read the
  // definition.
  auto init = name.empty() ? nullptr : store.freshDefinition(vz::kObjectTypeQueue, name);
  if (!init || init->queueType != vz::kQueueTypeLocal ||
      init->i(vz::kSelInhibitPut) == vz::kInhibited) {
    logEvent(qm, "no trigger message for queue " + queue + ": initiation queue '" + name +
                     "' is missing, not local or put-inhibited");
    return nullptr;
  }
  return init;
}

// The process definition the trigger message names; logs when it is missing.
std::shared_ptr<ObjectDef> triggerProcess(TriggerStore& store, const std::string& qm,
                                          const std::string& queue, const std::string& name) {
  // evaluateTrigger calls this only once the initiation queue has passed, so a queue lacking both
  // gets one log line, about the initiation queue.
  auto process = name.empty() ? nullptr : store.freshDefinition(vz::kObjectTypeProcess, name);
  if (!process)
    logEvent(qm, "no trigger message for queue " + queue + ": process definition '" + name +
                     "' is missing");
  return process;
}

// How many trigger messages the queue's trigger type calls for (0: none).
// A depth trigger that fires switches triggering off.
int triggerCount(TriggerStore& store, ObjectDef& def, int eligible, bool wasEmpty,
                 bool* definitionsChanged) {
  // A type not listed here still passes triggerWanted, which only rules out "none", and then
  // yields 0 and no message.
  switch (def.i(vz::kSelTriggerType)) {
    case vz::kTriggerTypeFirst: return wasEmpty ? 1 : 0;
    case vz::kTriggerTypeEvery: return eligible;
    case vz::kTriggerTypeDepth: {
      Int32 minimum = static_cast<Int32>(def.i(vz::kSelTriggerMessagePriority));
      // Counts the whole queue, not just the new arrivals. With a trigger depth of 5, a count of 4
      // returns 0 and leaves triggering on; a count of 5 goes on to switch it off and fire once.
      if (store.triggerMessages(def.name, minimum) < def.i(vz::kSelTriggerDepth)) return 0;
      def.ints[vz::kSelTriggerControl] = vz::kTriggerOff;
      // Written in the same transaction as the messages, so a rollback also undoes the switch-off,
      // and the next committer reads triggering as off.
      store.storeDefinition(def);
      *definitionsChanged = true;
      return 1;
    }
    default: return 0;
  }
}

// The queue supplies the names and trigger data, the process definition what to start. The queue
// named is the one that triggered, not the initiation queue.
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
  // A null definition gives false, so callers may pass the result of a failed lookup.
  return queue && queue->i(vz::kSelTriggerControl) == vz::kTriggerOn &&
         queue->i(vz::kSelTriggerType) != vz::kTriggerTypeNone;
}

int eligibleMessages(const ObjectDef& queue, const std::vector<Int32>& priorities) {
  Int32 minimum = static_cast<Int32>(queue.i(vz::kSelTriggerMessagePriority));
  int eligible = 0;
  // Each comparison adds 0 or 1. With a trigger priority of 4, priorities {1, 4, 6} give 2.
  for (Int32 p : priorities) eligible += p >= minimum;
  return eligible;
}

std::optional<TriggerOrder> evaluateTrigger(TriggerStore& store, const std::string& qm,
                                            const std::string& queue,
                                            const std::vector<Int32>& priorities, bool wasEmpty,
                                            bool* definitionsChanged) {
  auto def = store.freshDefinition(vz::kObjectTypeQueue, queue);
  if (!def || def->queueType != vz::kQueueTypeLocal || !triggerWanted(def.get())) return {};
  int eligible = eligibleMessages(*def, priorities);
  // Tested before the lookups below, so arrivals that cannot trigger write nothing to the error
  // log.
  if (eligible == 0 || def->i(vz::kSelInhibitGet) == vz::kInhibited) return {};

  std::string initName = def->s(vz::kSelInitiationQueueName);
  // Both lookups must precede triggerCount, which may switch a depth trigger off. In the other
  // order, a missing process definition would leave triggering off with no message made.
  auto init = initiationQueue(store, qm, queue, initName);
  if (!init) return {};
  auto process = triggerProcess(store, qm, queue, def->s(vz::kSelProcessName));
  if (!process) return {};
  // An application that has the queue open for input is already serving it.
  if (def->i(vz::kSelTriggerType) != vz::kTriggerTypeEvery && store.openForInput(queue)) return {};
  int count = triggerCount(store, *def, eligible, wasEmpty, definitionsChanged);
  if (count == 0) return {};

  TriggerOrder order;
  order.initiationQueue = initName;
  order.count = count;
  order.priority = static_cast<Int32>(init->i(vz::kSelDefaultPriority));
  order.message = triggerMessage(*def, *process);
  return order;
}

vz::MessageDescriptor triggerDescriptor(const TriggerOrder& order, const std::string& qm) {
  vz::MessageDescriptor md;
  // Copies the full width of the field, so the constant must be at least that long.
  std::memcpy(md.format, vz::kFormatTrigger, sizeof md.format);
  md.messageType = vz::kMsgTypeDatagram;
  md.persistence = vz::kNotPersistent;
  md.priority = order.priority;
  defaultIdentity(md);
  defaultOrigin(md, kApplicationTypeQueueManager, qm);
  return md;
}

void logTriggerNotPut(const std::string& qm, const std::string& queue, const TriggerOrder& order,
                      ReasonCode reason) {
  // The reason is written as its decimal number, so a full initiation queue ends the line with
  // "gives reason 2053".
  logEvent(qm, "trigger message for queue " + queue + " not put: initiation queue " +
                   order.initiationQueue + " gives reason " + std::to_string(reason));
}

}  // namespace vzqm
