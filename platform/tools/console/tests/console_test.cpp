// Tests of vzconsole run as an operator runs it: a real queue manager under a
// fresh platform root, the console started as a program on a port of its
// own choosing, and requests made over HTTP (and HTTPS).
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "exposition.h"
#include "vzrecords.h"
#include "vztest.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vztest::RunResult;

// The fixture runs each program as a separate process under the test's own root. startConsole must
// succeed before get, getJson, post or metrics is used, because it is what sets port_ and token_.
// What has to be there from the console's first answer, such as channel files, is written before
// that call.
class ConsoleTest : public vztest::RootTest {
 protected:
  // The exit code is left to the caller, for tests that need the command's output or its own
  // failure message; mustRun is for steps that only have to work.
  RunResult vzqm(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"vzqm"};
    argv.insert(argv.end(), args.begin(), args.end());
    return vztest::run(argv);
  }
  void mustRun(const std::vector<std::string>& args) {
    RunResult r = vzqm(args);
    // A fatal assertion returns only from mustRun itself: the failure is recorded, but the calling
    // test goes on with its next line.
    ASSERT_EQ(r.exitCode, 0) << args[0] << ": " << r.err;
  }

  // Starts the console; false when it did not say where it listens.
  bool startConsole(std::vector<std::string> extra = {}) {
    // Port 0 lets the system pick a free port, so tests can run beside one another; the number is
    // then read from the line the console prints. Options in extra follow the defaults.
    std::vector<std::string> argv = {"vzconsole", "--listen", "127.0.0.1:0"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    output_ = root() + "/console.out";
    if (!console_.start(argv, output_)) return false;
    static const std::regex where("listening on https?://127\\.0\\.0\\.1:([0-9]+)/");
    // The output is read again on each attempt until the line appears. The match holds iterators
    // into out, so the port must be converted before the lambda returns and out is gone.
    bool up = vztest::eventually([&] {
      std::smatch m;
      std::string out = vztest::readFile(output_);
      if (!std::regex_search(out, m, where)) return false;
      port_ = std::stoi(m[1]);
      return true;
    });
    // The token is read only once the console says it is listening. After a failed start token_
    // keeps its former value.
    if (up) token_ = tokenText();
    return up;
  }
  std::string tokenText() {
    // The file ends in a line feed that is not part of the token and must not reach the
    // Authorization header.
    std::string t = vztest::readFile(dataDir() + "/vzconsole.token");
    while (!t.empty() && t.back() == '\n') t.pop_back();
    return t;
  }
  // Each call makes a new client for the current port_, so a client made before a restart should
  // not be used after it.
  httplib::Client client() {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(30, 0);
    return c;
  }
  httplib::Headers auth(const std::string& token) {
    return {{"Authorization", "Bearer " + token}};
  }
  // A GET with the console's token; fails the test for a transport failure.
  httplib::Result get(const std::string& path) {
    // The result is handed back as it is. After a transport failure it is empty, so a caller must
    // test it before using ->, as getJson and metrics do.
    auto c = client();
    return c.Get(path.c_str(), auth(token_));
  }
  json getJson(const std::string& path) {
    auto r = get(path);
    // Thrown and not asserted, because a fatal assertion cannot be used in a function that returns
    // a value. The test framework reports the exception as a failure of the test.
    if (!r) throw std::runtime_error("no answer to " + path);
    if (r->status != 200) throw std::runtime_error(path + ": " + std::to_string(r->status) + " " + r->body);
    return json::parse(r->body);
  }
  // The body is parsed and returned whatever the status, since tests also look at refusals. A
  // caller that needs success must pass status and check it; a body that is not JSON throws.
  json post(const std::string& path, const json& body, int* status = nullptr) {
    auto c = client();
    auto r = c.Post(path.c_str(), auth(token_), body.dump(), "application/json");
    if (!r) throw std::runtime_error("no answer to " + path);
    if (status) *status = r->status;
    return json::parse(r->body);
  }
  // Each call is a new scrape. A test must assign the result again after it changes something, or
  // it goes on looking at the old values.
  exposition::Parsed metrics() {
    auto r = get("/metrics");
    if (!r || r->status != 200) throw std::runtime_error("no metrics");
    EXPECT_EQ(r->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    return exposition::parse(r->body);
  }
  std::string consoleLog() { return vztest::readFile(dataDir() + "/errors/vzconsole.log"); }

  vztest::Background console_;
  std::string output_, token_;
  // Stays 0 until startConsole has found the port in the console's output.
  int port_ = 0;
};

// The labels of a queue's series; the queue manager is QM1 throughout.
std::map<std::string, std::string> queue(const std::string& q) {
  return {{"qmgr", "QM1"}, {"queue", q}};
}

// A channel status file as a running channel writes it.
void writeChannel(const std::string& dir, const std::string& name, long pid,
                  const std::string& state, long messages, const std::string& error) {
  // The directory may not exist yet, as no channel has run under this root. An empty error gives a
  // null lastError, any other text an object with reason 2009.
  fs::create_directories(dir);
  json j = {{"channel", name}, {"role", "sender"}, {"qmgr", "QM1"}, {"module", "spxcomm"},
            {"state", state}, {"pid", pid}, {"partner", "127.0.0.1:1414"}, {"partnerSubject", ""},
            {"tls", false}, {"messages", messages}, {"batches", 3}, {"bytes", 12345},
            {"retries", 2}, {"inDoubtBatch", nullptr},
            {"lastBatchTime", "2027-01-04T18:00:00Z"},
            {"lastError", error.empty() ? json(nullptr) : json({{"reason", 2009}, {"text", error}})},
            {"started", "2027-01-04T17:00:00Z"}, {"updated", "2027-01-04T18:00:01Z"}};
  vztest::writeFile(dir + "/" + name + ".json", j.dump());
}

// The metrics follow puts, gets, commits and resolved units of work, and a
// channel's status file; the exposition is strictly well formed throughout.
TEST_F(ConsoleTest, MetricsFollowPutsGetsCommitsAndChannels) {
  mustRun({"create", "QM1", "--dlq", "DLQ"});
  mustRun({"define", "QM1", "queue", "DLQ"});
  mustRun({"define", "QM1", "queue", "Q1", "--maxdepth", "50"});
  mustRun({"define", "QM1", "queue", "Q2", "--put", "inhibited"});
  mustRun({"define", "QM1", "queue", "A1", "--type", "alias", "--target", "Q1"});
  // Both files say "running" and differ in the pid: the test's own process, which lives as long as
  // the test, and 0, which stands for no living process. The state shown must therefore come from
  // the pid as well as from the file.
  writeChannel(dataDir() + "/channels", "TO.QM2", ::getpid(), "running", 17, "");
  writeChannel(dataDir() + "/channels", "TO.QM3", 0, "running", 4, "the partner ended the conversation");
  ASSERT_TRUE(startConsole());

  auto m = metrics();
  EXPECT_EQ(m.value("norvane_qmgr_up", {{"qmgr", "QM1"}}), 1);
  EXPECT_EQ(m.value("norvane_qmgr_info", {{"qmgr", "QM1"}, {"store", "sqlite"}, {"state", "running"}}), 1);
  EXPECT_EQ(m.value("norvane_queue_depth", queue("Q1")), 0);
  EXPECT_EQ(m.value("norvane_queue_max_depth", queue("Q1")), 50);
  EXPECT_EQ(m.value("norvane_queue_puts_total", queue("Q1")), 0);
  EXPECT_EQ(m.value("norvane_queue_put_inhibited", queue("Q2")), 1);
  EXPECT_EQ(m.value("norvane_queue_put_inhibited", queue("Q1")), 0);
  EXPECT_FALSE(m.has("norvane_queue_depth", queue("A1"))) << "an alias holds no messages";
  EXPECT_EQ(m.families["norvane_queue_puts_total"].type, "counter");
  // Channels: the running one as its file says, the one whose process is
  // gone as stopped.
  std::map<std::string, std::string> ch2 = {{"qmgr", "QM1"}, {"channel", "TO.QM2"}, {"role", "sender"}};
  std::map<std::string, std::string> ch3 = {{"qmgr", "QM1"}, {"channel", "TO.QM3"}, {"role", "sender"}};
  EXPECT_EQ(m.value("norvane_channel_messages_total", ch2), 17);
  EXPECT_EQ(m.value("norvane_channel_batches_total", ch2), 3);
  EXPECT_EQ(m.value("norvane_channel_bytes_total", ch2), 12345);
  EXPECT_EQ(m.value("norvane_channel_retries_total", ch2), 2);
  // The file's lastBatchTime, 2027-01-04T18:00:00Z, in seconds since 1970.
  EXPECT_EQ(m.value("norvane_channel_last_batch_timestamp_seconds", ch2), 1799085600);
  // Each state has a series of its own, 1 for the present state and 0 for another. The labels are
  // taken by value, so adding "state" here leaves ch2 and ch3 as they were for later lookups.
  auto state = [&](const exposition::Parsed& p, std::map<std::string, std::string> l, const char* s) {
    l["state"] = s;
    return p.value("norvane_channel_state", l);
  };
  EXPECT_EQ(state(m, ch2, "running"), 1);
  EXPECT_EQ(state(m, ch2, "stopped"), 0);
  EXPECT_EQ(state(m, ch3, "running"), 0);
  EXPECT_EQ(state(m, ch3, "stopped"), 1);

  // Three puts outside units of work, one get.
  for (const char* t : {"one", "two", "three"}) mustRun({"put", "QM1", "Q1", "--text", t});
  mustRun({"get", "QM1", "Q1"});
  m = metrics();
  // Three put and one got: 3 - 1 = 2 remain, while the two counters keep 3 and 1.
  EXPECT_EQ(m.value("norvane_queue_depth", queue("Q1")), 2);
  EXPECT_EQ(m.value("norvane_queue_puts_total", queue("Q1")), 3);
  EXPECT_EQ(m.value("norvane_queue_gets_total", queue("Q1")), 1);
  // The exact age depends on how fast the machine runs, so only a range is checked.
  EXPECT_GE(m.value("norvane_queue_oldest_message_age_seconds", queue("Q1")), 0);
  EXPECT_LT(m.value("norvane_queue_oldest_message_age_seconds", queue("Q1")), 3600);

  // Two puts and one get in a unit of work left in doubt: uncommitted, not yet counted.
  RunResult prep = vzqm({"prepare", "QM1", "TX1", "--put", "Q1", "--text", "p", "--count", "2",
                         "--get", "Q1"});
  ASSERT_EQ(prep.exitCode, 0) << prep.err;
  m = metrics();
  EXPECT_EQ(m.value("norvane_qmgr_units_in_doubt", {{"qmgr", "QM1"}}), 1);
  EXPECT_EQ(m.value("norvane_queue_uncommitted_puts", queue("Q1")), 2);
  EXPECT_EQ(m.value("norvane_queue_uncommitted_gets", queue("Q1")), 1);
  EXPECT_EQ(m.value("norvane_queue_puts_total", queue("Q1")), 3);
  EXPECT_EQ(m.value("norvane_queue_gets_total", queue("Q1")), 1);
  // Depth takes in the two uncommitted puts, and the message held by the uncommitted get still
  // counts: 2 + 2 = 4.
  EXPECT_EQ(m.value("norvane_queue_depth", queue("Q1")), 4);

  // Committed through the console: now counted.
  json units = getJson("/api/qmgrs/QM1/indoubt");
  // The unit's number is assigned by the queue manager and is known only from this answer. The
  // size is asserted first because units[0] is used next.
  ASSERT_EQ(units.size(), 1u);
  int status = 0;
  json done = post("/api/qmgrs/QM1/indoubt/" + units[0]["number"].get<std::string>() + "/resolve",
                   {{"confirm", true}, {"outcome", "commit"}}, &status);
  ASSERT_EQ(status, 200) << done.dump();
  m = metrics();
  EXPECT_EQ(m.value("norvane_qmgr_units_in_doubt", {{"qmgr", "QM1"}}), 0);
  EXPECT_EQ(m.value("norvane_queue_uncommitted_puts", queue("Q1")), 0);
  EXPECT_EQ(m.value("norvane_queue_puts_total", queue("Q1")), 5);
  EXPECT_EQ(m.value("norvane_queue_gets_total", queue("Q1")), 2);
  // Puts are 3 + 2 = 5 and gets 1 + 1 = 2, so the depth is 5 - 2 = 3: the commit removed the
  // message that the get was holding.
  EXPECT_EQ(m.value("norvane_queue_depth", queue("Q1")), 3);

  // A unit of work backed out counts nothing.
  prep = vzqm({"prepare", "QM1", "TX2", "--put", "Q1", "--text", "q", "--get", "Q1"});
  ASSERT_EQ(prep.exitCode, 0) << prep.err;
  units = getJson("/api/qmgrs/QM1/indoubt");
  ASSERT_EQ(units.size(), 1u);
  post("/api/qmgrs/QM1/indoubt/" + units[0]["number"].get<std::string>() + "/resolve",
       {{"confirm", true}, {"outcome", "backout"}}, &status);
  ASSERT_EQ(status, 200);
  m = metrics();
  EXPECT_EQ(m.value("norvane_queue_puts_total", queue("Q1")), 5);
  EXPECT_EQ(m.value("norvane_queue_gets_total", queue("Q1")), 2);
  // The put has been taken away and the message of the get is back, so all three numbers are those
  // from before TX2.
  EXPECT_EQ(m.value("norvane_queue_depth", queue("Q1")), 3);

  // Stopped: down, and no traffic counters claimed for it.
  mustRun({"stop", "QM1"});
  m = metrics();
  EXPECT_EQ(m.value("norvane_qmgr_up", {{"qmgr", "QM1"}}), 0);
  EXPECT_FALSE(m.has("norvane_queue_puts_total", queue("Q1")));
  // The depth is still reported for a stopped queue manager, unlike the traffic counters, whose
  // series must be absent and not 0.
  EXPECT_EQ(m.value("norvane_queue_depth", queue("Q1")), 3);
}

// The trigger monitor's counters reach the metrics through its status file,
// and a monitor that has ended is shown as not running.
TEST_F(ConsoleTest, TriggerMonitorCountersAreReported) {
  mustRun({"create", "QM1", "--dlq", "DLQ"});
  mustRun({"define", "QM1", "queue", "DLQ"});
  vztest::Background monitor;
  ASSERT_TRUE(monitor.start({"trigserv", "-m", "QM1", "-q", "SYSTEM.DEFAULT.INITIATION.QUEUE"},
                            root() + "/trigserv.out"));
  const std::string status = dataDir() + "/status/trigserv-QM1.json";
  // The console learns of the monitor from this file, so the file must exist before the first
  // scrape expects the program to be up.
  ASSERT_TRUE(vztest::eventually([&] { return fs::exists(status); }, 60000));
  ASSERT_TRUE(startConsole());
  std::map<std::string, std::string> qm = {{"qmgr", "QM1"}};
  auto m = metrics();
  EXPECT_EQ(m.value("norvane_program_up", {{"qmgr", "QM1"}, {"program", "trigserv"}}), 1);
  // Checked at 0 first, so that the 1 seen later can only come from the message put below.
  EXPECT_EQ(m.value("norvane_trigger_monitor_dead_lettered_total", qm), 0);
  EXPECT_EQ(m.value("norvane_trigger_monitor_started_total", qm), 0);
  // Not a trigger message: the monitor puts it on the dead-letter queue.
  mustRun({"put", "QM1", "SYSTEM.DEFAULT.INITIATION.QUEUE", "--text", "not a trigger message"});
  ASSERT_TRUE(vztest::eventually([&] {
    return metrics().value("norvane_trigger_monitor_dead_lettered_total", qm) == 1;
  }, 60000));
  // The same count under its JSON name, deadLettered. Index 0 is enough because the monitor is the
  // one program started here that reports a status.
  EXPECT_EQ(getJson("/api/programs")[0]["counters"]["deadLettered"], 1);
  EXPECT_EQ(getJson("/api/qmgrs/QM1/queues/DLQ")["currentDepth"], 1);
  monitor.signal(SIGTERM);
  // The process must be gone before the next scrape, which would otherwise still find it up.
  monitor.wait(30);
  m = metrics();
  EXPECT_EQ(m.value("norvane_program_up", {{"qmgr", "QM1"}, {"program", "trigserv"}}), 0);
  // The count outlives the monitor, because it is read from the status file left behind.
  EXPECT_EQ(m.value("norvane_trigger_monitor_dead_lettered_total", qm), 1);
}

// A label value with quotes, backslashes and line feeds stays one label.
TEST_F(ConsoleTest, LabelValuesAreEscaped) {
  mustRun({"create", "QM1"});
  writeChannel(dataDir() + "/channels", "ODD", ::getpid(), "running", 1, "");
  // The channel name comes from the file: an odd one must not break the text.
  json j = json::parse(vztest::readFile(dataDir() + "/channels/ODD.json"));
  // Seven characters: A, a double quote, B, a backslash, C, a line feed and D. Only the channel
  // member changes; the file keeps its plain name. In the exposition an unescaped line feed would
  // end the sample in the middle of its label.
  j["channel"] = "A\"B\\C\nD";
  vztest::writeFile(dataDir() + "/channels/ODD.json", j.dump());
  ASSERT_TRUE(startConsole());
  auto m = metrics();
  // The lookup uses the unescaped name, so it succeeds only if escaping by the console and parsing
  // by the test give back the same characters.
  EXPECT_EQ(m.value("norvane_channel_messages_total",
                    {{"qmgr", "QM1"}, {"channel", "A\"B\\C\nD"}, {"role", "sender"}}),
            1);
}

// Every member vzqm --json gives, the console gives with the same name,
// value and type.
void expectSameMembers(const json& vzqm, const json& console, const std::string& where) {
  // The check goes one way: members that only the console has are ignored, which leaves room for
  // its extras. A missing member ends the comparison of this object.
  ASSERT_TRUE(vzqm.is_object()) << where;
  ASSERT_TRUE(console.is_object()) << where;
  for (const auto& [k, v] : vzqm.items()) {
    SCOPED_TRACE(where + "." + k);
    ASSERT_TRUE(console.contains(k)) << console.dump();
    // One side is made a std::string so that the names are compared as text; two char pointers
    // would be compared by address.
    EXPECT_EQ(console[k].type_name(), std::string(v.type_name()));
    if (k == "connectionList") {
      // Connections are compared member by member and not as a whole, so that the console's
      // entries may have extras too.
      ASSERT_EQ(console[k].size(), v.size());
      for (std::size_t i = 0; i < v.size(); ++i) expectSameMembers(v[i], console[k][i], where + ".connection");
    } else {
      EXPECT_EQ(console[k], v);
    }
  }
}

// Rows are matched by position, so both sides must list them in the same order, and neither may
// have a row more. The key serves only to name the row in a failure message, but each row needs to
// have it.
void expectSameRows(const json& vzqm, const json& console, const std::string& key,
                    const std::string& where) {
  ASSERT_TRUE(vzqm.is_array()) << vzqm.dump();
  ASSERT_TRUE(console.is_array()) << console.dump();
  ASSERT_EQ(console.size(), vzqm.size()) << where;
  for (std::size_t i = 0; i < vzqm.size(); ++i)
    expectSameMembers(vzqm[i], console[i], where + "[" + vzqm[i][key].dump() + "]");
}

TEST_F(ConsoleTest, JsonIsThatOfVzqm) {
  // The quotes in the description must come through the JSON of both programs unchanged.
  mustRun({"create", "QM1", "--descr", "first \"one\""});
  mustRun({"create", "QM2"});
  // With QM1 running and QM2 stopped, the status comparison covers both states.
  mustRun({"stop", "QM2"});
  mustRun({"define", "QM1", "queue", "Q1", "--maxdepth", "7", "--trigger", "every"});
  mustRun({"define", "QM1", "queue", "AL", "--type", "alias", "--target", "Q1"});
  mustRun({"define", "QM1", "queue", "RQ", "--type", "remote", "--rqmname", "QM9", "--xmitq", "Q1"});
  mustRun({"put", "QM1", "Q1", "--text", "plain text"});
  // The length is given explicitly: 6 characters, the three bytes 01, FF and 7F, and 4 more make
  // 13. FF is never valid in UTF-8, so this message shows whether both programs turn such bytes
  // into the same text.
  mustRun({"put", "QM1", "Q1", "--text", std::string("bytes \x01\xff\x7f end", 13), "--priority", "7"});
  RunResult prep = vzqm({"prepare", "QM1", "TXJ", "--put", "Q1", "--text", "held", "--get", "Q1"});
  ASSERT_EQ(prep.exitCode, 0) << prep.err;
  // A connection that stays while the console is asked.
  vztest::Background holder;
  ASSERT_TRUE(holder.start({"vzqm", "prepare", "QM1", "TXK", "--put", "Q1", "--text", "w", "--wait"},
                           root() + "/holder.out"));
  // The process has started before it has done its work; only this word in its output tells that
  // the unit is prepared and the connection there to be listed.
  ASSERT_TRUE(vztest::eventually([&] { return vztest::readFile(root() + "/holder.out").find("prepared") != std::string::npos; }));
  ASSERT_TRUE(startConsole());

  // Runs a vzqm command and parses what it prints. EXPECT is used because the lambda returns a
  // value, which rules out ASSERT.
  auto vz = [&](const std::vector<std::string>& args) {
    RunResult r = vzqm(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return json::parse(r.out);
  };
  expectSameRows(vz({"list", "QM1", "--json"}), getJson("/api/qmgrs/QM1/queues"), "name", "queues");
  // %2A is the asterisk, so both sides filter by Q*.
  expectSameRows(vz({"list", "QM1", "Q*", "--json"}), getJson("/api/qmgrs/QM1/queues?filter=Q%2A"),
                 "name", "filtered");
  expectSameRows(vz({"status", "--json"}), getJson("/api/qmgrs"), "name", "status");
  // vzqm gives an array even for one queue manager, the console the object alone, hence the [0] on
  // one side.
  expectSameMembers(vz({"status", "QM1", "--json"})[0], getJson("/api/qmgrs/QM1"), "QM1");
  expectSameRows(vz({"browse", "QM1", "Q1", "--json"}), getJson("/api/qmgrs/QM1/queues/Q1/messages"),
                 "position", "browse");
  expectSameRows(vz({"show", "QM1", "--json"})["unitsInDoubt"], getJson("/api/qmgrs/QM1/indoubt"),
                 "number", "indoubt");
  expectSameRows(vz({"status", "QM1", "--json"})[0]["connectionList"],
                 getJson("/api/qmgrs/QM1/connections"), "id", "connections");
  // The descriptor as vzqm get --md --json gives it, for the first message.
  json got = vz({"get", "QM1", "Q1", "--browse", "--md", "--json"});
  // The get above only browses, so the message is still on the queue and both programs describe
  // the same one.
  json first = getJson("/api/qmgrs/QM1/queues/Q1/messages?count=1");
  ASSERT_EQ(first.size(), 1u);
  expectSameMembers(got["descriptor"], first[0]["descriptor"], "descriptor");
  EXPECT_EQ(first[0]["data"], got["data"]);
  holder.signal(SIGTERM);
  holder.wait(30);
}

// A dead letter is shown with its reason in words; moving it back puts the
// message without its header on its destination; clear empties a queue.
TEST_F(ConsoleTest, DeadLettersMoveBackAndQueuesClear) {
  mustRun({"create", "QM1", "--dlq", "DLQ"});
  mustRun({"define", "QM1", "queue", "DLQ"});
  mustRun({"define", "QM1", "queue", "DEST"});
  // Dead letters built from the header's layout: 172 bytes, then the data.
  auto deadLetter = [&](const std::string& data, vz::Int32 reason) {
    // The fields set here are the ones the test reads back or the retry needs: the reason, where
    // the message was going, and the format it had before it was dead-lettered.
    vz::DeadLetterRecord r;
    r.reason = reason;
    vz::writeField(r.destinationQueueName, "DEST");
    vz::writeField(r.destinationQueueManagerName, "QM1");
    std::memcpy(r.format, "VZSTR   ", 8);
    // Taken with an explicit size, since the structure is binary and may hold zero bytes. For
    // "first" the file is 172 + 5 = 177 bytes long.
    std::string bytes(reinterpret_cast<const char*>(&r), sizeof r);
    bytes += data;
    // The reason is part of the file name, so each dead letter needs a different one.
    std::string file = root() + "/dl" + std::to_string(reason);
    vztest::writeFile(file, bytes);
    mustRun({"put", "QM1", "DLQ", "--file", file, "--format", "VZDEAD", "--print-id"});
  };
  deadLetter("first", 2053);
  deadLetter("second", 2085);
  deadLetter("third", 2035);
  ASSERT_TRUE(startConsole());

  json dl = getJson("/api/qmgrs/QM1/queues/DLQ/messages");
  // Asserted, because elements 0 and 1 are used below. They are expected in the order they were
  // put, so dl[1] is "second".
  ASSERT_EQ(dl.size(), 3u);
  EXPECT_EQ(dl[0]["deadLetter"]["reason"], 2053);
  EXPECT_FALSE(dl[0]["deadLetter"]["reasonText"].get<std::string>().empty());
  EXPECT_EQ(dl[0]["deadLetter"]["destinationQueue"], "DEST");
  EXPECT_EQ(dl[0]["deadLetter"]["data"], "first");

  // Without confirmation nothing moves.
  int status = 0;
  json r = post("/api/qmgrs/QM1/deadletters/retry", json::object(), &status);
  EXPECT_EQ(status, 400);
  EXPECT_EQ(getJson("/api/qmgrs/QM1/queues/DLQ")["currentDepth"], 3);

  // The chosen one (the second) goes back.
  r = post("/api/qmgrs/QM1/deadletters/retry",
           {{"confirm", true}, {"messageIds", {dl[1]["messageId"]}}}, &status);
  ASSERT_EQ(status, 200) << r.dump();
  // Of three dead letters only the one whose id was sent may move.
  EXPECT_EQ(r["moved"], 1);
  RunResult back = vzqm({"get", "QM1", "DEST", "--md"});
  ASSERT_EQ(back.exitCode, 0) << back.err;
  // VZSTR is the format kept inside the header; the message itself was put as VZDEAD. Its return,
  // with "second" alone on a line, shows that the header was removed and the original format
  // restored.
  EXPECT_NE(back.out.find("format: VZSTR"), std::string::npos) << back.out;
  EXPECT_NE(back.out.find("\nsecond\n"), std::string::npos) << back.out;

  // Then all the others.
  r = post("/api/qmgrs/QM1/deadletters/retry", {{"confirm", true}}, &status);
  ASSERT_EQ(status, 200) << r.dump();
  // Without messageIds the retry takes whatever is left, 3 - 1 = 2.
  EXPECT_EQ(r["moved"], 2);
  EXPECT_EQ(getJson("/api/qmgrs/QM1/queues/DLQ")["currentDepth"], 0);
  // "second" has already been got from DEST by vzqm, so the two messages moved now are the whole
  // depth.
  EXPECT_EQ(getJson("/api/qmgrs/QM1/queues/DEST")["currentDepth"], 2);

  r = post("/api/qmgrs/QM1/queues/DEST/clear", {{"confirm", true}}, &status);
  ASSERT_EQ(status, 200) << r.dump();
  EXPECT_EQ(r["removed"], 2);
  EXPECT_EQ(getJson("/api/qmgrs/QM1/queues/DEST")["currentDepth"], 0);
}

// Bad requests get a JSON error and a 4xx status, and the console goes on.
TEST_F(ConsoleTest, BadRequestsGetJsonErrors) {
  // No --dlq is given here, unlike in the dead-letter test. The confirmed retry in the table,
  // which names no messages, is expected to end in 409.
  mustRun({"create", "QM1"});
  mustRun({"define", "QM1", "queue", "Q1"});
  ASSERT_TRUE(startConsole());
  struct Case {
    const char* method;
    std::string target;
    std::string body;
    int status;
  };
  // The cases expect 400 for a name, number or body that cannot be accepted, 404 for something
  // that does not exist, 405 for a method the path does not take, 409 for a well-formed and
  // confirmed request that cannot be carried out, and 414 for a target that is too long. A confirm
  // that is the string "yes" and not the value true is a 400.
  const std::vector<Case> cases = {
      {"GET", "/api/qmgrs/NOPE", "", 404},
      {"GET", "/api/qmgrs/NOPE/queues", "", 404},
      {"GET", "/api/qmgrs/..%2F..%2Fetc", "", 404},
      {"GET", "/api/qmgrs/Q%20M", "", 400},
      {"GET", "/api/qmgrs/%2E%2E", "", 400},
      {"GET", "/api/qmgrs/QM1%00", "", 400},
      {"GET", "/api/qmgrs/" + std::string(300, 'A'), "", 400},
      {"GET", "/api/qmgrs/QM1/queues/NOPE", "", 404},
      {"GET", "/api/qmgrs/QM1/queues/Q%2", "", 400},
      {"GET", "/api/qmgrs/QM1/queues/Q1/messages?count=99999999999999", "", 400},
      {"GET", "/api/qmgrs/QM1/queues/Q1/messages?count=-1", "", 400},
      {"GET", "/api/qmgrs/QM1/queues/Q1/messages?count=1&count=2", "", 400},
      {"GET", "/api/qmgrs/QM1/queues?filter=" + std::string(100, '*'), "", 400},
      {"GET", "/api/nothing", "", 404},
      {"GET", "/api%82/qmgrs", "", 404},
      {"GET", "/api/qmgrs/QM%FF1", "", 400},
      {"GET", "/api/qmgrs/QM1/queues/Q1/" + std::string(5000, 'x'), "", 414},
      {"POST", "/api/qmgrs/QM1/queues/Q1/clear", "not json", 400},
      {"POST", "/api/qmgrs/QM1/queues/Q1/clear", "{\"confirm\": \"yes\"}", 400},
      {"POST", "/api/qmgrs/QM1/queues/NOPE/clear", "{\"confirm\": true}", 404},
      {"POST", "/api/qmgrs/QM1/indoubt/1,2/resolve", "{\"confirm\": true}", 400},
      {"POST", "/api/qmgrs/QM1/indoubt/x/resolve", "{\"confirm\": true, \"outcome\": \"commit\"}", 409},
      {"POST", "/api/qmgrs/QM1/deadletters/retry", "{\"confirm\": true, \"messageIds\": [1]}", 400},
      {"POST", "/api/qmgrs/QM1/deadletters/retry", "{\"confirm\": true}", 409},
      {"DELETE", "/api/qmgrs/QM1", "", 405},
      {"POST", "/api/qmgrs", "{\"confirm\": true}", 405},
      {"POST", "/api/qmgrs?filter=x", "", 405},
      {"POST", "/metrics", "", 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target.substr(0, 80));
    // A new client for each case, so that no case depends on the connection the one before it
    // left.
    auto cl = client();
    // The request is built by hand because the method comes from the table.
    httplib::Request req;
    req.method = c.method;
    req.path = c.target;
    req.headers = auth(token_);
    req.body = c.body;
    if (!c.body.empty()) req.set_header("Content-Type", "application/json");
    auto r = cl.send(req);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << r->body;
    // With exceptions turned off, text that is not JSON gives a discarded value. The next line
    // then fails with the body in its message, where an exception would end the test without it.
    json j = json::parse(r->body, nullptr, false);
    ASSERT_TRUE(j.is_object()) << r->body;
    EXPECT_TRUE(j["error"].is_string()) << r->body;
  }
  // Still serving, and the queue untouched.
  EXPECT_EQ(getJson("/api/qmgrs/QM1/queues/Q1")["currentDepth"], 0);
}

// Without the token, or with another, nothing but the page; each refusal
// is logged. The token's file is the group's only.
TEST_F(ConsoleTest, OnlyTheTokenLetsIn) {
  mustRun({"create", "QM1"});
  ASSERT_TRUE(startConsole());
  struct stat st;
  ASSERT_EQ(::stat((dataDir() + "/vzconsole.token").c_str(), &st), 0);
  // The mask drops the file type bits from st_mode. 0640 lets the owner read and write, the group
  // read, and others do nothing.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_GE(token_.size(), 32u);

  // This client sends no Authorization header of its own; the page and its script have to come
  // without one.
  auto c = client();
  auto page = c.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("Norvane console"), std::string::npos);
  // The whole text is searched, so even a comment in the page that mentions such an address fails
  // the test.
  EXPECT_EQ(page->body.find("http://"), std::string::npos) << "the page loads nothing from outside";
  EXPECT_EQ(page->body.find("https://"), std::string::npos) << "the page loads nothing from outside";
  auto script = c.Get("/chart.js");
  ASSERT_TRUE(script);
  // The script is expected only where the system has the library installed; elsewhere any answer
  // will do.
  if (fs::exists("/usr/share/javascript/chart.js")) EXPECT_EQ(script->status, 200);

  // Five headers on three paths make 15 refusals. The token with one character added and with its
  // first one removed must both fail, so a partial match is not enough. The right token without
  // "Bearer " or under another scheme is logged as a wrong token, not as a missing one.
  for (const auto& [header, why] : std::vector<std::pair<httplib::Headers, std::string>>{
           {{}, "no token"},
           {auth(token_ + "x"), "wrong token"},
           {auth(token_.substr(1)), "wrong token"},
           {{{"Authorization", "Basic " + token_}}, "wrong token"},
           {{{"Authorization", token_}}, "wrong token"}}) {
    for (const char* path : {"/metrics", "/api/qmgrs", "/api/qmgrs/QM1/queues"}) {
      SCOPED_TRACE(std::string(path) + " " + why);
      auto r = c.Get(path, header);
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, 401);
      // HTTP requires a 401 to carry this header, which names the scheme the client should use.
      EXPECT_EQ(r->get_header_value("WWW-Authenticate"), "Bearer realm=\"vzconsole\"");
      EXPECT_TRUE(json::parse(r->body)["error"].is_string());
      EXPECT_NE(consoleLog().find(std::string("refused GET ") + path + " from 127.0.0.1: " + why),
                std::string::npos)
          << consoleLog();
    }
  }
  // The right token must still work after the refusals above.
  auto ok = get("/metrics");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);

  // A second start keeps the token.
  console_.signal(SIGTERM);
  // The old process must have ended before the next start; an exit code of 0 shows that SIGTERM is
  // an orderly stop.
  EXPECT_EQ(console_.wait(30), 0);
  // Copied, because startConsole overwrites token_ with what it reads from the file.
  const std::string before = token_;
  ASSERT_TRUE(startConsole());
  EXPECT_EQ(token_, before);
}

// The console refuses to start where it would let others in.
TEST_F(ConsoleTest, RefusesUnsafeStarts) {
  mustRun({"create", "QM1"});
  // Any address but loopback needs TLS.
  RunResult r = vztest::run({"vzconsole", "--listen", "0.0.0.0:0"});
  // Exit code 2 means that the console refused to start as asked; wrong command lines, at the end
  // of this test, give 1.
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("needs TLS"), std::string::npos) << r.err;
  r = vztest::run({"vzconsole", "--listen", "[::]:0"});
  EXPECT_EQ(r.exitCode, 2);
  // The refusal must be in the console's log as well as on standard error.
  EXPECT_NE(consoleLog().find("not loopback, needs TLS"), std::string::npos);
  // A token file others may read.
  vztest::writeFile(dataDir() + "/vzconsole.token", "0123456789abcdef0123456789abcdef\n");
  ::chmod((dataDir() + "/vzconsole.token").c_str(), 0644);
  // The token written above has 32 characters, so its length is acceptable and the mode, 0644, is
  // what remains to object to. The chmod sets it explicitly, whatever the umask.
  r = vztest::run({"vzconsole", "--listen", "127.0.0.1:0"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("may be read by anybody"), std::string::npos) << r.err;
  // Somebody outside the product's group may not start it.
  if (::geteuid() == 0 && ::access("/usr/bin/setpriv", X_OK) == 0) {
    // Only root can change to another user, hence the condition. --clear-groups drops the
    // supplementary groups, which could otherwise still give the process the group it must not
    // have.
    r = vztest::run({"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                     vztest::binPath("vzconsole"), "--listen", "127.0.0.1:0"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("not authorised"), std::string::npos) << r.err;
  }
  // Wrong command lines.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"vzconsole", "--listen", "127.0.0.1"},
        {"vzconsole", "--listen", "127.0.0.1:99999"},
        {"vzconsole", "--tls-cert", "x"},
        {"vzconsole", "--frobnicate", "1"}}) {
    // In turn: an address without a port, a port above 65535, a certificate without its key, and
    // an unknown option.
    r = vztest::run(args);
    EXPECT_EQ(r.exitCode, 1) << args[1];
  }
}

// With a certificate and key the console speaks HTTPS, also on loopback.
TEST_F(ConsoleTest, ServesHttpsWithCertificate) {
  mustRun({"create", "QM1"});
  const std::string cert = root() + "/cert.pem", key = root() + "/key.pem";
  RunResult made = vztest::run({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1"});
  // A machine where openssl cannot do this skips the test, since nothing can then be said about
  // the console.
  if (made.exitCode != 0) GTEST_SKIP() << "openssl cannot make a certificate: " << made.err;
  ASSERT_TRUE(startConsole({"--tls-cert", cert, "--tls-key", key}));
  httplib::SSLClient c("127.0.0.1", port_);
  c.set_ca_cert_path(cert.c_str());
  c.enable_server_certificate_verification(true);
  auto r = c.Get("/api/qmgrs", auth(token_));
  ASSERT_TRUE(r) << httplib::to_string(r.error());
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(json::parse(r->body)[0]["name"], "QM1");
  // Plain HTTP gets nothing from it.
  httplib::Client plain("127.0.0.1", port_);
  // A server waiting for a TLS handshake may never answer plain HTTP, so the wait is kept shorter
  // than the 30 seconds of client().
  plain.set_read_timeout(5, 0);
  auto p = plain.Get("/api/qmgrs", auth(token_));
  // No answer at all and an answer with an error status are both accepted; only a 200 would mean
  // that data went out unencrypted.
  EXPECT_TRUE(!p || p->status != 200);
}

}  // namespace
