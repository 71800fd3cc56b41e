// vzqm - administration of the embedded queue manager.
//
// Queue managers are created, started, stopped and deleted here; queues and
// process definitions are defined, altered, shown and deleted; messages are
// put and got through the queue interface calls, as an application would.
// Every error gives a message on standard error and a non-zero exit status:
// 1 for a wrong command line, 2 for a failure (a platform root that does not
// exist, a user outside the product's group: 2035), 3 when get found no
// message (reason 2033).
//
// This file holds the command table, the connection wrapper and main; the
// commands are in vzqm_qmgrs.cpp, vzqm_objects.cpp and vzqm_messages.cpp.
#include <filesystem>
#include <iostream>

#include "qm_paths.h"
#include "suggest.h"
#include "vzqm.h"

namespace vzqmtool {

using vzqm::admin::AdminError;

// Any state other than kRunning gives false, so a caller learns only that the queue manager is not
// running, not which other state it is in.
bool isRunning(const std::string& qm) {
  return vzqm::admin::queueManagerState(qm) == vzqm::RunState::kRunning;
}

// Connects first and opens the queue second, because open() needs hconn_. It also needs qm_ for
// its error text and name lookup, and the initialiser list has set that before the body runs. A
// constructor that returns normally therefore leaves both handles usable.
Session::Session(const std::string& qm, const std::string& queue, Int32 options)
    : qm_(qm), queue_(queue) {
  // The call takes a fixed-length name field rather than a C string, so the size is passed along
  // and blanks are given as the padding.
  char name[vz::kNameLength];
  vz::writeField(name, sizeof name, qm, ' ');
  vz::CompletionCode cc;
  vz::ReasonCode rc;
  VZCONN(name, &hconn_, &cc, &rc);
  // Only a failed completion code stops here; a connect that completes with a warning carries on.
  if (cc == vz::kCompFailed) {
    // The state is looked up only after the connect has failed, and only for this one reason. A
    // stopped queue manager then gets the hint to start it, while one that is running but still
    // not available falls through to the general error with its reason.
    if (rc == vz::kRcQueueManagerNotAvailable && !isRunning(qm))
      throw Failure("queue manager " + qm + " is stopped; start it with vzqm start " + qm);
    throw CallError("connect to queue manager " + qm, rc);
  }
  connected_ = true;
  hobj_ = open(queue, options);
  open_ = true;
}

// Shared by the constructor and openAnother(). It only returns the handle: the caller has to
// record it, in hobj_ or others_, for the destructor to close it.
vz::ObjectHandle Session::open(const std::string& queue, Int32 options) {
  vz::ObjectDescriptor od;
  vz::writeField(od.objectName, queue, ' ');
  vz::ObjectHandle h = -1;
  vz::CompletionCode cc;
  vz::ReasonCode rc;
  VZOPEN(hconn_, &od, options, &h, &cc, &rc);
  // A warning counts as success here too, so the handle is returned and the reason is dropped.
  if (cc != vz::kCompFailed) return h;
  std::string near;
  // The queue list is read only when the name is unknown, since a similar name would not help with
  // any other reason. In those other cases near stays empty and adds nothing to the message.
  if (rc == vz::kRcUnknownObjectName) {
    std::vector<std::string> names;
    for (const auto& q : vzqm::admin::listQueues(qm_)) names.push_back(q.name);
    near = vztools::didYouMean(queue, names, "");
  }
  throw CallError("open of queue " + queue + " on queue manager " + qm_, rc, near);
}

// The session keeps ownership of the returned handle. Callers must not close it themselves,
// because the destructor closes everything in others_. If open() throws, nothing is added to the
// list.
vz::ObjectHandle Session::openAnother(const std::string& queue, Int32 options) {
  vz::ObjectHandle h = open(queue, options);
  others_.push_back(h);
  return h;
}

// Issues neither a commit nor a backout, so callers should end their unit of work with commit() or
// backout() before the session goes out of scope.
Session::~Session() {
  vz::CompletionCode cc;
  vz::ReasonCode rc;
  // Queues are closed before the disconnect because each close needs a live hconn_. The completion
  // and reason codes are not looked at: a destructor may run while another error is being thrown,
  // and must not throw itself.
  for (auto& h : others_) VZCLOSE(hconn_, &h, 0, &cc, &rc);
  if (open_) VZCLOSE(hconn_, &hobj_, 0, &cc, &rc);
  if (connected_) VZDISC(&hconn_, &cc, &rc);
}

// The unit of work belongs to the connection, not to a queue. One commit therefore covers what was
// done under syncpoint through object() and through every handle from openAnother(), which lets a
// get from one queue and a put to another succeed together.
void Session::commit() {
  vz::CompletionCode cc;
  vz::ReasonCode rc;
  VZCMIT(hconn_, &cc, &rc);
  if (cc == vz::kCompFailed) throw CallError("commit on queue manager " + qm_, rc);
}

// Unlike commit(), this does not throw whatever the call returns, so it can be used while handling
// an earlier error without replacing that error.
void Session::backout() {
  vz::CompletionCode cc;
  vz::ReasonCode rc;
  VZBACK(hconn_, &cc, &rc);
}

// A missing word and an empty word are different cases. With i = 0, no words at all is a usage
// error, while one word "" is replaced by the default queue manager's name. Handlers should go on
// with the returned name rather than a.words[i], which may still be empty.
std::string queueManagerArg(const Arguments& a, std::size_t i) {
  if (a.words.size() <= i) throw UsageError("queue manager name missing");
  std::string qm = a.words[i];
  if (qm.empty()) {
    qm = vzqm::defaultQueueManager();
    if (qm.empty())
      throw Failure("there is no default queue manager; name one, or make one the default "
                    "with 'vzqm create QM --default'");
  }
  // Only a queue manager directory that is surely missing is reported here;
  // one that cannot be looked at is left to the call, which says why.
  std::error_code ec;
  // The error_code overload keeps status() from throwing on a file system error. Such an error
  // gives a type other than not_found, so the name passes this check and a later call reports the
  // real cause.
  auto st = std::filesystem::status(vzqm::queueManagerDirectory(qm), ec);
  if (st.type() == std::filesystem::file_type::not_found) {
    // The existing names are listed only on this failing path, to find one close to what was
    // typed.
    auto all = vzqm::admin::listQueueManagers();
    throw Failure("there is no queue manager " + qm + vztools::didYouMean(qm, all, ""));
  }
  return qm;
}

// The message is taken within the session's unit of work, so its removal becomes final only when
// the caller commits, and a backout returns it to the queue. On true, length is the size of the
// data; buffer may be larger, as it is never shrunk here, so read only the first length bytes.
bool getUnderSyncpoint(Session& s, vz::ObjectHandle from, vz::MessageDescriptor& md,
                       const vz::MessageDescriptor& wanted, std::vector<char>& buffer,
                       Int32& length, Int32 waitMs) {
  vz::GetMessageOptions gmo;
  gmo.options = vz::kGetSyncpoint | vz::kGetFailIfQuiescing;
  // Zero or a negative waitMs leaves the wait option off, and the get then returns at once when
  // nothing matches.
  if (waitMs > 0) {
    gmo.options |= vz::kGetWait;
    gmo.waitInterval = waitMs;
  }
  for (;;) {
    // The call writes the descriptor of the message it finds into md, so the selection is copied
    // in afresh on every pass. Without this, a retry would match on whatever the previous pass
    // left there.
    md = wanted;
    vz::CompletionCode cc;
    vz::ReasonCode rc;
    VZGET(s.connection(), from, &md, &gmo, static_cast<Int32>(buffer.size()), buffer.data(),
          &length, &cc, &rc);
    // Tested before the completion code, because a truncated get need not count as failed and
    // could otherwise reach the return true below with partial data. For example, with a 100-byte
    // buffer and a 4000-byte message, the first pass sets length to 4000, the buffer grows to
    // 4000, and the second pass asks again.
    if (rc == vz::kRcTruncatedMessageFailed) {
      buffer.resize(static_cast<std::size_t>(length));
      continue;
    }
    if (cc == vz::kCompFailed) {
      // An empty queue, a selection that matches nothing and a wait that ran out all end here as
      // an ordinary false, so callers can loop until false. Every other failure throws.
      if (rc == vz::kRcNoMessageAvailable) return false;
      throw CallError("get from " + s.where(), rc);
    }
    return true;
  }
}

namespace {

// One list serves queues, processes and the queue manager, because define and alter each have a
// single table entry whatever the object type. The table alone therefore does not tie an option to
// a type. A new option has to be added here and also described in kObjectUsage.
constexpr const char kQueueOptions[] =
    "type target rqmname xmitq initq process trigger trigger-depth trigdata trigmpri maxmsgl "
    "maxdepth deftype defsopt share descr put get defprty defpsist msgdlvsq boqname bothresh "
    "distl usage appltype applicid envrdata userdata dlq command-level defxmitq";
// Shown with define and with alter, and again in the closing text of the whole tool, so it has to
// read well in each place.
constexpr const char kObjectUsage[] =
    "  queue options: --type local|alias|model|remote (define only)\n"
    "    --target Q (alias: base queue; remote: remote queue name) --rqmname QM --xmitq Q\n"
    "    --initq Q --process P --trigger off|first|every|depth --trigger-depth N\n"
    "    --trigdata T --trigmpri N --maxmsgl N --maxdepth N --deftype permdyn|tempdyn\n"
    "    --defsopt shared|exclusive --share yes|no --descr T --put enabled|inhibited\n"
    "    --get enabled|inhibited --defprty N --defpsist yes|no --msgdlvsq priority|fifo\n"
    "    --boqname Q --bothresh N --distl yes|no --usage normal|xmitq\n"
    "  process options: --appltype N --applicid T [--envrdata T] [--userdata T] [--descr T]\n"
    "    (--appltype 11: a program started by the trigger monitor; --envrdata \"&\": run it in\n"
    "    the background)\n"
    "  queue manager options: --dlq Q --maxmsgl N --command-level N --descr T --defxmitq Q\n";

// Every command: its word, handler, options and usage.
using vztools::Needs;

constexpr const char kExitStatuses[] =
    "Exit status: 0 done, 1 wrong command line, 2 failed, 3 nothing to get (reason 2033).\n"
    "A platform root that does not exist, or a user outside the product's group (reason\n"
    "2035), fails (2) before anything is shown.\n"
    "An empty QM argument (\"\") names the default queue manager.\n"
    "'vzqm COMMAND --help' shows the usage of one command.\n";

// Each entry gives the command word, its handler, the options that take a value, the flags that
// take none, and the usage text. What the command needs and any extra usage may follow. The fields
// are positional, so define and alter spell out kQueueManagers in order to reach the extra usage
// after it. In the closing text, std::string is needed because two character arrays cannot be
// joined with +.
const vztools::Tool kTool = {"vzqm", {
    {"create", commandCreate, "dlq maxmsgl command-level descr store", "default",
     "vzqm create QM [--default] [--dlq Q] [--maxmsgl N] [--command-level N] [--descr T]\n"
     "     [--store sqlite|postgresql:CONNINFO]\n"
     "  creates and starts a queue manager (--default: the one a blank name \"\" reaches;\n"
     "  --store postgresql:CONNINFO: kept on that PostgreSQL server, shared by every machine\n"
     "  that creates it there with the same name)\n",
     Needs::kRootOrMakeIt},
    {"delete", commandDelete, "", "purge force",
     "vzqm delete QM [--force]             deletes a stopped queue manager (--force: even\n"
     "                                     when its queues hold messages)\n"
     "vzqm delete QM queue NAME [--purge]  deletes a queue (--purge: with its messages)\n"
     "vzqm delete QM process NAME\n"},
    {"start", commandStart, "", "", "vzqm start QM\n  starts a stopped queue manager\n"},
    {"stop", commandStop, "timeout", "immediate",
     "vzqm stop QM [--immediate] [--timeout S]\n"
     "  quiesces, waits up to S seconds (default 10) for applications to disconnect, then stops\n"},
    {"define", commandDefine, kQueueOptions, "",
     "vzqm define QM queue NAME [--type local|alias|model|remote] [queue options]\n"
     "vzqm define QM process NAME --appltype N --applicid T [process options]\n",
     Needs::kQueueManagers, kObjectUsage},
    {"alter", commandAlter, kQueueOptions, "",
     "vzqm alter QM queue NAME [queue options]\n"
     "vzqm alter QM process NAME [process options]\n"
     "vzqm alter QM qmgr [queue manager options]\n",
     Needs::kQueueManagers, kObjectUsage},
    {"show", commandShow, "", "json",
     "vzqm show QM [qmgr | queue [NAME] | process [NAME]] [--json]\n"
     "  one 'name: value' line per attribute, enumerations in words with the number beside\n"
     "  them ('triggerType: first (1)'); --json gives the stored values; the queue manager's\n"
     "  attributes are followed by its units of work in doubt; without NAME, the objects of\n"
     "  that type\n"},
    {"list", commandList, "", "json",
     "vzqm list [--json]                   the queue managers, running or stopped\n"
     "vzqm list QM ['PATTERN'] [--json]    its queues as a table (PATTERN: 'APP.*')\n"},
    {"status", commandStatus, "", "json",
     "vzqm status [QM] [--json]\n  the queue managers: default or not, running or stopped, how many\n"
     "  connections; with QM, each connection with its process id, program and start\n"},
    {"browse", commandBrowse, "count", "json",
     "vzqm browse QM Q [--count N] [--json]\n  the messages as a table, none removed\n"},
    {"clear", commandClear, "", "", "vzqm clear QM Q\n  removes every message of the queue\n"},
    {"move", commandMove, "count correlid", "all",
     "vzqm move QM FROM TO (--all | --count N | --correlid HEX)\n"
     "  moves messages with their context, in units of work (to replay a dead-letter queue)\n"},
    {"put", commandPut, "text file lines count format correlid msgid replyto priority",
     "persistent not-persistent print-id",
     "vzqm put QM Q (--text T | --file F | --lines F) [--count N] [--format F]\n"
     "    [--correlid HEX] [--msgid HEX] [--replyto Q] [--persistent | --not-persistent]\n"
     "    [--priority N] [--print-id]\n"
     "  puts one message outside any unit of work (--print-id: prints its message id);\n"
     "  --count N puts N of them, --lines F one per line of file F (- for standard\n"
     "  input), in one connection and in units of work of 100: a failure leaves each\n"
     "  message put or not, and says how many were; without --persistent or\n"
     "  --not-persistent the queue's default persistence holds\n"},
    {"get", commandGet, "wait correlid msgid", "all browse hex md json",
     "vzqm get QM Q [--all] [--wait S] [--browse] [--correlid HEX] [--msgid HEX] [--hex]\n"
     "    [--md [--json]]\n"
     "  prints the data as text, or with --hex as one line of hexadecimal digits;\n"
     "  --md first prints the message descriptor, one 'name: value' line per field;\n"
     "  --md --json prints one JSON object: {\"descriptor\": {...}, \"data\": \"...\"}\n"
     "  (data that is not text also as \"dataHex\"); --all gets every message (a JSON array\n"
     "  with --json), each unit of 100 committed once written out; --wait S waits up to\n"
     "  S seconds for a message (with --all: for each further one)\n"},
    {"prepare", commandPrepare, "bqual format-id put text count get get-count", "wait",
     "vzqm prepare QM GTRID [--bqual B] [--format-id N] [--put Q --text T [--count N]]\n"
     "    [--get Q [--get-count N]] [--wait]\n"
     "  puts and gets in a unit of work of an outside transaction manager and prepares it:\n"
     "  it stays in doubt until txresolve (or the transaction manager) ends it; prints its\n"
     "  number (--wait: then stays connected until ended)\n"},
    {"reason", commandReason, "", "", "vzqm reason N...\n  the meaning of reason codes\n",
     Needs::kNothing},
}, std::string(kObjectUsage) + kExitStatuses, Needs::kQueueManagers};

}  // namespace

}  // namespace vzqmtool

// The value returned by runTool becomes the exit status of the process.
int main(int argc, char** argv) {
  // Every command but reason reads queue manager data: root or the product
  // group only, said before anything is listed (an outsider would otherwise
  // see empty tables).
  return vztools::runTool(vzqmtool::kTool, argc, argv);
}
