// trigserv.cpp - the trigger monitor.
//
// Connects to one queue manager, waits on an initiation queue and, for each
// trigger message, starts the application it names by handing a command to
// /bin/sh. Each trigger message is got under syncpoint and committed once it
// is handled: either the application was started or the message went to the
// dead-letter queue behind a DeadLetterRecord. The monitor runs until a get or
// a commit fails (exit 10) or it cannot start at all (exit 20).
//
// The same source builds two programs: trigserv on the server binding (libvzm,
// connecting through zrtVZCONN) and trigclnt on the client binding (libVZIC32,
// built with VZ_CLIENT_BINDING, connecting through VZCONN).
//
// The trigger record reaches the started application as exactly one argument:
// the VZTMC2 text is quoted for the shell so that no byte of it (quotes, $,
// backquotes, backslashes, semicolons) is interpreted. Trigger data and user
// data come from whoever can put a message and must never run a command. The
// application id and the environment data are the administrator's own command
// text and go to the shell as they are (an environment data of "&" starts the
// application in the background).
//
// Single-threaded.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "trigserv_command.h"
#include "vzcalls.h"
#include "vzstatus.h"
#include "xcs.h"

using namespace vz;

namespace {

// Message numbers of the monitor.
constexpr std::uint32_t kMsgStarting = 0x8601;
constexpr std::uint32_t kMsgEnding = 0x8602;
constexpr std::uint32_t kMsgUsageServer = 0x8603;
constexpr std::uint32_t kMsgNotAuthorized = 0x8604;
constexpr std::uint32_t kMsgQmNotAvailable = 0x8605;
constexpr std::uint32_t kMsgNoStorage = 0x8606;
constexpr std::uint32_t kMsgConnectFailed = 0x8607;
constexpr std::uint32_t kMsgQmGone = 0x8608;
constexpr std::uint32_t kMsgBadQueue = 0x8609;
constexpr std::uint32_t kMsgQueueInUse = 0x8610;
constexpr std::uint32_t kMsgOpenFailed = 0x8611;
constexpr std::uint32_t kMsgWaiting = 0x8612;
constexpr std::uint32_t kMsgQueueChanged = 0x8613;
constexpr std::uint32_t kMsgGetInhibited = 0x8614;
constexpr std::uint32_t kMsgGetFailed = 0x8615;
constexpr std::uint32_t kMsgStarted = 0x8616;
constexpr std::uint32_t kMsgNotValid = 0x8617;
constexpr std::uint32_t kMsgStartFailed = 0x8618;
constexpr std::uint32_t kMsgTypeNotSupported = 0x8619;
constexpr std::uint32_t kMsgDeadLettered = 0x8620;
constexpr std::uint32_t kMsgUsageClient = 0x8621;

constexpr Int32 kResultUsage = 20;
constexpr Int32 kResultCannotStart = 20;
constexpr Int32 kResultLoopFailed = 10;

constexpr Int32 kPutApplicationType = 11;
constexpr std::size_t kTriggerLength = sizeof(TriggerMessage);  // 684

// Options of the monitor's calls.
constexpr Int32 kInitQueueOpenOptions = kOpenInputAsDefined | kOpenSaveAllContext |
                                        kOpenFailIfQuiescing;  // 0x2081
constexpr Int32 kQmgrOpenOptions = kOpenInquire;             // 0x20
constexpr Int32 kDeadLetterOpenOptions = kOpenOutput | kOpenInquire | kOpenPassAllContext;  // 0x230
constexpr Int32 kGetOptions = kGetWait | kGetSyncpoint | kGetAcceptTruncated |
                              kGetFailIfQuiescing | kGetConvert;  // 0x6043
constexpr Int32 kGetWaitMs = 30000;
// The dead letter passes all context of the initiation queue.
constexpr Int32 kDeadLetterPutOptions = kPutPassAllContext;  // 0x200
static_assert(kInitQueueOpenOptions == 0x2081 && kDeadLetterOpenOptions == 0x230 &&
              kGetOptions == 0x6043);

// A further reason for which an open shows "bad queue"; the queue interface
// header has no name of its own for it.
constexpr ReasonCode kRcOpenBadQueueOther = 2194;

// The dead-letter record sits directly in front of the message buffer so that
// both go to the dead-letter queue as one block.
struct DeadLetterBlock {
  DeadLetterRecord record;
  char data[kTriggerLength] = {};
};
static_assert(sizeof(DeadLetterBlock) == 172 + 684);
static_assert(offsetof(DeadLetterBlock, data) == 172);

// Shows one numbered message on standard output. Message 0x8612 is preceded
// by a separator line.
void showMessage(std::uint32_t number, bool withInsert = false, Int32 insert1 = 0) {
  MessageInserts inserts{};
  if (withInsert) inserts.integerInsert1 = insert1;
  char buffer[100];
  std::int32_t rc = xcsGetMessage(number, kXcsPartNumbered, inserts, buffer, 96, 0, 0);
  if (rc == 0) {
    if (number == kMsgWaiting) std::printf("\n__________________________________________________\n");
    std::printf("%s", buffer);
  } else {
    std::printf(".... AVZ%4.4x  %x\n", static_cast<unsigned>(number), static_cast<unsigned>(rc));
  }
  std::fflush(stdout);
}

// The program name as the monitor knows itself: the part of argument 0 after
// its last path separator (found at index 1 or more), recognised as TRIGSERV
// or TRIGCLNT by its first 8 characters. Fills a 28-character field.
void programName(const char* path, char name[28]) {
  std::memset(name, 0, 28);
  const char* sep = nullptr;
  for (const char* p = path + (path[0] ? 1 : 0); *p; ++p)
    if (*p == '/' || *p == '\\') sep = p;
  if (!sep) {
    std::strncpy(name, path, 28);
    name[27] = '\0';
    for (int i = 0; i < 28; ++i) name[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
    return;
  }
  const char* base = sep + 1;
  char upper[9] = {};
  for (int i = 0; i < 8 && base[i]; ++i)
    upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(base[i])));
  if (std::strncmp(upper, "TRIGSERV", 8) == 0) {
    std::strcpy(name, "TRIGSERV");
  } else if (std::strncmp(upper, "TRIGCLNT", 8) == 0) {
    std::strcpy(name, "TRIGCLNT");
  } else {
    std::strncpy(name, base, 28);
    name[27] = '\0';
  }
}

Int32 usage(const char* argv0) {
  char name[28];
  programName(argv0, name);
  showMessage(std::strncmp(name, "TRIGCLNT", 8) == 0 ? kMsgUsageClient : kMsgUsageServer);
  return kResultUsage;
}

void connectToQueueManager(const char* name, ConnectionHandle* connection, CompletionCode* cc,
                           ReasonCode* rc) {
#ifdef VZ_CLIENT_BINDING
  VZCONN(name, connection, cc, rc);
#else
  zrtVZCONN(name, connection, cc, rc);
#endif
}

class Monitor {
 public:
  Monitor(char* queueManagerName, const char* initQueueName, const char* program)
      : qmName_(queueManagerName), initQueueName_(initQueueName), program_(program) {}

  Int32 run();

 private:
  void startUp();
  void cycle();
  void finish();
  Int32 startApplication(Int32 applicationType, const std::string& applicationId,
                         const std::string& tmc2, const std::string& environment);
  void showConnectFailure(ReasonCode rc);
  void showOpenFailure(ReasonCode rc);
  void showGetFailure(ReasonCode rc);
  void deadLetter(Int32 dataLength);

  char* qmName_;  // 48 characters and a terminator, blank-padded
  const char* initQueueName_;
  const char* program_;  // 28-character field

  Int32 result_ = 0;
  ConnectionHandle connection_ = -1;
  ReasonCode connectReason_ = 0;
  ObjectHandle initQueue_ = 0;
  CompletionCode initQueueOpenCc_ = kCompFailed;
  ObjectHandle deadLetterQueue_ = 0;
  Int32 deadLetterMaxLength_ = 0;

  ObjectDescriptor qmgrDescriptor_;
  ObjectDescriptor queueDescriptor_;
  MessageDescriptor md_;
  GetMessageOptions gmo_;
  PutMessageOptions pmo_;
  DeadLetterBlock block_;
  std::unique_ptr<vzstatus::ProgramStatus> status_;
};

void Monitor::showConnectFailure(ReasonCode rc) {
  switch (rc) {
    case kRcNotAuthorized:
    case kRcSecurityError: showMessage(kMsgNotAuthorized); break;
    case kRcQueueManagerNameError:
    case kRcQueueManagerNotAvailable:
    case kRcQueueManagerQuiescing:
    case kRcQueueManagerStopping: showMessage(kMsgQmNotAvailable); break;
    case kRcStorageNotAvailable: showMessage(kMsgNoStorage); break;
    default: showMessage(kMsgConnectFailed, true, rc); break;
  }
}

void Monitor::showOpenFailure(ReasonCode rc) {
  switch (rc) {
    case kRcNotAuthorized:
    case kRcSecurityError: showMessage(kMsgNotAuthorized); break;
    case kRcStorageNotAvailable: showMessage(kMsgNoStorage); break;
    case kRcConnectionBroken:
    case kRcQueueManagerNotAvailable:
    case kRcQueueManagerQuiescing:
    case kRcQueueManagerStopping: showMessage(kMsgQmGone); break;
    case kRcAliasBaseTypeError:
    case kRcDynamicQueueNameError:
    case kRcObjectTypeError:
    case kRcOptionNotValidForType:
    case kRcUnknownAliasBaseQueue:
    case kRcUnknownObjectName:
    case kRcOpenBadQueueOther: showMessage(kMsgBadQueue); break;
    case kRcObjectInUse: showMessage(kMsgQueueInUse); break;
    default: showMessage(kMsgOpenFailed, true, rc); break;
  }
}

void Monitor::showGetFailure(ReasonCode rc) {
  switch (rc) {
    case kRcStorageNotAvailable: showMessage(kMsgNoStorage); break;
    case kRcConnectionBroken:
    case kRcQueueManagerQuiescing:
    case kRcQueueManagerStopping: showMessage(kMsgQmGone); break;
    case kRcObjectChanged:
    case kRcQueueDeleted: showMessage(kMsgQueueChanged); break;
    case kRcGetInhibited: showMessage(kMsgGetInhibited); break;
    default: showMessage(kMsgGetFailed, true, rc); break;
  }
}

void Monitor::startUp() {
  std::memset(queueDescriptor_.objectName, ' ', kNameLength);
  std::memcpy(queueDescriptor_.objectName, initQueueName_,
              std::min(std::strlen(initQueueName_), kNameLength));
  std::memcpy(block_.record.destinationQueueName, queueDescriptor_.objectName, kNameLength);

  showMessage(kMsgStarting);
  result_ = 0;
  connection_ = -1;

  CompletionCode cc;
  ReasonCode rc;
  connectToQueueManager(qmName_, &connection_, &cc, &rc);
  connectReason_ = rc;
  if (cc == kCompFailed) {
    connection_ = -1;
    showConnectFailure(rc);
    result_ = kResultCannotStart;
    return;
  }

  VZOPEN(connection_, &queueDescriptor_, kInitQueueOpenOptions, &initQueue_, &cc, &rc);
  initQueueOpenCc_ = cc;
  pmo_.context = initQueue_;
  std::memcpy(block_.record.destinationQueueManagerName, queueDescriptor_.objectQueueManagerName,
              kNameLength);
  if (rc != 0) {
    showOpenFailure(rc);
    result_ = kResultCannotStart;
  }

  // The dead-letter queue is whatever the queue manager names.
  char deadLetterName[kNameLength];
  std::memset(deadLetterName, ' ', kNameLength);
  qmgrDescriptor_.objectType = kObjectTypeQueueManager;
  ObjectHandle qmgr = 0;
  VZOPEN(connection_, &qmgrDescriptor_, kQmgrOpenOptions, &qmgr, &cc, &rc);
  if (cc != kCompFailed) {
    Int32 selector = kSelQueueManagerName;
    VZINQ(connection_, qmgr, 1, &selector, 0, nullptr, kNameLength, qmName_, &cc, &rc);
    selector = kSelDeadLetterQueueName;
    VZINQ(connection_, qmgr, 1, &selector, 0, nullptr, kNameLength, deadLetterName, &cc, &rc);
    VZCLOSE(connection_, &qmgr, 0, &cc, &rc);
    std::memcpy(block_.record.destinationQueueManagerName, qmName_, kNameLength);
    // The counters the console reports, in the monitor's status file.
    std::string name(qmName_, strnlen(qmName_, kNameLength));
    trimTrailingBlanks(name);
    status_ = std::make_unique<vzstatus::ProgramStatus>(
        "trigserv", name, std::initializer_list<const char*>{"started", "deadLettered"});
  }

  std::memcpy(queueDescriptor_.objectName, deadLetterName, kNameLength);
  VZOPEN(connection_, &queueDescriptor_, kDeadLetterOpenOptions, &deadLetterQueue_, &cc, &rc);
  if (cc != kCompFailed) {
    Int32 selector = kSelMaximumMessageLength;
    VZINQ(connection_, deadLetterQueue_, 1, &selector, 1, &deadLetterMaxLength_, 0, nullptr, &cc,
          &rc);
    if (cc == kCompFailed) deadLetterMaxLength_ = 0;
  }
}

void Monitor::cycle() {
  std::memset(md_.messageId, 0, sizeof md_.messageId);
  std::memset(md_.correlationId, 0, sizeof md_.correlationId);
  gmo_.options = kGetOptions;
  gmo_.waitInterval = kGetWaitMs;
  md_.encoding = kEncodingNative;
  md_.characterSet = 0;
  showMessage(kMsgWaiting);

  CompletionCode cc;
  ReasonCode rc;
  Int32 dataLength = 0;
  do {
    VZGET(connection_, initQueue_, &md_, &gmo_, static_cast<Int32>(kTriggerLength), block_.data,
          &dataLength, &cc, &rc);
  } while (cc == kCompFailed && rc == kRcNoMessageAvailable);
  if (cc == kCompFailed) {
    showGetFailure(rc);
    result_ = kResultLoopFailed;
    return;
  }

  DeadLetterRecord& record = block_.record;
  record.reason = rc;
  record.encoding = md_.encoding;
  record.characterSet = md_.characterSet;
  std::memcpy(record.format, md_.format, sizeof record.format);
  record.putApplicationType = kPutApplicationType;
  std::memcpy(record.putApplicationName, program_, sizeof record.putApplicationName);

  if (record.reason == 0) {
    TriggerMessage trigger;
    std::memcpy(&trigger, block_.data, kTriggerLength);
    if (static_cast<std::size_t>(dataLength) != kTriggerLength ||
        std::memcmp(trigger.structureId, "TM  ", 4) != 0 || trigger.version != 1)
      record.reason = 266;
    if (record.reason == 0) {
      std::string applicationId(trigger.applicationId,
                                strnlen(trigger.applicationId, sizeof trigger.applicationId));
      std::string environment(trigger.environmentData,
                              strnlen(trigger.environmentData, sizeof trigger.environmentData));
      Int32 applicationType = trigger.applicationType;
      std::string tmc2 = buildTriggerCommandRecord(block_.data, static_cast<std::size_t>(dataLength),
                                                   qmName_);
      trimTrailingBlanks(applicationId);
      trimTrailingBlanks(environment);
      record.reason = startApplication(applicationType, applicationId, tmc2, environment);
      if (record.reason == 0 && status_) status_->count("started");
      if (record.reason == 0) showMessage(kMsgStarted);
      else if (record.reason == kFeedbackNotSupported)
        showMessage(kMsgTypeNotSupported, true, applicationType);
    }
  }

  if (record.reason != 0) {
    if (record.reason == kFeedbackStartFailed) showMessage(kMsgStartFailed);
    else if (record.reason == kFeedbackNotValid) showMessage(kMsgNotValid);
    else if (record.reason != kFeedbackNotSupported) showMessage(kMsgDeadLettered, true, record.reason);
    deadLetter(dataLength);
    if (status_) status_->count("deadLettered");
  }

  VZCMIT(connection_, &cc, &rc);
  if (cc == kCompFailed) result_ = kResultLoopFailed;
}

// Sends the trigger message to the dead-letter queue behind the record. The
// outcome is not examined: without a dead-letter queue the put fails and the
// trigger message is still committed away.
void Monitor::deadLetter(Int32 dataLength) {
  Int32 length = std::min<Int32>(dataLength, static_cast<Int32>(kTriggerLength));
  Int32 total = length + static_cast<Int32>(sizeof(DeadLetterRecord));
  if (deadLetterMaxLength_ < total) total = deadLetterMaxLength_;
  pmo_.options = kDeadLetterPutOptions;
  xcsQueryPutDateTime(block_.record.putDate, block_.record.putTime);
  if (total >= static_cast<Int32>(sizeof(DeadLetterRecord))) {
    writeField(md_.format, kFormatDeadLetter, ' ');
    CompletionCode cc;
    ReasonCode rc;
    VZPUT(connection_, deadLetterQueue_, &md_, &pmo_, total, &block_, &cc, &rc);
  }
}

Int32 Monitor::startApplication(Int32 applicationType, const std::string& applicationId,
                                const std::string& tmc2, const std::string& environment) {
  if (applicationType != 9 && applicationType != 11) {
    std::printf("%s\n", applicationId.c_str());
    std::fflush(stdout);
    return kFeedbackNotSupported;
  }
  std::string command;
  if (!buildStartCommand(applicationId, tmc2, environment, command)) return kFeedbackStartFailed;
  std::printf("\n%s\n", command.c_str());
  std::fflush(stdout);
  std::fflush(stderr);
  int status = std::system(command.c_str());
  return status == 0 ? 0 : kFeedbackStartFailed;
}

void Monitor::finish() {
  CompletionCode cc;
  ReasonCode rc;
  if (deadLetterMaxLength_ > 0) VZCLOSE(connection_, &deadLetterQueue_, 0, &cc, &rc);
  if (initQueueOpenCc_ != kCompFailed) VZCLOSE(connection_, &initQueue_, 0, &cc, &rc);
  if (connection_ != -1 && connectReason_ != kRcAlreadyConnected) VZDISC(&connection_, &cc, &rc);
  showMessage(kMsgEnding);
}

Int32 Monitor::run() {
  md_.version = 1;
  startUp();
  while (result_ == 0) cycle();
  finish();
  return result_;
}

}  // namespace

int main(int argc, char** argv) {
  xcsHSUBPOOL subpool = xcsIC_NULL_SUBPOOL;
  xcsInitialize(0x30, 0, nullptr, 0, &subpool);
  xcsDisplayCopyright();

  // 48 characters of blanks (the default queue manager) and a terminator.
  char qmName[kNameLength + 2];
  std::memset(qmName, ' ', kNameLength);
  qmName[kNameLength] = '\0';
  qmName[kNameLength + 1] = '\0';
  char initQueueName[kNameLength + 1] = {};
  std::strncpy(initQueueName, "SYSTEM.DEFAULT.INITIATION.QUEUE", kNameLength);

  Int32 result = 0;
  if (argc == 2 && std::strcmp(argv[1], "?") == 0) {
    result = usage(argv[0]);
  } else {
    int option;
    xugoptind = 1;
    while (result == 0 && (option = xugGetOpt(argc, argv, "q:m:")) != -1) {
      const char* value = xugoptarg;
      bool badValue = value && (value[0] == '-' || value[0] == '/');
      if ((option != 'm' && option != 'q') || !value || badValue) {
        result = usage(argv[0]);
        break;
      }
      std::size_t n = std::min(std::strlen(value), kNameLength);
      if (option == 'm') {
        std::memcpy(qmName, value, n);
        qmName[n] = ' ';
      } else {
        std::memset(initQueueName, 0, sizeof initQueueName);
        std::memcpy(initQueueName, value, n);
      }
    }
    if (result == 0 && xugoptind < argc) result = usage(argv[0]);
  }

  if (result == 0) {
    char name[28];
    programName(argv[0], name);
    Monitor monitor(qmName, initQueueName, name);
    result = monitor.run();
  }

  xcsTerminate(subpool, 7);
  return static_cast<int>(result);
}
