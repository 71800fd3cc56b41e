// subpool.cpp - subpool handles, and the start and end of a program's use of
// the common services.
//
// A subpool handle is 16 bytes, passed by value. Layout (native byte order):
//
//   OFFSET SIZE DESCRIPTION
//        0    4 kind: 0 none (the null subpool), "XSPM" the mini subpool,
//                "XSPP" a process's own subpool, "XSPQ" a queue manager's
//        4    4 process id of the process that made it (0 for the ready ones)
//        8    4 queue manager handles: index into the process's table
//       12    4 check word: index ^ process id ^ kCheckSalt
//
// A queue manager handle counts only in the process that made it and only
// when its check word is right; any other handle names no queue manager and
// its messages go to the data directory's error log.
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "common.h"
#include "vzbytes.h"
#include "xcs_internal.h"

namespace xcsi {
void closeTraceFile();  // trace.cpp
namespace {

constexpr char kKindMini[4] = {'X', 'S', 'P', 'M'};
constexpr char kKindProcess[4] = {'X', 'S', 'P', 'P'};
constexpr char kKindQueueManager[4] = {'X', 'S', 'P', 'Q'};
constexpr std::uint32_t kCheckSalt = 0x5A17C3E1u;

struct QueueManagerPool {
  std::string name;
  std::string directory;  // empty: <data>/qmgrs/<name>
};

std::mutex poolsLock;
std::vector<QueueManagerPool>& pools() {
  static auto* list = new std::vector<QueueManagerPool>;  // lives until exit
  return *list;
}

void putWord(xcsHSUBPOOL* h, int offset, std::uint32_t v) { vzbytes::store(h->bytes, offset, v); }
std::uint32_t getWord(const xcsHSUBPOOL& h, int offset) {
  return vzbytes::load<std::uint32_t>(h.bytes, offset);
}

constexpr xcsHSUBPOOL makeReady(const char (&kind)[4]) {
  xcsHSUBPOOL h{};
  for (int i = 0; i < 4; ++i) h.bytes[i] = static_cast<unsigned char>(kind[i]);
  return h;
}

// The pool that a queue manager handle names, if it is one of this process.
bool findPool(const xcsHSUBPOOL& h, QueueManagerPool* out) {
  if (std::memcmp(h.bytes, kKindQueueManager, 4) != 0) return false;
  std::uint32_t pid = getWord(h, 4);
  std::uint32_t index = getWord(h, 8);
  if (pid != static_cast<std::uint32_t>(::getpid())) return false;
  if (getWord(h, 12) != (index ^ pid ^ kCheckSalt)) return false;
  std::lock_guard<std::mutex> guard(poolsLock);
  if (index >= pools().size()) return false;
  *out = pools()[index];
  return true;
}

}  // namespace

std::int32_t makeQueueManagerSubpool(const char* queueManagerName,
                                     const std::string& queueManagerDir, xcsHSUBPOOL* subpool) {
  if (!subpool || !queueManagerName || !*queueManagerName) return kXcsBadParameter;
  std::uint32_t index;
  {
    std::lock_guard<std::mutex> guard(poolsLock);
    auto& list = pools();
    index = 0;
    while (index < list.size() &&
           !(list[index].name == queueManagerName && list[index].directory == queueManagerDir))
      ++index;
    if (index == list.size()) list.push_back({queueManagerName, queueManagerDir});
  }
  auto pid = static_cast<std::uint32_t>(::getpid());
  std::memcpy(subpool->bytes, kKindQueueManager, 4);
  putWord(subpool, 4, pid);
  putWord(subpool, 8, index);
  putWord(subpool, 12, index ^ pid ^ kCheckSalt);
  return 0;
}

std::string subpoolQueueManager(const xcsHSUBPOOL& subpool) {
  QueueManagerPool pool;
  return findPool(subpool, &pool) ? pool.name : std::string();
}

std::string errorLogPath(const xcsHSUBPOOL& subpool) {
  QueueManagerPool pool;
  if (findPool(subpool, &pool)) {
    std::string dir =
        pool.directory.empty() ? dataDirectory() + "/qmgrs/" + pool.name : pool.directory;
    return dir + "/errors/AVZERROR.LOG";
  }
  return dataDirectory() + "/errors/AVZERROR.LOG";
}

}  // namespace xcsi

extern "C" {

const xcsHSUBPOOL xcsIC_NULL_SUBPOOL = {};
const xcsHSUBPOOL xcsIC_MINI_SUBPOOL = xcsi::makeReady(xcsi::kKindMini);

std::int32_t xcsInitialize(std::int32_t, std::int32_t, void*, std::int32_t,
                           xcsHSUBPOOL* subpool) {
  if (subpool) {
    xcsHSUBPOOL h{};
    std::memcpy(h.bytes, xcsi::kKindProcess, 4);
    xcsi::putWord(&h, 4, static_cast<std::uint32_t>(::getpid()));
    *subpool = h;
  }
  // Trace switches of the data directory in force now; a failure leaves them
  // this process's own, which only means that trace stays off.
  std::string ignored;
  xcsi::attachTraceControl(true, &ignored);
  return 0;
}

std::int32_t xcsTerminate(xcsHSUBPOOL, std::int32_t) {
  xcsi::closeTraceFile();
  return 0;
}

}  // extern "C"
