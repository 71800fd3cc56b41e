// qm_test_support.cpp - fixture and call helpers of the queue manager tests.
#include "qm_test_support.h"

#include <cstring>
#include <ostream>

#include "pg_server.h"

namespace qmtest {

// Gives a test its own connected queue manager and turns calls that report through out-parameters
// into functions returning their codes. Setup goes from the platform root through the queue
// manager and its queues to the connection in hconn_, which the helpers then share, so commit and
// backout settle the syncpoint work done through it. The plain wrappers leave the codes for the
// test to judge; openOk, putText, drain and the inquire helpers record a failure themselves and
// carry on.
std::ostream& operator<<(std::ostream& os, const Codes& c) {
  return os << "{cc " << c.cc << ", rc " << c.rc << "}";
}

std::string hex(const void* data, std::size_t n) {
  static const char d[] = "0123456789ABCDEF";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    // Read as unsigned so that c >> 4 stays within 0 to 15 as an index; byte 0xA7 becomes "A7".
    unsigned char c = static_cast<const unsigned char*>(data)[i];
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

void QmTest::SetUp() {
  RootTest::SetUp();
  vzqm::admin::CreateOptions o;
  o.makeDefault = true;
  o.deadLetterQueue = "DLQ";
  o.store = store();
  vzqm::admin::createQueueManager(kQm, o);
  defineQueue("Q1");
  defineQueue("Q2");
  ASSERT_EQ(connect(kQm, &hconn_), kOk);
}

std::string storeName(const ::testing::TestParamInfo<Store>& info) {
  return info.param == Store::kPostgres ? "PostgreSQL" : "SQLite";
}

// store_ has to be filled before QmTest::SetUp, which reads it through the virtual store().
// GTEST_SKIP returns from here at once, so a skipped run creates no queue manager and hconn_ stays
// -1, which TearDown checks for.
void StoreTest::SetUp() {
  if (GetParam() == Store::kPostgres) {
    std::string why;
    PgServer* server = PgServer::get(&why);
    if (!server) GTEST_SKIP() << "no PostgreSQL server for this run: " << why;
    store_ = "postgresql:" + server->newDatabase();
  }
  QmTest::SetUp();
}

void QmTest::TearDown() {
  if (hconn_ != -1) {
    vz::CompletionCode cc;
    vz::ReasonCode rc;
    VZDISC(&hconn_, &cc, &rc);
  }
  RootTest::TearDown();
}

void QmTest::defineQueue(const std::string& name, Int32 queueType,
                         const std::vector<vzqm::admin::Setting>& settings) {
  vzqm::admin::defineObject(kQm, vz::kObjectTypeQueue, name, queueType, settings);
}

void QmTest::defineProcess(const std::string& name,
                           const std::vector<vzqm::admin::Setting>& settings) {
  vzqm::admin::defineObject(kQm, vz::kObjectTypeProcess, name, 0, settings);
}

Codes QmTest::connect(const std::string& qm, vz::ConnectionHandle* h) {
  Codes c;
  char name[48];
  vz::writeField(name, sizeof name, qm, ' ');
  VZCONN(name, h, &c.cc, &c.rc);
  return c;
}

Codes QmTest::open(const std::string& name, Int32 options, vz::ObjectHandle* h,
                   Int32 objectType, vz::ObjectDescriptor* od) {
  vz::ObjectDescriptor local;
  // A caller's od can carry other fields into the call, but its type and name are overwritten
  // here.
  if (!od) od = &local;
  od->objectType = objectType;
  vz::writeField(od->objectName, name, ' ');
  Codes c;
  VZOPEN(hconn_, od, options, h, &c.cc, &c.rc);
  return c;
}

vz::ObjectHandle QmTest::openOk(const std::string& name, Int32 options) {
  vz::ObjectHandle h = -1;
  Codes c = open(name, options, &h);
  EXPECT_EQ(c, kOk) << "open " << name;
  return h;
}

Codes QmTest::close(vz::ObjectHandle* h, Int32 options) {
  Codes c;
  VZCLOSE(hconn_, h, options, &c.cc, &c.rc);
  return c;
}

Codes QmTest::put(vz::ObjectHandle h, const std::string& data, vz::MessageDescriptor* md,
                  vz::PutMessageOptions* pmo) {
  vz::MessageDescriptor localMd;
  vz::PutMessageOptions localPmo;
  // Applies only when no pmo is passed; a caller with its own must choose syncpoint or not itself.
  localPmo.options = vz::kPutNoSyncpoint;
  Codes c;
  VZPUT(hconn_, h, md ? md : &localMd, pmo ? pmo : &localPmo, static_cast<Int32>(data.size()),
        data.data(), &c.cc, &c.rc);
  return c;
}

void QmTest::putText(const std::string& queue, const std::string& data, Int32 options,
                     Int32 priority, Int32 persistence) {
  vz::ObjectHandle h = openOk(queue, vz::kOpenOutput);
  vz::MessageDescriptor md;
  md.priority = priority;
  md.persistence = persistence;
  vz::PutMessageOptions pmo;
  pmo.options = options ? options : vz::kPutNoSyncpoint;
  EXPECT_EQ(put(h, data, &md, &pmo), kOk) << "put to " << queue;
  close(&h);
}

Got QmTest::get(vz::ObjectHandle h, Int32 options, Int32 bufferLength,
                const vz::MessageDescriptor* match, Int32 waitMs,
                const vz::GetMessageOptions* gmo) {
  Got g;
  if (match) g.md = *match;
  if (gmo) g.gmo = *gmo;
  // Set after the copy, so the options and wait time in a passed gmo give way to the arguments.
  g.gmo.options = options;
  g.gmo.waitInterval = waitMs;
  // A negative bufferLength gives an empty buffer here but still reaches VZGET unchanged, so a
  // test can see its codes.
  std::string buffer(static_cast<std::size_t>(std::max(bufferLength, 0)), '\0');
  VZGET(hconn_, h, &g.md, &g.gmo, bufferLength, buffer.data(), &g.dataLength, &g.codes.cc,
        &g.codes.rc);
  // The smaller length counts: a reported 10 with a buffer of 4 keeps 4 bytes. After a failure
  // data stays empty.
  if (g.codes.cc != vz::kCompFailed)
    g.data = buffer.substr(0, static_cast<std::size_t>(std::min(g.dataLength, bufferLength)));
  return g;
}

std::vector<std::string> QmTest::drain(const std::string& queue) {
  std::vector<std::string> out;
  vz::ObjectHandle h = openOk(queue, vz::kOpenInputShared);
  for (;;) {
    Got g = get(h);
    if (g.codes.cc == vz::kCompFailed) {
      // An empty queue is the one expected way out; another reason fails the test but still ends
      // the loop.
      EXPECT_EQ(g.codes.rc, vz::kRcNoMessageAvailable);
      break;
    }
    out.push_back(g.data);
  }
  close(&h);
  return out;
}

Int32 QmTest::inquireInt(vz::ObjectHandle h, Int32 selector) {
  Int32 value = -99;
  Codes c;
  VZINQ(hconn_, h, 1, &selector, 1, &value, 0, nullptr, &c.cc, &c.rc);
  EXPECT_EQ(c, kOk) << "inquire " << selector;
  return value;
}

std::string QmTest::inquireText(vz::ObjectHandle h, Int32 selector, Int32 width) {
  // The result keeps the full width, padding included, so comparisons must allow for it.
  std::string value(static_cast<std::size_t>(width), '?');
  Codes c;
  VZINQ(hconn_, h, 1, &selector, 0, nullptr, width, value.data(), &c.cc, &c.rc);
  EXPECT_EQ(c, kOk) << "inquire " << selector;
  return value;
}

Int32 QmTest::depth(const std::string& queue) {
  // Opened for inquiry only, so reading the depth takes no messages and adds no input handle,
  // which could hold back a trigger.
  vz::ObjectHandle h = openOk(queue, vz::kOpenInquire);
  Int32 d = inquireInt(h, vz::kSelCurrentDepth);
  close(&h);
  return d;
}

Codes QmTest::commit() {
  Codes c;
  VZCMIT(hconn_, &c.cc, &c.rc);
  return c;
}

Codes QmTest::backout() {
  Codes c;
  VZBACK(hconn_, &c.cc, &c.rc);
  return c;
}

}  // namespace qmtest
