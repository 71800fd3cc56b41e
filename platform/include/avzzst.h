// avzzst.h - the queue manager's internals library (libAVZZST) as the mail
// link and the transaction resolver use it: user set-up, the resolution of
// units of work held in doubt, queue-manager names and result codes, and the
// queue manager's subpool handle.
//
// Calls with completion and reason codes follow the queue interface's
// convention (vzcalls.h): completion 0 done, 1 warning, 2 failed.
// Threads: as the queue interface calls.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vzcalls.h"
#include "xcs.h"

// Unit of work named to lpiSPIResolveTransaction (20 bytes, by address).
//
//   OFFSET SIZE FIELD
//        0    4 identifier "LIBR"
//        4    4 signed 32-bit, 4
//        8    4 signed 32-bit, 8
//       12    4 unsigned 32-bit, first half of the unit-of-work number
//       16    4 unsigned 32-bit, second half
struct ResolveRecord {
  char identifier[4] = {'L', 'I', 'B', 'R'};
  std::int32_t value4 = 4;
  std::int32_t value8 = 8;
  std::uint32_t firstHalf = 0;
  std::uint32_t secondHalf = 0;
};
static_assert(sizeof(ResolveRecord) == 20);
static_assert(offsetof(ResolveRecord, value4) == 4);
static_assert(offsetof(ResolveRecord, value8) == 8);
static_assert(offsetof(ResolveRecord, firstHalf) == 12);
static_assert(offsetof(ResolveRecord, secondHalf) == 16);

// Exit statuses that zutMapRCTo8bit gives.
inline constexpr std::int32_t kExitWarning = 10;
inline constexpr std::int32_t kExitFailed = 20;

extern "C" {

// Sets up the calling process as a user of the queue managers: 2035 when it
// may not use their data (see vzaccess.h).
void lpiQMUserInit(vz::CompletionCode* cc, vz::ReasonCode* reason);

// Lets the queue manager resolve every unit of work of its external
// transaction managers: each unit in doubt is backed out (with no
// transaction manager to ask, the outcome presumed is backout).
void lpiSPIResolveXATransactions(vz::ConnectionHandle connection, vz::CompletionCode* cc,
                                 vz::ReasonCode* reason);
// Resolves one unit of work in doubt: action 4 commits, 5 backs out. Reasons
// as vzxa.h gives them (0x7020, 0x7022, 0x7023; 0x7057 for a record that is
// not "LIBR", 4, 8 or another action).
void lpiSPIResolveTransaction(vz::ConnectionHandle connection, ResolveRecord* record,
                              std::int32_t action, vz::CompletionCode* cc, vz::ReasonCode* reason);
// Delivers an outcome for the unit of work firstHalf,secondHalf:
// VZ_OUTCOME_COMMIT (1) or VZ_OUTCOME_BACKOUT (0); another value gives 0x7055.
void lpiSPIDeliverOutcome(vz::ConnectionHandle connection, std::uint32_t firstHalf,
                          std::uint32_t secondHalf, std::int32_t outcome, vz::CompletionCode* cc,
                          vz::ReasonCode* reason);

// The subpool handle of the connection's queue manager: messages displayed
// for it go to that queue manager's error log.
void lpiQueryHpool(vz::ConnectionHandle connection, xcsHSUBPOOL* subpool, vz::CompletionCode* cc,
                   vz::ReasonCode* reason);

// Copies a queue-manager name text into a name field of `length` bytes,
// blank-padded. 0 on success.
std::int32_t zutCvtVZNameFromStr(const char* text, char* field, std::int32_t length);
// Non-zero when the name field does not hold a valid queue-manager name.
std::int32_t zutCheckValidName(const char* field, std::int32_t reserved1, std::int32_t reserved2,
                               std::int32_t reserved3);
// Maps a 32-bit result code in place to an 8-bit exit status: 0 stays 0, a
// warning (top byte 0x10) becomes kExitWarning, anything else kExitFailed.
void zutMapRCTo8bit(std::int32_t* result);

}  // extern "C"
