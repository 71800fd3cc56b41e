// qm_trigger.h - when making messages available calls for trigger messages,
// and what they say: functions over the store, as recovery is.
//
// A local queue triggers when triggering is on, its trigger type is not
// none, gets are allowed, and messages of the trigger priority or above
// arrive: "first" when the queue held none of them, "every" once per such
// message, "depth" when their number reaches the trigger depth (which also
// switches triggering off). "first" and "depth" do not trigger while some
// application has the queue open for input. The trigger message goes to the
// queue's initiation queue and names its process definition; when either is
// missing or unusable the reason is logged and no message is made.
//
// Threads: functions use the caller's Database.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "qm_database.h"
#include "qm_objects.h"
#include "vzcalls.h"

namespace vzqm {

// What to put: `count` copies of `message` on `initiationQueue`, with the
// initiation queue's default priority.
struct TriggerOrder {
  std::string initiationQueue;
  int count = 0;
  Int32 priority = 0;
  vz::TriggerMessage message;
};

// True when the queue's definition asks for triggering at all.
bool triggerWanted(const ObjectDef* queue);

// True when the queue holds messages (available or got in units of work not
// committed) of `minimum` priority or above.
bool holdsTriggerMessages(Database& db, const std::string& queue, Int32 minimum);

// Inside the transaction that makes messages of `priorities` available on
// `queue` (`wasEmpty`: it held none that count before): the trigger messages
// due, if any. A depth trigger switches triggering off in the store and sets
// *definitionsChanged.
std::optional<TriggerOrder> evaluateTrigger(Database& db, const std::string& queueManager,
                                            const std::string& queue,
                                            const std::vector<Int32>& priorities, bool wasEmpty,
                                            bool* definitionsChanged);

}  // namespace vzqm
