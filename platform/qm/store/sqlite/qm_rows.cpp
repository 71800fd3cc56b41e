// qm_rows.cpp - the state changes of message rows.
#include "qm_rows.h"

namespace vzqm {

namespace {
// The uow column of a row outside any unit of work.
constexpr std::int64_t kNoOwner = 0;
// kEveryOwner means every connection: units of work in doubt are owned by
// their transaction (a negative owner, whose blob starts with 0xFF) and are
// left alone. Connection owners are positive and sort below this blob.
#define VZ_CONNECTION_OWNER "uow < x'8000000000000000'"
}  // namespace

// The WHERE clause names the row, its owner and the pending state together, so a row that is gone,
// already published or owned by another unit of work is left as it is, and the caller is not told.
void publishPut(Database& db, std::int64_t row, std::int64_t owner) {
  db.query("UPDATE messages SET state=?3, uow=?4 WHERE id=?1 AND uow=?2 AND state=?5")
      .bind(1, row)
      .bindConnection(2, owner)
      .bind(3, RowState::kAvailable)
      .bindConnection(4, kNoOwner)
      .bind(5, RowState::kPutPending)
      .run();
}

bool dropPut(Database& db, std::int64_t row, std::int64_t owner) {
  db.query("DELETE FROM messages WHERE id=?1 AND uow=?2 AND state=?3")
      .bind(1, row)
      .bindConnection(2, owner)
      .bind(3, RowState::kPutPending)
      .run();
  // The count is that of the DELETE just run, so it must be read before another statement changes
  // rows.
  return db.changes() > 0;
}

// Counts first and deletes second, under the same condition, because the deleted rows could no
// longer be grouped. With three pending rows on queue A and one on B it returns A=3 and B=1; a
// queue that lost nothing has no entry.
std::map<std::string, std::int64_t> dropPuts(Database& db, std::int64_t owner) {
  std::map<std::string, std::int64_t> gone;
  bool every = owner == kEveryOwner;
  {
    Query q = db.query(every ? "SELECT queue, count(*) FROM messages WHERE state=?1 AND " VZ_CONNECTION_OWNER
                               " GROUP BY queue"
                             : "SELECT queue, count(*) FROM messages WHERE state=?1 AND uow=?2 "
                               "GROUP BY queue");
    q.bind(1, RowState::kPutPending);
    // The statement for every connection has no ?2, so there is no owner to bind.
    if (!every) q.bindConnection(2, owner);
    while (q.step()) gone[q.text(0)] = q.integer(1);
  }
  Query d = db.query(every ? "DELETE FROM messages WHERE state=?1 AND " VZ_CONNECTION_OWNER
                           : "DELETE FROM messages WHERE state=?1 AND uow=?2");
  d.bind(1, RowState::kPutPending);
  if (!every) d.bindConnection(2, owner);
  d.run();
  return gone;
}

void markGot(Database& db, std::int64_t row, std::int64_t owner) {
  db.query("UPDATE messages SET state=?3, uow=?2 WHERE id=?1 AND state=?4")
      .bind(1, row)
      .bindConnection(2, owner)
      .bind(3, RowState::kGotPending)
      .bind(4, RowState::kAvailable)
      .run();
}

bool removeGot(Database& db, std::int64_t row, RowState state, std::int64_t owner) {
  // A claimed row still has no owner in the store, since its claim lives in the shared mapping.
  // For owner 7, kGotPending looks for uow 7 and kAvailable for uow 0.
  db.query("DELETE FROM messages WHERE id=?1 AND uow=?2 AND state=?3")
      .bind(1, row)
      .bindConnection(2, state == RowState::kGotPending ? owner : kNoOwner)
      .bind(3, state)
      .run();
  return db.changes() > 0;
}

void releaseGot(Database& db, std::int64_t row, std::int64_t owner) {
  // State, owner and backout count change in one UPDATE; a second call finds no pending row, so
  // the count rises only once.
  db.query("UPDATE messages SET state=?3, uow=?4, backouts=backouts+1 "
           "WHERE id=?1 AND uow=?2 AND state=?5")
      .bind(1, row)
      .bindConnection(2, owner)
      .bind(3, RowState::kAvailable)
      .bindConnection(4, kNoOwner)
      .bind(5, RowState::kGotPending)
      .run();
}

void releaseGots(Database& db, std::int64_t owner, std::set<std::string>* queues) {
  bool every = owner == kEveryOwner;
  // The queues are read before the UPDATE, which clears the state and owner that identify these
  // rows.
  if (queues) {
    Query q = db.query(every ? "SELECT DISTINCT queue FROM messages WHERE state=?1 AND " VZ_CONNECTION_OWNER
                             : "SELECT DISTINCT queue FROM messages WHERE state=?1 AND uow=?2");
    q.bind(1, RowState::kGotPending);
    if (!every) q.bindConnection(2, owner);
    while (q.step()) queues->insert(q.text(0));
  }
  Query u = db.query(every ? "UPDATE messages SET state=?3, uow=?4, backouts=backouts+1 "
                             "WHERE state=?1 AND " VZ_CONNECTION_OWNER
                           : "UPDATE messages SET state=?3, uow=?4, backouts=backouts+1 "
                             "WHERE state=?1 AND uow=?2");
  u.bind(1, RowState::kGotPending).bind(3, RowState::kAvailable).bindConnection(4, kNoOwner);
  if (!every) u.bindConnection(2, owner);
  u.run();
}

// A row listed twice is raised twice; one that is gone or no longer available is skipped, and its
// queue is not added.
void raiseBackouts(Database& db, const std::vector<std::int64_t>& rows,
                   std::set<std::string>* queues) {
  for (std::int64_t row : rows) {
    Query q = db.query("UPDATE messages SET backouts=backouts+1 WHERE id=?1 AND state=?2 "
                       "RETURNING queue");
    q.bind(1, row).bind(2, RowState::kAvailable);
    // Stepping is what runs the UPDATE, so the loop is needed even when `queues` is null.
    while (q.step())
      if (queues) queues->insert(q.text(0));
  }
}

}  // namespace vzqm
