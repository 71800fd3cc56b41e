// Store faults lose no message: for N = 1, 2, ... until the store's Nth call
// is never reached, a fixed script of puts, gets, commits and backouts runs
// over two connections while the Nth store call fails (an I/O error or a full
// disk); then both connections die without disconnecting, a new connection
// recovers them, and every queue must hold exactly what the calls that
// succeeded say: committed puts once, committed gets gone, everything of a
// unit of work not committed back.
//
// Built twice: the short loop of the default suite, and (FAULT_LOOP_LONG)
// the long one of the stress suite with more variants.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "qm_admin.h"
#include "qm_connection.h"
#include "qm_database.h"
#include "qm_paths.h"
#include "qm_shared.h"
#include "vztest.h"

namespace {

using vzqm::Connection;
using vzqm::Database;
using vzqm::QmError;
using vz::Int32;

struct Variant {
  const char* name;
  int fault;             // SQLite result the failing call gives
  bool persistent;       // every message persistent
  bool claimsHeldOff;    // gets of units of work mark rows in the store
};

void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }

// One connection of the script and its open unit of work as the model sees it.
struct Actor {
  std::unique_ptr<Connection> c;
  std::map<std::string, vz::ObjectHandle> handles;
  std::vector<std::pair<std::string, std::string>> puts, gets;  // queue, body
};

class Script {
 public:
  Script(const std::string& qm, const Variant& v) : qm_(qm), v_(v) {}

  // Runs the script; a failed call is noted and the script goes on.
  void run() {
    connect(a_);
    connect(b_);
    put(a_, "Q1", "a1", false);
    put(a_, "Q1", "a2", false);
    put(a_, "Q1", "a3", true);
    put(a_, "Q2", "a4", true);
    commit(a_);
    get(b_, "Q1", true);
    put(b_, "Q2", "b1", true);
    get(b_, "Q2", true);
    put(a_, "Q1", "a5", true);
    put(a_, "Q1", "a6", false);  // stores the held put a5 as a row first
    get(a_, "Q1", true);
    commit(b_);
    backout(a_);
    get(b_, "Q1", true);
    get(b_, "Q1", false);
    put(b_, "Q1", "b2", true);
    backout(b_);
    get(a_, "Q2", true);
    put(a_, "Q2", "a7", true);
    commit(a_);
    get(b_, "Q1", true);
    put(b_, "Q2", "b3", true);   // left open at the crash
    get(a_, "Q1", true);         // left open at the crash
    put(a_, "Q1", "a8", false);
  }

  // Both processes die: their units of work go back in the model; the
  // connections are dropped without disconnecting (their lock files are let
  // go, as the kernel does for a dead process).
  void crash() {
    for (Actor* x : {&a_, &b_}) {
      dropUnitOfWork(*x);
      x->c.reset();
    }
  }

  // A new connection recovers the dead ones (the fault may strike there too).
  void recover() { connect(rescuer_); }

  // The queues must hold what the model holds, and their depths must say so.
  void check() {
    Actor& r = rescuer_;
    connect(r);
    ASSERT_TRUE(r.c);
    for (const std::string q : {"Q1", "Q2"}) {
      vz::ObjectHandle h = open(r, q, vz::kOpenInputShared | vz::kOpenInquire);
      Int32 selector = vz::kSelCurrentDepth, depth = -1;
      r.c->inquire(h, 1, &selector, 1, &depth, 0, nullptr);
      std::multiset<std::string> found;
      for (;;) {
        std::optional<std::string> body = take(r, q, false);
        if (!body) break;
        found.insert(*body);
      }
      EXPECT_EQ(found, model_[q]) << "queue " << q << "\n" << log_.str();
      EXPECT_EQ(depth, static_cast<Int32>(model_[q].size())) << "depth of " << q;
    }
    r.c->disconnect();
  }

 private:
  // Reason a failing store call gives to its caller.
  void noteFailure(const char* what, const QmError& e) {
    log_ << what << " failed: " << e.reason() << " (" << e.what() << ")\n";
    EXPECT_EQ(e.completion(), vz::kCompFailed);
    EXPECT_TRUE(e.reason() == vzqm::sqliteReason(v_.fault) || e.reason() == vz::kRcBackedOut)
        << what << " gave " << e.reason();
  }

  void connect(Actor& x) {
    for (int attempt = 0; attempt < 2 && !x.c; ++attempt) {
      try {
        x.c = std::make_unique<Connection>(qm_);
      } catch (const QmError& e) {
        noteFailure("connect", e);
      }
    }
  }

  vz::ObjectHandle open(Actor& x, const std::string& queue, Int32 options) {
    auto it = x.handles.find(queue);
    if (it != x.handles.end()) return it->second;
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        vz::ObjectDescriptor od;
        vz::writeField(od.objectName, queue, ' ');
        vz::ObjectHandle h = -1;
        x.c->open(&od, options, &h);
        x.handles[queue] = h;
        return h;
      } catch (const QmError& e) {
        noteFailure("open", e);
      }
    }
    ADD_FAILURE() << "cannot open " << queue;
    return -1;
  }

  void put(Actor& x, const std::string& queue, const std::string& body, bool syncpoint) {
    vz::ObjectHandle h = open(x, queue, vz::kOpenOutput | vz::kOpenInputShared);
    vz::MessageDescriptor md;
    md.persistence = v_.persistent ? vz::kPersistent : vz::kNotPersistent;
    vz::PutMessageOptions pmo;
    pmo.options = syncpoint ? vz::kPutSyncpoint : vz::kPutNoSyncpoint;
    try {
      x.c->put(h, &md, &pmo, static_cast<Int32>(body.size()), body.data());
    } catch (const QmError& e) {
      noteFailure("put", e);
      return;
    }
    log_ << "put " << body << " to " << queue << (syncpoint ? " in unit of work\n" : "\n");
    if (syncpoint) {
      x.puts.emplace_back(queue, body);
    } else {
      model_[queue].insert(body);
    }
  }

  std::optional<std::string> take(Actor& x, const std::string& queue, bool syncpoint) {
    vz::ObjectHandle h = open(x, queue, vz::kOpenOutput | vz::kOpenInputShared);
    vz::MessageDescriptor md;
    vz::GetMessageOptions gmo;
    gmo.options = syncpoint ? vz::kGetSyncpoint : vz::kGetNoSyncpoint;
    char buffer[64];
    Int32 length = 0;
    try {
      x.c->get(h, &md, &gmo, sizeof buffer, buffer, &length);
    } catch (const QmError& e) {
      if (e.reason() == vz::kRcNoMessageAvailable) return std::nullopt;
      noteFailure("get", e);
      throw;
    }
    return std::string(buffer, static_cast<std::size_t>(length));
  }

  void get(Actor& x, const std::string& queue, bool syncpoint) {
    std::optional<std::string> body;
    try {
      body = take(x, queue, syncpoint);
    } catch (const QmError&) {
      return;
    }
    if (!body) {
      // Nothing there: then the model has nothing available either. (Gets
      // marked in the store stay marked when their backout could not be
      // written, until their connection's next call or its end.)
      if (!(v_.claimsHeldOff && endFailed_)) {
        EXPECT_TRUE(model_[queue].empty()) << "get from " << queue << " found nothing\n"
                                           << log_.str();
      }
      return;
    }
    log_ << "got " << *body << " from " << queue << (syncpoint ? " in unit of work\n" : "\n");
    auto it = model_[queue].find(*body);
    ASSERT_NE(it, model_[queue].end()) << *body << " was not available on " << queue << "\n"
                                       << log_.str();
    model_[queue].erase(it);
    if (syncpoint) x.gets.emplace_back(queue, *body);
  }

  void commit(Actor& x) {
    try {
      x.c->commit();
    } catch (const QmError& e) {
      noteFailure("commit", e);
      endFailed_ = true;
      dropUnitOfWork(x);
      return;
    }
    log_ << "commit\n";
    for (const auto& [queue, body] : x.puts) model_[queue].insert(body);
    x.puts.clear();
    x.gets.clear();
  }

  void backout(Actor& x) {
    try {
      x.c->backout();
    } catch (const QmError& e) {
      noteFailure("backout", e);
      endFailed_ = true;
    }
    log_ << "backout\n";
    dropUnitOfWork(x);
  }

  void dropUnitOfWork(Actor& x) {
    for (const auto& [queue, body] : x.gets) model_[queue].insert(body);
    x.puts.clear();
    x.gets.clear();
  }

  std::string qm_;
  Variant v_;
  Actor a_, b_, rescuer_;
  std::map<std::string, std::multiset<std::string>> model_;
  std::ostringstream log_;
  bool endFailed_ = false;
};

class FaultLoop : public vztest::RootTest, public ::testing::WithParamInterface<Variant> {};

TEST_P(FaultLoop, NoStoreFaultLosesOrDoublesAMessage) {
  const Variant& v = GetParam();
  // One queue manager for the whole loop: every round leaves it with empty
  // queues and no connection, as it found it.
  const std::string qm = "FQM";
  vzqm::admin::createQueueManager(qm, {});
  vzqm::admin::defineObject(qm, vz::kObjectTypeQueue, "Q1", vz::kQueueTypeLocal, {});
  vzqm::admin::defineObject(qm, vz::kObjectTypeQueue, "Q2", vz::kQueueTypeLocal, {});
  vzqm::SharedArea shared;
  ASSERT_TRUE(shared.map(vzqm::sharedPath(qm), false));
  // Claims are held off by a fallback mark of an owner that is no connection.
  constexpr std::int64_t kNoConnection = std::numeric_limits<std::int64_t>::max();
  if (v.claimsHeldOff) shared.beginFallback(kNoConnection);
  int fired = 0;
  for (std::int64_t n = 1;; ++n) {
    Script script(qm, v);
    Database::failNthCall(n, v.fault);
    script.run();
    script.crash();
    script.recover();
    bool hit = Database::faultFired();
    Database::failNthCall(0, 0);
    script.check();
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << "with the store's call " << n << " failing";
      break;
    }
    if (!hit) break;
    ++fired;
  }
  if (v.claimsHeldOff) shared.endFallback(kNoConnection);
  // The script reaches the store many times; every one of them failed once.
  EXPECT_GT(fired, 50);
  std::printf("%d store calls failed in turn\n", fired);
}

#ifndef FAULT_LOOP_LONG
// A process killed inside a fallback get (the claim table was full) holds
// claims off only until its connection is recovered, not until the next start.
class FallbackTest : public vztest::RootTest {};

TEST_F(FallbackTest, AFallbackOfADeadConnectionEndsWithItsRecovery) {
  const std::string qm = "FBQM";
  vzqm::admin::createQueueManager(qm, {});
  vzqm::SharedArea shared;
  ASSERT_TRUE(shared.map(vzqm::sharedPath(qm), false));
  auto dying = std::make_unique<Connection>(qm);
  std::int64_t id = 0;
  {
    Database db(vzqm::databasePath(qm), false);
    vzqm::Query q = db.query("SELECT max(id) FROM connections");
    ASSERT_TRUE(q.step());
    id = q.integer(0);
  }
  constexpr std::int64_t kRow = 12345, kOther = 999999;
  shared.beginFallback(id);
  EXPECT_EQ(shared.claim(kRow, "Q", kOther), vzqm::SharedArea::Claim::kNoRoom);
  dying.reset();  // dies inside the fallback: its lock file is let go
  Connection rescuer(qm);  // recovers it on connecting
  EXPECT_EQ(shared.claim(kRow, "Q", kOther), vzqm::SharedArea::Claim::kTaken);
  shared.release(kRow, kOther);
  EXPECT_TRUE(shared.claimsOf(0).empty());
  rescuer.disconnect();
}

// A process killed at any point of a change to the claim table (a claim, a
// release that moves entries, a fallback mark) leaves it whole: every row
// is claimed for everybody or for nobody (a getter that read "not claimed"
// and then failed to claim would look again for ever), and the recovery of
// the dead owner lets go of everything it held, counts included.
TEST_F(FallbackTest, AProcessKilledInsideAClaimTableChangeLeavesTheTableWhole) {
  using Claim = vzqm::SharedArea::Claim;
  const std::string qm = "CTQM";
  vzqm::admin::createQueueManager(qm, {});
  vzqm::SharedArea shared;
  ASSERT_TRUE(shared.map(vzqm::sharedPath(qm), false));
  // Three rows with one home entry, so that releasing the first moves the
  // others back, and a neighbour.
  constexpr std::int64_t kSpan = 65536, kDying = 100, kOther = 200;
  const std::int64_t rows[] = {7, 7 + kSpan, 7 + 2 * kSpan, 8};
  int deaths = 0;
  for (int n = 1;; ++n) {
    SCOPED_TRACE("died at step " + std::to_string(n));
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      vzqm::SharedArea::dieAtStep(n);
      for (auto row : rows) shared.claim(row, "Q", kDying);
      shared.release(rows[0], kDying);
      shared.beginFallback(kDying);
      shared.endFallback(kDying);
      shared.release(rows[2], kDying);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    bool died = WEXITSTATUS(status) == vzqm::kDiedInClaimTable;
    for (auto row : rows) {
      bool held = shared.claimed(row);
      Claim c = shared.claim(row, "Q", kOther);
      // kNoRoom: a fallback mark of the dead process holds claims off until
      // its recovery; the getter then goes through the store.
      if (c != Claim::kNoRoom) {
        EXPECT_EQ(c == Claim::kHeld, held) << "row " << row;
      }
      if (c == Claim::kTaken) shared.release(row, kOther);
    }
    shared.releaseClaims(kDying);  // what its recovery does
    EXPECT_FALSE(shared.anyClaims());
    for (auto row : rows) {
      EXPECT_EQ(shared.claim(row, "Q", kOther), Claim::kTaken) << "row " << row;
      shared.release(row, kOther);
    }
    EXPECT_FALSE(shared.anyClaims());
    if (!died) break;
    ++deaths;
  }
  EXPECT_GT(deaths, 10);
}
#endif

const Variant kVariants[] = {
    {"IoError", SQLITE_IOERR, false, false},
    {"FullDisk", SQLITE_FULL, false, false},
    {"IoErrorMarkedGets", SQLITE_IOERR, false, true},
#ifdef FAULT_LOOP_LONG
    {"IoErrorPersistent", SQLITE_IOERR, true, false},
    {"FullDiskPersistent", SQLITE_FULL, true, false},
    {"FullDiskMarkedGets", SQLITE_FULL, false, true},
    {"IoErrorPersistentMarkedGets", SQLITE_IOERR, true, true},
#endif
};

// The two builds name their tests apart, so each keeps its own label.
#ifdef FAULT_LOOP_LONG
INSTANTIATE_TEST_SUITE_P(StoreLong, FaultLoop, ::testing::ValuesIn(kVariants),
#else
INSTANTIATE_TEST_SUITE_P(Store, FaultLoop, ::testing::ValuesIn(kVariants),
#endif
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
