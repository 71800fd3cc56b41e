// qm_pg_depth.cpp - the queue-full check of a put near the queue's maximum
// depth, on a queue manager kept on PostgreSQL (see putNearFull in
// qm_pg_connection.h).
//
// Far from the maximum, a put checks the depth and stores its message in one
// statement, without a lock, and asks for kNearFullMargin messages to spare:
// sessions on other machines putting at the same instant each see the
// others' work only once it reaches the server, so the margin is what keeps
// them, together, from passing the maximum. Near the maximum the margin is
// gone; there every session takes the queue's advisory lock (held to the end
// of a short transaction), counts the committed depth and every live
// uncommitted put, and counts its own put for everybody before it lets go.
// So near the maximum the checks follow each other, and the queue fills to
// exactly its maximum depth.
#include <limits>

#include "qm_pg_connection.h"

namespace vzqm {

namespace {

// The committed depth of queue $1 and the uncommitted puts of every live
// session, this one's included (token 0: nobody's left out).
constexpr const char* kTotal = "SELECT vz_queue_load($1, 0)";
// The lock of queue $1, until the end of the transaction.
constexpr const char* kLock =
    "SELECT pg_advisory_xact_lock(hashtext('full ' || current_schema() || ' ' || $1::text))";

}  // namespace

bool PgStore::putNearFull(PgLink& link, const char* insert, const char* count,
                               std::vector<PgParam> params, std::int64_t limit,
                               std::int64_t* key) {
  const std::string queue = params[0].value;
  nearFull_.insert(queue);
  // The check is made here; the statement's own is passed.
  params[8] = PgParam(std::numeric_limits<std::int64_t>::max());
  std::int64_t total = 0;
  bool stored = false;
  if (!count) {
    // Outside a unit of work: the lock, the check and the message in the
    // caller's transaction on the main link.
    main_->run(kLock, {queue});
    total = main_->run(kTotal, {queue}).integer(0, 0);
    if (total >= limit) return false;
    stored = link.run(insert, params).rows() == 1;
  } else {
    // In a unit of work: the put is stored in the unit of work under the
    // lock; its statement moves the unit's count, which everybody sees at
    // once (see pending in qm_pg_store.h), so it counts before the lock goes.
    PgTransaction t(*main_);
    main_->run(kLock, {queue});
    total = main_->run(kTotal, {queue}).integer(0, 0);
    if (total >= limit) return false;
    main_->run(count, {uowToken_, queue, unit_.most});
    PgResult r = link.run(insert, params);
    stored = r.rows() == 1;
    if (stored && key) *key = r.integer(0, 1);
    t.commit();
  }
  // Far from the maximum again: the next put takes the quick way.
  if (stored && limit - total - 1 >= 2 * kNearFullMargin) nearFull_.erase(queue);
  return stored;
}

}  // namespace vzqm
