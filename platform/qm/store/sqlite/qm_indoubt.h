// qm_indoubt.h - units of work held in doubt: prepared for an outside
// transaction manager and not yet committed or backed out.
//
// At prepare, everything the connection's unit of work holds is written to
// the store under an owner that is the transaction, not the connection:
// held puts become rows in state kPutPending, claims of the shared mapping
// become store marks (kGotPending), rows already in the store change owner.
// The transaction's row in the table indoubt names it (format id, global
// transaction id, branch qualifier) and gives it its unit-of-work number
// (the row id). Recovery of dead connections and a start or stop of the
// queue manager touch only rows owned by connections, so prepared work
// stays as it is until a commit or backout names it, from any process.
//
// Owners in messages.uow: a connection's id is positive; a transaction's
// owner is -1 - its number, so never 0 (no owner) nor -1 (kEveryOwner), and
// its 8-byte big-endian form starts with 0xFF, which sorts it after every
// connection (see qm_rows.cpp).
//
// Schema (added in store layout 2; a layout-1 store gets it when opened):
//   indoubt(id, formatid, gtrid, bqual, state, prepared, resolved, program)
//       state: TxState. Resolved units are kept (the latest kRememberedUnits
//       of them) so that a second resolution can be answered.
//
// Threads: functions use the caller's Database.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qm_database.h"
#include "qm_units.h"

namespace vzqm {

inline constexpr int kRememberedUnits = 256;

// The owner of a transaction's rows in messages.uow.
inline std::int64_t transactionOwner(std::int64_t number) { return -1 - number; }

// Creates the indoubt table (inside the caller's write transaction).
void createInDoubtSchema(Database& db);

// The units in doubt, oldest first.
std::vector<InDoubtUnit> listInDoubt(Database& db);
// The same, read from the store of queue manager `qm` (for administration).
std::vector<InDoubtUnit> listInDoubt(const std::string& qm);

// "0,12" - the unit-of-work number as its two 32-bit halves, as the
// resolver takes it.
std::string unitNumberText(std::int64_t number);
// The transaction id as "formatId:gtrid-hex:bqual-hex".
std::string transactionIdText(const TransactionId& xid);

}  // namespace vzqm
