// Tests of the store's transactions: a write transaction that takes over a
// read transaction kept open across calls must work on the latest state
// whatever happened since the read began.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

#include "qm_database.h"
#include "vztest.h"

namespace {

using vzqm::Database;
using vzqm::Query;

class KeptReadTest : public vztest::RootTest {
 protected:
  std::string path() const { return root() + "/store.db"; }

  static std::int64_t rows(Database& db) {
    Query q = db.query("SELECT count(*) FROM meta WHERE key LIKE 'k%'");
    q.step();
    return q.integer(0);
  }
  static void add(Database& db, const std::string& key) {
    db.query("INSERT INTO meta(key, value) VALUES(?1, 1)").bind(1, key).run();
  }
};

TEST_F(KeptReadTest, AWriteTransactionWorksOnTheLatestStateWhateverHappenedSinceTheRead) {
  struct Case {
    const char* name;
    bool readDurable, writeDurable;
    bool otherWrites;  // another connection commits between the read and the write
  };
  const Case cases[] = {
      {"nobody wrote since", false, false, false},
      {"nobody wrote since, durable", true, true, false},
      {"another connection committed since", false, false, true},
      {"another durability wanted", false, true, false},
      {"another durability wanted and a commit since", true, false, true},
  };
  Database a(path(), true);
  Database b(path(), false);
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    a.beginRead(c.readDurable);
    std::int64_t before = rows(a);
    if (c.otherWrites) {
      Database::Transaction t(b, false);
      add(b, "k" + std::to_string(++n));
      t.commit();
      EXPECT_EQ(rows(a), before) << "the kept read still shows its snapshot";
    }
    {
      Database::Transaction t(a, c.writeDurable);
      EXPECT_FALSE(a.reading());
      EXPECT_EQ(rows(a), before + (c.otherWrites ? 1 : 0)) << "the write sees the latest state";
      add(a, "k" + std::to_string(++n));
      t.commit();
    }
    EXPECT_EQ(rows(b), n) << "and its commit lands";
  }
}

TEST_F(KeptReadTest, AWriteTransactionWaitsForAnotherWriterInsteadOfFailing) {
  Database a(path(), true);
  Database b(path(), false);
  a.beginRead(false);
  EXPECT_EQ(rows(a), 0);
  std::promise<void> writing;
  std::thread other([&] {
    Database::Transaction t(b, false);
    writing.set_value();
    add(b, "k1");
    t.commit();
  });
  // The other writer holds the write lock (or has already committed) when
  // this one asks for it: either way it waits or begins afresh.
  writing.get_future().wait();
  {
    Database::Transaction t(a, false);
    add(a, "k2");
    t.commit();
  }
  other.join();
  EXPECT_EQ(rows(a), 2);
}

}  // namespace
