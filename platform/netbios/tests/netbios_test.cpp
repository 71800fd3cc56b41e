// The Netbios stand-in between two processes: message boundaries and short
// receives, hang-up, names held by another process, timeouts and the
// refusals of bad blocks.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "vznetbios.h"
#include "vztest.h"

namespace {

// Drives Netbios() from a parent and a forked child, which have separate adapter state and meet
// only through the name table and loopback connections. The child usually plays the partner that
// adds a name and listens, while the parent retries its call until that listen is ready. Pipes
// hold the child at a known point where timing matters, and its exit code tells which of its steps
// failed.
void name(unsigned char field[16], const char* text) {
  std::memset(field, ' ', 16);
  std::memcpy(field, text, std::strlen(text));
}

// Issues one command from a fresh block. For call and listen it returns the session number, or the
// return code with 0x80 set; this stays unambiguous because the tests use only the first few
// numbers. A reset gets blanks in the call name, and a blank is 0x20, so both limits become 32.
unsigned char issue(unsigned char command, const char* local = "", const char* partner = "",
                    unsigned char session = 0, unsigned char* buffer = nullptr,
                    std::uint16_t length = 0, std::uint16_t* done = nullptr,
                    unsigned char receiveTimeout = 0, unsigned char adapter = 0) {
  NetworkControlBlock b{};
  b.command = command;
  name(b.name, local);
  name(b.callName, partner);
  b.localSession = session;
  b.buffer = buffer;
  b.length = length;
  b.receiveTimeout = receiveTimeout;
  b.adapter = adapter;
  unsigned char rc = Netbios(&b);
  EXPECT_EQ(b.returnCode, rc);
  if (done) *done = b.length;
  if (command == kNcbCall || command == kNcbListen) return rc == kNrcOk ? b.localSession : 0x80 | rc;
  return rc;
}

class NetbiosTest : public vztest::RootTest {
 protected:
  // Runs `child` in a forked process; its exit code 0 means it did its part.
  template <typename F>
  void fork(F child) {
    pid_ = ::fork();
    ASSERT_GE(pid_, 0);
    // Uses _exit so that the child never returns into the test runner or runs the parent's exit
    // handlers.
    if (pid_ == 0) _exit(child());
  }
  int childExit() {
    int status = 0;
    waitpid(pid_, &status, 0);
    // A child ended by a signal gives 128, which no child here returns itself.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  }
  // Calls `partner` until its name is there and it listens.
  unsigned char call(const char* local, const char* partner, unsigned char receiveTimeout = 0) {
    unsigned char lsn = 0;
    // Early tries may fail because the child has not yet added its name or not yet issued its
    // listen; both are expected, so only the final outcome is checked.
    EXPECT_TRUE(vztest::eventually([&] {
      NetworkControlBlock b{};
      b.command = kNcbCall;
      name(b.name, local);
      name(b.callName, partner);
      b.receiveTimeout = receiveTimeout;
      if (Netbios(&b) != kNrcOk) return false;
      lsn = b.localSession;
      return true;
    }));
    return lsn;
  }
  pid_t pid_ = -1;
};

TEST_F(NetbiosTest, MessagesKeepTheirBoundariesAndShortReceivesGetTheRest) {
  fork([] {
    if (issue(kNcbReset) || issue(kNcbAddName, "NBSRV")) return 1;
    unsigned char lsn = issue(kNcbListen, "NBSRV", "*");
    if (lsn & 0x80) return 2;
    unsigned char a[] = "0123456789", b[] = "AB";
    if (issue(kNcbSend, "", "", lsn, a, 10) || issue(kNcbSend, "", "", lsn, b, 2)) return 3;
    return issue(kNcbHangUp, "", "", lsn) ? 4 : 0;
  });
  ASSERT_EQ(issue(kNcbReset), kNrcOk);
  ASSERT_EQ(issue(kNcbAddName, "NBCLI"), kNrcOk);
  unsigned char lsn = call("NBCLI", "NBSRV");
  ASSERT_NE(lsn, 0);
  struct Step {
    std::uint16_t room;
    unsigned char rc;
    const char* got;
  };
  // The first message leaves 10 - 4 = 6, then 2, then 0 bytes. "AB" arrives alone although there
  // is room for 10, and the hang-up is reported again on a repeated receive.
  const Step steps[] = {{4, kNrcIncomplete, "0123"}, {4, kNrcIncomplete, "4567"}, {4, kNrcOk, "89"},
                        {10, kNrcOk, "AB"},         {10, kNrcSessionClosed, ""}, {10, kNrcSessionClosed, ""}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.got);
    unsigned char buffer[16] = {};
    // A value no step expects, so a length that was not written back would show.
    std::uint16_t done = 99;
    EXPECT_EQ(issue(kNcbReceive, "", "", lsn, buffer, s.room, &done), s.rc);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), done), s.got);
  }
  // An ended session still holds its number, so the first hang-up succeeds and removes it; the
  // second finds nothing.
  EXPECT_EQ(issue(kNcbHangUp, "", "", lsn), kNrcOk);
  EXPECT_EQ(issue(kNcbHangUp, "", "", lsn), kNrcBadSession);
  EXPECT_EQ(childExit(), 0);
}

TEST_F(NetbiosTest, NameHeldByAnotherProcessIsFreeOnceItEnds) {
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  fork([&] {
    if (issue(kNcbReset) || issue(kNcbAddName, "SHARED")) return 1;
    char c = 1;
    // Reports that the name is taken, then stays alive until the parent has tried to take it too.
    if (write(ready[1], &c, 1) != 1 || read(done[0], &c, 1) != 1) return 2;
    return 0;
  });
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(issue(kNcbReset), kNrcOk);
  EXPECT_EQ(issue(kNcbAddName, "SHARED"), kNrcNameInUse);
  ASSERT_EQ(write(done[1], &c, 1), 1);
  // Must come before the next add: a child that has ended but was not waited for still answers
  // signal 0 and would count as alive.
  EXPECT_EQ(childExit(), 0);
  EXPECT_EQ(issue(kNcbAddName, "SHARED"), kNrcOk);
  // Refused from this process's own name map, before the shared table is looked at.
  EXPECT_EQ(issue(kNcbAddName, "SHARED"), kNrcDuplicateName);
}

// Two machines sharing one name table, each at an address of its own (two
// loopback addresses here): the call reaches the listener at its machine's
// address, and the table keeps that address with the name. A name of another
// machine stays taken, since its process cannot be seen from here.
TEST_F(NetbiosTest, MachinesSharingANameTableCallEachOtherAtTheirOwnAddresses) {
  fork([] {
    ::setenv("VZ_NETBIOS_ADDRESS", "127.0.0.2", 1);
    if (issue(kNcbReset) || issue(kNcbAddName, "FARSRV")) return 1;
    unsigned char lsn = issue(kNcbListen, "FARSRV", "*");
    if (lsn & 0x80) return 2;
    unsigned char a[] = "over there";
    if (issue(kNcbSend, "", "", lsn, a, 10)) return 3;
    unsigned char buffer[4];
    std::uint16_t done = 0;
    issue(kNcbReceive, "", "", lsn, buffer, sizeof buffer, &done);  // until the hang-up
    return 0;
  });
  ::setenv("VZ_NETBIOS_ADDRESS", "127.0.0.3", 1);
  ASSERT_EQ(issue(kNcbReset), kNrcOk);
  ASSERT_EQ(issue(kNcbAddName, "NEARCLI"), kNrcOk);
  unsigned char lsn = call("NEARCLI", "FARSRV");
  ASSERT_NE(lsn, 0);
  unsigned char buffer[16] = {};
  std::uint16_t done = 0;
  EXPECT_EQ(issue(kNcbReceive, "", "", lsn, buffer, sizeof buffer, &done), kNrcOk);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), done), "over there");
  EXPECT_EQ(issue(kNcbHangUp, "", "", lsn), kNrcOk);
  EXPECT_EQ(childExit(), 0);

  std::string table = vztest::readFile(root() + "/netbios/names.tbl");
  EXPECT_NE(table.find(" 127.0.0.2\n"), std::string::npos) << table;
  EXPECT_NE(table.find(" 127.0.0.3\n"), std::string::npos) << table;
  // The far machine's process has ended, but from here its name stays taken.
  EXPECT_EQ(issue(kNcbAddName, "FARSRV"), kNrcNameInUse);
  ::unsetenv("VZ_NETBIOS_ADDRESS");
}

TEST_F(NetbiosTest, ReceiveTimesOutInHalfSeconds) {
  int done[2];
  ASSERT_EQ(pipe(done), 0);
  fork([&] {
    if (issue(kNcbReset) || issue(kNcbAddName, "QUIET")) return 1;
    if (issue(kNcbListen, "QUIET", "*") & 0x80) return 2;
    char c;
    // Staying here keeps the connection open; if the child ended, the parent's receive would
    // report an aborted session, not a timeout.
    return read(done[0], &c, 1) == 1 ? 0 : 3;  // sends nothing until told
  });
  ASSERT_EQ(issue(kNcbReset), kNrcOk);
  ASSERT_EQ(issue(kNcbAddName, "WAITER"), kNrcOk);
  // One unit is 500 ms, and it is set at the call because the session keeps the timeouts of the
  // block that created it.
  unsigned char lsn = call("WAITER", "QUIET", 1);
  ASSERT_NE(lsn, 0);
  unsigned char buffer[8];
  EXPECT_EQ(issue(kNcbReceive, "", "", lsn, buffer, sizeof buffer), kNrcTimeout);
  char c = 1;
  ASSERT_EQ(write(done[1], &c, 1), 1);
  EXPECT_EQ(childExit(), 0);
}

// A hang-up from another thread ends a receive that waits without a limit
// (0x0A), the partner sees its session end, and the number is no longer
// the session's.
TEST_F(NetbiosTest, HangUpEndsAReceiveWaitingInAnotherThread) {
  int done[2];
  ASSERT_EQ(pipe(done), 0);
  fork([&] {
    if (issue(kNcbReset) || issue(kNcbAddName, "SILENT")) return 1;
    unsigned char lsn = issue(kNcbListen, "SILENT", "*");
    if (lsn & 0x80) return 2;
    unsigned char b[8];
    unsigned char rc = issue(kNcbReceive, "", "", lsn, b, sizeof b);  // waits for the end
    char c;
    if (read(done[0], &c, 1) != 1) return 3;
    return rc == kNrcSessionClosed || rc == kNrcSessionAborted ? 0 : 10 + rc;
  });
  ASSERT_EQ(issue(kNcbReset), kNrcOk);
  ASSERT_EQ(issue(kNcbAddName, "HANGER"), kNrcOk);
  unsigned char lsn = call("HANGER", "SILENT");
  ASSERT_NE(lsn, 0);
  std::atomic<int> result{-1};
  std::atomic<pid_t> tid{0};
  std::thread receiver([&] {
    tid = static_cast<pid_t>(::gettid());
    unsigned char buffer[8];
    NetworkControlBlock b{};
    b.command = kNcbReceive;
    b.localSession = lsn;
    b.buffer = buffer;
    b.length = sizeof buffer;
    result = Netbios(&b);
  });
  // The receive is under way once its thread sleeps (in its wait for the
  // partner: nothing else in it blocks).
  ASSERT_TRUE(vztest::eventually([&] {
    if (!tid) return false;
    std::string stat = vztest::readFile("/proc/self/task/" + std::to_string(tid) + "/stat");
    auto at = stat.rfind(')');
    return at != std::string::npos && at + 2 < stat.size() && stat[at + 2] == 'S';
  }));
  unsigned char rc = issue(kNcbHangUp, "", "", lsn);
  receiver.join();
  EXPECT_EQ(rc, kNrcOk);
  EXPECT_EQ(result, kNrcSessionClosed);
  EXPECT_EQ(issue(kNcbHangUp, "", "", lsn), kNrcBadSession);
  unsigned char buffer[8];
  EXPECT_EQ(issue(kNcbReceive, "", "", lsn, buffer, sizeof buffer), kNrcBadSession);
  char c = 1;
  ASSERT_EQ(write(done[1], &c, 1), 1);
  EXPECT_EQ(childExit(), 0);
}

TEST_F(NetbiosTest, BadBlocksAreRefused) {
  unsigned char buffer[4];
  EXPECT_EQ(issue(kNcbAddName, "EARLY"), kNrcNoReset);
  // The count itself is the first index out of range.
  EXPECT_EQ(issue(kNcbReset, "", "", 0, nullptr, 0, nullptr, 0, kNetbiosAdapters), kNrcBadAdapter);
  EXPECT_EQ(issue(0x7F), kNrcBadCommand);
  ASSERT_EQ(issue(kNcbReset), kNrcOk);
  EXPECT_EQ(issue(kNcbSend, "", "", 9, buffer, 4), kNrcBadSession);
  // The caller's own name is checked first, so the unknown partner plays no part; the last check
  // below has a valid own name and fails on the partner.
  EXPECT_EQ(issue(kNcbCall, "NOTMINE", "ANYONE"), 0x80 | kNrcNameError);
  ASSERT_EQ(issue(kNcbAddName, "MINE"), kNrcOk);
  EXPECT_EQ(issue(kNcbCall, "MINE", "NOBODY"), 0x80 | kNrcNoAnswer);
}

}  // namespace
