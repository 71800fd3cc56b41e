// A failing store call loses no message, on either store: for N = 1, 2, ...
// until a run never reaches its Nth store call, a fixed script (puts in and
// outside units of work, gets, a unit of work committed, one backed out, a
// browse, a put-one, a unit left open) runs over two connections whose
// stores fail their Nth call between them (FaultStore: an I/O error, a full
// disk or a lost link). Each failed call must give the reason of the fault
// (or 2003 for a commit that was backed out instead); then both connections
// die without disconnecting, a new connection recovers them, and every queue
// must hold exactly what the calls that succeeded say.
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fault_store.h"
#include "pg_server.h"
#include "qm_connection.h"
#include "qm_test_support.h"

namespace qmtest {
namespace {

using vzqm::FaultPlan;
using vzqm::QmError;

struct Variant {
  const char* name;
  FaultPlan::Fault fault;
  bool persistent;  // every message persistent
  bool workOnly;    // see FaultPlan
};

// One connection of the script and its open unit of work as the model sees it.
struct Actor {
  std::unique_ptr<vzqm::Connection> c;
  std::map<std::string, vz::ObjectHandle> handles;
  std::vector<std::pair<std::string, std::string>> puts, gets;  // queue, body
};

class Script {
 public:
  Script(const std::string& qm, const Variant& v, std::shared_ptr<FaultPlan> plan)
      : qm_(qm), v_(v), plan_(std::move(plan)) {}

  void run() {
    connect(a_);
    connect(b_);
    put(a_, "Q1", "a1", false);
    put(a_, "Q1", "a2", true);
    put(a_, "Q1", "a3", true);
    get(a_, "Q1", true);
    commit(a_);
    put(b_, "Q2", "b1", true);
    get(b_, "Q1", true);
    put(a_, "Q2", "a4", false);
    backout(b_);
    browse(a_, "Q1");
    get(a_, "Q1", false);
    put1(b_, "Q2", "b2");
    get(b_, "Q2", true);
    put(b_, "Q1", "b3", true);
    commit(b_);
    put(a_, "Q2", "a5", true);  // left open at the crash
    get(b_, "Q2", true);        // left open at the crash
    put(b_, "Q1", "b4", false);
  }

  // Both processes die: their units of work go back in the model; the
  // connections are dropped without disconnecting.
  void crash() {
    for (Actor* x : {&a_, &b_}) {
      for (const auto& [queue, body] : x->gets) model_[queue].insert(body);
      x->puts.clear();
      x->gets.clear();
      x->c.reset();
    }
  }

  // A connection without faults recovers the dead ones; the queues must
  // hold what the model holds, and their depths must say so.
  void check() {
    vzqm::Connection r(qm_);
    for (const std::string q : {"Q1", "Q2"}) {
      vz::ObjectDescriptor od;
      vz::writeField(od.objectName, q, ' ');
      vz::ObjectHandle h = -1;
      r.open(&od, vz::kOpenInputShared | vz::kOpenInquire, &h);
      Int32 selector = vz::kSelCurrentDepth, depth = -1;
      r.inquire(h, 1, &selector, 1, &depth, 0, nullptr);
      std::multiset<std::string> found;
      for (;;) {
        vz::MessageDescriptor md;
        vz::GetMessageOptions gmo;
        char buffer[64];
        Int32 length = 0;
        try {
          r.get(h, &md, &gmo, sizeof buffer, buffer, &length);
        } catch (const QmError& e) {
          EXPECT_EQ(e.reason(), vz::kRcNoMessageAvailable);
          break;
        }
        found.insert(std::string(buffer, static_cast<std::size_t>(length)));
      }
      EXPECT_EQ(found, model_[q]) << "queue " << q << "\n" << log_.str();
      EXPECT_EQ(depth, static_cast<Int32>(model_[q].size())) << "depth of " << q << "\n"
                                                             << log_.str();
    }
    r.disconnect();
  }

 private:
  // A failed call must give the fault's reason: after a lost link every
  // call of that connection gives 2009; a commit that could not be made is
  // backed out (2003).
  void noteFailure(const char* what, const QmError& e, bool commit = false) {
    log_ << what << " failed: " << e.reason() << " (" << e.what() << ")\n";
    EXPECT_EQ(e.completion(), vz::kCompFailed) << what;
    bool expected = e.reason() == plan_->reason() || (commit && e.reason() == vz::kRcBackedOut);
    EXPECT_TRUE(expected) << what << " gave " << e.reason() << " for a fault that gives "
                          << plan_->reason() << "\n"
                          << log_.str();
  }

  void connect(Actor& x) {
    x.c = std::make_unique<vzqm::Connection>(
        std::make_unique<vzqm::FaultStore>(vzqm::connectStore(qm_), plan_));
  }

  std::optional<vz::ObjectHandle> open(Actor& x, const std::string& queue) {
    auto it = x.handles.find(queue);
    if (it != x.handles.end()) return it->second;
    try {
      vz::ObjectDescriptor od;
      vz::writeField(od.objectName, queue, ' ');
      vz::ObjectHandle h = -1;
      x.c->open(&od, vz::kOpenOutput | vz::kOpenInputShared | vz::kOpenBrowse, &h);
      x.handles[queue] = h;
      return h;
    } catch (const QmError& e) {
      noteFailure("open", e);
      return std::nullopt;
    }
  }

  vz::MessageDescriptor descriptor() const {
    vz::MessageDescriptor md;
    md.persistence = v_.persistent ? vz::kPersistent : vz::kNotPersistent;
    return md;
  }

  void put(Actor& x, const std::string& queue, const std::string& body, bool syncpoint) {
    std::optional<vz::ObjectHandle> h = open(x, queue);
    if (!h) return;
    vz::MessageDescriptor md = descriptor();
    vz::PutMessageOptions pmo;
    pmo.options = syncpoint ? vz::kPutSyncpoint : vz::kPutNoSyncpoint;
    try {
      x.c->put(*h, &md, &pmo, static_cast<Int32>(body.size()), body.data());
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

  void put1(Actor& x, const std::string& queue, const std::string& body) {
    vz::ObjectDescriptor od;
    vz::writeField(od.objectName, queue, ' ');
    vz::MessageDescriptor md = descriptor();
    vz::PutMessageOptions pmo;
    pmo.options = vz::kPutNoSyncpoint;
    try {
      x.c->put1(&od, &md, &pmo, static_cast<Int32>(body.size()), body.data());
    } catch (const QmError& e) {
      noteFailure("put1", e);
      return;
    }
    log_ << "put1 " << body << " to " << queue << "\n";
    model_[queue].insert(body);
  }

  std::optional<std::string> take(Actor& x, const std::string& queue, Int32 options,
                                  const char* what) {
    std::optional<vz::ObjectHandle> h = open(x, queue);
    if (!h) throw QmError(plan_->reason());
    vz::MessageDescriptor md;
    vz::GetMessageOptions gmo;
    gmo.options = options;
    char buffer[64];
    Int32 length = 0;
    try {
      x.c->get(*h, &md, &gmo, sizeof buffer, buffer, &length);
    } catch (const QmError& e) {
      if (e.reason() == vz::kRcNoMessageAvailable) return std::nullopt;
      noteFailure(what, e);
      throw;
    }
    return std::string(buffer, static_cast<std::size_t>(length));
  }

  void get(Actor& x, const std::string& queue, bool syncpoint) {
    std::optional<std::string> body;
    try {
      body = take(x, queue, syncpoint ? vz::kGetSyncpoint : vz::kGetNoSyncpoint, "get");
    } catch (const QmError&) {
      return;
    }
    if (!body) {
      EXPECT_TRUE(model_[queue].empty()) << "get from " << queue << " found nothing\n"
                                         << log_.str();
      return;
    }
    log_ << "got " << *body << " from " << queue << (syncpoint ? " in unit of work\n" : "\n");
    auto it = model_[queue].find(*body);
    ASSERT_NE(it, model_[queue].end()) << *body << " was not available on " << queue << "\n"
                                       << log_.str();
    model_[queue].erase(it);
    if (syncpoint) x.gets.emplace_back(queue, *body);
  }

  // The first message a browse finds is one that is available.
  void browse(Actor& x, const std::string& queue) {
    std::optional<std::string> body;
    try {
      body = take(x, queue, vz::kGetBrowseFirst, "browse");
    } catch (const QmError&) {
      return;
    }
    log_ << "browsed " << (body ? *body : "nothing") << " on " << queue << "\n";
    if (body) {
      EXPECT_TRUE(model_[queue].count(*body)) << *body << " browsed on " << queue << "\n"
                                              << log_.str();
    } else {
      EXPECT_TRUE(model_[queue].empty()) << log_.str();
    }
  }

  // A commit that fails with 2003 was backed out, one that lost the link
  // goes with the connection; any other failure left the unit of work as it
  // was, and the application backs it out.
  void commit(Actor& x) {
    try {
      x.c->commit();
    } catch (const QmError& e) {
      noteFailure("commit", e, true);
      if (e.reason() == vz::kRcBackedOut || e.reason() == vz::kRcConnectionBroken) {
        dropUnitOfWork(x);
      } else {
        backout(x);
      }
      return;
    }
    log_ << "commit\n";
    for (const auto& [queue, body] : x.puts) model_[queue].insert(body);
    x.puts.clear();
    x.gets.clear();
  }

  // A backout that fails may or may not have ended the unit of work: the
  // application asks once more (a backout without a unit of work does
  // nothing), unless the link is lost.
  void backout(Actor& x) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        x.c->backout();
        break;
      } catch (const QmError& e) {
        noteFailure("backout", e);
        if (e.reason() == vz::kRcConnectionBroken) break;
      }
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
  std::shared_ptr<FaultPlan> plan_;
  Actor a_, b_;
  std::map<std::string, std::multiset<std::string>> model_;
  std::ostringstream log_;
};

struct Case {
  Store store;
  Variant variant;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.variant.name; }

class StoreFaultTest : public QmTest, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    if (GetParam().store == Store::kPostgres) {
      std::string why;
      PgServer* server = PgServer::get(&why);
      if (!server) GTEST_SKIP() << "no PostgreSQL server for this run: " << why;
      store_ = "postgresql:" + server->newDatabase();
    }
    QmTest::SetUp();
  }
  std::string store() const override { return store_; }

 private:
  std::string store_;
};

TEST_P(StoreFaultTest, NoFailingStoreCallLosesOrDoublesAMessage) {
  const Variant& v = GetParam().variant;
  int fired = 0;
  std::set<std::string> calls;  // the store calls that failed, by name
  for (std::int64_t n = 1;; ++n) {
    auto plan = std::make_shared<FaultPlan>();
    plan->fault = v.fault;
    plan->failAt = n;
    plan->workOnly = v.workOnly;
    Script script(kQm, v, plan);
    script.run();
    script.crash();
    script.check();
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << "with store call " << n << " (" << plan->firedAt << ") failing";
      break;
    }
    if (!plan->fired) break;
    calls.insert(plan->firedAt);
    ++fired;
  }
  // Every kind of call the script makes failed at least once.
  for (const char* call : {"registerHandle", "put", "take", "watch", "beforeLook", "commit",
                           "backout"})
    EXPECT_TRUE(calls.count(call)) << call << " never failed";
  if (!v.workOnly) {
    for (const char* call : {"runState", "definition", "qmgr", "newIdentifier"})
      EXPECT_TRUE(calls.count(call)) << call << " never failed";
  }
}

// A PostgreSQL server is slow to reach (each statement a round trip, each
// commit a wait for its disk): its loop in the default suite (a lost link,
// the fault only that store has) fails only the calls that do the work; the
// stress suite has the others and fails every call.
const Case kCases[] = {
    {Store::kSqlite, {"SqliteIoError", FaultPlan::Fault::kIo, false, false}},
    {Store::kSqlite, {"SqliteFullDiskPersistent", FaultPlan::Fault::kFull, true, false}},
    {Store::kSqlite, {"SqliteLostLink", FaultPlan::Fault::kLostLink, false, false}},
    {Store::kPostgres, {"PostgresLostLink", FaultPlan::Fault::kLostLink, true, true}},
#ifdef FAULT_LOOP_LONG
    {Store::kPostgres, {"PostgresIoError", FaultPlan::Fault::kIo, false, true}},
    {Store::kSqlite, {"SqliteIoErrorPersistent", FaultPlan::Fault::kIo, true, false}},
    {Store::kPostgres, {"PostgresIoErrorEveryCall", FaultPlan::Fault::kIo, false, false}},
    {Store::kPostgres, {"PostgresFullDiskPersistent", FaultPlan::Fault::kFull, true, false}},
    {Store::kPostgres, {"PostgresLostLinkEveryCall", FaultPlan::Fault::kLostLink, true, false}},
#endif
};

#ifdef FAULT_LOOP_LONG
INSTANTIATE_TEST_SUITE_P(StoresLong, StoreFaultTest, ::testing::ValuesIn(kCases),
#else
INSTANTIATE_TEST_SUITE_P(Stores, StoreFaultTest, ::testing::ValuesIn(kCases),
#endif
                         [](const auto& info) { return std::string(info.param.variant.name); });

}  // namespace
}  // namespace qmtest
