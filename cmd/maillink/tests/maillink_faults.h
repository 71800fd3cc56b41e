// Nothing lost: mail-to-reply cycles in which the N-th Quill call or the N-th
// queue manager store call of the link fails, or in which the link is killed
// at random points and restarted.
// Afterwards every mail made exactly one request, and every reply updated
// its document, or is still on a queue or in the dead-letter queue as a pair.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "vztest.h"

namespace mlfaults {

inline constexpr char kQm[] = "FQM";

// Where a fault is injected into the link: the test hooks of the Quill
// stand-in and of the queue manager's store (the N-th call of the process
// fails once).
enum class Faulty { kQuill, kQueueStore };

// The test fault list that makes the N-th call of `f` fail.
inline std::string faultsOf(Faulty f, int n) {
  return std::string(f == Faulty::kQuill ? "quill.call:" : "qm.store:") + std::to_string(n);
}

// Asks pred until it holds or `ms` milliseconds (times the test support's
// time scale) have passed on the steady clock.
inline bool within(int ms, const std::function<bool()>& pred) {
  return static_cast<bool>(vztest::waitFor(pred, std::chrono::milliseconds(ms), "the event",
                                           std::chrono::milliseconds(20)));
}

class Cycle {
 public:
  // The platform root is made here: the tools refuse a root that is not there.
  explicit Cycle(std::string root) : root_(std::move(root)) {
    std::filesystem::create_directories(root_);
  }

  vztest::RunResult tool(const std::vector<std::string>& args, const std::string& input = "") {
    vztest::RunResult r = vztest::run(args, input, {{"VZ_ROOT", root_}});
    EXPECT_EQ(r.exitCode, 0) << args[0] << " " << args[1] << ": " << r.out << r.err;
    return r;
  }

  // A queue manager, the databases, one request kind and `mails` mails, each
  // for its own user document.
  void prepare(int mails) {
    tool({"vzqm", "create", kQm, "--default", "--dlq", "DLQ"});
    for (const char* q : {"DLQ", "SYSTEM.QUILL.WORKQUEUE", "REQUEST", "REPLY"})
      tool({"vzqm", "define", kQm, "queue", q});
    tool({"quill", "create", "maillink", "MAILINDB", "users/app"});
    tool({"quill", "add", "maillink", "entry=ORDER", "udbname=users/app", "fname=Order",
          "bsi_bei+=ACCT 0 9 CHAR", "fno_bso_beo+=STATUS 0 1 CHAR", "fno_bso_beo+=ACCT 2 11 CHAR",
          "oqn=REQUEST", "rqn=REPLY", "vzFormat=VZSTR", "error_condition=NO 0 1 CHAR",
          "frfd_frs_fre_dt+=STATUS 0 1 CHAR"});
    for (int i = 0; i < mails; ++i) {
      std::string out = tool({"quill", "add", "users/app", "Form=Blank", "STATUS=", "ACCT="}).out;
      std::string id = out.substr(out.find(' ') + 1, 32);
      documents_.push_back(id);
      tool({"quill", "send", "MAILINDB", "--from", "User" + std::to_string(i)},
           "ORDER\n" + id + "|A" + std::to_string(i) + "\n");
    }
  }

  // Starts the link in the server's folder, as its own process (so that a
  // kill reaches the link itself). failAt > 0 injects a fault.
  bool start(int failAt = 0, Faulty where = Faulty::kQuill) {
    std::map<std::string, std::string> env = {{"VZ_ROOT", root_}};
    if (failAt > 0) env["VZ_FAULTS"] = faultsOf(where, failAt);
    if (!link_.start({"/bin/sh", "-c",
                      "mkdir -p \"$VZ_ROOT/quill\" && cd \"$VZ_ROOT/quill\" && exec \"$0\" -w 0 "
                      "-s 7C -r 3",
                      vztest::binPath("maillink")},
                     root_ + "/link.out", env))
      return false;
    // A task drops any quit request it finds as it starts (one left from an
    // earlier run), so a stop asked before then would be lost: wait until
    // the link has written its status with its own pid, or has ended.
    const std::string status = root_ + "/quill/tasks/maillink.status";
    const std::string pid = std::to_string(link_.pid()) + "\n";
    return static_cast<bool>(vztest::waitFor(
        [&] { return vztest::readFile(status).rfind(pid, 0) == 0 || !running(); },
        std::chrono::seconds(60), "the link's status with its pid"));
  }
  void kill() {
    link_.signal(SIGKILL);
    link_.wait(30);
  }
  // Asks the link to end; true when it ended by itself in time.
  bool stop() {
    if (!link_.running()) return true;
    vztest::run({"quill", "tell", "maillink", "quit"}, "", {{"VZ_ROOT", root_}});
    int rc = link_.wait(30);
    if (rc == -1) kill();
    return rc != -1;
  }
  bool running() { return link_.running() && link_.wait(0) == -1; }

  // Answers what is on the request queue; the number answered.
  int answer() {
    vztest::RunResult r = vztest::run({"vzsample_mailreply", "-q", "REQUEST", "-m", kQm, "-w", "50"},
                                      "", {{"VZ_ROOT", root_}});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::size_t at = r.out.find("vzsample_mailreply: ");
    return at == std::string::npos ? 0 : std::stoi(r.out.substr(at + 20));
  }

  int depth(const std::string& queue) {
    std::string out = tool({"vzqm", "show", kQm, "queue", queue}).out;
    std::size_t at = out.find("currentDepth: ");
    return at == std::string::npos ? -1 : std::stoi(out.substr(at + 14));
  }
  bool documentDone(const std::string& id) {
    std::string doc = tool({"quill", "show", "users/app", id}).out;
    return doc.find("Form= Order") != std::string::npos ||
           doc.find("error_field_msg= AVZ5729") != std::string::npos;
  }
  int undone() {
    int n = 0;
    for (const auto& id : documents_)
      if (!documentDone(id)) ++n;
    return n;
  }
  bool allDone() { return undone() == 0; }
  // Every reply wrote its document, or went with its work record to the
  // dead-letter queue (a pair per document not written).
  bool allAccounted() { return depth("DLQ") == 2 * undone(); }
  bool mailInEmpty() { return tool({"quill", "list", "MAILINDB"}).out.empty(); }

  // Runs the link without faults until every mail was turned into a request
  // that was answered and written back, and checks that nothing was lost or
  // made twice. `answered` counts the requests answered before.
  void settleAndCheck(int answered) {
    ASSERT_TRUE(start());
    bool settled = within(60000, [&] {
          answered += answer();
          return mailInEmpty() && depth("SYSTEM.QUILL.WORKQUEUE") == 0 && depth("REPLY") == 0 &&
                 allAccounted();
        });
    EXPECT_TRUE(stop());
    answered += answer();
    std::string log = vztest::readFile(root_ + "/quill/server.log");
    EXPECT_TRUE(settled) << log;
    EXPECT_EQ(answered, static_cast<int>(documents_.size())) << log;  // exactly one request each
    EXPECT_EQ(depth("REQUEST"), 0);
    EXPECT_EQ(depth("REPLY"), 0);
    EXPECT_TRUE(allAccounted());
  }

  const std::string& root() const { return root_; }

 private:
  std::string root_;
  std::vector<std::string> documents_;
  vztest::Background link_;
};

// One cycle per N: the N-th Quill call (or store call) of the link fails once.
inline void faultInjectionRun(const std::string& root, int firstN, int lastN, int step,
                              Faulty where = Faulty::kQuill) {
  for (int n = firstN; n <= lastN; n += step) {
    SCOPED_TRACE(std::string(where == Faulty::kQuill ? "Quill" : "queue store") + " call " +
                 std::to_string(n) + " fails");
    Cycle c(root + "/n" + std::to_string(n));
    c.prepare(1);
    ASSERT_TRUE(c.start(n, where));
    int answered = 0;
    within(3000, [&] {
      answered += c.answer();
      return !c.running() || (c.mailInEmpty() && c.allDone());
    });
    c.stop();
    c.settleAndCheck(answered);
    if (::testing::Test::HasFailure()) return;
  }
}

// `kills` times: the link runs for a random while and is killed; the replier
// answers between runs.
inline void killRun(const std::string& root, int mails, int kills, unsigned seed) {
  Cycle c(root + "/kill");
  c.prepare(mails);
  std::mt19937 random(seed);
  int answered = 0;
  for (int k = 0; k < kills; ++k) {
    ASSERT_TRUE(c.start());
    vztest::sleepMs(static_cast<int>(random() % 400));
    c.kill();
    answered += c.answer();
  }
  c.settleAndCheck(answered);
}

}  // namespace mlfaults
