// ipcclient.cpp - the client side of a queue manager's shared IPC block
// (xstipc.h): what a process of the queue manager does to be served by the
// IPC service host.
//
// A request: take server object 1 (so one client at a time owns the request
// area; a client that died holding it leaves it abandoned, and the next one
// takes it), write the request with a new sequence number, set the request
// event, and wait on the reply event until the host has copied that number
// into answeredSequence. A stale reply (meant for a client that died) is
// passed over by its number. When a wait slice of kPollMs passes without a
// reply, the client checks that the host still serves, so a host that ends never leaves a
// client waiting out its whole time.
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "common.h"
#include "ipc_internal.h"
#include "xcsprocess.h"

struct xstCLIENT {
  std::string name;
  void* block = nullptr;
  xcsHANDLE requestMutex = 0;
  xcsHANDLE requestEvent = 0;
  xcsHANDLE replyEvent = 0;
  xcsHANDLE listMutex = 0;
};

namespace xcsi {
namespace {

constexpr std::int32_t kPollMs = 100;
constexpr std::int32_t kListLockMs = 5000;
constexpr std::int32_t kAttachRequestMs = 10000;

std::int64_t nowMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool taken(std::uint32_t wait) { return wait == kXcsWaitSignalled || wait == kXcsWaitAbandoned; }

void release(xstCLIENT* c) {
  for (xcsHANDLE h : {c->requestMutex, c->requestEvent, c->replyEvent, c->listMutex})
    if (h) xcsCloseHandle(h);
  if (c->block) {
    clearAttachedBlock(c->block);
    ::munmap(c->block, kXstBlockSize);
  }
  delete c;
}

// Adds this process to the client list (or removes it), under the list mutex.
std::int32_t changeList(xstCLIENT* c, bool add) {
  if (!taken(xcsWaitForObject(c->listMutex, kListLockMs))) return kXstBusy;
  std::int32_t rc = 0;
  std::int32_t pid = static_cast<std::int32_t>(::getpid());
  std::int32_t count = load32(c->block, xstoff::kClientCount);
  xstCLIENTENTRY* list = clientEntries(c->block);
  int at = -1;
  for (int i = 0; i < count && i < kXstMaxClients; ++i)
    if (list[i].processId == pid) at = i;
  if (add && at < 0) {
    if (count >= kXstMaxClients) {
      rc = kXstLimitReached;
    } else {
      xstCLIENTENTRY entry{};
      entry.processId = pid;
      list[count] = entry;
      store32(c->block, xstoff::kClientCount, count + 1);
    }
  } else if (!add && at >= 0) {
    for (int i = at; i + 1 < count; ++i) list[i] = list[i + 1];
    std::memset(&list[count - 1], 0, sizeof(xstCLIENTENTRY));
    store32(c->block, xstoff::kClientCount, count - 1);
  }
  xcsReleaseMutex(c->listMutex);
  return rc;
}

std::int32_t openObjects(xstCLIENT* c) {
  std::int32_t ids[3];
  for (int i = 0; i < 3; ++i) ids[i] = load32(c->block, xstoff::kObjectIds + 4 * i);
  if (xcsOpenMutex(serverObjectName(c->name, ids[0]).c_str(), &c->requestMutex) != 0 ||
      xcsOpenEvent(serverObjectName(c->name, ids[1]).c_str(), &c->requestEvent) != 0 ||
      xcsOpenEvent(serverObjectName(c->name, ids[2]).c_str(), &c->replyEvent) != 0)
    return kXstHostNotActive;
  std::int32_t rc = xcsOpenMutex(kXstClientListMutex, &c->listMutex);
  return rc == kXcsObjectNotFound ? kXstHostNotActive : rc;
}

}  // namespace
}  // namespace xcsi

using namespace xcsi;

extern "C" {

std::int32_t xstClientAttach(const char* name, xstCLIENT** client) {
  if (!client) return kXcsBadParameter;
  *client = nullptr;
  if (!name) return kXcsBadParameter;
  std::size_t length = ::strnlen(name, 65);
  if (length < 1 || length > 64) return kXcsBadParameter;

  auto* c = new (std::nothrow) xstCLIENT;
  if (!c) return kXcsNoStorage;
  c->name.assign(name, length);
  int fd = ::open(blockPath(c->name).c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    delete c;
    return kXstHostNotActive;
  }
  struct stat st {};
  void* p = MAP_FAILED;
  if (::fstat(fd, &st) == 0 && st.st_size >= static_cast<off_t>(kXstBlockSize))
    p = ::mmap(nullptr, kXstBlockSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (p == MAP_FAILED) {
    delete c;
    return kXstHostNotActive;
  }
  c->block = p;
  if (!hostServes(p)) {
    release(c);
    return kXstHostNotActive;
  }
  std::int32_t rc = openObjects(c);
  if (rc == 0) rc = changeList(c, true);
  if (rc != 0) {
    release(c);
    return rc;
  }
  setAttachedBlock(c->name, c->block);
  std::int32_t result = 0;
  rc = xstClientRequest(c, kXstRequestConnect, nullptr, nullptr, &result, kAttachRequestMs);
  if (rc == 0) rc = result;
  if (rc != 0) {
    changeList(c, false);
    release(c);
    return rc;
  }
  *client = c;
  return 0;
}

std::int32_t xstClientRequest(xstCLIENT* c, std::int32_t code, const std::int32_t* parameters,
                              std::int32_t* outputs, std::int32_t* requestResult,
                              std::int32_t timeoutMs) {
  if (!c || !requestResult) return kXcsBadParameter;
  std::int64_t deadline = nowMs() + (timeoutMs < 0 ? 0 : timeoutMs);
  auto left = [&] {
    std::int64_t l = deadline - nowMs();
    return static_cast<std::int32_t>(l < 0 ? 0 : l > kPollMs ? kPollMs : l);
  };

  // The request area is ours while we hold server object 1.
  // The host's liveness (a look into /proc) is checked only when a wait
  // slice passes without progress, which keeps it off the fast path.
  if (load32(c->block, xstoff::kActive) != 1) return kXstHostNotActive;
  for (;;) {
    std::uint32_t w = xcsWaitForObject(c->requestMutex, left());
    if (taken(w)) break;
    if (w != kXcsWaitTimeout) return kXcsSystemCallFailed;
    if (!hostServes(c->block)) return kXstHostNotActive;
    if (nowMs() >= deadline) return kXstNoReply;
  }
  auto* area =
      reinterpret_cast<xstREQUESTAREA*>(static_cast<unsigned char*>(c->block) + xstoff::kRequestArea);
  std::int32_t sequence = area->sequence + 1;
  if (sequence <= 0) sequence = 1;
  area->code = code;
  area->result = 0;
  area->requesterPid = static_cast<std::int32_t>(::getpid());
  for (int i = 0; i < 4; ++i) {
    area->parameters[i] = parameters ? parameters[i] : 0;
    area->outputs[i] = 0;
  }
  __atomic_store_n(&area->sequence, sequence, __ATOMIC_RELEASE);
  xcsSetEvent(c->requestEvent);

  std::int32_t rc = kXstNoReply;
  for (;;) {
    if (__atomic_load_n(&area->answeredSequence, __ATOMIC_ACQUIRE) == sequence) {
      *requestResult = area->answeredResult;
      if (outputs)
        for (int i = 0; i < 4; ++i) outputs[i] = area->outputs[i];
      rc = 0;
      break;
    }
    if (nowMs() >= deadline) break;
    if (xcsWaitForObject(c->replyEvent, left()) == kXcsWaitSignalled) continue;
    if (!hostServes(c->block)) {
      // The host may have answered just before it ended.
      if (__atomic_load_n(&area->answeredSequence, __ATOMIC_ACQUIRE) == sequence) continue;
      rc = kXstHostNotActive;
      break;
    }
  }
  xcsReleaseMutex(c->requestMutex);
  return rc;
}

std::int32_t xstClientDetach(xstCLIENT* c) {
  if (!c) return kXcsBadParameter;
  std::int32_t result = 0;
  std::int32_t rc = xstClientRequest(c, kXstRequestDisconnect, nullptr, nullptr, &result, 5000);
  if (rc == kXstHostNotActive) rc = changeList(c, false);  // no host to do it
  else if (rc == 0) rc = result;
  release(c);
  return rc;
}

const void* xstClientBlock(const xstCLIENT* c) { return c ? c->block : nullptr; }

namespace {
std::int32_t* semaphoreCount(xstCLIENT* c, std::int32_t id, std::int32_t** inUse) {
  for (int i = 0; i < kXstMaxSemaphores; ++i) {
    std::int32_t* s = field(c->block, ipcoff::kSemaphores + static_cast<std::size_t>(i) * ipcoff::kSlot);
    if (__atomic_load_n(&s[2], __ATOMIC_ACQUIRE) && s[0] == id) {
      *inUse = &s[2];
      return &s[1];
    }
  }
  return nullptr;
}
}  // namespace

std::int32_t xstClientSemWait(xstCLIENT* c, std::int32_t semId, std::int32_t timeoutMs) {
  if (!c) return kXcsBadParameter;
  std::int32_t* inUse = nullptr;
  std::int32_t* count = semaphoreCount(c, semId, &inUse);
  if (!count) return kXcsObjectNotFound;
  std::int64_t deadline = timeoutMs < 0 ? -1 : nowMs() + timeoutMs;
  for (;;) {
    if (!__atomic_load_n(inUse, __ATOMIC_ACQUIRE) || *(inUse - 2) != semId)
      return kXcsObjectNotFound;
    std::int32_t value = __atomic_load_n(count, __ATOMIC_ACQUIRE);
    if (value > 0) {
      if (__atomic_compare_exchange_n(count, &value, value - 1, false, __ATOMIC_ACQ_REL,
                                      __ATOMIC_ACQUIRE))
        return 0;
      continue;
    }
    std::int64_t l = deadline < 0 ? -1 : deadline - nowMs();
    if (deadline >= 0 && l <= 0) return static_cast<std::int32_t>(kXcsWaitTimeout);
    timespec ts{};
    if (l > 0) {
      ts.tv_sec = l / 1000;
      ts.tv_nsec = (l % 1000) * 1000000;
    }
    ::syscall(SYS_futex, count, FUTEX_WAIT, 0, l > 0 ? &ts : nullptr, nullptr, 0);
  }
}

std::int32_t xstClientSemPost(xstCLIENT* c, std::int32_t semId) {
  if (!c) return kXcsBadParameter;
  std::int32_t* inUse = nullptr;
  std::int32_t* count = semaphoreCount(c, semId, &inUse);
  if (!count) return kXcsObjectNotFound;
  __atomic_add_fetch(count, 1, __ATOMIC_RELEASE);
  ::syscall(SYS_futex, count, FUTEX_WAKE, 1, nullptr, nullptr, 0);
  return 0;
}

}  // extern "C"
