// txresolve - settles units of work that a queue manager holds in doubt.
//
//   txresolve -m QueueManagerName -a
//   txresolve -m QueueManagerName -b n1,n2      back out unit of work n1,n2
//   txresolve -m QueueManagerName -c n1,n2      commit it
//   txresolve -m QueueManagerName -r Outcome n1,n2   deliver an outcome for it
//   txresolve ?                                 the usage message
//
// -a lets the queue manager resolve every unit of work of its external
// transaction managers. The program connects through the server binding,
// makes the internals library's resolution call, disconnects, and shows one
// numbered message for the result (after a wrong command line, also the
// usage). A non-zero result is mapped to the exit status by zutMapRCTo8bit.
// When a message cannot be shown, "AVZnnnn" goes to standard error instead.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "avzzst.h"
#include "vzcalls.h"
#include "vzxa.h"
#include "xcs.h"

using namespace vz;

namespace {

// Trace identifiers: the main function and the argument check.
constexpr std::uint32_t kFnMain = 0x8059;
constexpr std::uint32_t kFnArguments = 0x806A;
constexpr std::uint32_t kTraceEntry = 0xF0000000;

// Actions chosen by the options.
constexpr std::int32_t kActionAll = 1;      // -a
constexpr std::int32_t kActionBackout = 2;  // -b
constexpr std::int32_t kActionCommit = 4;   // -c
constexpr std::int32_t kActionOutcome = 8;  // -r

// Action codes of lpiSPIResolveTransaction.
constexpr std::int32_t kResolveCommit = 4;
constexpr std::int32_t kResolveBackout = 5;

// Result codes and message numbers.
constexpr std::int32_t kUsage = 0x5609;
constexpr std::int32_t kSyntaxError = 0x20007024;
constexpr std::int32_t kNameError = 0x2080080A;
constexpr std::int32_t kNotAuthorised = 0x208007F3;
constexpr std::int32_t kNotAvailable = 0x2080080B;
constexpr std::int32_t kStopping = 0x20800872;
constexpr std::int32_t kUnexpected = 0x20800893;
constexpr std::int32_t kNoStorage = 0x20800817;
constexpr std::int32_t kInitNoStorage = 0x20006037;
constexpr std::int32_t kFfstError = 0x20006118;
constexpr std::int32_t kResolvedAll = 0x7108;
constexpr std::int32_t kBackedOut = 0x7054;
constexpr std::int32_t kCommitted = 0x7053;
constexpr std::int32_t kOutcomeDelivered = 0x7109;

// First-failure reports: component and the probes of connect and resolve.
constexpr std::int32_t kFfstComponent = 0x20;
constexpr std::int32_t kFfstFunction = 0x59;
constexpr std::int32_t kProbeConnect = 0;
constexpr std::int32_t kProbeResolve = 2;

constexpr std::uint32_t kToConsole = 0x20;

struct Request {
  std::int32_t action = 0;
  char name[kNameLength + 1] = {};  // the text given with -m
  std::uint32_t first = 0, second = 0;
  std::int32_t outcome = 0;
};

// A value of -m or -r may not look like an option.
bool looksLikeOption(const char* value) { return value[0] == '-' || value[0] == '/'; }

// The whole text as an integer (decimal, 0x hexadecimal, 0 octal).
bool readInteger(const char* text, std::int32_t* value) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text, &end, 0);
  if (end == text || *end != '\0' || errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
    return false;
  *value = static_cast<std::int32_t>(v);
  return true;
}

// One unsigned 32-bit decimal number: digits only.
bool readHalf(const char* begin, const char* end, std::uint32_t* value) {
  if (begin == end) return false;
  std::uint64_t v = 0;
  for (const char* p = begin; p != end; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + static_cast<std::uint64_t>(*p - '0');
    if (v > UINT32_MAX) return false;
  }
  *value = static_cast<std::uint32_t>(v);
  return true;
}

// "n1,n2" with nothing after the second number.
bool readUnitNumber(const char* text, Request* request) {
  const char* comma = std::strchr(text, ',');
  if (!comma) return false;
  return readHalf(text, comma, &request->first) &&
         readHalf(comma + 1, comma + std::strlen(comma), &request->second);
}

std::int32_t checkArguments(int argc, char** argv, Request* request) {
  xtr_FNC_entry(kTraceEntry | kFnArguments, 0);
  std::int32_t result = 0;
  if (argc == 2 && std::strcmp(argv[1], "?") == 0) result = kUsage;
  int actions = 0, mOptions = 0, rOptions = 0;
  xugoptind = 0;
  for (int option; result == 0 && (option = xugGetOpt(argc, argv, "m:r:abcc")) != -1;) {
    const char* value = xugoptarg;
    switch (option) {
      case 'a':
      case 'b':
      case 'c':
        request->action = option == 'a' ? kActionAll : option == 'b' ? kActionBackout
                                                                     : kActionCommit;
        ++actions;
        break;
      case 'r':
        request->action = kActionOutcome;
        ++actions;
        ++rOptions;
        // A value that is not wholly a number would deliver an outcome
        // nobody asked for; it is refused like one that looks like an option.
        if (looksLikeOption(value) || !readInteger(value, &request->outcome))
          result = kSyntaxError;
        break;
      case 'm':
        ++mOptions;
        if (looksLikeOption(value) || std::strlen(value) > kNameLength) {
          result = kNameError;
        } else {
          std::snprintf(request->name, sizeof request->name, "%s", value);
        }
        break;
      default: result = kSyntaxError; break;
    }
  }
  if (result == 0 && (mOptions != 1 || actions != 1 || rOptions > 1)) result = kSyntaxError;
  if (result == 0) {
    int remaining = argc - xugoptind;
    if (remaining != (request->action == kActionAll ? 0 : 1)) result = kSyntaxError;
  }
  if (result == 0 && request->action != kActionAll && !readUnitNumber(argv[xugoptind], request))
    result = kSyntaxError;
  xtr_FNC_retcode(kFnArguments, result);
  return result;
}

// The result of a failed connect.
std::int32_t connectFailure(ReasonCode reason) {
  switch (reason) {
    case kRcNotAuthorized: return kNotAuthorised;
    case kRcQueueManagerNameError: return kNameError;
    case kRcQueueManagerNotAvailable: return kNotAvailable;
    case kRcQueueManagerQuiescing:
    case kRcQueueManagerStopping: return kStopping;
    default: return 0;
  }
}

// The result of a failed resolution call.
std::int32_t resolveFailure(ReasonCode reason) {
  switch (reason) {
    case VZ_RC_TX_ALREADY_RESOLVED: return 0x10007020;
    case VZ_RC_TX_NOT_KNOWN: return 0x20007022;
    case VZ_RC_TX_RESOLVED_OTHERWISE: return 0x20007023;
    case VZ_RC_TX_OUTCOME_ERROR:
    case VZ_RC_TX_REQUEST_ERROR: return 0x20007055;
    case kRcQueueManagerStopping: return kStopping;
    case kRcConnectionBroken:
    case kRcUnexpectedError: return kUnexpected;
    default: return 0;
  }
}

// An unexpected reason: a first-failure report, and the unexpected result.
std::int32_t reportUnexpected(std::int32_t probe, ReasonCode reason) {
  MessageInserts inserts{};
  inserts.integerInsert1 = reason;
  xcsFFST(kFfstComponent, kFfstFunction, probe, static_cast<std::uint32_t>(kFfstError), inserts,
          nullptr, 0, 0);
  return kUnexpected;
}

std::int32_t makeCall(ConnectionHandle connection, const Request& request) {
  CompletionCode cc = kCompOk;
  ReasonCode reason = kRcNone;
  if (request.action == kActionAll) {
    lpiSPIResolveXATransactions(connection, &cc, &reason);
  } else if (request.action == kActionOutcome) {
    lpiSPIDeliverOutcome(connection, request.first, request.second, request.outcome, &cc,
                         &reason);
  } else {
    ResolveRecord record;
    record.firstHalf = request.first;
    record.secondHalf = request.second;
    lpiSPIResolveTransaction(connection, &record,
                             request.action == kActionCommit ? kResolveCommit : kResolveBackout,
                             &cc, &reason);
  }
  if (cc == kCompOk) return 0;
  std::int32_t result = resolveFailure(reason);
  return result ? result : reportUnexpected(kProbeResolve, reason);
}

// The message shown for a result code.
std::uint32_t messageFor(std::int32_t result) {
  switch (result) {
    case vz::kRcNotAuthorized:
    case 0x208007F3: return 0x20007077;
    case vz::kRcSecurityError:
    case 0x2080080F:
    case 0x20800893: return 0x20007047;
    case vz::kRcUnknownObjectName:
    case 0x20800825: return 0x20007085;
    case 2292:
    case 0x208008F4: return 0x20007026;
    case 0x208007FA: return 0x20007088;
    case 0x2080080A: return 0x20007048;
    case 0x2080080B: return 0x20007028;
    case 0x20800817: return 0x20007045;
    case 0x20800835: return 0x20007084;
    case 0x20800836: return 0x20007083;
    case 0x20800872: return 0x20007031;
    default: return static_cast<std::uint32_t>(result);
  }
}

void showMessage(std::int32_t result) {
  std::uint32_t number = messageFor(result);
  MessageInserts inserts{};
  if (xcsDisplayMessageForSubpool(xcsIC_MINI_SUBPOOL, number, inserts, kToConsole) != 0)
    std::fprintf(stderr, "AVZ%-4.4x\n", number & 0xFFFFu);
}

std::int32_t successMessage(std::int32_t action) {
  switch (action) {
    case kActionAll: return kResolvedAll;
    case kActionBackout: return kBackedOut;
    case kActionCommit: return kCommitted;
    default: return kOutcomeDelivered;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::int32_t result = 0;
  CompletionCode cc = kCompOk;
  ReasonCode reason = kRcNone;
  lpiQMUserInit(&cc, &reason);
  if (cc != kCompOk) result = reason;

  bool initialised = false;
  if (result == 0) {
    std::int32_t init = xcsInitialize(0x30, 0, nullptr, 0, nullptr);
    if (init == 0) {
      initialised = true;
      xtr_FNC_entry(kTraceEntry | kFnMain, 0);
    } else {
      result = init == kInitNoStorage ? kNoStorage : kUnexpected;
    }
  }

  Request request;
  char nameField[kNameLength];
  if (result == 0) result = checkArguments(argc, argv, &request);
  if (result == 0 && (zutCvtVZNameFromStr(request.name, nameField, kNameLength) != 0 ||
                      zutCheckValidName(nameField, 0, 0, 0) != 0))
    result = kNameError;

  ConnectionHandle connection = -1;
  bool connected = false;
  if (result == 0) {
    zrtVZCONN(nameField, &connection, &cc, &reason);
    if (cc == kCompOk) {
      connected = true;
    } else {
      result = connectFailure(reason);
      if (result == 0) result = reportUnexpected(kProbeConnect, reason);
    }
  }
  if (result == 0) result = makeCall(connection, request);
  if (connected) VZDISC(&connection, &cc, &reason);

  if (result != 0) {
    showMessage(result);
    if (result == kSyntaxError) showMessage(kUsage);
    if (result == kUsage) result = 0;
  } else {
    showMessage(successMessage(request.action));
  }

  if (initialised) {
    xtr_FNC_retcode(kFnMain, result);
    xcsTerminate(xcsIC_NULL_SUBPOOL, 7);
  }
  if (result != 0) zutMapRCTo8bit(&result);
  return result;
}
