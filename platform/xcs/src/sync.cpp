// sync.cpp - named events, named mutexes and process handles (xcssync.h).
//
// Each named object is one page file under $VZ_ROOT/ipc/, mapped shared:
//
//   event  <escaped name>.evt        mutex  <escaped name>.mtx
//   OFFSET SIZE DESCRIPTION          OFFSET SIZE DESCRIPTION
//        0    4 "XEVT"                    0    4 "XMTX"
//        4    4 layout version, 1         4    4 layout version, 1
//        8    4 state (futex word):       8   40 robust, process-shared,
//               0 reset, 1 set                   recursive pthread mutex
//       12    4 1 manual reset
//
// A file is set up under a temporary name and linked into place, so another
// process never maps a half-made object. The handle table is per process.
#include "sync_internal.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>

#include "common.h"
#include "vzregistry.h"

namespace xcsi {
namespace {

// One page per object. The file is grown to this size before it is mapped, and unmapping uses the
// same length, so all three have to change together.
constexpr std::size_t kObjectFileSize = 4096;

// Lives in memory shared between processes, so the field order and sizes are a contract with every
// process that maps the file. The state is both tested atomically and slept on as a futex word.
struct SharedEvent {
  char magic[4];
  std::int32_t layout;
  std::uint32_t state;
  std::int32_t manualReset;
};

struct SharedMutex {
  char magic[4];
  std::int32_t layout;
  pthread_mutex_t mutex;
};
// Only one page is mapped, so a larger mutex would reach past the mapping.
static_assert(sizeof(SharedMutex) <= kObjectFileSize);

enum class Kind { Event, Mutex, Process };

// The defaults mark what an entry does not own: a null map or a pidfd of -1 leaves xcsCloseHandle
// nothing to release for that part.
struct Object {
  Kind kind;
  void* map = nullptr;  // the object's page (events and mutexes)
  int pidfd = -1;       // processes
};

// The lock covers both the map and the next number. Handles rise in steps of 4: 0x104, 0x108,
// 0x10C.
struct HandleTable {
  std::mutex lock;
  std::map<xcsHANDLE, Object> objects;
  xcsHANDLE next = 0x104;
};
HandleTable& table() {
  static auto* t = new HandleTable;  // lives until exit
  return *t;
}

xcsHANDLE addHandle(const Object& o) {
  HandleTable& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  xcsHANDLE h = t.next;
  t.next += 4;
  // Zero is skipped because callers get 0 in their handle when an open fails.
  if (t.next == 0) t.next = 0x104;
  t.objects[h] = o;
  return h;
}

// Copies the entry out, so the table lock is not held while a caller waits on the object. A handle
// of another kind is treated just like an unknown one, which lets xcsWaitForObject probe kind by
// kind.
bool findHandle(xcsHANDLE h, Kind kind, Object* out) {
  HandleTable& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.objects.find(h);
  if (it == t.objects.end() || it->second.kind != kind) return false;
  *out = it->second;
  return true;
}

// The operations are passed without FUTEX_PRIVATE_FLAG, since waiters and wakers may be in
// different processes. A null timeout waits without limit.
long futex(std::uint32_t* word, int op, std::uint32_t value, const timespec* timeout) {
  return ::syscall(SYS_futex, word, op, value, timeout, nullptr, 0);
}

// Deadlines use this clock so that setting the wall clock neither shortens nor stretches a wait.
std::int64_t monotonicMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Milliseconds left until deadline (-1: none), at least 0.
std::int64_t remaining(std::int64_t deadline) {
  if (deadline < 0) return -1;
  std::int64_t left = deadline - monotonicMs();
  return left < 0 ? 0 : left;
}

// Accepts 1 to 200 bytes. Looking at no more than 201 bytes is enough to tell a name that is too
// long, even if it has no terminator nearby.
bool validName(const char* name) {
  if (!name) return false;
  std::size_t n = ::strnlen(name, 201);
  return n >= 1 && n <= 200;
}

using Initialiser = bool (*)(void* page, const void* arg);

// Maps the object file at `path`, making it with `init` when it does not
// exist and `init` is given. 0, kXcsObjectNotFound or kXcsSystemCallFailed.
std::int32_t mapObject(const std::string& path, const char* magic, Initialiser init,
                       const void* arg, void** page) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
      struct stat st {};
      if (::fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(kObjectFileSize)) {
        ::close(fd);
        return kXcsSystemCallFailed;
      }
      void* p = ::mmap(nullptr, kObjectFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      ::close(fd);
      if (p == MAP_FAILED) return kXcsSystemCallFailed;
      if (std::memcmp(p, magic, 4) != 0) {
        ::munmap(p, kObjectFileSize);
        return kXcsSystemCallFailed;
      }
      *page = p;
      return 0;
    }
    if (errno != ENOENT) return kXcsSystemCallFailed;
    if (!init) return kXcsObjectNotFound;

    // Make it under a name of our own, then link it into place.
    std::string dir = path.substr(0, path.find_last_of('/'));
    if (!makeDirectories(dir)) return kXcsSystemCallFailed;
    static std::atomic<unsigned> counter{0};
    std::string temp = dir + "/.new." + std::to_string(::getpid()) + "." +
                       std::to_string(counter.fetch_add(1));
    fd = createDataFile(temp, O_RDWR);  // 0660 in the product's group, whatever the umask
    if (fd < 0) return kXcsSystemCallFailed;
    void* p = MAP_FAILED;
    if (::ftruncate(fd, kObjectFileSize) == 0)
      p = ::mmap(nullptr, kObjectFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (p == MAP_FAILED || !init(p, arg)) {
      if (p != MAP_FAILED) ::munmap(p, kObjectFileSize);
      ::unlink(temp.c_str());
      return kXcsSystemCallFailed;
    }
    std::memcpy(p, magic, 4);
    int linked = ::link(temp.c_str(), path.c_str());
    int linkErrno = errno;
    ::unlink(temp.c_str());
    if (linked == 0) {
      *page = p;
      return 0;
    }
    ::munmap(p, kObjectFileSize);
    if (linkErrno != EEXIST) return kXcsSystemCallFailed;
    // Another process made it first: open theirs.
  }
  return kXcsSystemCallFailed;
}

struct EventInit {
  std::int32_t manualReset;
  std::int32_t initialState;
};

bool initEvent(void* page, const void* arg) {
  auto* e = static_cast<SharedEvent*>(page);
  const auto* a = static_cast<const EventInit*>(arg);
  e->layout = 1;
  e->manualReset = a->manualReset ? 1 : 0;
  e->state = a->initialState ? 1 : 0;
  return true;
}

// Process-shared lets every process that maps the page lock it, robust reports a dead holder
// instead of blocking for good, and recursive lets the holding thread lock again. The chain stops
// at the first failure, and the attributes are destroyed either way.
bool initMutex(void* page, const void*) {
  auto* m = static_cast<SharedMutex*>(page);
  m->layout = 1;
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) return false;
  bool ok = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0 &&
            pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
            pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 &&
            pthread_mutex_init(&m->mutex, &attr) == 0;
  pthread_mutexattr_destroy(&attr);
  return ok;
}

// Common path of create and open: the caller's initialiser decides which, as a null one makes a
// missing object an error. Each success adds a new mapping and a new handle, even for a name this
// process already has open.
std::int32_t openNamed(const char* name, xcsHANDLE* handle, Kind kind, Initialiser init,
                       const void* arg) {
  if (!validName(name) || !handle) return kXcsBadParameter;
  *handle = 0;
  bool event = kind == Kind::Event;
  void* page = nullptr;
  std::int32_t rc = mapObject(namedObjectPath(name, event ? ".evt" : ".mtx"),
                              event ? "XEVT" : "XMTX", init, arg, &page);
  if (rc != 0) return rc;
  Object o;
  o.kind = kind;
  o.map = page;
  *handle = addHandle(o);
  return 0;
}

// Tests the state before looking at the time, so a timeout of 0 still takes an event that is
// already set. A manual-reset event stays set for other waiters; an auto-reset one is swapped from
// 1 to 0, so exactly one waiter wins.
std::uint32_t waitEvent(SharedEvent* e, std::int32_t timeoutMs) {
  std::int64_t deadline = timeoutMs < 0 ? -1 : monotonicMs() + timeoutMs;
  for (;;) {
    if (__atomic_load_n(&e->manualReset, __ATOMIC_RELAXED)) {
      if (__atomic_load_n(&e->state, __ATOMIC_ACQUIRE) == 1) return kXcsWaitSignalled;
    } else {
      std::uint32_t expected = 1;
      if (__atomic_compare_exchange_n(&e->state, &expected, 0, false, __ATOMIC_ACQ_REL,
                                      __ATOMIC_ACQUIRE))
        return kXcsWaitSignalled;
    }
    std::int64_t left = remaining(deadline);
    if (left == 0) return kXcsWaitTimeout;
    timespec ts{};
    if (left > 0) {
      ts.tv_sec = left / 1000;
      ts.tv_nsec = (left % 1000) * 1000000;
    }
    // The kernel sleeps only if the state is still 0. A set that slips in after the test above
    // gives EAGAIN and another round, so no wake-up is lost. The timeout is relative, which is why
    // it is worked out anew each round: 1500 ms left gives 1 s and 500000000 ns.
    long r = futex(&e->state, FUTEX_WAIT, 0, left > 0 ? &ts : nullptr);
    if (r != 0 && errno != EAGAIN && errno != EINTR && errno != ETIMEDOUT) return kXcsWaitFailed;
  }
}

std::uint32_t waitMutex(SharedMutex* m, std::int32_t timeoutMs) {
  int r;
  if (timeoutMs == 0) {
    r = pthread_mutex_trylock(&m->mutex);
  } else if (timeoutMs < 0) {
    r = pthread_mutex_lock(&m->mutex);
  } else {
    // This call takes an absolute time. With 2500 ms at 10 s and 700000000 ns, the sums are 12 s
    // and 1200000000 ns, carried to 13 s and 200000000 ns; nanoseconds of a full second or more
    // would be refused as invalid.
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    ts.tv_sec += timeoutMs / 1000;
    ts.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000;
    if (ts.tv_nsec >= 1000000000) {
      ts.tv_sec += 1;
      ts.tv_nsec -= 1000000000;
    }
    r = pthread_mutex_clocklock(&m->mutex, CLOCK_MONOTONIC, &ts);
  }
  switch (r) {
    case 0:
      return kXcsWaitSignalled;
    case EOWNERDEAD:
      // The holder died: the mutex is ours; make it usable again.
      pthread_mutex_consistent(&m->mutex);
      // The caller holds the mutex here just as after a normal wait and has to release it, but the
      // data it guards may be half changed.
      return kXcsWaitAbandoned;
    // EBUSY comes from the try, ETIMEDOUT from the timed lock.
    case EBUSY:
    case ETIMEDOUT:
      return kXcsWaitTimeout;
    default:
      return kXcsWaitFailed;
  }
}

// A pidfd turns readable when its process ends and stays so, so every later wait succeeds at once.
// An interrupted poll goes round again with only the time that is left.
std::uint32_t waitProcess(int pidfd, std::int32_t timeoutMs) {
  std::int64_t deadline = timeoutMs < 0 ? -1 : monotonicMs() + timeoutMs;
  for (;;) {
    pollfd p{pidfd, POLLIN, 0};
    std::int64_t left = remaining(deadline);
    int n = ::poll(&p, 1, left < 0 ? -1 : static_cast<int>(left > INT_MAX ? INT_MAX : left));
    if (n > 0) return kXcsWaitSignalled;
    if (n == 0) {
      if (remaining(deadline) == 0) return kXcsWaitTimeout;
      continue;
    }
    if (errno != EINTR) return kXcsWaitFailed;
  }
}

}  // namespace

std::string ipcDirectory() { return vzreg::platformRoot() + "/ipc"; }

// The percent sign is itself escaped, so different names never share a file. For example, "A/B"
// becomes "A%2FB" and ".x" becomes "%2Ex".
std::string namedObjectPath(const std::string& name, const char* suffix) {
  // Names may hold any byte; keep the safe ones and escape the rest, so a
  // name never leaves the directory.
  static const char hex[] = "0123456789ABCDEF";
  std::string file;
  for (unsigned char c : name) {
    bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '.' || c == '_' || c == '-' || c == '@';
    if (safe && !(file.empty() && c == '.')) {
      file += static_cast<char>(c);
    } else {
      file += '%';
      file += hex[c >> 4];
      file += hex[c & 15];
    }
  }
  return ipcDirectory() + "/" + file + suffix;
}

}  // namespace xcsi

extern "C" {

// The two settings count only when the object is made. If the name exists, its present state and
// reset mode stand, and the return code does not tell the two cases apart.
std::int32_t xcsCreateEvent(const char* name, std::int32_t manualReset, std::int32_t initialState,
                            xcsHANDLE* handle) {
  xcsi::EventInit init{manualReset, initialState};
  return xcsi::openNamed(name, handle, xcsi::Kind::Event, xcsi::initEvent, &init);
}

std::int32_t xcsOpenEvent(const char* name, xcsHANDLE* handle) {
  return xcsi::openNamed(name, handle, xcsi::Kind::Event, nullptr, nullptr);
}

std::int32_t xcsSetEvent(xcsHANDLE event) {
  xcsi::Object o;
  if (!xcsi::findHandle(event, xcsi::Kind::Event, &o)) return kXcsBadHandle;
  auto* e = static_cast<xcsi::SharedEvent*>(o.map);
  // The state must be stored before the wake, or a woken waiter could find 0 and sleep again. Sets
  // do not add up: two before any wait release one waiter of an auto-reset event.
  __atomic_store_n(&e->state, 1u, __ATOMIC_RELEASE);
  // Wake everyone: of an auto-reset event's waiters one takes the state and
  // the others wait on.
  xcsi::futex(&e->state, FUTEX_WAKE, INT_MAX, nullptr);
  return 0;
}

std::int32_t xcsResetEvent(xcsHANDLE event) {
  xcsi::Object o;
  if (!xcsi::findHandle(event, xcsi::Kind::Event, &o)) return kXcsBadHandle;
  __atomic_store_n(&static_cast<xcsi::SharedEvent*>(o.map)->state, 0u, __ATOMIC_RELEASE);
  return 0;
}

std::int32_t xcsCreateMutex(const char* name, xcsHANDLE* handle) {
  return xcsi::openNamed(name, handle, xcsi::Kind::Mutex, xcsi::initMutex, nullptr);
}

std::int32_t xcsOpenMutex(const char* name, xcsHANDLE* handle) {
  return xcsi::openNamed(name, handle, xcsi::Kind::Mutex, nullptr, nullptr);
}

// Has to be called by the thread that holds the mutex, once for each successful wait, because the
// mutex is recursive. A thread that does not hold it gets kXcsSystemCallFailed.
std::int32_t xcsReleaseMutex(xcsHANDLE mutex) {
  xcsi::Object o;
  if (!xcsi::findHandle(mutex, xcsi::Kind::Mutex, &o)) return kXcsBadHandle;
  return pthread_mutex_unlock(&static_cast<xcsi::SharedMutex*>(o.map)->mutex) == 0
             ? 0
             : kXcsSystemCallFailed;
}

std::int32_t xcsOpenProcess(std::int32_t processId, xcsHANDLE* handle) {
  if (processId < 1 || !handle) return kXcsBadParameter;
  *handle = 0;
  // The descriptor stays tied to this process, even if its number is later given to another.
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, processId, 0));
  if (fd < 0) return errno == ESRCH ? kXcsObjectNotFound : kXcsSystemCallFailed;
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  xcsi::Object o;
  o.kind = xcsi::Kind::Process;
  o.pidfd = fd;
  *handle = xcsi::addHandle(o);
  return 0;
}

// A successful wait can change the object: it resets an auto-reset event and takes ownership of a
// mutex. A handle found under none of the kinds gives kXcsWaitFailed.
std::uint32_t xcsWaitForObject(xcsHANDLE handle, std::int32_t timeoutMs) {
  xcsi::Object o;
  if (xcsi::findHandle(handle, xcsi::Kind::Event, &o))
    return xcsi::waitEvent(static_cast<xcsi::SharedEvent*>(o.map), timeoutMs);
  if (xcsi::findHandle(handle, xcsi::Kind::Mutex, &o))
    return xcsi::waitMutex(static_cast<xcsi::SharedMutex*>(o.map), timeoutMs);
  if (xcsi::findHandle(handle, xcsi::Kind::Process, &o)) return xcsi::waitProcess(o.pidfd, timeoutMs);
  return kXcsWaitFailed;
}

std::int32_t xcsCloseHandle(xcsHANDLE handle) {
  xcsi::Object o;
  {
    xcsi::HandleTable& t = xcsi::table();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.objects.find(handle);
    if (it == t.objects.end()) return kXcsBadHandle;
    o = it->second;
    // Erasing under the lock means that only one of two closers gets the resources; the other sees
    // kXcsBadHandle. The named file stays, so an event keeps its state with no handle open.
    t.objects.erase(it);
  }
  if (o.map) ::munmap(o.map, xcsi::kObjectFileSize);
  if (o.pidfd >= 0) ::close(o.pidfd);
  return 0;
}

// Removes only the names. Processes that have the objects mapped go on sharing them, while a later
// create under the same name makes a separate object.
std::int32_t xcsRemoveNamedObjects(const char* name) {
  if (!xcsi::validName(name)) return kXcsBadParameter;
  bool removed = ::unlink(xcsi::namedObjectPath(name, ".evt").c_str()) == 0;
  // The unlink stands left of the || so that it runs even when the event file was removed.
  removed = (::unlink(xcsi::namedObjectPath(name, ".mtx").c_str()) == 0) || removed;
  return removed ? 0 : kXcsObjectNotFound;
}

}  // extern "C"
