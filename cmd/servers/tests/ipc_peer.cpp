// ipc_peer - another process for the IPC host's tests and benchmark.
//
//   ipc_peer client NAME [REQUEST]... [--stay]
//       attaches to the host of NAME, sends each REQUEST (CODE or CODE:P1),
//       prints one line per request, then leaves (or, with --stay, prints
//       "staying" and waits to be killed)
//   ipc_peer shmread NAME SEGMENT
//       attaches and prints the text at the start of a shared-memory segment
//   ipc_peer hold-list         takes the mutex "vzm.vzs.ini", prints "holding"
//                              and waits to be killed
//   ipc_peer hold-request NAME attaches, takes the host's request mutex,
//                              prints "holding" and waits to be killed
//   ipc_peer owner             prints "owning" and waits to be killed
//   ipc_peer echo A B          bare round trips: waits on event A, sets B,
//                              for ever (the benchmark's other side)
//
// Lines go to standard output, flushed at once. Exit status 0, or 2 when a
// call failed (its result is printed).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "xcsprocess.h"
#include "xcssync.h"
#include "xstipc.h"

namespace {

int fail(const char* what, std::int32_t rc) {
  std::printf("%s failed 0x%08X\n", what, static_cast<unsigned>(rc));
  std::fflush(stdout);
  return 2;
}

[[noreturn]] void stay(const char* word) {
  std::printf("%s\n", word);
  std::fflush(stdout);
  for (;;) ::pause();
}

int client(int argc, char** argv) {
  xstCLIENT* c = nullptr;
  std::int32_t rc = xstClientAttach(argv[2], &c);
  if (rc != 0) return fail("attach", rc);
  std::printf("attached\n");
  bool keep = false;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--stay") == 0) {
      keep = true;
      continue;
    }
    char* end = nullptr;
    std::int32_t code = static_cast<std::int32_t>(std::strtol(argv[i], &end, 0));
    std::int32_t params[4] = {};
    if (*end == ':') params[0] = static_cast<std::int32_t>(std::strtol(end + 1, nullptr, 0));
    std::int32_t out[4] = {}, result = 0;
    rc = xstClientRequest(c, code, params, out, &result, 20000);
    std::printf("%d rc=0x%08X result=0x%08X out=%d,%d,%d,%d\n", code, static_cast<unsigned>(rc),
                static_cast<unsigned>(result), out[0], out[1], out[2], out[3]);
    std::fflush(stdout);
  }
  if (keep) stay("staying");
  rc = xstClientDetach(c);
  std::printf("detached rc=0x%08X\n", static_cast<unsigned>(rc));
  return rc == 0 ? 0 : 2;
}

int shmread(char** argv) {
  xstCLIENT* c = nullptr;
  std::int32_t rc = xstClientAttach(argv[2], &c);
  if (rc != 0) return fail("attach", rc);
  xstHSHMEM h{std::atoi(argv[3]), 0};
  void* p = nullptr;
  rc = xcsHSHMEMBtoPTRFn(&h, &p);
  if (rc != 0) return fail("map", rc);
  std::printf("text=%.64s\n", static_cast<const char*>(p));
  std::fflush(stdout);
  xstClientDetach(c);
  return 0;
}

int holdRequest(char** argv) {
  xstCLIENT* c = nullptr;
  std::int32_t rc = xstClientAttach(argv[2], &c);
  if (rc != 0) return fail("attach", rc);
  std::int32_t id;
  std::memcpy(&id, static_cast<const unsigned char*>(xstClientBlock(c)) + xstoff::kObjectIds, 4);
  xcsHANDLE m = 0;
  std::string name = std::string(argv[2]) + ".obj." + std::to_string(id);
  rc = xcsOpenMutex(name.c_str(), &m);
  if (rc != 0) return fail("open", rc);
  std::uint32_t w = xcsWaitForObject(m, 10000);
  if (w != kXcsWaitSignalled && w != kXcsWaitAbandoned) return fail("wait", static_cast<std::int32_t>(w));
  stay("holding");
}

int holdList() {
  xcsHANDLE m = 0;
  std::int32_t rc = xcsOpenMutex(kXstClientListMutex, &m);
  if (rc != 0) return fail("open", rc);
  std::uint32_t w = xcsWaitForObject(m, 10000);
  if (w != kXcsWaitSignalled && w != kXcsWaitAbandoned) return fail("wait", static_cast<std::int32_t>(w));
  stay("holding");
}

int echo(char** argv) {
  xcsHANDLE a = 0, b = 0;
  if (xcsOpenEvent(argv[2], &a) != 0 || xcsOpenEvent(argv[3], &b) != 0) return fail("open", 0);
  std::printf("echoing\n");
  std::fflush(stdout);
  for (;;) {
    if (xcsWaitForObject(a, kXcsInfinite) != kXcsWaitSignalled) return fail("wait", 0);
    xcsSetEvent(b);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string what = argc > 1 ? argv[1] : "";
  if (what == "client" && argc >= 3) return client(argc, argv);
  if (what == "shmread" && argc == 4) return shmread(argv);
  if (what == "hold-request" && argc == 3) return holdRequest(argv);
  if (what == "hold-list" && argc == 2) return holdList();
  if (what == "owner" && argc == 2) stay("owning");
  if (what == "echo" && argc == 4) return echo(argv);
  std::fprintf(stderr, "usage: ipc_peer client NAME [CODE[:P1]]... [--stay] | shmread NAME ID |\n"
                       "       hold-list | hold-request NAME | owner | echo EVENT-A EVENT-B\n");
  return 1;
}
