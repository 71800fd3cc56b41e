// qm_sqlite_trigger.cpp - trigger decisions' reads and writes on SQLite.
#include "qm_sqlite_trigger.h"

#include "qm_objects.h"

namespace vzqm {

// Reads and writes what a trigger decision needs through the caller's Database, so the queries
// also see changes its open transaction has already made.
std::shared_ptr<ObjectDef> SqliteTriggerStore::freshDefinition(Int32 objectType,
                                                               const std::string& name) {
  // The write transaction holds the store's lock: nobody changes it meanwhile.
  return loadObject(db_, objectType, name);
}

void SqliteTriggerStore::storeDefinition(const ObjectDef& def) { storeObject(db_, def, false); }

bool SqliteTriggerStore::openForInput(const std::string& queue) {
  Query q = db_.query("SELECT 1 FROM handles WHERE queue=?1 AND input>0 LIMIT 1");
  q.bind(1, queue);
  return q.step();
}

std::int64_t SqliteTriggerStore::triggerMessages(const std::string& queue, Int32 minimum) {
  // Messages got but not committed still count: with minimum 5, available priorities 3 and 5 plus
  // a pending get of 7 give 2.
  Query q = db_.query(
      "SELECT count(*) FROM messages WHERE queue=?1 AND state IN (?2, ?3) AND priority>=?4");
  q.bind(1, queue).bind(2, RowState::kAvailable).bind(3, RowState::kGotPending).bind(4, minimum);
  // count(*) yields one row even when nothing matches, so an empty queue reads as 0.
  q.step();
  return q.integer(0);
}

bool holdsTriggerMessages(Database& db, const std::string& queue, Int32 minimum) {
  // Same filter as triggerMessages, to be kept in step with it, but the search stops at the first
  // match.
  Query q = db.query(
      "SELECT 1 FROM messages WHERE queue=?1 AND state IN (?2, ?3) AND priority>=?4 LIMIT 1");
  q.bind(1, queue).bind(2, RowState::kAvailable).bind(3, RowState::kGotPending).bind(4, minimum);
  return q.step();
}

}  // namespace vzqm
