// resolve.cpp - the internals library's user set-up and its resolution of
// units of work held in doubt, on the queue manager's public calls for
// prepared units of work (vzxa.h).
//
// Unit-of-work numbers are the queue manager's own (VZXLIST shows them);
// action 4 commits and 5 backs out; an outcome delivered is
// VZ_OUTCOME_COMMIT (1) or VZ_OUTCOME_BACKOUT (0). Resolving every unit of
// the external transaction managers backs out each unit in doubt: the
// queue manager has no transaction manager to ask for the outcome, and a
// transaction manager that has no record of a prepared unit's outcome
// presumes it backed out.
#include <cstring>
#include <string>
#include <vector>

#include "avzzst.h"
#include "vzaccess.h"
#include "vzxa.h"
#include "xcs_internal.h"

using namespace vz;

namespace {

// Action codes of lpiSPIResolveTransaction.
constexpr std::int32_t kActionCommit = 4;
constexpr std::int32_t kActionBackout = 5;

void give(CompletionCode* cc, ReasonCode* reason, CompletionCode c, ReasonCode r) {
  if (cc) *cc = c;
  if (reason) *reason = r;
}

bool wellFormed(const ResolveRecord* record) {
  return record && std::memcmp(record->identifier, "LIBR", 4) == 0 && record->value4 == 4 &&
         record->value8 == 8;
}

}  // namespace

extern "C" void lpiQMUserInit(CompletionCode* cc, ReasonCode* reason) {
  std::string why;
  if (!vzaccess::mayUse(xcsi::dataDirectory() + "/qmgrs", &why)) {
    give(cc, reason, kCompFailed, kRcNotAuthorized);
    return;
  }
  give(cc, reason, kCompOk, kRcNone);
}

extern "C" void lpiSPIResolveXATransactions(ConnectionHandle connection, CompletionCode* cc,
                                            ReasonCode* reason) {
  CompletionCode c = kCompOk;
  ReasonCode r = kRcNone;
  std::int32_t total = 0;
  VZXLIST(connection, 0, nullptr, &total, &c, &r);
  if (c == kCompFailed) return give(cc, reason, c, r);
  std::vector<VZINDOUBT> units(static_cast<std::size_t>(total));
  VZXLIST(connection, total, units.data(), &total, &c, &r);
  if (c == kCompFailed) return give(cc, reason, c, r);
  units.resize(std::min(units.size(), static_cast<std::size_t>(total)));
  for (const VZINDOUBT& u : units) {
    VZXRES(connection, u.firstHalf, u.secondHalf, VZ_OUTCOME_BACKOUT, &c, &r);
    // One that another process resolved meanwhile is resolved all the same.
    if (c == kCompFailed && r != VZ_RC_TX_NOT_KNOWN && r != VZ_RC_TX_RESOLVED_OTHERWISE)
      return give(cc, reason, c, r);
  }
  give(cc, reason, kCompOk, kRcNone);
}

extern "C" void lpiSPIResolveTransaction(ConnectionHandle connection, ResolveRecord* record,
                                         std::int32_t action, CompletionCode* cc,
                                         ReasonCode* reason) {
  if (!wellFormed(record) || (action != kActionCommit && action != kActionBackout))
    return give(cc, reason, kCompFailed, VZ_RC_TX_REQUEST_ERROR);
  VZXRES(connection, record->firstHalf, record->secondHalf,
         action == kActionCommit ? VZ_OUTCOME_COMMIT : VZ_OUTCOME_BACKOUT, cc, reason);
}

extern "C" void lpiSPIDeliverOutcome(ConnectionHandle connection, std::uint32_t firstHalf,
                                     std::uint32_t secondHalf, std::int32_t outcome,
                                     CompletionCode* cc, ReasonCode* reason) {
  VZXRES(connection, firstHalf, secondHalf, outcome, cc, reason);
}
