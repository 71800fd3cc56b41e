// vzxa.h - units of work coordinated by an outside transaction manager:
// prepare, then commit or back out, identified by a transaction id (format
// id, global transaction id, branch qualifier).
//
// Both bindings (libvzm, libVZIC32) export these calls beside those of
// vzcalls.h, with the same conventions: completion and reason codes as the
// last two arguments, records by address and owned by the caller.
//
// A unit of work that VZXPREP prepared is "in doubt": everything it holds is
// in the queue manager's store under the transaction, not the connection.
// It survives the end or death of the preparing process and a stop and start
// of the queue manager; its puts stay invisible and its gets stay taken
// until it is committed or backed out, by transaction id (VZXEND) or by its
// unit-of-work number (VZXRES), from any connection of any process.
// VZXLIST lists the units in doubt. The queue manager remembers the outcome
// of the last units it resolved, so a second resolution is answered (the
// same outcome: warning 0x7020; the other one: 0x7023) instead of treated
// as unknown.
//
// Reasons the calls give besides those of vzcalls.h:
//   0x7020 (completion 1) the unit of work was resolved with this outcome
//          before; nothing was changed.
//   0x7022 the unit of work is not known to the queue manager (never
//          prepared here, or resolved too long ago to be remembered).
//   0x7023 the unit of work was resolved with the other outcome before;
//          nothing was changed.
//   0x7055 the outcome is not one of kVzOutcomeCommit, kVzOutcomeBackout.
//   0x7057 the request is not valid (a malformed transaction id or record).
//   2100   VZXPREP: a unit of work with this transaction id is in doubt
//          already.
//   2128   VZXPREP: the connection has no unit of work it may prepare (none
//          under way is allowed: an empty unit is prepared as it is).
//
// Threads: as the calls of vzcalls.h.
#pragma once

#include <stdint.h>

#include "vzcalls.h"

#ifdef __cplusplus
extern "C" {
#endif

// Outcomes of a unit of work in doubt.
#define VZ_OUTCOME_BACKOUT 0
#define VZ_OUTCOME_COMMIT 1

// Reason codes of the resolution (see above).
#define VZ_RC_TX_ALREADY_RESOLVED 0x7020
#define VZ_RC_TX_NOT_KNOWN 0x7022
#define VZ_RC_TX_RESOLVED_OTHERWISE 0x7023
#define VZ_RC_TX_OUTCOME_ERROR 0x7055
#define VZ_RC_TX_REQUEST_ERROR 0x7057

// A transaction id (140 bytes): the global transaction id's gtridLength
// bytes, then the branch qualifier's bqualLength bytes, in data. Each length
// is 1 to 64.
//
//   OFFSET SIZE FIELD
//        0    4 formatId      signed 32-bit; -1 is the null id and refused
//        4    4 gtridLength   signed 32-bit
//        8    4 bqualLength   signed 32-bit
//       12  128 data
typedef struct VZXID {
  int32_t formatId;
  int32_t gtridLength;
  int32_t bqualLength;
  char data[128];
} VZXID;

// One unit of work in doubt, as VZXLIST gives it.
typedef struct VZINDOUBT {
  uint32_t firstHalf;   // its unit-of-work number, first half
  uint32_t secondHalf;  // second half
  VZXID xid;
  int32_t puts;         // messages it put
  int32_t gets;         // messages it got
  char prepared[20];    // "YYYY-MM-DD HH:MM:SS" (UTC), NUL-terminated
} VZINDOUBT;

// Prepares the connection's unit of work under `xid`; the connection has no
// unit of work afterwards.
void VZXPREP(ConnectionHandle connection, const VZXID* xid, CompletionCode* cc, ReasonCode* rc);
// Commits or backs out the unit of work in doubt with this transaction id.
void VZXEND(ConnectionHandle connection, const VZXID* xid, int32_t outcome, CompletionCode* cc,
            ReasonCode* rc);
// The same for the unit of work numbered firstHalf,secondHalf.
void VZXRES(ConnectionHandle connection, uint32_t firstHalf, uint32_t secondHalf, int32_t outcome,
            CompletionCode* cc, ReasonCode* rc);
// Lists up to `count` units in doubt, oldest first, into `units`; `total`
// gets how many there are.
void VZXLIST(ConnectionHandle connection, int32_t count, VZINDOUBT* units, int32_t* total,
             CompletionCode* cc, ReasonCode* rc);

#ifdef __cplusplus
}
#endif
