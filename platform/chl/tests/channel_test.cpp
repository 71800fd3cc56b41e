// The channel pair over each transport module: messages put to a remote
// queue definition on one queue manager arrive on the target queue of
// another (another platform root, other processes), in order; a channel
// killed at random points and restarted loses nothing and duplicates nothing.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "vzcalls.h"
#include "vznetbios.h"
#include "vztest.h"

namespace {

class Channel : public vztest::RootTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    RootTest::SetUp();
    rootB_ = root() + "/B";
    envA_ = {{"VZ_ROOT", root()}, {"VZ_NETBIOS_DIR", root() + "/nb"}};
    envB_ = {{"VZ_ROOT", rootB_}, {"VZ_NETBIOS_DIR", root() + "/nb"}};
    setenv("VZ_NETBIOS_DIR", (root() + "/nb").c_str(), 1);
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"create", "QMA"}, {"define", "QMA", "queue", "XQ", "--usage", "xmitq"},
             {"define", "QMA", "queue", "VZ.CHANNEL.SYNCQ"},
             {"define", "QMA", "queue", "RQ", "--type", "remote", "--target", "TARGET",
              "--rqmname", "QMB", "--xmitq", "XQ"}})
      qm(envA_, args);
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"create", "QMB"}, {"define", "QMB", "queue", "TARGET"},
             {"define", "QMB", "queue", "VZ.CHANNEL.SYNCQ"}})
      qm(envB_, args);
    // One authority for both queue managers, as an organisation would have.
    for (auto* env : {&envA_, &envB_}) {
      auto r = vztest::run({"vzchl", "certs", env == &envA_ ? "QMA" : "QMB", "--ca", root() + "/ca"}, "",
                           *env);
      ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    }
    bool spx = std::string(GetParam()) == "spxcomm";
    char listen[16];
    std::snprintf(listen, sizeof listen, "%04X", 0x4000 + getpid() % 0x3F00);
    // The receiver's node ends in this process's id: SPX runs over loopback
    // TCP with the node's last three bytes in the address, so no other test
    // running at the same time listens at this address and port.
    char node[13];
    std::snprintf(node, sizeof node, "000000%06X", static_cast<unsigned>(getpid()) & 0xFFFFFFu);
    if (spx) envB_["VZ_IPX_ADDRESS"] = std::string("00000000.") + node;
    listen_ = spx ? listen : "R" + std::to_string(getpid());
    partner_ = spx ? std::string("00000000.") + node + "(" + listen + ")" : listen_;
  }

  void qm(const std::map<std::string, std::string>& env, std::vector<std::string> args) {
    args.insert(args.begin(), "vzqm");
    auto r = vztest::run(args, "", env);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  }

  // Puts the messages "m0000"... (from "m<from>" on) to the remote queue
  // definition.
  void putMessages(int count, int from = 0) {
    char name[48] = "QMA";
    ConnectionHandle h;
    CompletionCode cc;
    ReasonCode rc;
    VZCONN(name, &h, &cc, &rc);
    ASSERT_EQ(cc, vz::kCompOk) << rc;
    vz::ObjectDescriptor od;
    std::strcpy(od.objectName, "RQ");
    ObjectHandle q;
    VZOPEN(h, &od, vz::kOpenOutput, &q, &cc, &rc);
    ASSERT_EQ(cc, vz::kCompOk) << rc;
    for (int i = from; i < from + count; ++i) {
      char text[16];
      std::snprintf(text, sizeof text, "m%04d", i);
      vz::MessageDescriptor md;
      md.persistence = vz::kPersistent;
      vz::PutMessageOptions pmo;
      VZPUT(h, q, &md, &pmo, 5, text, &cc, &rc);
      ASSERT_EQ(cc, vz::kCompOk) << rc;
    }
    VZDISC(&h, &cc, &rc);
  }

  // `queue`: the receiver's queue for messages that name none ("": no -q).
  bool startReceiver(vztest::Background* b, const std::string& queue = "TARGET") {
    std::string out = root() + "/receiver" + std::to_string(++runs_) + ".out";
    std::vector<std::string> argv = {"vzchl", "receiver", "-m", "QMB", "-c", "CH1",
                                     "-t", GetParam(), "-l", listen_, "-r", "QMA"};
    if (!queue.empty()) argv.insert(argv.end(), {"-q", queue});
    argv.insert(argv.end(), receiverExtra_.begin(), receiverExtra_.end());
    if (!b->start(argv, out, envB_)) return false;
    lastReceiverOutput_ = out;
    return vztest::eventually([&] { return vztest::readFile(out).find("AVZ9254") != std::string::npos; });
  }

  std::vector<std::string> sender(bool endWhenEmpty) {
    std::vector<std::string> a = {"vzchl", "sender", "-m", "QMA", "-c", "CH1", "-t", GetParam(),
                                  "-x", "XQ", "-p", partner_, "-n", "S" + std::to_string(getpid()),
                                  "-b", "7", "-r", "QMB"};
    if (endWhenEmpty) a.push_back("-e");
    return a;
  }

  int targetDepth() {
    auto r = vztest::run({"vzqm", "show", "QMB", "queue", "TARGET"}, "", envB_);
    auto at = r.out.find("currentDepth: ");
    return at == std::string::npos ? -1 : std::atoi(r.out.c_str() + at + 14);
  }

  // Every message on a queue of QMB (TARGET), in the order a get takes them.
  std::vector<std::string> drainTarget(const std::string& queue = "TARGET") {
    std::vector<std::string> got;
    for (;;) {
      auto r = vztest::run({"vzqm", "get", "QMB", queue}, "", envB_);
      if (r.exitCode == 3) return got;
      EXPECT_EQ(r.exitCode, 0) << r.err;
      if (r.exitCode != 0) return got;
      got.push_back(r.out.substr(0, r.out.find('\n')));
    }
  }

  // The first place where the target's messages differ from m0000... (from
  // "m<from>" on).
  static std::string firstDifference(const std::vector<std::string>& got, int count, int from = 0) {
    auto want = expected(count, from);
    for (std::size_t i = 0; i < want.size() || i < got.size(); ++i) {
      std::string g = i < got.size() ? got[i] : "(none)", w = i < want.size() ? want[i] : "(none)";
      if (g != w) {
        std::string all;
        for (const auto& m : got) all += m.substr(1) + " ";
        return "at " + std::to_string(i) + ": got " + g + ", want " + w + "; all: " + all;
      }
    }
    return "";
  }

  static std::vector<std::string> expected(int count, int from = 0) {
    std::vector<std::string> e;
    for (int i = from; i < from + count; ++i) {
      char text[16];
      std::snprintf(text, sizeof text, "m%04d", i);
      e.push_back(text);
    }
    return e;
  }

  std::string rootB_, listen_, partner_, lastReceiverOutput_;
  std::vector<std::string> receiverExtra_;
  std::map<std::string, std::string> envA_, envB_;
  int runs_ = 0;
};

TEST_P(Channel, MessagesArriveInOrderOnTheOtherQueueManager) {
  putMessages(40);
  vztest::Background receiver;
  ASSERT_TRUE(startReceiver(&receiver));
  auto r = vztest::run(sender(true), "", envA_, 120);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(firstDifference(drainTarget(), 40), "");
  auto xq = vztest::run({"vzqm", "get", "QMA", "XQ"}, "", envA_);
  EXPECT_EQ(xq.exitCode, 3);
  // What the sender said, and what its status file keeps.
  EXPECT_NE(r.out.find("AVZ9259"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("40 messages in 6 batches, 4680 bytes"), std::string::npos) << r.out;
  auto status = vztest::run({"vzchl", "status", "CH1", "--json"}, "", envA_);
  ASSERT_EQ(status.exitCode, 0) << status.err;
  for (const char* field : {"\"role\":\"sender\"", "\"state\":\"stopped\"", "\"messages\":40",
                            "\"batches\":6", "\"tls\":true", "\"inDoubtBatch\":null",
                            "\"partnerSubject\":\"CN=QMB"})
    EXPECT_NE(status.out.find(field), std::string::npos) << field << " in " << status.out;
  // The receiver's file, while it runs.
  EXPECT_TRUE(vztest::eventually([&] {
    auto s = vztest::run({"vzchl", "status", "CH1"}, "", envB_);
    return s.out.find("running") != std::string::npos &&
           s.out.find("40 messages, 6 batches") != std::string::npos;
  })) << vztest::run({"vzchl", "status", "CH1"}, "", envB_).out;
}

TEST_P(Channel, KilledAndRestartedLosesAndDuplicatesNothing) {
  constexpr int kMessages = 300, kKills = 6;
  putMessages(kMessages);
  std::mt19937 random(static_cast<unsigned>(getpid()));
  vztest::Background receiver, senderProcess;
  ASSERT_TRUE(startReceiver(&receiver));
  ASSERT_TRUE(senderProcess.start(sender(false), root() + "/sender.out", envA_));
  for (int kill = 0; kill < kKills; ++kill) {
    // Each kill comes while messages still flow: once the target holds (or
    // has uncommitted puts for) a further share of them, a little later.
    int share = (kill + 1) * kMessages / (kKills + 2) + static_cast<int>(random() % 20);
    ASSERT_TRUE(vztest::eventually([&] { return targetDepth() >= share; }, 60000)) << share;
    vztest::sleepMs(static_cast<int>(random() % 15));
    if (kill % 2 == 0) {
      senderProcess.signal(SIGKILL);
      senderProcess.wait(10);
      ASSERT_TRUE(senderProcess.start(sender(false), root() + "/sender.out", envA_));
    } else {
      receiver.signal(SIGKILL);
      receiver.wait(10);
      ASSERT_TRUE(startReceiver(&receiver));
    }
  }
  senderProcess.signal(SIGKILL);
  senderProcess.wait(10);
  // The last run takes whatever is left and ends when the queue is empty.
  auto r = vztest::run(sender(true), "", envA_, 120);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(firstDifference(drainTarget(), kMessages), "");
  auto xq = vztest::run({"vzqm", "get", "QMA", "XQ"}, "", envA_);
  EXPECT_EQ(xq.exitCode, 3);
}

// With the receiver stopped, the sender has two batches in flight (both
// recorded, their ends sent, neither confirmed) and waits. A kill of either
// side then, and a restart, still moves every message exactly once, in
// order: the sender settles both recorded batches, oldest first.
TEST_P(Channel, KilledWithTwoBatchesInFlightLosesAndDuplicatesNothing) {
  // Enough that the receiver is stopped while many batches remain, however
  // fast the channel and however slow the look at the target.
  constexpr int kEach = 3000;
  auto syncDepthA = [&] {
    auto r = vztest::run({"vzqm", "show", "QMA", "queue", "VZ.CHANNEL.SYNCQ"}, "", envA_);
    auto at = r.out.find("currentDepth: ");
    return at == std::string::npos ? -1 : std::atoi(r.out.c_str() + at + 14);
  };
  vztest::Background receiver;
  ASSERT_TRUE(startReceiver(&receiver));
  for (const char* killed : {"sender", "receiver"}) {
    SCOPED_TRACE(killed);
    int from = std::string(killed) == "sender" ? 0 : kEach;
    putMessages(kEach, from);
    vztest::Background senderProcess;
    ASSERT_TRUE(senderProcess.start(sender(false), root() + "/sender.out", envA_));
    ASSERT_TRUE(vztest::eventually([&] { return targetDepth() >= 7; }, 60000));
    receiver.signal(SIGSTOP);
    EXPECT_TRUE(vztest::eventually([&] { return syncDepthA() == 2; }, 60000))
        << "batch records: " << syncDepthA();
    if (std::string(killed) == "sender") {
      senderProcess.signal(SIGKILL);
      senderProcess.wait(10);
      receiver.signal(SIGCONT);
    } else {
      receiver.signal(SIGKILL);
      receiver.wait(10);
      ASSERT_TRUE(startReceiver(&receiver));
      // The sender finds its partner again and goes on.
      ASSERT_TRUE(vztest::eventually([&] { return targetDepth() >= kEach; }, 120000))
          << targetDepth();
      senderProcess.signal(SIGKILL);
      senderProcess.wait(10);
    }
    auto r = vztest::run(sender(true), "", envA_, 120);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(syncDepthA(), 0);
    auto all = vztest::run({"vzqm", "get", "QMB", "TARGET", "--all"}, "", envB_);
    ASSERT_EQ(all.exitCode, 0) << all.err;
    std::vector<std::string> got;
    for (std::size_t at = 0, end; (end = all.out.find('\n', at)) != std::string::npos; at = end + 1)
      got.push_back(all.out.substr(at, end - at));
    EXPECT_EQ(firstDifference(got, kEach, from), "");
  }
  auto xq = vztest::run({"vzqm", "get", "QMA", "XQ"}, "", envA_);
  EXPECT_EQ(xq.exitCode, 3);
}

// Each message goes to the queue its remote definition names, also through
// one channel and also on to a further queue manager; one that cannot go
// there goes to the dead-letter queue behind a record that says why, and the
// channel goes on.
TEST_P(Channel, EachMessageGoesWhereItIsMeantFor) {
  auto remote = [&](const char* name, const char* target, const char* rqm) {
    qm(envA_, {"define", "QMA", "queue", name, "--type", "remote", "--target", target,
               "--rqmname", rqm, "--xmitq", "XQ"});
  };
  remote("R.OTHER", "OTHER", "QMB");
  remote("R.MISSING", "MISSING", "QMB");
  remote("R.ONWARD", "FINAL", "QMC");  // QMB passes it on through its queue QMC
  for (const char* q : {"OTHER", "DLQ"}) qm(envB_, {"define", "QMB", "queue", q});
  qm(envB_, {"define", "QMB", "queue", "QMC", "--usage", "xmitq"});
  qm(envB_, {"alter", "QMB", "qmgr", "--dlq", "DLQ"});
  for (const char* q : {"RQ", "R.OTHER", "R.MISSING", "R.ONWARD", "RQ"}) {
    auto r = vztest::run({"vzqm", "put", "QMA", q, "--text", std::string("to ") + q}, "", envA_);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  }
  vztest::Background receiver;
  ASSERT_TRUE(startReceiver(&receiver, ""));
  auto r = vztest::run(sender(true), "", envA_, 120);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(drainTarget(), (std::vector<std::string>{"to RQ", "to RQ"}));
  EXPECT_EQ(drainTarget("OTHER"), std::vector<std::string>{"to R.OTHER"});
  // On QMB's transmission queue to QMC, behind a header for FINAL at QMC.
  auto onward = vztest::run({"vzqm", "get", "QMB", "QMC", "--md", "--json"}, "", envB_);
  ASSERT_EQ(onward.exitCode, 0) << onward.err;
  EXPECT_NE(onward.out.find("VZXMITQ"), std::string::npos) << onward.out;
  EXPECT_NE(onward.out.find("FINAL"), std::string::npos) << onward.out;
  EXPECT_NE(onward.out.find("to R.ONWARD"), std::string::npos) << onward.out;
  // The dead letter: its record names the queue and the reason (2085).
  auto dead = vztest::run({"vzqm", "get", "QMB", "DLQ", "--md", "--json"}, "", envB_);
  ASSERT_EQ(dead.exitCode, 0) << dead.err;
  EXPECT_NE(dead.out.find("VZDEAD"), std::string::npos) << dead.out;
  EXPECT_NE(dead.out.find("MISSING"), std::string::npos) << dead.out;
  EXPECT_NE(dead.out.find("to R.MISSING"), std::string::npos) << dead.out;
  EXPECT_TRUE(vztest::eventually([&] {
    return vztest::readFile(lastReceiverOutput_).find("AVZ9256") != std::string::npos;
  })) << vztest::readFile(lastReceiverOutput_);
}

// A partner that is not the channel's own is refused before anything moves:
// the sender ends with 3 and says why on standard error, the receiver says
// whom it refused, and the messages stay on the transmission queue.
TEST_P(Channel, APartnerThatIsNotTheChannelsIsRefusedAndNothingMoves) {
  putMessages(3);
  // Files of other queue managers and of another authority, in another root.
  std::string rootC = root() + "/C";
  std::map<std::string, std::string> envC = {{"VZ_ROOT", rootC}};
  ASSERT_EQ(vztest::run({"vzchl", "certs", "QMZ", "--ca", root() + "/ca"}, "", envC).exitCode, 0);
  ASSERT_EQ(vztest::run({"vzchl", "certs", "QMA", "--ca", root() + "/otherca"}, "", envC).exitCode, 0);
  auto files = [&](const std::string& qm, const std::string& ca) {
    std::string d = rootC + "/data/qmgrs/" + qm + "/ssl/";
    return std::vector<std::string>{"-K", d + "key.pem", "-C", d + "cert.pem", "-A", ca};
  };
  std::string ownCa = root() + "/data/qmgrs/QMA/ssl/ca.pem";
  struct Case {
    const char* what;
    std::vector<std::string> change;  // options added to the sender's
    const char* says;
  } cases[] = {
      {"another channel", {"-c", "CH2"}, "channel CH2 is not served here"},
      {"another receiving queue manager", {"-r", "QMX"}, "asked for queue manager QMX"},
      {"clear text against TLS", {"--plain"}, "runs with TLS"},
      {"a certificate naming another queue manager", files("QMZ", ownCa), "names queue manager 'QMZ'"},
      {"a certificate of another authority", files("QMA", rootC + "/data/qmgrs/QMA/ssl/ca.pem"),
       "certificate"},
  };
  vztest::Background receiver;
  ASSERT_TRUE(startReceiver(&receiver));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto argv = sender(true);
    for (std::size_t i = 0; i < c.change.size(); ++i) {
      auto at = std::find(argv.begin(), argv.end(), c.change[i]);
      if (c.change[i][0] == '-' && c.change[i] != "--plain" && at != argv.end() && i + 1 < c.change.size()) {
        *(at + 1) = c.change[++i];  // replaces the option's value
      } else {
        argv.push_back(c.change[i]);
      }
    }
    auto r = vztest::run(argv, "", envA_, 120);
    EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
    EXPECT_NE(r.err.find("AVZ9258"), std::string::npos) << r.err;
    EXPECT_NE((r.err + vztest::readFile(lastReceiverOutput_)).find(c.says), std::string::npos)
        << r.err << vztest::readFile(lastReceiverOutput_);
    EXPECT_EQ(targetDepth(), 0);
  }
  EXPECT_TRUE(vztest::eventually([&] {
    return vztest::readFile(lastReceiverOutput_).find("AVZ9257") != std::string::npos;
  })) << vztest::readFile(lastReceiverOutput_);
  // A second receiver on the same socket or name says that it is in use.
  auto second = vztest::run({"vzchl", "receiver", "-m", "QMB", "-c", "CH1", "-t", GetParam(), "-l",
                             listen_, "-r", "QMA"},
                            "", envB_, 60);
  EXPECT_EQ(second.exitCode, 2) << second.out << second.err;
  EXPECT_NE(second.err.find("in use"), std::string::npos) << second.err;
  // The genuine sender still gets everything through.
  auto r = vztest::run(sender(true), "", envA_, 120);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(firstDifference(drainTarget(), 3), "");
}

// A transmission queue has one sender at a time. A second sender on it says
// once that it is in use and waits, moving nothing, while the first runs;
// once the first has ended it takes over, and every message arrives once,
// in order. One that may not wait (-w 0) ends with 2 and says why.
TEST_P(Channel, ASecondSenderOnTheTransmissionQueueWaitsForTheFirst) {
  if (std::string(GetParam()) != "spxcomm") GTEST_SKIP() << "the same over either module";
  vztest::Background receiver;
  ASSERT_TRUE(startReceiver(&receiver));
  putMessages(30);
  vztest::Background first;
  std::string firstOut = root() + "/first.out";
  ASSERT_TRUE(first.start(sender(false), firstOut, envA_));
  ASSERT_TRUE(vztest::eventually([&] { return targetDepth() == 30; })) << vztest::readFile(firstOut);
  auto refused = vztest::run([&] {
    auto a = sender(true);
    a.insert(a.end(), {"-w", "0"});
    return a;
  }(), "", envA_, 60);
  EXPECT_EQ(refused.exitCode, 2) << refused.out << refused.err;
  EXPECT_NE(refused.err.find("AVZ9267"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("transmission queue XQ was still in use"), std::string::npos) << refused.err;
  vztest::Background second;
  std::string secondOut = root() + "/second.out";
  auto argv = sender(true);
  argv.insert(argv.end(), {"-w", "600"});
  ASSERT_TRUE(second.start(argv, secondOut, envA_));
  ASSERT_TRUE(vztest::eventually([&] {
    return vztest::readFile(secondOut).find("AVZ9266") != std::string::npos;
  })) << vztest::readFile(secondOut);
  putMessages(30, 30);  // for the first alone: the second waits
  ASSERT_TRUE(vztest::eventually([&] { return targetDepth() == 60; })) << vztest::readFile(firstOut);
  first.signal(SIGTERM);
  ASSERT_NE(first.wait(60), -1);
  putMessages(30, 60);
  EXPECT_EQ(second.wait(180), 0) << vztest::readFile(secondOut);
  std::string said = vztest::readFile(secondOut);
  EXPECT_EQ(said.find("AVZ9266"), said.rfind("AVZ9266")) << "said once: " << said;
  EXPECT_NE(said.find("30 messages in"), std::string::npos) << said;
  EXPECT_EQ(firstDifference(drainTarget(), 90), "");
}

INSTANTIATE_TEST_SUITE_P(Modules, Channel, ::testing::Values("spxcomm", "nbcomm"),
                         [](const auto& info) { return std::string(info.param); });

// A stranger speaking straight to the receiver, as any local user can: over
// the socket library's loopback TCP (spxcomm's network) or as a caller of the
// Netbios call (nbcomm's), below the transport module.
class Stranger {
 public:
  virtual ~Stranger() = default;
  virtual bool connected() const = 0;
  // Bytes as they are, not in a segment.
  virtual void sendRaw(const std::vector<unsigned char>& bytes) = 0;
  // What comes back until the receiver ends the conversation (or 20 s pass).
  virtual std::string answer() = 0;
  // The receiver still keeps the conversation open and has said nothing.
  virtual bool stillOpenAndSilent() = 0;
  // Bytes as they are, in one send; false when the conversation has ended.
  virtual bool trySendRaw(const std::vector<unsigned char>& bytes) = 0;
  // Waits about half a second for the receiver to end the conversation
  // (whatever it says meanwhile is read and dropped); true when it has.
  virtual bool closedWithinHalfASecond() = 0;
  // How a caller's bytes travel when it sends them one at a time: each send
  // one piece. SPX is a stream (any single byte); NetBIOS carries messages,
  // so each byte goes as a segment of its own.
  virtual std::vector<std::vector<unsigned char>> oneByOne(const std::vector<unsigned char>& units,
                                                           std::size_t announced) = 0;

  // One segment holding the units.
  void send(const std::vector<unsigned char>& units) {
    std::vector<unsigned char> s = {'T', 'S', 'H', ' '};
    std::uint32_t total = static_cast<std::uint32_t>(units.size() + 8);
    for (int i = 3; i >= 0; --i) s.push_back(static_cast<unsigned char>(total >> (8 * i)));
    s.insert(s.end(), units.begin(), units.end());
    sendRaw(s);
  }
  static void unit(std::vector<unsigned char>& out, char type, const std::vector<unsigned char>& payload) {
    std::uint32_t n = static_cast<std::uint32_t>(payload.size() + 1);
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<unsigned char>(n >> (8 * i)));
    out.push_back(static_cast<unsigned char>(type));
    out.insert(out.end(), payload.begin(), payload.end());
  }
  static std::vector<unsigned char> start(bool tls, const char* channel = "CH1", const char* sender = "QMA",
                                          const char* receiver = "QMB") {
    std::vector<unsigned char> p = {2, static_cast<unsigned char>(tls ? 1 : 0)};
    auto name = [&](const char* n, std::size_t w) {
      std::size_t l = std::strlen(n);
      p.insert(p.end(), n, n + l);
      p.insert(p.end(), w - l, 0);
    };
    name(channel, 20);
    name(sender, 48);
    name(receiver, 48);
    std::vector<unsigned char> u;
    unit(u, 'S', p);
    return u;
  }
};

class TcpStranger : public Stranger {
 public:
  explicit TcpStranger(unsigned port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(static_cast<std::uint16_t>(port));
    // The receiver's loopback address: 127 and the last three bytes of its
    // node, which end in this process's id (see the fixture).
    in.sin_addr.s_addr = htonl(0x7F000000u | (static_cast<unsigned>(getpid()) & 0xFFFFFFu));
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&in), sizeof in) == 0;
    // The socket library's greeting, claiming an address of its choice.
    unsigned char greeting[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x42, 0x12, 0x34};
    if (connected_) connected_ = ::send(fd_, greeting, sizeof greeting, MSG_NOSIGNAL) == 12;
  }
  ~TcpStranger() override { close(fd_); }
  bool connected() const override { return connected_; }
  void sendRaw(const std::vector<unsigned char>& s) override {
    ASSERT_EQ(::send(fd_, s.data(), s.size(), MSG_NOSIGNAL), static_cast<ssize_t>(s.size()));
  }
  std::string answer() override {
    std::string got;
    timeval tv{20, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char b[4096];
    for (ssize_t n; (n = recv(fd_, b, sizeof b, 0)) > 0;) got.append(b, static_cast<std::size_t>(n));
    return got;
  }
  bool stillOpenAndSilent() override {
    char b;
    return recv(fd_, &b, 1, MSG_PEEK | MSG_DONTWAIT) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
  bool trySendRaw(const std::vector<unsigned char>& s) override {
    return ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size());
  }
  bool closedWithinHalfASecond() override {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 500) <= 0) return false;
    char b[512];
    for (;;) {
      ssize_t n = recv(fd_, b, sizeof b, MSG_DONTWAIT);
      if (n > 0) continue;
      return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    }
  }
  // One segment whose header announces `announced` body bytes (the units'
  // own length when 0), cut into single bytes.
  std::vector<std::vector<unsigned char>> oneByOne(const std::vector<unsigned char>& units,
                                                   std::size_t announced) override {
    std::vector<unsigned char> s = {'T', 'S', 'H', ' '};
    std::uint32_t total = static_cast<std::uint32_t>((announced ? announced : units.size()) + 8);
    for (int i = 3; i >= 0; --i) s.push_back(static_cast<unsigned char>(total >> (8 * i)));
    s.insert(s.end(), units.begin(), units.end());
    std::vector<std::vector<unsigned char>> pieces;
    for (unsigned char c : s) pieces.push_back({c});
    return pieces;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

class NetbiosStranger : public Stranger {
 public:
  // Calls the receiver's name from a name of this process's own.
  explicit NetbiosStranger(const std::string& partner) {
    static const std::string self = [] {
      NetworkControlBlock b{};
      b.command = kNcbReset;
      Netbios(&b);
      std::string name = "X" + std::to_string(getpid());
      b = {};
      b.command = kNcbAddName;
      setName(b.name, name);
      Netbios(&b);
      return name;
    }();
    // A listener between two calls does not take one for a moment: the
    // caller tries again, as the module does.
    connected_ = vztest::eventually(
        [&] {
          NetworkControlBlock b{};
          b.command = kNcbCall;
          setName(b.callName, partner);
          setName(b.name, self);
          // A session's receives wait this long (half seconds).
          b.receiveTimeout = 1;
          if (Netbios(&b) != kNrcOk) return false;
          session_ = b.localSession;
          return true;
        },
        20000);
  }
  ~NetbiosStranger() override {
    if (!connected_) return;
    NetworkControlBlock b{};
    b.command = kNcbHangUp;
    b.localSession = session_;
    Netbios(&b);
  }
  bool connected() const override { return connected_; }
  void sendRaw(const std::vector<unsigned char>& s) override {
    std::vector<unsigned char> copy = s;
    NetworkControlBlock b{};
    b.command = kNcbSend;
    b.localSession = session_;
    b.buffer = copy.data();
    b.length = static_cast<std::uint16_t>(copy.size());
    ASSERT_EQ(Netbios(&b), kNrcOk);
  }
  std::string answer() override {
    std::string got;
    std::vector<unsigned char> buffer(65535);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      unsigned char rc = receive(&buffer, &got);
      if (rc != kNrcOk && rc != kNrcIncomplete && rc != kNrcTimeout) break;
    }
    return got;
  }
  bool stillOpenAndSilent() override {
    std::vector<unsigned char> buffer(64);
    std::string got;
    return receive(&buffer, &got) == kNrcTimeout;
  }
  bool trySendRaw(const std::vector<unsigned char>& s) override {
    std::vector<unsigned char> copy = s;
    NetworkControlBlock b{};
    b.command = kNcbSend;
    b.localSession = session_;
    b.buffer = copy.data();
    b.length = static_cast<std::uint16_t>(copy.size());
    return Netbios(&b) == kNrcOk;
  }
  bool closedWithinHalfASecond() override {
    std::vector<unsigned char> buffer(4096);
    std::string got;
    unsigned char rc = receive(&buffer, &got);  // waits up to the session's half second
    return rc != kNrcOk && rc != kNrcIncomplete && rc != kNrcTimeout;
  }
  // Segments of one byte each.
  std::vector<std::vector<unsigned char>> oneByOne(const std::vector<unsigned char>& units,
                                                   std::size_t) override {
    std::vector<std::vector<unsigned char>> pieces;
    for (unsigned char c : units) pieces.push_back({'T', 'S', 'H', ' ', 0, 0, 0, 9, c});
    return pieces;
  }

 private:
  static void setName(unsigned char field[16], const std::string& name) {
    std::memset(field, ' ', 16);
    std::memcpy(field, name.data(), std::min<std::size_t>(name.size(), 16));
  }
  // One receive, waiting up to the session's half second; what came is
  // appended to *got.
  unsigned char receive(std::vector<unsigned char>* buffer, std::string* got) {
    NetworkControlBlock b{};
    b.command = kNcbReceive;
    b.localSession = session_;
    b.buffer = buffer->data();
    b.length = static_cast<std::uint16_t>(buffer->size());
    unsigned char rc = Netbios(&b);
    if (rc == kNrcOk || rc == kNrcIncomplete) got->append(reinterpret_cast<char*>(buffer->data()), b.length);
    return rc;
  }

  unsigned char session_ = 0;
  bool connected_ = false;
};

class ChannelAgainstStrangers : public Channel {
 protected:
  std::unique_ptr<Stranger> stranger() {
    if (std::string(GetParam()) == "nbcomm") return std::make_unique<NetbiosStranger>(listen_);
    return std::make_unique<TcpStranger>(
        static_cast<unsigned>(std::strtoul(listen_.c_str(), nullptr, 16)));
  }
  int syncDepth() {
    auto r = vztest::run({"vzqm", "show", "QMB", "queue", "VZ.CHANNEL.SYNCQ"}, "", envB_);
    auto at = r.out.find("currentDepth: ");
    return at == std::string::npos ? -1 : std::atoi(r.out.c_str() + at + 14);
  }
};

// With the channel's names but without its keys, a stranger gets nothing
// onto a queue: clear text against a TLS receiver is refused, bytes that are
// not TLS end the conversation; on a clear-text channel (both ends chose
// it), a batch number far ahead (the old 32-bit wrap) is refused and moves
// nothing of the genuine sender's batches. A stranger who connects and says
// nothing holds up no one: the genuine sender's whole conversation, batches
// and all, ends while the silent caller, who came first, is still connected
// (the receiver drops a silent caller after a few seconds; on a machine so
// slow that the sender takes longer, the round is tried again).
TEST_P(ChannelAgainstStrangers, GetNothingInAndHoldUpNoOne) {
  putMessages(10);
  int sent = 10;
  {
    vztest::Background receiver;
    ASSERT_TRUE(startReceiver(&receiver));
    {
      auto s = stranger();
      ASSERT_TRUE(s->connected());
      s->send(Stranger::start(false));
      EXPECT_NE(s->answer().find("runs with TLS"), std::string::npos);
    }
    {
      auto s = stranger();
      ASSERT_TRUE(s->connected());
      auto u = Stranger::start(true);
      u.insert(u.end(), {0x16, 3, 3, 0, 4, 'j', 'u', 'n', 'k'});
      s->send(u);
      std::string a = s->answer();
      EXPECT_EQ(a.find('K'), std::string::npos) << a;
    }
    bool heldUpNoOne = false;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    while (!heldUpNoOne && std::chrono::steady_clock::now() < until) {
      if (sent > 10) putMessages(10, sent - 10);
      auto idle = stranger();  // stays silent
      ASSERT_TRUE(idle->connected());
      auto r = vztest::run(sender(true), "", envA_, 120);
      ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
      heldUpNoOne = idle->stillOpenAndSilent();
      sent += 10;
    }
    EXPECT_TRUE(heldUpNoOne) << "no genuine conversation ended while a silent caller was connected";
    sent -= 10;
    EXPECT_EQ(firstDifference(drainTarget(), sent), "");
    receiver.signal(SIGTERM);
    receiver.wait(10);
  }
  putMessages(10, sent);
  sent += 10;
  receiverExtra_ = {"--plain"};
  vztest::Background receiver;
  ASSERT_TRUE(startReceiver(&receiver));
  {
    auto s = stranger();
    ASSERT_TRUE(s->connected());
    auto u = Stranger::start(false);
    std::vector<unsigned char> end = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
    Stranger::unit(u, 'E', end);
    s->send(u);
    std::string a = s->answer();
    // Hello and the last batch, but no confirmation of the made-up one.
    EXPECT_EQ(a.find("\x01K"), std::string::npos);
  }
  auto argv = sender(true);
  argv.push_back("--plain");
  auto r = vztest::run(argv, "", envA_, 120);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(firstDifference(drainTarget(), 10, sent - 10), "");
  auto xq = vztest::run({"vzqm", "get", "QMA", "XQ"}, "", envA_);
  EXPECT_EQ(xq.exitCode, 3);
}

// A caller naming another channel or queue manager is refused with the
// reason, and the receiver says whom it refused (AVZ9257); one that speaks
// anything but the channel's protocol is dropped and the receiver says so
// (AVZ9263). None of them leaves a message or a batch record behind: the
// genuine sender's batches then go through from the start.
TEST_P(ChannelAgainstStrangers, AreRefusedAndChangeNothing) {
  putMessages(10);
  vztest::Background receiver;
  ASSERT_TRUE(startReceiver(&receiver));
  auto units = [](std::initializer_list<std::vector<unsigned char>> parts) {
    std::vector<unsigned char> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  std::vector<unsigned char> brokenUnit = {0, 0, 0, 0, 'S'};  // a unit of length 0
  std::vector<unsigned char> batchPiece;
  Stranger::unit(batchPiece, 'M', std::vector<unsigned char>(10 + 364 + 5, 0));
  std::string http = "GET / HTTP/1.0\r\n\r\n";
  struct Case {
    const char* what;
    std::vector<unsigned char> bytes;
    bool segment;       // bytes are units, sent in one segment
    const char* says;   // in the refusal ("": the conversation just ends)
  } cases[] = {
      {"another channel", Stranger::start(true, "CH9"), true, "channel CH9 is not served here"},
      {"another receiving queue manager", Stranger::start(true, "CH1", "QMA", "QMX"), true,
       "asked for queue manager QMX"},
      {"another sending queue manager", Stranger::start(true, "CH1", "QMZ"), true,
       "queue manager QMZ is not this channel's partner"},
      {"clear text against TLS", Stranger::start(false), true, "runs with TLS"},
      {"a batch before the start", batchPiece, true, ""},
      {"a broken unit", units({brokenUnit}), true, ""},
      {"bytes that are no segment", std::vector<unsigned char>(http.begin(), http.end()), false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = stranger();
    ASSERT_TRUE(s->connected());
    if (c.segment)
      s->send(c.bytes);
    else
      s->sendRaw(c.bytes);
    std::string a = s->answer();
    if (*c.says) {
      EXPECT_NE(a.find(c.says), std::string::npos) << a;
    } else {
      // Neither a hello nor a last batch: the conversation ended.
      EXPECT_EQ(a.find("\x01H"), std::string::npos) << a;
      EXPECT_EQ(a.find("\x09" "A"), std::string::npos) << a;
    }
  }
  EXPECT_TRUE(vztest::eventually([&] {
    std::string out = vztest::readFile(lastReceiverOutput_);
    return out.find("AVZ9257") != std::string::npos && out.find("AVZ9263") != std::string::npos;
  })) << vztest::readFile(lastReceiverOutput_);
  EXPECT_EQ(targetDepth(), 0);
  EXPECT_EQ(syncDepth(), 0);
  auto r = vztest::run(sender(true), "", envA_, 120);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("10 messages in 2 batches"), std::string::npos) << r.out;
  EXPECT_EQ(firstDifference(drainTarget(), 10), "");
  EXPECT_TRUE(vztest::eventually([&] {
    auto st = vztest::run({"vzchl", "status", "CH1", "--json"}, "", envB_);
    return st.out.find("\"messages\":10,") != std::string::npos &&
           st.out.find("\"batches\":2,") != std::string::npos;
  })) << vztest::run({"vzchl", "status", "CH1", "--json"}, "", envB_).out;
}

// Callers who send their start a byte every half second, so that each read
// of the receiver succeeds, more of them than the receiver serves at once:
// the start has one deadline from the accept on, so each is cut off while it
// is still sending (the receiver ends its conversation and says so once,
// AVZ9265), whether it trickles the start itself or, after a start sent at
// once, the TLS handshake; and the genuine sender, who may first be told
// that the receiver is busy, moves all its messages.
TEST_P(ChannelAgainstStrangers, CallersWhoTrickleTheirStartAreCutOffAndTheSenderGetsIn) {
  putMessages(20);
  vztest::Background receiver;
  ASSERT_TRUE(startReceiver(&receiver));
  constexpr int kTricklers = 10;  // the receiver serves 8 at once
  // The beginning of a TLS record announcing 16 KiB that never comes.
  std::vector<unsigned char> record = {0x16, 3, 3, 0x40, 0};
  record.resize(16384 + 5);
  enum class Outcome { kTrickling, kCutOff, kSentAll };
  struct Trickler {
    std::unique_ptr<Stranger> stranger;
    std::vector<std::vector<unsigned char>> pieces;
    std::atomic<Outcome> outcome{Outcome::kTrickling};
    std::thread thread;
  };
  std::vector<std::unique_ptr<Trickler>> tricklers;
  std::atomic<bool> stop{false};
  for (int i = 0; i < kTricklers; ++i) {
    auto t = std::make_unique<Trickler>();
    t->stranger = stranger();
    ASSERT_TRUE(t->stranger->connected());
    if (i % 2 == 0) {
      t->pieces = t->stranger->oneByOne(Stranger::start(true), 0);
    } else {
      t->stranger->send(Stranger::start(true));  // the start at once, then TLS a byte at a time
      t->pieces = t->stranger->oneByOne(record, record.size());
    }
    tricklers.push_back(std::move(t));
  }
  for (auto& t : tricklers)
    t->thread = std::thread([&stop, t = t.get()] {
      for (const auto& piece : t->pieces) {
        if (stop) return;
        if (!t->stranger->trySendRaw(piece) || t->stranger->closedWithinHalfASecond()) {
          t->outcome = Outcome::kCutOff;
          return;
        }
      }
      t->outcome = Outcome::kSentAll;
    });
  auto r = vztest::run(sender(true), "", envA_, 180);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(firstDifference(drainTarget(), 20), "");
  EXPECT_TRUE(vztest::waitFor(
      [&] {
        return std::all_of(tricklers.begin(), tricklers.end(),
                           [](const auto& t) { return t->outcome != Outcome::kTrickling; });
      },
      std::chrono::seconds(60), "every trickling caller's end"));
  stop = true;
  for (auto& t : tricklers) t->thread.join();
  for (std::size_t i = 0; i < tricklers.size(); ++i)
    EXPECT_EQ(tricklers[i]->outcome, Outcome::kCutOff) << "caller " << i;
  EXPECT_TRUE(vztest::eventually([&] {
    return vztest::readFile(lastReceiverOutput_).find("AVZ9265") != std::string::npos;
  })) << vztest::readFile(lastReceiverOutput_);
}

// A caller who says nothing at all is cut off by the same start deadline
// over either module (and not only when a receive times out): the receiver
// says that the start was not completed in time.
TEST_P(ChannelAgainstStrangers, ASilentCallerIsCutOffAtTheStartDeadline) {
  vztest::Background receiver;
  ASSERT_TRUE(startReceiver(&receiver));
  auto silent = stranger();
  ASSERT_TRUE(silent->connected());
  EXPECT_TRUE(vztest::waitFor([&] { return silent->closedWithinHalfASecond(); },
                              std::chrono::seconds(60), "the receiver's end of the conversation", {}));
  EXPECT_TRUE(vztest::eventually([&] {
    return vztest::readFile(lastReceiverOutput_).find("AVZ9265") != std::string::npos;
  })) << vztest::readFile(lastReceiverOutput_);
  EXPECT_EQ(vztest::readFile(lastReceiverOutput_).find("AVZ9263"), std::string::npos)
      << vztest::readFile(lastReceiverOutput_);
}

// Before a caller is admitted the receiver keeps no more than a start for
// it: a first unit that announces more (here a mebibyte, of which a little
// comes) ends the conversation as soon as its length has arrived, without
// waiting for the rest or for the start deadline.
TEST_P(ChannelAgainstStrangers, AFirstUnitLongerThanAStartEndsTheConversationAtOnce) {
  vztest::Background receiver;
  ASSERT_TRUE(startReceiver(&receiver));
  auto s = stranger();
  ASSERT_TRUE(s->connected());
  std::vector<unsigned char> big = {0, 0x10, 0, 0, 'S'};
  big.resize(big.size() + 1000, 'x');
  s->send(big);
  EXPECT_TRUE(vztest::waitFor([&] { return s->closedWithinHalfASecond(); }, std::chrono::seconds(60),
                              "the receiver's end of the conversation", {}));
  EXPECT_TRUE(vztest::eventually([&] {
    return vztest::readFile(lastReceiverOutput_).find("units are broken") != std::string::npos;
  })) << vztest::readFile(lastReceiverOutput_);
  EXPECT_EQ(vztest::readFile(lastReceiverOutput_).find("AVZ9265"), std::string::npos)
      << vztest::readFile(lastReceiverOutput_);
}

INSTANTIATE_TEST_SUITE_P(Modules, ChannelAgainstStrangers, ::testing::Values("spxcomm", "nbcomm"),
                         [](const auto& info) { return std::string(info.param); });

// vzchl's command line: one problem line and a hint (exit 1) before anything
// is started; --help and --version; a failure of the channel exits 2.
class VzchlCommandLine : public vztest::RootTest {};

TEST_F(VzchlCommandLine, ExitStatusesHelpAndVersion) {
  struct Case {
    std::vector<std::string> argv;
    const char* says;
  } cases[] = {
      {{"vzchl"}, "sender or receiver missing"},
      {{"vzchl", "recever"}, "unknown command 'recever'; did you mean receiver?"},
      {{"vzchl", "sender", "-c", "CH", "-t", "spxcomm", "-z"}, "unknown option -z"},
      {{"vzchl", "sender", "-c", "CH", "-t", "spxcomm", "-x"}, "option -x needs a value"},
      {{"vzchl", "sender", "-c", "CH", "-t", "spxcomm"}, "sender needs -x"},
      {{"vzchl", "receiver", "-c", "CH", "-t", "nbcomm", "-q", "Q"}, "receiver needs -l"},
      {{"vzchl", "receiver", "-c", "CH", "-t", "nbcomm", "-q", "Q", "-l", "L", "-b", "x"},
       "-b needs a batch size"},
      {{"vzchl", "sender", "-t", "spxcomm", "-x", "XQ", "-p", "P"}, "needs -c CHANNEL"},
      {{"vzchl", "sender", "-c", "CH", "-t", "m", "-x", "XQ", "-p", "P", "-r", "Q", "more"},
       "unexpected argument 'more'"},
      {{"vzchl", "sender", "-c", "CH", "-t", "m", "-x", "XQ", "-p", "P"}, "needs -r PARTNERQMGR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    auto r = vztest::run(c.argv);
    EXPECT_EQ(r.exitCode, 1);
    // The problem, then the hint: two lines, no usage dump.
    const std::string hint = "\nsee 'vzchl --help' for the usage\n";
    EXPECT_EQ(r.err.rfind("vzchl: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    ASSERT_GE(r.err.size(), hint.size());
    EXPECT_EQ(r.err.substr(r.err.size() - hint.size()), hint) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
  }
  auto help = vztest::run({"vzchl", "--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("Usage: vzchl sender"), std::string::npos) << help.out;
  auto version = vztest::run({"vzchl", "--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out.rfind("vzchl ", 0), 0u) << version.out;
  // A private key that others may read is refused before anything starts.
  ASSERT_EQ(vztest::run({"vzchl", "certs", "QMK", "--ca", root() + "/ca"}).exitCode, 0);
  std::string key = dataDir() + "/qmgrs/QMK/ssl/key.pem";
  ASSERT_EQ(::chmod(key.c_str(), 0644), 0);
  auto unsafe = vztest::run({"vzchl", "receiver", "-m", "QMK", "-c", "CH", "-t", "spxcomm", "-l", "0",
                             "-r", "QMA"});
  EXPECT_EQ(unsafe.exitCode, 2);
  EXPECT_NE(unsafe.err.find("may be used by others than its owner and group"), std::string::npos)
      << unsafe.err;
  // A channel that cannot reach its queue manager has failed.
  auto failed = vztest::run({"vzchl", "sender", "-m", "NOQM", "-c", "CH", "-t", "spxcomm", "-x",
                             "XQ", "-p", "00000000.000000000001(5E86)", "-e", "-r", "QM", "--plain"});
  EXPECT_EQ(failed.exitCode, 2) << failed.out << failed.err;
}

}  // namespace
