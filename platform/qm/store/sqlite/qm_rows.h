// qm_rows.h - every change of a message row's state, written once and used
// by commit, backout and recovery alike.
//
// A row is available, put in a unit of work not yet committed, or got in one
// (see RowState in qm_database.h). A message got in a unit of work is
// usually claimed in the shared mapping and stays available in the store;
// only when the claim table has no room is it marked in the store.
//
// Every function runs inside the caller's write transaction. `owner` is the
// connection whose unit of work it is; kEveryOwner stands for all of them
// (a start or stop of the queue manager), never for the owner of a unit of
// work in doubt (qm_indoubt.h).
//
// Threads: functions use the caller's Database.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "qm_database.h"

namespace vzqm {

inline constexpr std::int64_t kEveryOwner = -1;

// Commit of a put that was stored as a row: it becomes available.
void publishPut(Database& db, std::int64_t row, std::int64_t owner);
// Backout of a put stored as a row: it goes. False when it was not there.
bool dropPut(Database& db, std::int64_t row, std::int64_t owner);
// Every put row of `owner`: how many went, by queue.
std::map<std::string, std::int64_t> dropPuts(Database& db, std::int64_t owner);

// A get in a unit of work when the claim table has no room: the row is
// marked as got by `owner`.
void markGot(Database& db, std::int64_t row, std::int64_t owner);
// Commit of a get: the message goes. `state` is kAvailable for a claimed row,
// kGotPending for one marked in the store. False when it was not there (a
// purge took it meanwhile).
bool removeGot(Database& db, std::int64_t row, RowState state, std::int64_t owner);
// Backout of a get marked in the store: available again, backout count raised.
void releaseGot(Database& db, std::int64_t row, std::int64_t owner);
// Every marked get of `owner`: released; their queues are added to `queues`.
void releaseGots(Database& db, std::int64_t owner, std::set<std::string>* queues);
// Backout of claimed gets: their backout counts go up (the rows stayed
// available; the caller drops the claims after the commit). Their queues
// are added to `queues` (may be null).
void raiseBackouts(Database& db, const std::vector<std::int64_t>& rows,
                   std::set<std::string>* queues);

}  // namespace vzqm
