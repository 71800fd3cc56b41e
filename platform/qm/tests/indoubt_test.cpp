// Units of work prepared for an outside transaction manager: what they hold
// while in doubt, through a disconnect, recovery and a restart, and how they
// end.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <thread>

#include "qm_paths.h"
#include "qm_test_support.h"
#include "vzxa.h"

namespace {

using qmtest::Codes;
using qmtest::failed;
using qmtest::kOk;
using qmtest::warning;

VZXID xidOf(const std::string& gtrid, const std::string& bqual = "b1", std::int32_t format = 7) {
  VZXID x{};
  x.formatId = format;
  x.gtridLength = static_cast<std::int32_t>(gtrid.size());
  x.bqualLength = static_cast<std::int32_t>(bqual.size());
  std::memcpy(x.data, gtrid.data(), gtrid.size());
  std::memcpy(x.data + gtrid.size(), bqual.data(), bqual.size());
  return x;
}

// The calls of a transaction manager, on the fixture's connection.
template <class Base>
class InDoubtCalls : public Base {
 protected:
  using Base::close;
  using Base::connect;
  using Base::drain;
  using Base::get;
  using Base::hconn_;
  using Base::kQm;
  using Base::openOk;
  using Base::put;
  using Base::putText;
  Codes prepare(const VZXID& xid) {
    Codes c;
    VZXPREP(hconn_, &xid, &c.cc, &c.rc);
    return c;
  }
  Codes end(const VZXID& xid, std::int32_t outcome) {
    Codes c;
    VZXEND(hconn_, &xid, outcome, &c.cc, &c.rc);
    return c;
  }
  Codes resolve(std::uint64_t number, std::int32_t outcome) {
    Codes c;
    VZXRES(hconn_, static_cast<std::uint32_t>(number >> 32),
           static_cast<std::uint32_t>(number & 0xFFFFFFFF), outcome, &c.cc, &c.rc);
    return c;
  }
  std::vector<VZINDOUBT> list() {
    std::vector<VZINDOUBT> units(16);
    std::int32_t total = -1;
    Codes c;
    VZXLIST(hconn_, 16, units.data(), &total, &c.cc, &c.rc);
    EXPECT_EQ(c, kOk);
    units.resize(static_cast<std::size_t>(std::max(total, 0)));
    return units;
  }
  void reconnect() {
    vz::CompletionCode cc;
    vz::ReasonCode rc;
    VZDISC(&hconn_, &cc, &rc);
    ASSERT_EQ(connect(kQm, &hconn_), kOk);
  }
  // One unit of work: puts new-1 and new-2 to Q1 as rows of the store (a
  // put outside the unit of work to Q1 writes the held new-1 as a row
  // first), puts held-1 to OTHER held in memory, and gets old-1 of Q2's
  // two messages as a claim.
  void makeUnitOfWork() {
    putText("Q2", "old-1");
    putText("Q2", "old-2");
    vz::PutMessageOptions pmo;
    pmo.options = vz::kPutSyncpoint;
    vz::ObjectHandle q1 = openOk("Q1", vz::kOpenOutput);
    ASSERT_EQ(put(q1, "new-1", nullptr, &pmo), kOk);
    putText("Q1", "outside");
    ASSERT_EQ(put(q1, "new-2", nullptr, &pmo), kOk);
    close(&q1);
    putText("OTHER", "held-1", vz::kPutSyncpoint);
    vz::ObjectHandle q2 = openOk("Q2", vz::kOpenInputShared);
    ASSERT_EQ(get(q2, vz::kGetSyncpoint).data, "old-1");
    close(&q2);
    EXPECT_EQ(drain("Q1"), std::vector<std::string>{"outside"});
  }
  void SetUp() override {
    Base::SetUp();
    if (this->IsSkipped() || this->HasFatalFailure()) return;
    this->defineQueue("OTHER");
  }
};

class InDoubtTest : public InDoubtCalls<qmtest::StoreTest> {};
VZ_ON_BOTH_STORES(InDoubtTest);
// What only the SQLite store has: its layouts.
class InDoubtSqliteTest : public InDoubtCalls<qmtest::QmTest> {};

TEST_P(InDoubtTest, PreparedWorkStaysInDoubtThroughDisconnectRecoveryAndRestart) {
  makeUnitOfWork();
  ASSERT_EQ(prepare(xidOf("tx-1")), kOk);
  // The connection has no unit of work left: its commit changes nothing.
  EXPECT_EQ(commit(), kOk);
  reconnect();
  ASSERT_TRUE(vzqm::admin::stopQueueManager(kQm, true, 0));
  ASSERT_TRUE(vzqm::admin::startQueueManager(kQm));
  reconnect();

  auto units = list();
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(units[0].firstHalf, 0u);
  EXPECT_EQ(units[0].secondHalf, 1u);
  EXPECT_EQ(units[0].xid.formatId, 7);
  EXPECT_EQ(std::string(units[0].xid.data, 6), "tx-1b1");
  EXPECT_EQ(units[0].puts, 3);
  EXPECT_EQ(units[0].gets, 1);
  // Invisible to others, still counted in the depths.
  EXPECT_EQ(depth("Q1"), 2);
  EXPECT_EQ(depth("OTHER"), 1);
  EXPECT_EQ(depth("Q2"), 2);
  for (const char* queue : {"Q1", "OTHER"}) {
    vz::ObjectHandle h = openOk(queue, vz::kOpenInputShared);
    EXPECT_EQ(get(h).codes, failed(vz::kRcNoMessageAvailable)) << queue;
    close(&h);
  }

  ASSERT_EQ(end(xidOf("tx-1"), VZ_OUTCOME_COMMIT), kOk);
  EXPECT_EQ(drain("Q1"), (std::vector<std::string>{"new-1", "new-2"}));
  EXPECT_EQ(drain("OTHER"), (std::vector<std::string>{"held-1"}));
  EXPECT_EQ(drain("Q2"), (std::vector<std::string>{"old-2"}));
  EXPECT_TRUE(list().empty());
}

TEST_P(InDoubtTest, BackoutDropsThePutsAndReturnsTheGetsWithBackoutCountsRaised) {
  makeUnitOfWork();
  ASSERT_EQ(prepare(xidOf("tx-2")), kOk);
  ASSERT_EQ(resolve(1, VZ_OUTCOME_BACKOUT), kOk);
  EXPECT_EQ(depth("Q1"), 0);
  EXPECT_EQ(depth("OTHER"), 0);
  EXPECT_EQ(depth("Q2"), 2);
  vz::ObjectHandle q2 = openOk("Q2", vz::kOpenInputShared);
  auto first = get(q2);
  EXPECT_EQ(first.data, "old-1");
  EXPECT_EQ(first.md.backoutCount, 1);
  close(&q2);
  EXPECT_EQ(drain("Q1"), std::vector<std::string>{});
}

// A thread of this process plays the transaction manager's other connection.
TEST_P(InDoubtTest, AnyConnectionResolves) {
  makeUnitOfWork();
  ASSERT_EQ(prepare(xidOf("tx-3")), kOk);
  Codes fromOther;
  std::thread other([&] {
    vz::ConnectionHandle h = -1;
    vz::CompletionCode cc;
    vz::ReasonCode rc;
    VZCONN(kQm, &h, &cc, &rc);
    VZXID x = xidOf("tx-3");
    VZXEND(h, &x, VZ_OUTCOME_COMMIT, &fromOther.cc, &fromOther.rc);
    VZDISC(&h, &cc, &rc);
  });
  other.join();
  EXPECT_EQ(fromOther, kOk);
  EXPECT_EQ(drain("Q1").size(), 2u);
}

TEST_P(InDoubtTest, ReasonsOfResolution) {
  ASSERT_EQ(prepare(xidOf("tx-4")), kOk);
  EXPECT_EQ(prepare(xidOf("tx-4")), failed(vz::kRcObjectAlreadyExists));
  VZXID null = xidOf("tx-5", "b", -1);
  VZXID empty = xidOf("tx-5", "");
  struct Case {
    const char* what;
    Codes codes;
    Codes expected;
  } cases[] = {
      {"unknown number", resolve(99, VZ_OUTCOME_COMMIT), failed(VZ_RC_TX_NOT_KNOWN)},
      {"unknown id", end(xidOf("tx-5"), VZ_OUTCOME_COMMIT), failed(VZ_RC_TX_NOT_KNOWN)},
      {"other branch", end(xidOf("tx-4", "b2"), VZ_OUTCOME_COMMIT), failed(VZ_RC_TX_NOT_KNOWN)},
      {"outcome 7", resolve(1, 7), failed(VZ_RC_TX_OUTCOME_ERROR)},
      {"null id", prepare(null), failed(VZ_RC_TX_REQUEST_ERROR)},
      {"empty branch", end(empty, VZ_OUTCOME_COMMIT), failed(VZ_RC_TX_REQUEST_ERROR)},
      {"commit", resolve(1, VZ_OUTCOME_COMMIT), kOk},
      {"commit again", resolve(1, VZ_OUTCOME_COMMIT), warning(VZ_RC_TX_ALREADY_RESOLVED)},
      {"back out after commit", end(xidOf("tx-4"), VZ_OUTCOME_BACKOUT),
       failed(VZ_RC_TX_RESOLVED_OTHERWISE)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.codes, c.expected);
  }
  // The id may be used again once the first unit is resolved.
  EXPECT_EQ(prepare(xidOf("tx-4")), kOk);
  EXPECT_EQ(list().size(), 1u);
}

// Puts in doubt trigger nothing; their commit triggers as a commit does.
TEST_P(InDoubtTest, CommitTriggersBackoutDoesNot) {
  defineQueue("INITQ");
  defineProcess("APP.P", {{vz::kSelApplicationId, true, 0, "/opt/app/run"}});
  defineQueue("APP", vz::kQueueTypeLocal,
              {{vz::kSelInitiationQueueName, true, 0, "INITQ"},
               {vz::kSelProcessName, true, 0, "APP.P"},
               {vz::kSelTriggerControl, false, 1, ""},
               {vz::kSelTriggerType, false, vz::kTriggerTypeFirst, ""}});
  for (std::int32_t outcome : {VZ_OUTCOME_BACKOUT, VZ_OUTCOME_COMMIT}) {
    SCOPED_TRACE(outcome);
    putText("APP", "work", vz::kPutSyncpoint);
    std::string gtrid = "tx-trigger-" + std::to_string(outcome);
    ASSERT_EQ(prepare(xidOf(gtrid)), kOk);
    EXPECT_EQ(depth("INITQ"), 0);
    ASSERT_EQ(end(xidOf(gtrid), outcome), kOk);
    EXPECT_EQ(depth("INITQ"), outcome == VZ_OUTCOME_COMMIT ? 1 : 0);
    EXPECT_EQ(depth("APP"), outcome == VZ_OUTCOME_COMMIT ? 1 : 0);
  }
}

// A store made before units of work could be prepared opens and takes them.
TEST_F(InDoubtSqliteTest, StoreOfTheFirstLayoutIsUpgraded) {
  vz::CompletionCode cc;
  vz::ReasonCode rc;
  VZDISC(&hconn_, &cc, &rc);
  ASSERT_TRUE(vzqm::admin::stopQueueManager(kQm, true, 0));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(vzqm::databasePath(kQm).c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "DROP TABLE indoubt; UPDATE meta SET value=1 WHERE key='schema'",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  ASSERT_TRUE(vzqm::admin::startQueueManager(kQm));
  ASSERT_EQ(connect(kQm, &hconn_), kOk);
  putText("Q1", "kept");
  EXPECT_EQ(prepare(xidOf("tx-6")), kOk);
  EXPECT_EQ(list().size(), 1u);
  EXPECT_EQ(drain("Q1"), std::vector<std::string>{"kept"});
}

}  // namespace
