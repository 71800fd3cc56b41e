// The order of a queue against the claims of units of work on the SQLite
// store: a message keeps its place behind the messages committed before it,
// also while another unit of work's commit has just deleted rows whose
// claims it still holds.
#include <sqlite3.h>

#include <string>
#include <vector>

#include "qm_paths.h"
#include "qm_shared.h"
#include "qm_test_support.h"

namespace qmtest {
namespace {

class OrderTest : public QmTest {
 protected:
  void SetUp() override {
    QmTest::SetUp();
    ASSERT_EQ(sqlite3_open(vzqm::databasePath(kQm).c_str(), &db_), SQLITE_OK);
    sqlite3_busy_timeout(db_, 10000);
    ASSERT_TRUE(shared_.map(vzqm::sharedPath(kQm), false));
  }
  void TearDown() override {
    sqlite3_close(db_);
    QmTest::TearDown();
  }
  std::int64_t rowOf(const std::string& queue) {
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, "SELECT id FROM messages WHERE queue=?1", -1, &s, nullptr),
              SQLITE_OK);
    sqlite3_bind_text(s, 1, queue.c_str(), -1, SQLITE_TRANSIENT);
    std::int64_t id = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : 0;
    sqlite3_finalize(s);
    return id;
  }
  void deleteRow(std::int64_t id) {
    std::string sql = "DELETE FROM messages WHERE id=" + std::to_string(id);
    ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  }

  sqlite3* db_ = nullptr;
  vzqm::SharedArea shared_;
};

// A unit of work got the newest message of the store and commits: its
// transaction deletes the row and is visible to everybody at once, but the
// unit lets go of the row's claim only when the commit returns, after the
// log's sync. Messages put on another queue meanwhile must come off that
// queue in the order they were put: none of them may take the deleted row's
// place and count as claimed, to be passed over by every getter.
TEST_F(OrderTest, MessagesPutWhileADeletedRowIsStillClaimedKeepTheirOrder) {
  constexpr std::int64_t kCommitting = 424242;  // the committing unit's connection
  putText("Q1", "got by the unit");
  std::int64_t row = rowOf("Q1");
  ASSERT_NE(row, 0);
  ASSERT_EQ(shared_.claim(row, "Q1", kCommitting), vzqm::SharedArea::Claim::kTaken);
  deleteRow(row);  // the commit's deletion, before the claim goes

  for (const char* text : {"first", "second", "third"}) putText("Q2", text);
  EXPECT_EQ(drain("Q2"), (std::vector<std::string>{"first", "second", "third"}));
  shared_.release(row, kCommitting);

  // The same for gets under syncpoint, which read on from the last message
  // they took.
  putText("Q1", "got by the unit");
  row = rowOf("Q1");
  ASSERT_EQ(shared_.claim(row, "Q1", kCommitting), vzqm::SharedArea::Claim::kTaken);
  deleteRow(row);
  for (const char* text : {"fourth", "fifth"}) putText("Q2", text);
  vz::ObjectHandle h = openOk("Q2", vz::kOpenInputShared);
  Got a = get(h, vz::kGetSyncpoint);
  Got b = get(h, vz::kGetSyncpoint);
  EXPECT_EQ(a.data, "fourth");
  EXPECT_EQ(b.data, "fifth");
  EXPECT_EQ(commit(), kOk);
  close(&h);
  shared_.release(row, kCommitting);
}

}  // namespace
}  // namespace qmtest
