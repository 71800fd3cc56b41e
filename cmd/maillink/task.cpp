// task.cpp - the mail link's main routine: start-up, the poll loop and
// shutdown.
#include <cstring>
#include <memory>

#include "avzzst.h"
#include "maillink.h"
#include "vzstatus.h"

using namespace vz;

namespace maillink {

namespace {

constexpr std::int32_t kInitializeKind = 0x10;
constexpr std::int32_t kWorkQueueOpenOptions =
    kOpenInputExclusive | kOpenBrowse | kOpenOutput;  // 0x1C
constexpr std::size_t kIdleTextLength = 50;
constexpr std::int32_t kMessageBuffer = 256;

void logPlain(std::uint32_t number, std::int32_t part) {
  MessageInserts inserts{};
  LogMessage(number, part, inserts);
}

void setStatus(std::uint32_t number, const char* insert1 = nullptr) {
  MessageInserts inserts{};
  inserts.textInsert1 = insert1;
  char text[kMessageBuffer];
  xcsGetMessage(number, kXcsPartStatus, inserts, text, sizeof text, 0, 0);
  QuillAddInSetStatus(text);
}

// The queue manager as a report names it: a blank name is the default one.
const char* queueManagerShown() {
  // One character other than a blank is enough to show the name; both " " and an empty string give
  // the default text.
  for (const char* p = settings.queueManagerName; *p; ++p)
    if (*p != ' ') return settings.queueManagerName;
  return "(the default queue manager)";
}

// Connect; on failure the report, and the task ends at once.
bool connect() {
  Traced t(kFnConnect);
  CompletionCode cc;
  ReasonCode reason;
  VZCONN(settings.queueManagerName, &settings.connection, &cc, &reason);
  if (cc == kCompFailed) {
    // The connection goes back to -1, the value ResetSettings gives it for "not connected".
    settings.connection = -1;
    ReportError(kMsgConnectFailed, reason, queueManagerShown());
    return t.ret(false);
  }
  return t.ret(true);
}

// The queue manager's own name (replacing a blank for the default one) and
// its dead-letter queue. Outcomes are not examined: a failure leaves the
// names as they were.
void inquireQueueManager() {
  ObjectDescriptor od;
  od.objectType = kObjectTypeQueueManager;
  ObjectHandle object = 0;
  CompletionCode cc;
  ReasonCode reason;
  VZOPEN(settings.connection, &od, kOpenInquire, &object, &cc, &reason);
  Int32 selector = kSelQueueManagerName;
  // Each inquiry passes one selector, no integer values and kNameWidth characters, so the name
  // lands directly in its settings field.
  VZINQ(settings.connection, object, 1, &selector, 0, nullptr, kNameWidth,
        settings.queueManagerName, &cc, &reason);
  selector = kSelDeadLetterQueueName;
  VZINQ(settings.connection, object, 1, &selector, 0, nullptr, kNameWidth,
        settings.deadLetterQueueName, &cc, &reason);
  VZCLOSE(settings.connection, &object, kCloseNone, &cc, &reason);
  // Names are NUL-terminated text inside their fields.
  for (std::size_t i = 0; i <= kNameWidth; ++i) {
    if (settings.queueManagerName[i] == ' ') settings.queueManagerName[i] = '\0';
    if (settings.deadLetterQueueName[i] == ' ') settings.deadLetterQueueName[i] = '\0';
  }
}

// Empty until MailLinkMain fills it, which is why CountStatus tests it before counting.
std::unique_ptr<vzstatus::ProgramStatus>& statusFile() {
  static std::unique_ptr<vzstatus::ProgramStatus> file;
  return file;
}

void disconnect() {
  Traced t(kFnDisconnect);
  CompletionCode cc;
  ReasonCode reason;
  VZDISC(&settings.connection, &cc, &reason);
  if (cc == kCompFailed) ReportError(kMsgDisconnectFailed, reason, queueManagerShown());
  t.ret(reason);
}

void logStartUp() {
  logPlain(kMsgFirstLine, kXcsPartLogLine);
  char text[kMessageBuffer];
  MessageText(kMsgStarting, kXcsPartStatus, text, sizeof text);
  QuillAddInLog(text, 0);
  QuillAddInSetStatusHost(kQuillHostStarting, text);
  xcsGetCopyright(text, sizeof text);
  QuillAddInLog(text, 0);
  MessageInserts inserts{};
  inserts.integerInsert1 = settings.pollInterval;
  inserts.textInsert1 = settings.mailInDatabase;
  inserts.textInsert2 = settings.metaDatabase;
  LogMessage(kMsgSettings, kXcsPartLogLine, inserts);
  // The inserts are cleared so that the poll interval of the settings message does not carry over
  // into this one.
  inserts = MessageInserts{};
  inserts.textInsert1 = settings.queueManagerName;
  inserts.textInsert2 = settings.workQueueName;
  LogMessage(kMsgConnected, kXcsPartLogLine, inserts);
}

void pollLoop(const char* idleText) {
  while (QuillAddInStopPoll() == 0) {
    // Zero means the interval is not over yet; going back to the loop's head asks for a stop again
    // before the next try.
    if (QuillAddInIntervalPoll(static_cast<std::uint32_t>(settings.pollInterval)) == 0) continue;
    setStatus(kMsgReadingMailIn, settings.mailInDatabase);
    // Only -2 ends the loop here. After another result, even another negative one, the replies are
    // still processed. ProcessWorkQueue below ends it with a negative result of its own.
    if (ProcessMailInDatabase(settings.mailInDatabase, settings.meta) == -2) break;
    setStatus(kMsgProcessingReplies);
    if (ProcessWorkQueue() < 0) break;
    QuillAddInSetStatus(idleText);
  }
}

}  // namespace

void CountStatus(const char* counter) {
  if (statusFile()) statusFile()->count(counter);
}

QSTATUS MailLinkMain(QHANDLE, int argc, char* argv[]) {
  // The defaults must be set before the options are parsed, since ParseOptions writes only the
  // fields its arguments name.
  ResetSettings();
  OptionOutcome options = ParseOptions(argc, argv);
  // A bad option or a request for the usage is acted on only further down, after the connection is
  // made, so without a queue manager neither message appears.
  if (!connect()) return 0;
  inquireQueueManager();
  // Made after the inquiry, so that the status carries the queue manager's own name when the
  // default one was meant.
  statusFile() = std::make_unique<vzstatus::ProgramStatus>(
      "maillink", settings.queueManagerName,
      std::initializer_list<const char*>{"requests", "replies", "errors"});

  CompletionCode cc;
  ReasonCode lastReason;
  lpiQueryHpool(settings.connection, &settings.queueManagerSubpool, &cc, &lastReason);
  settings.ownSubpool = xcsIC_NULL_SUBPOOL;
  // The subpool is set up only when the query gave reason 0. Of the result only the top byte
  // counts: 0x00000005 would let the start go on, 0x20000000 would end the task.
  if (lastReason == 0 &&
      (static_cast<std::uint32_t>(xcsInitialize(kInitializeKind, 0, nullptr, 0,
                                                &settings.ownSubpool)) &
       0xFF000000u) != 0)
    return 0;
  xtr_CEI_entry(0xF0000000u | kFnMain, 0);

  bool workQueueOpen = false;
  bool closeWorkQueue = false;
  if (options.badOption || options.usage) {
    if (options.badOption) {
      // The message takes text inserts, so the option's letter is made into a string of its own.
      char letter[2] = {options.badOption, '\0'};
      MessageInserts inserts{};
      inserts.textInsert1 = letter;
      inserts.textInsert2 = options.badValue;
      LogMessage(kMsgBadOption, kXcsPartLogLine, inserts);
    }
    logPlain(kMsgUsage, kXcsPartStatus);
  } else if (OpenLinkQueue(settings.workQueueName, kWorkQueueOpenOptions, nullptr, nullptr,
                           &settings.workQueue) == 0) {
    workQueueOpen = true;
    logStartUp();
    settings.meta = ReadMetaDatabase(settings.metaDatabase);
    if (!settings.meta) {
      logPlain(kMsgMetaNotLoaded, kXcsPartLogLine);
    } else {
      MessageInserts inserts{};
      inserts.textInsert1 = __DATE__;
      LogMessage(kMsgMetaLoaded, kXcsPartLogLine, inserts);
      char idle[kIdleTextLength];
      // The text is fetched once and handed to pollLoop, which shows it again after each pair of
      // passes.
      MessageText(kMsgIdle, kXcsPartStatus, idle, sizeof idle);
      QuillAddInSetStatus(idle);
      pollLoop(idle);
      closeWorkQueue = true;
    }
  }

  // Shutdown.
  if (closeWorkQueue) {
    VZCLOSE(settings.connection, &settings.workQueue, kCloseNone, &cc, &lastReason);
  }
  if (workQueueOpen) {
    setStatus(kMsgEnding);
    logPlain(kMsgEnded, kXcsPartLogLine);
  }
  // lastReason comes from the subpool query, or from the close above if the poll loop ran. A
  // reason other than 0 skips the disconnect.
  if (lastReason == 0 && settings.connection != -1) disconnect();
  // Reached with a null pointer when the meta database was not loaded, so FreeMetaInfo has to
  // accept null.
  FreeMetaInfo(settings.meta);
  settings.meta = nullptr;
  xtr_CEI_retcode(kFnMain, 0);
  xcsTerminate(xcsIC_MINI_SUBPOOL, 7);
  return 0;
}

}  // namespace maillink
