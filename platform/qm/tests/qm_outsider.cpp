// qm_outsider - a small application that the tests of faults seen from
// outside run as a separate process, built once against each binding
// (qm_outsider against the client binding, qm_outsider_vzm against the
// server binding). Every call's codes are printed as "NAME CC RC", so a test
// can check what an application sees and that it kept running.
//
//   qm_outsider connect QM                  connect and disconnect
//   qm_outsider disc QM Q FILE              put under syncpoint, wait for FILE,
//                                           then disconnect
//   qm_outsider put QM Q TEXT COUNT         COUNT puts outside units of work
//                                           (stops at the first failure)
//   qm_outsider get QM Q COUNT              COUNT gets outside units of work
//                                           (stops at the first failure)
//   qm_outsider calls QM Q FILE             open Q, wait for FILE, then put,
//                                           get and commit under syncpoint
//                                           and disconnect
//
// Exit status 0 when the program ran to its end, whatever the codes.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "vzcalls.h"
#include "wait_for_file.h"

namespace {

void say(const std::string& what, vz::CompletionCode cc, vz::ReasonCode rc) {
  std::printf("%s %d %d\n", what.c_str(), static_cast<int>(cc), static_cast<int>(rc));
  std::fflush(stdout);
}

struct Session {
  vz::ConnectionHandle hconn = -1;
  vz::ObjectHandle hobj = -1;
  vz::CompletionCode cc = 0;
  vz::ReasonCode rc = 0;

  bool connect(const std::string& qm) {
    char name[vz::kNameLength];
    vz::writeField(name, sizeof name, qm, ' ');
    VZCONN(name, &hconn, &cc, &rc);
    say("connect", cc, rc);
    return cc != vz::kCompFailed;
  }
  bool open(const std::string& queue, vz::Int32 options) {
    vz::ObjectDescriptor od;
    vz::writeField(od.objectName, queue, ' ');
    VZOPEN(hconn, &od, options, &hobj, &cc, &rc);
    say("open", cc, rc);
    return cc != vz::kCompFailed;
  }
  bool put(const std::string& text, vz::Int32 options) {
    vz::MessageDescriptor md;
    vz::PutMessageOptions pmo;
    pmo.options = options;
    VZPUT(hconn, hobj, &md, &pmo, static_cast<vz::Int32>(text.size()), text.data(), &cc, &rc);
    return cc != vz::kCompFailed;
  }
  bool get() {
    vz::MessageDescriptor md;
    vz::GetMessageOptions gmo;
    gmo.options = vz::kGetNoSyncpoint;
    char buf[65536];
    vz::Int32 len = 0;
    VZGET(hconn, hobj, &md, &gmo, sizeof buf, buf, &len, &cc, &rc);
    return cc != vz::kCompFailed;
  }
  void disconnect() {
    VZDISC(&hconn, &cc, &rc);
    say("disc", cc, rc);
  }
};

int usage() {
  std::fprintf(stderr, "usage: qm_outsider connect|disc|put|get QM ...\n");
  return 1;
}

}  // namespace

// Waits until the test makes FILE; a test that never does has failed
// already, and this process then ends saying what it waited for.
bool waitForFile(const char* file) {
  if (qmtest::waitForFile(file)) return true;
  std::printf("gave up waiting for %s\n", file);
  return false;
}

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  std::string cmd = argv[1];
  Session s;
  if (cmd == "connect") {
    if (s.connect(argv[2])) s.disconnect();
  } else if (cmd == "disc" && argc == 5) {
    if (!s.connect(argv[2]) || !s.open(argv[3], vz::kOpenOutput)) return 0;
    s.put("held", vz::kPutSyncpoint);
    say("put", s.cc, s.rc);
    std::printf("ready\n");
    std::fflush(stdout);
    if (!waitForFile(argv[4])) return 4;
    s.disconnect();
  } else if (cmd == "calls" && argc == 5) {
    if (!s.connect(argv[2]) || !s.open(argv[3], vz::kOpenOutput | vz::kOpenInputShared)) return 0;
    std::printf("ready\n");
    std::fflush(stdout);
    if (!waitForFile(argv[4])) return 4;
    s.put("late", vz::kPutSyncpoint);
    say("put", s.cc, s.rc);
    s.get();
    say("get", s.cc, s.rc);
    VZCMIT(s.hconn, &s.cc, &s.rc);
    say("commit", s.cc, s.rc);
    s.disconnect();
  } else if ((cmd == "put" && argc == 6) || (cmd == "get" && argc == 5)) {
    bool putting = cmd == "put";
    if (!s.connect(argv[2]) || !s.open(argv[3], putting ? vz::kOpenOutput : vz::kOpenInputShared))
      return 0;
    long count = std::atol(argv[putting ? 5 : 4]);
    long done = 0;
    while (done < count && (putting ? s.put(argv[4], vz::kPutNoSyncpoint) : s.get())) ++done;
    std::printf("%s %ld\n", putting ? "puts" : "gets", done);
    say(cmd, s.cc, s.rc);
    s.disconnect();
  } else {
    return usage();
  }
  std::printf("end\n");
  return 0;
}
