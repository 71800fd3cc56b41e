// traceoff - switches the product's trace off for every process.
//
//   traceoff
//
// Writes the three trace switches that the common services export
// (xtrTraceIsOn, xtrTraceFlags, xtrTraceMaxFileSize) to 0, in that order.
// They are shared by every process of the data directory, so each running
// program stops tracing at its next trace call. The common services are not
// initialised or terminated.
//
// Any argument: message AVZ5611 (the usage) on standard output and nothing
// changed; the exit status is then the result of showing the message.
// Otherwise the exit status is 0.
#include "xcs.h"

namespace {
constexpr std::uint32_t kMsgUsage = 0x5611;
constexpr std::uint32_t kToConsole = 0x20;
}  // namespace

int main(int argc, char**) {
  if (argc > 1) {
    MessageInserts inserts{};
    return xcsDisplayMessageForSubpool(xcsIC_MINI_SUBPOOL, kMsgUsage, inserts, kToConsole);
  }
  // Stores that other processes read while they trace: keep them whole and
  // in this order.
  __atomic_store_n(&xtrTraceIsOn, 0, __ATOMIC_RELEASE);
  __atomic_store_n(&xtrTraceFlags, 0, __ATOMIC_RELEASE);
  __atomic_store_n(&xtrTraceMaxFileSize, 0, __ATOMIC_RELEASE);
  return 0;
}
