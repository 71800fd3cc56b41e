// qm_trigger.h - when making messages available calls for trigger messages,
// and what they say, whichever store keeps the queue manager.
//
// A local queue triggers when triggering is on, its trigger type is not
// none, gets are allowed, and messages of the trigger priority or above
// arrive: "first" when the queue held none of them before (messages got in
// units of work not committed yet still count, as they do in its depth),
// "every" once per such message, "depth" when their number reaches the
// trigger depth (which also switches triggering off). "first" and "depth" do
// not trigger while some application has the queue open for input. The
// trigger message goes to the queue's initiation queue and names its process
// definition; when either is missing or unusable the reason is logged and no
// message is made. The queue manager puts it: its origin is the queue
// manager's, it is a datagram, not persistent, with the initiation queue's
// default priority.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qm_objects.h"
#include "vzcalls.h"

namespace vzqm {

// What a trigger decision reads of the store, inside the transaction that
// makes the messages available.
class TriggerStore {
 public:
  virtual ~TriggerStore() = default;
  // The definition read afresh inside the transaction (null when there is
  // none): a depth trigger switches triggering off, and two committers must
  // not both see it on.
  virtual std::shared_ptr<ObjectDef> freshDefinition(Int32 objectType,
                                                     const std::string& name) = 0;
  // Writes a changed definition inside the transaction; other connections
  // learn of it once it commits.
  virtual void storeDefinition(const ObjectDef& def) = 0;
  // True when some application has the queue open for input.
  virtual bool openForInput(const std::string& queue) = 0;
  // Messages on the queue of `minimum` priority or above, this transaction's
  // new ones included (those got in units of work not committed count).
  virtual std::int64_t triggerMessages(const std::string& queue, Int32 minimum) = 0;
};

// What to put: `count` copies of `message` on `initiationQueue`, with the
// initiation queue's default priority.
struct TriggerOrder {
  std::string initiationQueue;
  int count = 0;
  Int32 priority = 0;
  vz::TriggerMessage message;
};

// The application type the queue manager's own puts record in their origin.
inline constexpr Int32 kApplicationTypeQueueManager = 7;

// True when the queue's definition asks for triggering at all.
bool triggerWanted(const ObjectDef* queue);

// Messages among `priorities` that count for triggering on `queue`.
int eligibleMessages(const ObjectDef& queue, const std::vector<Int32>& priorities);

// Inside the transaction that makes messages of `priorities` available on
// `queue` (`wasEmpty`: it held none that count before): the trigger messages
// due, if any. A depth trigger that fires switches triggering off through
// the store and sets *definitionsChanged.
std::optional<TriggerOrder> evaluateTrigger(TriggerStore& store, const std::string& queueManager,
                                            const std::string& queue,
                                            const std::vector<Int32>& priorities, bool wasEmpty,
                                            bool* definitionsChanged);

// The descriptor of the trigger messages of `order` (message identifiers
// left for the store to fill).
vz::MessageDescriptor triggerDescriptor(const TriggerOrder& order,
                                        const std::string& queueManager);

// Logs a trigger message the initiation queue did not take.
void logTriggerNotPut(const std::string& queueManager, const std::string& queue,
                      const TriggerOrder& order, ReasonCode reason);

}  // namespace vzqm
