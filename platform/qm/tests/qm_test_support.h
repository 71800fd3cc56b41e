// qm_test_support.h - a fresh queue manager per test and short forms of the
// queue interface calls, for the queue manager's own tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qm_admin.h"
#include "vzcalls.h"
#include "vztest.h"

namespace qmtest {

using vz::Int32;

// The two codes of a call.
struct Codes {
  vz::CompletionCode cc = -1;
  vz::ReasonCode rc = -1;
  bool operator==(const Codes& o) const { return cc == o.cc && rc == o.rc; }
};
std::ostream& operator<<(std::ostream& os, const Codes& c);
inline constexpr Codes kOk{0, 0};
inline Codes failed(vz::ReasonCode rc) { return {2, rc}; }
inline Codes warning(vz::ReasonCode rc) { return {1, rc}; }

struct Got {
  Codes codes;
  std::string data;
  Int32 dataLength = -1;
  vz::MessageDescriptor md;
  vz::GetMessageOptions gmo;
};

// A fresh platform root with queue manager QM1 (the default) and local
// queues Q1 and Q2; the test thread is connected to it.
class QmTest : public vztest::RootTest {
 protected:
  static constexpr const char* kQm = "QM1";
  void SetUp() override;
  void TearDown() override;
  // The store QM1 is created with ("": the default, SQLite).
  virtual std::string store() const { return ""; }

  // Define an object: vzqm-like settings (selector, number or text).
  void defineQueue(const std::string& name, Int32 queueType = vz::kQueueTypeLocal,
                   const std::vector<vzqm::admin::Setting>& settings = {});
  void defineProcess(const std::string& name, const std::vector<vzqm::admin::Setting>& settings);

  Codes connect(const std::string& qm, vz::ConnectionHandle* h);
  // Opens a queue (or another object type) on the test's connection.
  Codes open(const std::string& name, Int32 options, vz::ObjectHandle* h,
             Int32 objectType = vz::kObjectTypeQueue, vz::ObjectDescriptor* od = nullptr);
  vz::ObjectHandle openOk(const std::string& name, Int32 options);
  Codes close(vz::ObjectHandle* h, Int32 options = 0);
  Codes put(vz::ObjectHandle h, const std::string& data, vz::MessageDescriptor* md = nullptr,
            vz::PutMessageOptions* pmo = nullptr);
  // Put through a short-lived output handle.
  void putText(const std::string& queue, const std::string& data, Int32 options = 0,
               Int32 priority = -1, Int32 persistence = 0);
  Got get(vz::ObjectHandle h, Int32 options = vz::kGetNoSyncpoint, Int32 bufferLength = 65536,
          const vz::MessageDescriptor* match = nullptr, Int32 waitMs = 0,
          const vz::GetMessageOptions* gmo = nullptr);
  // Data of every message left on a queue, in get order (destructive).
  std::vector<std::string> drain(const std::string& queue);
  Int32 inquireInt(vz::ObjectHandle h, Int32 selector);
  std::string inquireText(vz::ObjectHandle h, Int32 selector, Int32 width);
  Int32 depth(const std::string& queue);
  Codes commit();
  Codes backout();

  vz::ConnectionHandle hconn_ = -1;
};

// The two stores a queue manager can keep its messages in.
enum class Store { kSqlite, kPostgres };
std::string storeName(const ::testing::TestParamInfo<Store>& info);

// QmTest on either store, for tests written once and run on both. On
// PostgreSQL, QM1 lives in a fresh database of the process's throw-away
// server (pg_server.h); those runs are skipped, saying why, where no server
// can run.
class StoreTest : public QmTest, public ::testing::WithParamInterface<Store> {
 protected:
  void SetUp() override;
  std::string store() const override { return store_; }
  bool pg() const { return GetParam() == Store::kPostgres; }

 private:
  std::string store_;
};

// Runs every TEST_P of the suite on both stores.
#define VZ_ON_BOTH_STORES(Suite)                                                        \
  INSTANTIATE_TEST_SUITE_P(Stores, Suite,                                               \
                           ::testing::Values(::qmtest::Store::kSqlite,                  \
                                             ::qmtest::Store::kPostgres),               \
                           ::qmtest::storeName)

std::string hex(const void* data, std::size_t n);
inline std::string hex(const unsigned char (&id)[24]) { return hex(id, 24); }

}  // namespace qmtest
