// vzqm_qmgrs.cpp - queue managers: create, delete, start, stop, list, status;
// units of work of an outside transaction manager (prepare); reason codes.
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fnmatch.h>
#include <iostream>

#include "qm_indoubt.h"
#include "qm_json.h"
#include "qm_paths.h"
#include "vzaccess.h"
#include "vzqm.h"
#include "vzxa.h"
#include "xcs.h"

namespace vzqmtool {

namespace {
using vzqm::admin::AdminError;
using vztools::Json;
using vztools::number;
}  // namespace

int commandCreate(const Arguments& a) {
  // Options outside this list are turned down first, before a queue manager is made.
  vztools::allowOnly(a, {"default", "dlq", "maxmsgl", "command-level", "descr", "store"});
  if (a.words.size() != 1 || a.words[0].empty())
    throw UsageError("create needs exactly one queue manager name");
  // Options that are not given leave the members as CreateOptions makes them, so the defaults live
  // there and not here.
  vzqm::admin::CreateOptions o;
  o.makeDefault = a.values.count("default");
  if (a.values.count("dlq")) o.deadLetterQueue = a.values.at("dlq");
  if (a.values.count("maxmsgl")) o.maximumMessageLength = number("maxmsgl", a.values.at("maxmsgl"));
  if (a.values.count("command-level"))
    o.commandLevel = number("command-level", a.values.at("command-level"));
  if (a.values.count("descr")) o.description = a.values.at("descr");
  if (a.values.count("store")) o.store = a.values.at("store");
  // The queue managers' data belongs to the product group; without it the
  // data keeps the same modes with the creator's own group.
  std::string why;
  // A failure here only brings a warning with the reason in `why`; the creation goes on.
  if (!vzaccess::ensureProductGroup(&why))
    std::cerr << "vzqm: warning: " << why << "; the queue manager's data is left to "
              << "root and its owner\n";
  vzqm::admin::createQueueManager(a.words[0], o);
  std::cout << "queue manager " << a.words[0] << " created and started\n";
  return 0;
}

// One word means the queue manager itself; with more words the command is about an object in it
// and goes to deleteObjectCommand, which checks its own options.
int commandDelete(const Arguments& a) {
  std::string qm = queueManagerArg(a, 0);
  if (a.words.size() == 1) {
    vztools::allowOnly(a, {"force"});
    if (!a.values.count("force")) {
      // Adds up the depth over the whole list: queues holding 0, 2 and 5 messages make 7, and the
      // delete is refused. With --force the queues are not even listed.
      std::int64_t held = 0;
      for (const auto& q : vzqm::admin::listQueues(qm)) held += q.depth;
      if (held > 0)
        throw AdminError("queue manager " + qm + " holds " + std::to_string(held) + " message" +
                         (held == 1 ? "" : "s") + "; give --force to delete it with them");
    }
    vzqm::admin::deleteQueueManager(qm);
    std::cout << "queue manager " << qm << " deleted\n";
    return 0;
  }
  // No option has been checked at this point, since --force and --purge belong to different forms
  // of the command.
  return deleteObjectCommand(a);
}

int commandStart(const Arguments& a) {
  if (a.words.size() != 1) throw UsageError("start needs exactly one queue manager name");
  vztools::allowOnly(a, {});
  const std::string qm = queueManagerArg(a, 0);
  // False means that it was already running. That is reported but is no error: the exit status is
  // 0 in both cases.
  bool started = vzqm::admin::startQueueManager(qm);
  std::cout << "queue manager " << qm << (started ? " started\n" : " is already running\n");
  return 0;
}

namespace {

// "waiting for 2 connections, pids 41 (trigserv), 57 (app)".
std::string waitingText(const std::vector<vzqm::admin::ConnectionInfo>& live) {
  // The word "connection" and "pid" follow the number: a single one gives "waiting for 1
  // connection, pid 41 (app)".
  std::string t = "waiting for " + std::to_string(live.size()) + " connection" +
                  (live.size() == 1 ? "" : "s") + ", pid" + (live.size() == 1 ? " " : "s ");
  // The comma goes before each entry but the first, and a connection without a program name shows
  // its number alone.
  for (std::size_t i = 0; i < live.size(); ++i)
    t += (i ? ", " : "") + std::to_string(live[i].pid) +
         (live[i].program.empty() ? "" : " (" + live[i].program + ")");
  return t;
}

}  // namespace

int commandStop(const Arguments& a) {
  if (a.words.size() != 1) throw UsageError("stop needs exactly one queue manager name");
  vztools::allowOnly(a, {"immediate", "timeout"});
  const std::string qm = queueManagerArg(a, 0);
  // In seconds, like the option; it is turned into 10000 milliseconds for the call below.
  double timeout = 10;
  if (a.has("timeout")) timeout = vztools::seconds("timeout", a.value("timeout"));
  // Says which applications the stop waits for, and again when that changes.
  auto waiting = [&](const std::vector<vzqm::admin::ConnectionInfo>& live) {
    // std::endl flushes, so the line is seen while the stop is still waiting and not only after it
    // has ended.
    std::cout << "queue manager " << qm << " is quiescing: " << waitingText(live) << std::endl;
  };
  // Passes `waiting` along to be called back during the stop; it holds references to locals of
  // this function, which is fine as long as it is used only while the call runs. False means there
  // was nothing to stop, and the exit status stays 0.
  bool stopped = vzqm::admin::stopQueueManager(qm, a.values.count("immediate"),
                                               static_cast<int>(timeout * 1000), waiting);
  std::cout << "queue manager " << qm << (stopped ? " stopped\n" : " was not running\n");
  return 0;
}

namespace {

// The queues of a queue manager whose names match, as a table or JSON.
int listQueuesOf(const std::string& qm, const std::string& pattern, bool json) {
  Json rows = Json::array();
  // fnmatch compares the whole name with a shell pattern: "APP.*" takes APP.IN but not MYAPP.IN.
  // With flags of 0 a star also matches slashes and a leading dot.
  for (const auto& q : vzqm::admin::listQueues(qm))
    if (fnmatch(pattern.c_str(), q.name.c_str(), 0) == 0)
      rows.push_back(vztools::qmjson::queueRowJson(qm, q));
  if (json) {
    vztools::printJson(rows, std::cout);
    return 0;
  }
  // Null becomes "-", strings lose their quotes and other values are written as JSON text, so 12
  // stays 12.
  auto cell = [](const Json& v) {
    return v.is_null() ? std::string("-") : v.is_string() ? v.get<std::string>() : v.dump();
  };
  std::vector<std::vector<std::string>> table;
  // The table is filled from the same rows as the JSON form, so both show the same queues. Keys
  // read here have to be set by queueRowJson, as a const row cannot add a missing one.
  for (const auto& r : rows)
    table.push_back({cell(r["name"]), cell(r["queueTypeText"]), cell(r["currentDepth"]),
                     cell(r["maximumDepth"]), cell(r["openInputCount"]),
                     cell(r["openOutputCount"]), cell(r["uncommittedPuts"]),
                     cell(r["uncommittedGets"]), cell(r["trigger"])});
  vztools::printTable(
      {"NAME", "TYPE", "DEPTH", "MAXDEPTH", "IN", "OUT", "UNCOM-PUT", "UNCOM-GET", "TRIGGER"},
      table, std::cout);
  return 0;
}

}  // namespace

// vzqm list: the queue managers; vzqm list QM [PATTERN]: its queues.
int commandList(const Arguments& a) {
  const bool json = a.has("json");
  if (a.words.size() > 2) throw UsageError("list takes at most QM and a name pattern");
  // With a queue manager but no pattern, "*" takes in all its queues.
  if (!a.words.empty())
    return listQueuesOf(queueManagerArg(a, 0), a.words.size() == 2 ? a.words[1] : "*", json);
  Json rows = Json::array();
  // The text form writes one line at a time and asks for the state itself; the JSON form takes the
  // whole object from queueManagerJson.
  for (const auto& qm : vzqm::admin::listQueueManagers()) {
    if (json) rows.push_back(vztools::qmjson::queueManagerJson(qm, false));
    else std::cout << qm << " " << (isRunning(qm) ? "running" : "stopped") << "\n";
  }
  if (json) vztools::printJson(rows, std::cout);
  return 0;
}

// vzqm status [QM]: each queue manager, whether it is the default, its
// state and its connections; with QM, each connection with its process id.
int commandStatus(const Arguments& a) {
  if (a.words.size() > 1) throw UsageError("status takes at most one queue manager name");
  std::vector<std::string> names;
  // Without a name all queue managers are reported, so the rest of the function works on a list in
  // either case.
  if (a.words.empty()) names = vzqm::admin::listQueueManagers();
  else names.push_back(queueManagerArg(a, 0));
  Json all = Json::array();
  // Built for both forms of output: the tables below read their cells from these objects.
  for (const auto& qm : names) all.push_back(vztools::qmjson::queueManagerJson(qm, true));
  if (a.has("json")) {
    vztools::printJson(all, std::cout);
    return 0;
  }
  std::vector<std::vector<std::string>> rows;
  for (const auto& q : all)
    rows.push_back({q["name"], q["default"].get<bool>() ? "yes" : "no", q["state"],
                    q["connections"].dump(), q["description"]});
  vztools::printTable({"NAME", "DEFAULT", "STATE", "CONNECTIONS", "DESCRIPTION"}, rows, std::cout);
  // Depends on the number of rows and not on whether a name was given, so the connections also
  // appear when a plain status finds just one queue manager.
  if (all.size() == 1 && !all[0]["connectionList"].empty()) {
    std::vector<std::vector<std::string>> connections;
    for (const auto& c : all[0]["connectionList"])
      connections.push_back({c["id"].dump(), c["pid"].dump(), c["program"], c["started"]});
    std::cout << "\n";
    vztools::printTable({"ID", "PID", "PROGRAM", "STARTED"}, connections, std::cout);
  }
  return 0;
}

// vzqm prepare QM GTRID ...: a unit of work of an outside transaction
// manager, left prepared (in doubt) for txresolve or the transaction
// manager to end.
int commandPrepare(const Arguments& a) {
  // Runs in four steps: check the arguments and build the transaction id, put and get under one
  // unit of work, prepare that unit, then look up its number. Until the prepare succeeds nothing
  // is left in doubt.
  vztools::allowOnly(a, {"bqual", "format-id", "put", "text", "count", "get", "get-count", "wait"});
  if (a.words.size() != 2) throw UsageError("prepare needs QM and a transaction id");
  const std::string qm = queueManagerArg(a, 0);
  // Cleared first, so the bytes of `data` behind the two ids are zero and not leftovers.
  VZXID xid{};
  std::string gtrid = a.words[1];
  std::string bqual = a.values.count("bqual") ? a.values.at("bqual") : "1";
  // Each part has its own limit of 64 bytes, which the two copies into `xid.data` below rely on.
  if (gtrid.empty() || gtrid.size() > 64 || bqual.empty() || bqual.size() > 64)
    throw UsageError("the transaction id and --bqual take 1 to 64 characters");
  xid.formatId = a.values.count("format-id")
                     ? static_cast<Int32>(number("format-id", a.values.at("format-id")))
                     : 1;
  // Under the XA rules a format id of -1 marks a null id, which cannot name a transaction.
  if (xid.formatId == -1) throw UsageError("--format-id -1 is the null transaction id");
  xid.gtridLength = static_cast<Int32>(gtrid.size());
  xid.bqualLength = static_cast<Int32>(bqual.size());
  // The two parts lie one after the other with no separator, and only the lengths say where one
  // ends: "tx7" with branch "1" is stored as "tx71" with lengths 3 and 1.
  std::memcpy(xid.data, gtrid.data(), gtrid.size());
  std::memcpy(xid.data + gtrid.size(), bqual.data(), bqual.size());
  // Unequal counts mean that one of the two was given without the other.
  if (a.values.count("put") != a.values.count("text"))
    throw UsageError("--put and --text go together");
  // An operation that is asked for happens once unless its count says otherwise. A count of 0 is
  // accepted and leaves that side out.
  std::int64_t puts = a.values.count("put") ? 1 : 0, gets = a.values.count("get") ? 1 : 0;
  if (a.values.count("count")) {
    if (!a.values.count("put")) throw UsageError("--count needs --put");
    puts = number("count", a.values.at("count"));
  }
  if (a.values.count("get-count")) {
    if (!a.values.count("get")) throw UsageError("--get-count needs --get");
    gets = number("get-count", a.values.at("get-count"));
  }
  if (puts < 0 || gets < 0) throw UsageError("counts cannot be negative");

  // The session's own queue is the one put to, else the one got from.
  bool putting = a.values.count("put");
  std::string first = putting ? a.values.at("put") : a.values.count("get") ? a.values.at("get") : "";
  if (first.empty()) throw UsageError("prepare needs --put Q --text T, --get Q, or both");
  Session s(qm, first,
            (putting ? vz::kOpenOutput : vz::kOpenInputAsDefined) | vz::kOpenFailIfQuiescing);
  // Three cases: with both --put and --get the second queue is opened on the same connection, so
  // both sides share the unit of work; with --get alone the session's own queue is the source;
  // with --put alone `from` is the queue put to, and no get uses it.
  vz::ObjectHandle from = putting && a.values.count("get")
                              ? s.openAnother(a.values.at("get"),
                                              vz::kOpenInputAsDefined | vz::kOpenFailIfQuiescing)
                              : s.object();
  vz::CompletionCode cc;
  vz::ReasonCode rc;
  // When nothing is put this merely binds to `first` so that the reference has a target; `puts` is
  // then 0 and the loop does not run.
  const std::string& data = putting ? a.values.at("text") : first;
  for (std::int64_t i = 0; i < puts; ++i) {
    vz::MessageDescriptor md;
    vz::writeField(md.format, "VZSTR", ' ');
    vz::PutMessageOptions pmo;
    pmo.options = vz::kPutSyncpoint | vz::kPutFailIfQuiescing;
    VZPUT(s.connection(), s.object(), &md, &pmo, static_cast<Int32>(data.size()), data.data(),
          &cc, &rc);
    if (cc == vz::kCompFailed) throw CallError("put to " + s.where(), rc);
  }
  std::vector<char> buffer(64 * 1024);
  vz::MessageDescriptor md, any;
  Int32 length = 0;
  for (std::int64_t i = 0; i < gets; ++i) {
    // No wait is passed, so a queue that holds too few messages ends the command at once. The
    // backout undoes the puts made above as well as the gets so far, because they are in the same
    // unit.
    if (!getUnderSyncpoint(s, from, md, any, buffer, length)) {
      VZBACK(s.connection(), &cc, &rc);
      std::cerr << "vzqm: queue " << a.values.at("get") << " holds only " << i << " message"
                << (i == 1 ? "" : "s") << " to get; nothing was prepared\n";
      return vztools::kExitNothing;
    }
  }
  // Turns the puts and gets made so far under syncpoint into a prepared unit under this id. It has
  // to come after all of them.
  VZXPREP(s.connection(), &xid, &cc, &rc);
  // The id is already taken by another unit in doubt, so this one is backed out. The call
  // overwrites `cc` and `rc`, which is why the error below is built from its own text and not from
  // the reason.
  if (cc == vz::kCompFailed && rc == vz::kRcObjectAlreadyExists) {
    VZBACK(s.connection(), &cc, &rc);
    throw AdminError("a unit of work of transaction " + gtrid + " (branch " + bqual +
                     ") is in doubt already; nothing was prepared");
  }
  if (cc == vz::kCompFailed) throw CallError("prepare on queue manager " + qm, rc);
  // The unit's number, for txresolve.
  std::vector<VZINDOUBT> units(64);
  std::int32_t total = 0;
  // `total` reports how many units exist, even when they do not all fit. With 80 units the first
  // call finds 80 above 64, the array grows to 80 and the list is read again; should more have
  // been added meanwhile, the loop goes round once more.
  for (;;) {
    VZXLIST(s.connection(), static_cast<std::int32_t>(units.size()), units.data(), &total, &cc,
            &rc);
    if (cc == vz::kCompFailed) throw CallError("list of units in doubt", rc);
    if (static_cast<std::size_t>(total) <= units.size()) break;
    units.resize(static_cast<std::size_t>(total));
  }
  // Stays "?" when the unit is not in the list. From here on the name hides the number() function
  // used above.
  std::string number = "?";
  // The lengths are compared before the bytes because the bytes alone are ambiguous: "ab" with
  // branch "c" and "a" with branch "bc" are both stored as "abc".
  for (std::int32_t i = 0; i < total; ++i)
    if (units[i].xid.formatId == xid.formatId && units[i].xid.gtridLength == xid.gtridLength &&
        units[i].xid.bqualLength == xid.bqualLength &&
        std::memcmp(units[i].xid.data, xid.data, gtrid.size() + bqual.size()) == 0)
      number = std::to_string(units[i].firstHalf) + "," + std::to_string(units[i].secondHalf);
  // std::endl matters here: with --wait the process does not get past the loop below, so text left
  // in the buffer might never appear.
  std::cout << "unit of work " << number << " prepared: " << puts << " put, " << gets
            << " got; it is in doubt" << std::endl;
  // Only the presence of --wait counts; its value is not read here.
  if (a.values.count("wait")) {
    // Stays connected until it is ended (a test kills it here).
    for (;;) ::pause();
  }
  return 0;
}


// The meaning of reason codes given as numbers.
int commandReason(const Arguments& a) {
  vztools::allowOnly(a, {});
  if (a.words.empty()) throw UsageError("reason needs at least one reason code");
  // One unknown code makes the whole command fail at the end, but the remaining codes are still
  // looked up and printed.
  int status = 0;
  for (const auto& w : a.words) {
    // strtol sets errno on overflow but never clears it, so an old value would make a good number
    // look wrong.
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(w.c_str(), &end, 10);
    // A number must use up the whole word: "12x" leaves `end` at the x and is refused. The range
    // is checked as well because a long can be wider than the 32 bits of a reason code.
    if (w.empty() || *end || errno || v < INT32_MIN || v > INT32_MAX)
      throw UsageError("a reason code is a number, not '" + w + "'");
    auto code = static_cast<vz::ReasonCode>(v);
    const char* t = xcsReasonText(code);
    // A null pointer means that there is no text for this code. That is told on standard error, so
    // standard output holds known codes only.
    if (t) {
      std::cout << code << " " << t << "\n";
    } else {
      std::cerr << "vzqm: reason " << w << " is not a known reason code\n";
      status = vztools::kExitFailed;
    }
  }
  return status;
}

}  // namespace vzqmtool
