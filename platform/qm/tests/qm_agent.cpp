// qm_agent - a small application of the queue interface that the queue
// manager's tests start as a separate process: it waits, holds queues open,
// leaves units of work uncommitted, and runs producer and consumer loops
// that the crash test kills at random.
//
//   qm_agent get QM Q WAITMS [sync] [hold FILE]   get one message ("got DATA")
//   qm_agent put QM Q TEXT [sync] [hold FILE]     put one; with sync commit after FILE appears
//   qm_agent hold QM Q OPTIONS FILE               open with OPTIONS, keep it until FILE appears
//   qm_agent putmany QM Q COUNT                   put COUNT messages, print their ids
//   qm_agent stopwatch QM Q GETOPTIONS            waiting get, then one more get, then disconnect
//   qm_agent produce QM Q TAG BATCH LOG           batches of puts in units of work, forever
//   qm_agent consume QM Q RECEIPTS BATCH          gets in units of work with a receipt each, forever
//   qm_agent move QM FROM TO UNITS BATCH          UNITS units of work, each getting BATCH from FROM
//                                                 and putting them to TO; "moved" when all committed
//
// Each step is printed on its own line and flushed, so a test can follow it.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "vzcalls.h"
#include "wait_for_file.h"

namespace {

using vz::Int32;

struct Codes {
  vz::CompletionCode cc = 0;
  vz::ReasonCode rc = 0;
};

void say(const std::string& line) {
  std::string s = line + "\n";
  ssize_t ignored = ::write(1, s.data(), s.size());
  (void)ignored;
}

[[noreturn]] void fail(const std::string& what, const Codes& c) {
  say(what + " reason " + std::to_string(c.rc));
  std::exit(1);
}

// Waits until the test makes the file; a test that never does has failed
// already, and the agent then ends saying so.
void waitForFile(const std::string& path) {
  if (qmtest::waitForFile(path.c_str())) return;
  say("gave up waiting for " + path);
  std::exit(4);
}

vz::ConnectionHandle connect(const std::string& qm) {
  vz::ConnectionHandle h = -1;
  Codes c;
  char name[48];
  vz::writeField(name, sizeof name, qm, ' ');
  VZCONN(name, &h, &c.cc, &c.rc);
  if (c.cc == vz::kCompFailed) fail("connect", c);
  return h;
}

vz::ObjectHandle open(vz::ConnectionHandle h, const std::string& queue, Int32 options,
                      bool mustWork = true, Codes* out = nullptr) {
  vz::ObjectDescriptor od;
  vz::writeField(od.objectName, queue, ' ');
  vz::ObjectHandle o = -1;
  Codes c;
  VZOPEN(h, &od, options, &o, &c.cc, &c.rc);
  if (out) *out = c;
  if (c.cc == vz::kCompFailed && mustWork) fail("open", c);
  return o;
}

Codes put(vz::ConnectionHandle h, vz::ObjectHandle o, const std::string& data, bool sync,
          bool persistent = false, vz::MessageDescriptor* mdOut = nullptr) {
  vz::MessageDescriptor md;
  md.persistence = persistent ? 1 : 0;
  vz::PutMessageOptions pmo;
  pmo.options = sync ? vz::kPutSyncpoint : vz::kPutNoSyncpoint;
  Codes c;
  VZPUT(h, o, &md, &pmo, static_cast<Int32>(data.size()), data.data(), &c.cc, &c.rc);
  if (mdOut) *mdOut = md;
  return c;
}

Codes get(vz::ConnectionHandle h, vz::ObjectHandle o, Int32 options, Int32 waitMs,
          std::string* data, vz::MessageDescriptor* mdOut = nullptr) {
  vz::MessageDescriptor md;
  vz::GetMessageOptions gmo;
  gmo.options = options;
  gmo.waitInterval = waitMs;
  char buf[4096];
  Int32 len = 0;
  Codes c;
  VZGET(h, o, &md, &gmo, sizeof buf, buf, &len, &c.cc, &c.rc);
  if (c.cc != vz::kCompFailed && data) data->assign(buf, static_cast<std::size_t>(std::min<Int32>(len, sizeof buf)));
  if (mdOut) *mdOut = md;
  return c;
}

std::string hex(const unsigned char* p, std::size_t n) {
  static const char d[] = "0123456789ABCDEF";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

// Appends one line with one write, so a kill never leaves half a line.
void logLine(int fd, const std::string& line) {
  std::string s = line + "\n";
  ssize_t ignored = ::write(fd, s.data(), s.size());
  (void)ignored;
}

int produce(const std::string& qm, const std::string& queue, const std::string& tag, int batch,
            const std::string& logPath) {
  int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  vz::ConnectionHandle h = connect(qm);
  vz::ObjectHandle o = open(h, queue, vz::kOpenOutput);
  std::mt19937 rng(static_cast<unsigned>(::getpid()));
  long seq = 0;
  for (long b = 1;; ++b) {
    std::string line = "B " + std::to_string(b);
    for (int i = 1; i <= batch; ++i) line += " " + tag + ":" + std::to_string(seq + i);
    logLine(log, line);
    bool persistent = b % 2;
    bool ok = true;
    for (int i = 1; i <= batch && ok; ++i)
      ok = put(h, o, tag + ":" + std::to_string(seq + i), true, persistent).cc != vz::kCompFailed;
    Codes c;
    if (!ok || rng() % 8 == 0) {
      VZBACK(h, &c.cc, &c.rc);
      logLine(log, "X " + std::to_string(b));
      if (!ok) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } else {
      VZCMIT(h, &c.cc, &c.rc);
      logLine(log, (c.cc == vz::kCompFailed ? "X " : "C ") + std::to_string(b));
    }
    seq += batch;
  }
}

// Moves messages from one queue to another, BATCH in each unit of work, as
// an application that forwards work does. Any failure (a commit backed out
// by the store included) ends it with the reason; persistent, so that the
// store's commits are real ones.
int move(const std::string& qm, const std::string& from, const std::string& to, int units,
         int batch) {
  vz::ConnectionHandle h = connect(qm);
  vz::ObjectHandle in = open(h, from, vz::kOpenInputShared);
  vz::ObjectHandle out = open(h, to, vz::kOpenOutput);
  say("moving");
  for (int u = 0; u < units; ++u) {
    for (int i = 0; i < batch; ++i) {
      std::string data;
      // Every message is in some unit of work for a moment only.
      Codes c = get(h, in, vz::kGetSyncpoint | vz::kGetWait, 60000, &data);
      if (c.cc == vz::kCompFailed) fail("get", c);
      c = put(h, out, data, true, true);
      if (c.cc == vz::kCompFailed) fail("put", c);
    }
    Codes c;
    VZCMIT(h, &c.cc, &c.rc);
    if (c.cc != vz::kCompOk) fail("commit", c);
  }
  Codes c;
  VZDISC(&h, &c.cc, &c.rc);
  say("moved");
  return 0;
}

int consume(const std::string& qm, const std::string& queue, const std::string& receipts,
            int batch) {
  vz::ConnectionHandle h = connect(qm);
  vz::ObjectHandle in = open(h, queue, vz::kOpenInputShared);
  vz::ObjectHandle out = open(h, receipts, vz::kOpenOutput);
  std::mt19937 rng(static_cast<unsigned>(::getpid()));
  for (;;) {
    int n = 0;
    for (int i = 0; i < batch; ++i) {
      std::string data;
      vz::MessageDescriptor md;
      Codes c = get(h, in, vz::kGetSyncpoint | vz::kGetWait, 100, &data, &md);
      if (c.cc == vz::kCompFailed) break;
      // The receipt joins the same unit of work as the get.
      if (put(h, out, data, true, md.persistence == 1).cc == vz::kCompFailed) break;
      ++n;
    }
    if (n == 0) continue;
    Codes c;
    if (rng() % 5 == 0) {
      VZBACK(h, &c.cc, &c.rc);
    } else {
      VZCMIT(h, &c.cc, &c.rc);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    say("usage: see the source");
    return 2;
  }
  std::string cmd = argv[1], qm = argv[2], queue = argv[3];
  auto has = [&](const char* word) {
    for (int i = 4; i < argc; ++i)
      if (std::strcmp(argv[i], word) == 0) return true;
    return false;
  };
  auto after = [&](const char* word) -> std::string {
    for (int i = 4; i + 1 < argc; ++i)
      if (std::strcmp(argv[i], word) == 0) return argv[i + 1];
    return "";
  };

  if (cmd == "get") {
    vz::ConnectionHandle h = connect(qm);
    vz::ObjectHandle o = open(h, queue, vz::kOpenInputShared);
    bool sync = has("sync");
    say("waiting");
    std::string data;
    Codes c = get(h, o, vz::kGetWait | (sync ? vz::kGetSyncpoint : vz::kGetNoSyncpoint),
                  std::atoi(argv[4]), &data);
    if (c.cc == vz::kCompFailed) fail("get", c);
    say("got " + data);
    if (!after("hold").empty()) waitForFile(after("hold"));
    return 0;
  }
  if (cmd == "put") {
    vz::ConnectionHandle h = connect(qm);
    vz::ObjectHandle o = open(h, queue, vz::kOpenOutput);
    bool sync = has("sync");
    Codes c = put(h, o, argv[4], sync);
    if (c.cc == vz::kCompFailed) fail("put", c);
    say("ready");
    if (!after("hold").empty()) waitForFile(after("hold"));
    if (sync) {
      VZCMIT(h, &c.cc, &c.rc);
      if (c.cc == vz::kCompFailed) fail("commit", c);
    }
    say("done");
    return 0;
  }
  if (cmd == "hold") {
    vz::ConnectionHandle h = connect(qm);
    Codes c;
    open(h, queue, static_cast<Int32>(std::strtol(argv[4], nullptr, 0)), false, &c);
    if (c.cc == vz::kCompFailed) fail("open", c);
    say("opened");
    waitForFile(argv[5]);
    return 0;
  }
  if (cmd == "putmany") {
    vz::ConnectionHandle h = connect(qm);
    vz::ObjectHandle o = open(h, queue, vz::kOpenOutput);
    int count = std::atoi(argv[4]);
    std::string ids;
    for (int i = 0; i < count; ++i) {
      vz::MessageDescriptor md;
      Codes c = put(h, o, "m", false, false, &md);
      if (c.cc == vz::kCompFailed) fail("put", c);
      ids += hex(md.messageId, 24) + "\n";
    }
    ssize_t ignored = ::write(1, ids.data(), ids.size());
    (void)ignored;
    return 0;
  }
  if (cmd == "stopwatch") {
    vz::ConnectionHandle h = connect(qm);
    vz::ObjectHandle o = open(h, queue, vz::kOpenInputShared);
    Int32 options = static_cast<Int32>(std::strtol(argv[4], nullptr, 0));
    say("waiting");
    Codes c = get(h, o, options | vz::kGetWait, vz::kWaitUnlimited, nullptr);
    say("get " + std::to_string(c.cc) + " " + std::to_string(c.rc));
    c = get(h, o, options, 0, nullptr);
    say("next " + std::to_string(c.cc) + " " + std::to_string(c.rc));
    VZDISC(&h, &c.cc, &c.rc);
    say("disc " + std::to_string(c.cc) + " " + std::to_string(c.rc));
    return 0;
  }
  if (cmd == "produce" && argc >= 7) return produce(qm, queue, argv[4], std::atoi(argv[5]), argv[6]);
  if (cmd == "move" && argc >= 7) return move(qm, queue, argv[4], std::atoi(argv[5]), std::atoi(argv[6]));
  if (cmd == "consume" && argc >= 6) return consume(qm, queue, argv[4], std::atoi(argv[5]));
  say("unknown command");
  return 2;
}
