// qm_sqlite_trigger.h - what trigger decisions (qm_trigger.h) read of a
// queue manager kept in SQLite, inside the caller's write transaction.
//
// Threads: uses the caller's Database.
#pragma once

#include <memory>
#include <string>

#include "qm_database.h"
#include "qm_trigger.h"

namespace vzqm {

class SqliteTriggerStore : public TriggerStore {
 public:
  explicit SqliteTriggerStore(Database& db) : db_(db) {}
  std::shared_ptr<ObjectDef> freshDefinition(Int32 objectType, const std::string& name) override;
  void storeDefinition(const ObjectDef& def) override;
  bool openForInput(const std::string& queue) override;
  std::int64_t triggerMessages(const std::string& queue, Int32 minimum) override;

 private:
  Database& db_;
};

// True when the queue holds messages (available or got in units of work not
// committed) of `minimum` priority or above.
bool holdsTriggerMessages(Database& db, const std::string& queue, Int32 minimum);

}  // namespace vzqm
