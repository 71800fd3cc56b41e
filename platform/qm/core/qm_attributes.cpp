// qm_attributes.cpp - the attribute table.
#include "qm_attributes.h"

#include "qm_checks.h"

namespace vzqm {

namespace {
// Maps an object's type codes to a kind bit and looks attribute definitions up in one constant
// table. kindOf turns the codes into the bit, findAttribute and findAttributeByName scan the rows
// in order with it, and the first row that fits is the answer. characterAttributeWidth goes by
// selector alone. What the lookups return points into the table itself, so callers share the rows
// and need no lock.
constexpr unsigned L = kLocal, M = kModel, A = kAlias, R = kRemote, P = kProcess, Q = kQmgr;
// The bits add up, so one row can serve several kinds: LM is 1 + 2 = 3 and ALLQ is 1 + 2 + 4 + 8 =
// 15.
constexpr unsigned LM = L | M, ALLQ = kAnyQueue;

// Columns follow the fields of AttributeDef: selector, name, width, kinds, settable kinds,
// computed, integer default, text default. The settable kinds of a row are a subset of its kinds.
// Rows that repeat a selector must have disjoint kinds and the same width, because the lookups
// stop at the first fit. The vector is filled during static initialization, so a static
// initializer in another source file must not rely on it.
const std::vector<AttributeDef> kTable = {
    // Queues.
    {vz::kSelQueueName, "queueName", kNameWidth, ALLQ, 0, true, 0, ""},
    {vz::kSelQueueType, "queueType", 0, ALLQ, 0, true, 0, ""},
    {vz::kSelQueueDescription, "description", 64, ALLQ, 0, false, 0, ""},
    {vz::kSelDefaultPriority, "defaultPriority", 0, ALLQ, 0, false, 0, ""},
    {vz::kSelDefaultPersistence, "defaultPersistence", 0, ALLQ, 0, false, 0, ""},
    {vz::kSelInhibitGet, "inhibitGet", 0, L | M | A, L | A, false, 0, ""},
    {vz::kSelInhibitPut, "inhibitPut", 0, ALLQ, L | A | R, false, 0, ""},
    {vz::kSelScope, "scope", 0, ALLQ, 0, false, 1, ""},
    {vz::kSelDefaultInputOpenOption, "defaultInputOpenOption", 0, LM, 0, false,
     vz::kDefaultInputShared, ""},
    {vz::kSelShareability, "shareability", 0, LM, 0, false, 1, ""},
    {vz::kSelMaximumMessageLength, "maximumMessageLength", 0, LM, 0, false, 4194304, ""},
    {vz::kSelMaximumDepth, "maximumDepth", 0, LM, 0, false, 5000, ""},
    {vz::kSelMessageDeliverySequence, "messageDeliverySequence", 0, LM, 0, false, 0, ""},
    {vz::kSelCurrentDepth, "currentDepth", 0, L, 0, true, 0, ""},
    {vz::kSelOpenInputCount, "openInputCount", 0, L, 0, true, 0, ""},
    {vz::kSelOpenOutputCount, "openOutputCount", 0, L, 0, true, 0, ""},
    {vz::kSelDefinitionType, "definitionType", 0, LM, 0, false, vz::kDefinitionPredefined, ""},
    {vz::kSelHardenGetBackout, "hardenGetBackout", 0, LM, 0, false, 0, ""},
    {vz::kSelUsage, "usage", 0, LM, 0, false, 0, ""},
    {vz::kSelRetentionInterval, "retentionInterval", 0, LM, 0, false, 999999999, ""},
    {vz::kSelBackoutThreshold, "backoutThreshold", 0, LM, 0, false, 0, ""},
    {vz::kSelBackoutRequeueName, "backoutRequeueName", kNameWidth, LM, 0, false, 0, ""},
    {vz::kSelTriggerControl, "triggerControl", 0, LM, LM, false, vz::kTriggerOff, ""},
    {vz::kSelTriggerType, "triggerType", 0, LM, LM, false, vz::kTriggerTypeFirst, ""},
    {vz::kSelTriggerDepth, "triggerDepth", 0, LM, LM, false, 1, ""},
    {vz::kSelTriggerMessagePriority, "triggerMessagePriority", 0, LM, LM, false, 0, ""},
    {vz::kSelTriggerData, "triggerData", 64, LM, LM, false, 0, ""},
    {vz::kSelInitiationQueueName, "initiationQueueName", kNameWidth, LM, 0, false, 0, ""},
    {vz::kSelProcessName, "processName", kNameWidth, LM, 0, false, 0, ""},
    {vz::kSelDistributionLists, "distributionLists", 0, LM, LM, false, 0, ""},
    {vz::kSelDepthHighLimit, "depthHighLimit", 0, LM, 0, false, 80, ""},
    {vz::kSelDepthLowLimit, "depthLowLimit", 0, LM, 0, false, 20, ""},
    {vz::kSelDepthMaximumEvent, "depthMaximumEvent", 0, LM, 0, false, 1, ""},
    {vz::kSelDepthHighEvent, "depthHighEvent", 0, LM, 0, false, 0, ""},
    {vz::kSelDepthLowEvent, "depthLowEvent", 0, LM, 0, false, 0, ""},
    {vz::kSelServiceIntervalEvent, "serviceIntervalEvent", 0, LM, 0, false, 0, ""},
    {vz::kSelServiceInterval, "serviceInterval", 0, LM, 0, false, 999999999, ""},
    {vz::kSelCreationDate, "creationDate", 12, LM, 0, false, 0, ""},
    {vz::kSelCreationTime, "creationTime", 8, LM, 0, false, 0, ""},
    {vz::kSelBaseQueueName, "baseQueueName", kNameWidth, A, 0, false, 0, ""},
    {vz::kSelRemoteQueueManagerName, "remoteQueueManagerName", kNameWidth, R, 0, false, 0, ""},
    {vz::kSelRemoteQueueName, "remoteQueueName", kNameWidth, R, 0, false, 0, ""},
    {vz::kSelTransmissionQueueName, "transmissionQueueName", kNameWidth, R, 0, false, 0, ""},
    // Process definitions.
    {vz::kSelProcessName, "processName", kNameWidth, P, 0, true, 0, ""},
    {vz::kSelProcessDescription, "description", 64, P, 0, false, 0, ""},
    {vz::kSelApplicationType, "applicationType", 0, P, 0, false, 11, ""},
    {vz::kSelApplicationId, "applicationId", 256, P, 0, false, 0, ""},
    {vz::kSelEnvironmentData, "environmentData", 128, P, 0, false, 0, ""},
    {vz::kSelUserData, "userData", 128, P, 0, false, 0, ""},
    // The queue manager.
    {vz::kSelQueueManagerName, "name", kNameWidth, Q, 0, true, 0, ""},
    {vz::kSelQueueManagerDescription, "description", 64, Q, 0, false, 0, ""},
    {vz::kSelCodedCharSetId, "characterSet", 0, Q, 0, false, 0, ""},
    {vz::kSelCommandLevel, "commandLevel", 0, Q, 0, false, 530, ""},
    {vz::kSelPlatform, "platform", 0, Q, 0, false, 11, ""},
    {vz::kSelCommandInputQueueName, "commandInputQueueName", kNameWidth, Q, 0, false, 0,
     "SYSTEM.ADMIN.COMMAND.QUEUE"},
    {vz::kSelDeadLetterQueueName, "deadLetterQueueName", kNameWidth, Q, 0, false, 0, ""},
    {vz::kSelDefaultTransmissionQueueName, "defaultTransmissionQueueName", kNameWidth, Q, 0, false, 0,
     ""},
    {vz::kSelDistributionLists, "distributionLists", 0, Q, 0, true, 0, ""},
    {vz::kSelAuthorityEvent, "authorityEvent", 0, Q, 0, false, 0, ""},
    {vz::kSelInhibitEvent, "inhibitEvent", 0, Q, 0, false, 0, ""},
    {vz::kSelLocalEvent, "localEvent", 0, Q, 0, false, 0, ""},
    {vz::kSelRemoteEvent, "remoteEvent", 0, Q, 0, false, 0, ""},
    {vz::kSelStartStopEvent, "startStopEvent", 0, Q, 0, false, 1, ""},
    {vz::kSelPerformanceEvent, "performanceEvent", 0, Q, 0, false, 0, ""},
    {vz::kSelMaximumHandles, "maximumHandles", 0, Q, 0, false, 256, ""},
    {vz::kSelMaximumMessageLength, "maximumMessageLength", 0, Q, 0, false, 4194304, ""},
    {vz::kSelMaximumPriority, "maximumPriority", 0, Q, 0, false, 9, ""},
    {vz::kSelMaximumUncommittedMessages, "maximumUncommittedMessages", 0, Q, 0, false, 10000,
     ""},
    {vz::kSelSyncPointAvailability, "syncPointAvailability", 0, Q, 0, false, 1, ""},
    {vz::kSelTriggerInterval, "triggerInterval", 0, Q, 0, false, 999999999, ""},
};

// Widens a single queue kind to all four: alias 4 becomes 15. Process 16, queue manager 32 and the
// unknown kind 0 share no bit with 15 and come back unchanged.
unsigned classOf(unsigned kind) { return (kind & kAnyQueue) ? kAnyQueue : kind; }
}  // namespace

// The queue type counts for queues alone and is ignored for the other object types. The result 0
// means an unknown object; it shares no bit with any row, so a later lookup with it finds nothing.
unsigned kindOf(Int32 objectType, Int32 queueType) {
  switch (objectType) {
    case vz::kObjectTypeQueue:
      switch (queueType) {
        case vz::kQueueTypeLocal: return kLocal;
        case vz::kQueueTypeModel: return kModel;
        case vz::kQueueTypeAlias: return kAlias;
        case vz::kQueueTypeRemote: return kRemote;
      }
      // Keeps a queue of unknown type from falling through into the process case below.
      return 0;
    case vz::kObjectTypeProcess: return kProcess;
    case vz::kObjectTypeQueueManager: return kQmgr;
  }
  return 0;
}

// Example: kSelBaseQueueName is in a row of kind alias (4). Asked for a local queue (1), 4 & 1 is
// 0 but 4 & 15 is not, so the result is null with *sameClass true. Asked for a process (16), both
// tests give 0 and *sameClass is false.
const AttributeDef* findAttribute(Int32 selector, unsigned kind, bool* sameClass) {
  bool same = false;
  for (const auto& a : kTable) {
    if (a.selector != selector) continue;
    // A row with the right selector but the wrong kind does not end the search: for a process,
    // kSelProcessName passes over its queue row before it reaches the process row.
    if (a.kinds & kind) {
      // The pointer is optional and null by default. It is set on a hit too, so the caller's
      // variable has a value on every path.
      if (sameClass) *sameClass = true;
      return &a;
    }
    // Only remembered here, since a later row may still fit the kind exactly.
    if (a.kinds & classOf(kind)) same = true;
  }
  if (sameClass) *sameClass = same;
  return nullptr;
}

// The kind is needed because names repeat: "description" stands in a queue, a process and a queue
// manager row, each with its own selector. The comparison is exact, including case.
const AttributeDef* findAttributeByName(const std::string& name, unsigned kind) {
  for (const auto& a : kTable)
    if ((a.kinds & kind) && name == a.name) return &a;
  return nullptr;
}

const std::vector<AttributeDef>& allAttributes() { return kTable; }

}  // namespace vzqm

namespace vz {

// Part of the queue interface that the bindings export.
__attribute__((visibility("default"))) int characterAttributeWidth(Int32 selector) {
  // No kind is needed, because rows that share a selector agree on the width: both rows of
  // kSelProcessName have kNameWidth, both of kSelMaximumMessageLength have 0. kSelCreationDate,
  // for example, gives 12.
  for (const auto& a : vzqm::allAttributes())
    if (a.selector == selector && a.width > 0) return a.width;
  // Covers an integer attribute and an unknown selector alike; the caller cannot tell them apart
  // by this result.
  return 0;
}

}  // namespace vz
