// ipc.cpp - the host side of a queue manager's shared IPC block
// (xcsprocess.h, xstipc.h): set-up and end of the block, its semaphores and
// server objects, the request routines, shared-memory handles, and the
// set-up calls the IPC service host runs on.
//
// The block is made under a temporary name and renamed into place, so that a
// client still mapping the block of a host that died keeps that old block
// (where it sees the host gone) and never sees a new host's block half made.
#include <errno.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "common.h"
#include "ipc_internal.h"
#include "sync_internal.h"
#include "vzfault.h"
#include "xcsprocess.h"

extern "C" {
// The semaphore id this process handed out last, or 0 after xllSemsInit. xstSemaphoreRequest also
// stores it in the block at kLastSemId.
std::int32_t xihLastSemId = 0;
std::int32_t xihLastShMemId = 0;
}

namespace xcsi {
namespace {

// The longest wait for the client list, in milliseconds, before a request is answered with
// kXstBusy.
constexpr std::int32_t kListLockMs = 5000;

// What this process knows of the block it is attached to. The mutex guards the other members
// against threads of this process only; it gives no protection against other processes.
struct Attached {
  std::mutex lock;
  std::string name;
  void* block = nullptr;
  // Segment id to address and size. xcsHSHMEMBtoPTRFn adds an entry when a segment is first used,
  // and the entry stays until the segment is deleted or the block changes.
  std::map<std::int32_t, std::pair<void*, std::size_t>> segments;  // mapped here
  // Together with the inode this identifies the file itself, so xstSharedMemTermPhase2 can tell it
  // from a newer file under the same path.
  dev_t device = 0;  // of the host's block file
  ino_t inode = 0;
};
Attached& attached() {
  static auto* a = new Attached;  // lives until exit
  return *a;
}

// The caller holds a.lock. Addresses handed out earlier for these segments are invalid afterwards.
void unmapSegments(Attached& a) {
  for (auto& [id, seg] : a.segments) ::munmap(seg.first, seg.second);
  a.segments.clear();
}

// A set-up call that a test asks to fail (the point ipc.<call> of the test
// fault list, vzfault.h): the rule's code, else kXcsOutputFailed.
bool failOnRequest(const char* call, std::int32_t* code) {
  // Each call counts as reaching the point, so a rule with a count fails only that one call, while
  // a rule without a count fails each of them.
  std::optional<vzfault::Action> a = vzfault::hit(std::string("ipc.") + call);
  if (!a) return false;
  *code = a->effect == vzfault::Effect::kCode ? static_cast<std::int32_t>(a->code) : kXcsOutputFailed;
  return true;
}

// The limit of 64 equals the longest name that xstSharedMemInitPhase1 accepts.
std::string blockName(const void* block) {
  return safeText(static_cast<const char*>(block) + ipcoff::kName, 64);
}

// Finds an entry by byte offset: the table's start plus index times kSlot. Callers then use it as
// 32-bit words, so s[2] is the word at byte 8 and s[3] the one at byte 12.
std::int32_t* slot(void* block, std::size_t table, int index) {
  return field(block, table + static_cast<std::size_t>(index) * ipcoff::kSlot);
}

// Wakes all waiters on the word. The private futex flag must stay off, because the word lies in
// memory shared between processes.
long futexWake(std::int32_t* word) {
  return ::syscall(SYS_futex, word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

// The host's handle of the client-list mutex, opened on first use.
xcsHANDLE listMutex() {
  static std::mutex lock;
  static xcsHANDLE handle = 0;
  std::lock_guard<std::mutex> guard(lock);
  // A failed open leaves the handle at 0, so the next call tries again instead of remembering the
  // failure.
  if (handle == 0 && xcsOpenMutex(kXstClientListMutex, &handle) != 0) handle = 0;
  return handle;
}

// Holds the client-list mutex for a scope (an abandoned mutex counts as held).
class ListLock {
 public:
  // With no mutex to open, or when the wait runs out, held_ stays false. Callers must test held()
  // before touching the list, and use exists() to tell the two cases apart.
  explicit ListLock(std::int32_t timeoutMs) : handle_(listMutex()) {
    if (handle_ == 0) return;
    std::uint32_t w = xcsWaitForObject(handle_, timeoutMs);
    held_ = w == kXcsWaitSignalled || w == kXcsWaitAbandoned;
  }
  ~ListLock() {
    if (held_) xcsReleaseMutex(handle_);
  }
  bool held() const { return held_; }
  bool exists() const { return handle_ != 0; }

 private:
  xcsHANDLE handle_;
  bool held_ = false;
};

// Index of the process in the client list, or -1. The count comes from shared memory, so the loop
// is also bounded by kXstMaxClients. The callers hold the list lock.
int findClient(void* block, std::int32_t pid) {
  std::int32_t count = load32(block, xstoff::kClientCount);
  xstCLIENTENTRY* list = clientEntries(block);
  for (int i = 0; i < count && i < kXstMaxClients; ++i)
    if (list[i].processId == pid) return i;
  return -1;
}

// Closes the gap by moving later entries down, so their indexes change. With 3 clients, removing
// index 0 moves entries 1 and 2 to 0 and 1, clears entry 2 and stores a count of 2. The process
// handle is not closed here.
void removeClient(void* block, int index) {
  std::int32_t count = load32(block, xstoff::kClientCount);
  xstCLIENTENTRY* list = clientEntries(block);
  for (int i = index; i + 1 < count; ++i) list[i] = list[i + 1];
  if (count > 0) {
    std::memset(&list[count - 1], 0, sizeof(xstCLIENTENTRY));
    store32(block, xstoff::kClientCount, count - 1);
  }
}

// Puts the result in the request area as well as returning it, so whoever reads only the area sees
// the same outcome.
std::int32_t answer(xstREQUESTAREA* area, std::int32_t result) {
  area->result = result;
  return result;
}

// Registers the requester and opens a handle of its process. Connecting again is harmless: an
// existing entry is reused, and an open handle is kept.
std::int32_t connectClient(void* block, xstREQUESTAREA* area) {
  ListLock guard(kListLockMs);
  if (!guard.held()) return answer(area, guard.exists() ? kXstBusy : kXcsObjectNotFound);
  int i = findClient(block, area->requesterPid);
  if (i < 0) {
    std::int32_t count = load32(block, xstoff::kClientCount);
    if (count >= kXstMaxClients) return answer(area, kXstLimitReached);
    xstCLIENTENTRY entry{};
    entry.processId = area->requesterPid;
    clientEntries(block)[count] = entry;
    // The count is raised after the entry is filled, so the new slot is complete before it belongs
    // to the list.
    store32(block, xstoff::kClientCount, count + 1);
    i = count;
  }
  xstCLIENTENTRY& entry = clientEntries(block)[i];
  // True for an entry just added, and also for one already listed without a handle.
  if (entry.processHandle == 0) {
    xcsHANDLE h = 0;
    if (xcsOpenProcess(entry.processId, &h) != 0) {
      // A process that cannot be opened must not keep a place in the list, so its entry is taken
      // out again, even if it was there before this call.
      removeClient(block, i);
      return answer(area, kXstNotRegistered);
    }
    entry.processHandle = h;
  }
  area->outputs[0] = load32(block, xstoff::kClientCount);
  return answer(area, 0);
}

std::int32_t disconnectClient(void* block, xstREQUESTAREA* area) {
  ListLock guard(kListLockMs);
  if (!guard.held()) return answer(area, guard.exists() ? kXstBusy : kXcsObjectNotFound);
  int i = findClient(block, area->requesterPid);
  if (i < 0) return answer(area, kXstNotRegistered);
  // The handle must be closed before removeClient overwrites the entry, which holds its only copy
  // used here.
  if (clientEntries(block)[i].processHandle != 0)
    xcsCloseHandle(clientEntries(block)[i].processHandle);
  removeClient(block, i);
  area->outputs[0] = load32(block, xstoff::kClientCount);
  return answer(area, 0);
}

std::int32_t inquire(void* block, xstREQUESTAREA* area) {
  ListLock guard(kListLockMs);
  if (!guard.held()) return answer(area, guard.exists() ? kXstBusy : kXcsObjectNotFound);
  int i = findClient(block, area->requesterPid);
  area->outputs[0] = load32(block, xstoff::kClientCount);
  area->outputs[1] = load32(block, xstoff::kServerPid);
  // Being listed is not enough: the flag is 1 only when the entry also has a process handle, which
  // connectClient sets.
  area->outputs[2] = i >= 0 && clientEntries(block)[i].processHandle != 0 ? 1 : 0;
  return answer(area, 0);
}

}  // namespace

std::string blockPath(const std::string& name) { return namedObjectPath(name, ".ipc"); }
std::string serverObjectName(const std::string& name, std::int32_t id) {
  return name + ".obj." + std::to_string(id);
}
std::string segmentPath(const std::string& name, std::int32_t id) {
  return namedObjectPath(name + ".shm." + std::to_string(id), "");
}

// Makes this block the one that handles and server requests refer to. Segment mappings of a
// different block are dropped, since each block numbers its segments from 1 and an old mapping
// could answer for a new id.
void setAttachedBlock(const std::string& name, void* block) {
  Attached& a = attached();
  std::lock_guard<std::mutex> guard(a.lock);
  if (a.block != block) unmapSegments(a);
  a.name = name;
  a.block = block;
}

void clearAttachedBlock(void* block) {
  Attached& a = attached();
  std::lock_guard<std::mutex> guard(a.lock);
  // Does nothing when another block has been attached meanwhile, so ending an old block leaves the
  // newer one in use.
  if (a.block != block) return;
  unmapSegments(a);
  a.block = nullptr;
  a.name.clear();
}

// True when the block has its signature, is marked active and not ended, and its server process
// still exists. The process check catches a host that died without marking the block ended. The
// block must be mapped by the caller.
bool hostServes(const void* block) {
  if (std::memcmp(block, "XIPC", 4) != 0) return false;
  if (load32(block, xstoff::kActive) != 1 || load32(block, xstoff::kEnded) != 0) return false;
  std::int32_t pid = load32(block, xstoff::kServerPid);
  return pid > 0 && xcsCheckProcess(pid) == 0;
}

}  // namespace xcsi

using namespace xcsi;

extern "C" {

// ---- Set-up calls of the host ------------------------------------------------

std::int32_t xppInitialize(void) {
  std::int32_t code;
  if (failOnRequest("xppInitialize", &code)) return code;
  return makeDirectories(ipcDirectory()) ? 0 : kXcsOutputFailed;
}
std::int32_t xppTerminate(void) { return 0; }

namespace {
struct sigaction savedPipeAction {};
// Says whether savedPipeAction holds something to restore, so xehTerminate without a successful
// xehInitialize leaves the signal alone.
bool pipeActionSaved = false;
mode_t savedUmask = 0;
bool umaskSaved = false;
int xxxDepth = 0;
}  // namespace

// The host must not be ended by a write to a pipe whose reader has gone.
std::int32_t xehInitialize(void) {
  std::int32_t code;
  if (failOnRequest("xehInitialize", &code)) return code;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  if (::sigaction(SIGPIPE, &ignore, &savedPipeAction) != 0) return kXcsSystemCallFailed;
  pipeActionSaved = true;
  return 0;
}
std::int32_t xehTerminate(void) {
  if (pipeActionSaved) ::sigaction(SIGPIPE, &savedPipeAction, nullptr);
  pipeActionSaved = false;
  return 0;
}

std::int32_t xxxInitialize(void) {
  std::int32_t code;
  if (failOnRequest("xxxInitialize", &code)) return code;
  ++xxxDepth;
  return 0;
}
std::int32_t xxxTerminate(void) {
  // Refuses a call without a matching xxxInitialize, so the depth never becomes negative.
  if (xxxDepth == 0) return kXcsBadParameter;
  --xxxDepth;
  return 0;
}

// IPC files the host makes are for the owner's user and group only.
std::int32_t xcsCreateNTSecurityAtts(void) {
  std::int32_t code;
  if (failOnRequest("xcsCreateNTSecurityAtts", &code)) return code;
  // The old mask is saved on the first call only. A second save would record 007 itself, and
  // xcsDeleteNTSecurityAtts could no longer restore the original.
  if (!umaskSaved) savedUmask = ::umask(007);
  umaskSaved = true;
  return 0;
}
std::int32_t xcsDeleteNTSecurityAtts(void) {
  if (umaskSaved) ::umask(savedUmask);
  umaskSaved = false;
  return 0;
}

// ---- The block -------------------------------------------------------------

std::int32_t xstSharedMemInitPhase1(const char* queueManagerName, std::uint32_t argument3,
                                    const char* argument2, void** block) {
  if (!block) return kXcsBadParameter;
  *block = nullptr;
  if (!queueManagerName) return kXcsBadParameter;
  // Looking at up to 65 characters is enough to tell a valid name of 64 from one that is too long,
  // without reading on to its end.
  std::size_t nameLength = ::strnlen(queueManagerName, 65);
  if (nameLength < 1 || nameLength > 64) return kXcsBadParameter;
  std::string name(queueManagerName, nameLength);
  std::string path = blockPath(name);
  if (!makeDirectories(ipcDirectory())) return kXcsOutputFailed;

  // Refuse a block that a live host still serves.
  int old = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (old >= 0) {
    void* p = ::mmap(nullptr, kXstBlockSize, PROT_READ, MAP_SHARED, old, 0);
    ::close(old);
    if (p != MAP_FAILED) {
      // A block served by this very process does not count as busy, so the process may set up its
      // block anew.
      bool busy = hostServes(p) && load32(p, xstoff::kServerPid) != ::getpid();
      ::munmap(p, kXstBlockSize);
      if (busy) return kXstHostActive;
    }
  }

  // The process id separates hosts and the counter separates calls within one process, so the
  // temporary names differ.
  static std::atomic<unsigned> counter{0};
  std::string temp = ipcDirectory() + "/.new." + std::to_string(::getpid()) + "." +
                     std::to_string(counter.fetch_add(1));
  int fd = createDataFile(temp, O_RDWR);  // 0660 in the product's group, whatever the umask
  if (fd < 0) return kXcsOutputFailed;
  // Stays MAP_FAILED when the file cannot be sized, so the one check below covers both failures.
  void* p = MAP_FAILED;
  if (::ftruncate(fd, kXstBlockSize) == 0)
    p = ::mmap(nullptr, kXstBlockSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  // Taken from the temporary file; the rename keeps device and inode, so the values still identify
  // the block under its final path.
  struct stat st {};
  ::fstat(fd, &st);
  ::close(fd);
  if (p == MAP_FAILED) {
    ::unlink(temp.c_str());
    return kXcsNoStorage;
  }
  // The terminators are not copied: ftruncate has extended the empty file with zero bytes, and
  // these end the texts. Fields not stored here start as zero for the same reason.
  std::memcpy(static_cast<char*>(p) + ipcoff::kName, name.data(), name.size());
  std::string arg2 = safeText(argument2, 259);
  std::memcpy(static_cast<char*>(p) + ipcoff::kArgument2, arg2.data(), arg2.size());
  store32(p, ipcoff::kLayout, 1);
  store32(p, ipcoff::kSize, static_cast<std::int32_t>(kXstBlockSize));
  store32(p, xstoff::kFlags, static_cast<std::int32_t>(argument3));
  store32(p, ipcoff::kNextObjectId, 1);
  // The signature goes in after the other fields. The active mark is still zero, so hostServes
  // stays false for this block until that mark is set to 1.
  std::memcpy(p, "XIPC", 4);
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    ::munmap(p, kXstBlockSize);
    ::unlink(temp.c_str());
    return kXcsOutputFailed;
  }
  xihLastShMemId = 0;
  {
    // The braces release the lock before setAttachedBlock takes it; std::mutex is not recursive,
    // so holding it across that call would deadlock.
    Attached& a = attached();
    std::lock_guard<std::mutex> guard(a.lock);
    a.device = st.st_dev;
    a.inode = st.st_ino;
  }
  setAttachedBlock(name, p);
  *block = p;
  return 0;
}

// Empties the semaphore table and starts its ids at 1 again. It belongs before the first semaphore
// request, since it forgets existing semaphores without waking their waiters.
std::int32_t xllSemsInit(void* block) {
  if (!block) return kXcsBadParameter;
  std::memset(field(block, ipcoff::kSemaphores), 0, kXstMaxSemaphores * ipcoff::kSlot);
  store32(block, ipcoff::kNextSemId, 1);
  xihLastSemId = 0;
  return 0;
}

std::int32_t xstSharedMemInitPhase2(void* block) {
  if (!block) return kXcsBadParameter;
  std::memset(field(block, ipcoff::kSegments), 0, kXstMaxSegments * ipcoff::kSlot);
  std::memset(field(block, ipcoff::kClients), 0, kXstMaxClients * sizeof(xstCLIENTENTRY));
  // Ids start at 1 because segment id 0 in a handle stands for the block itself.
  store32(block, ipcoff::kNextShmId, 1);
  store32(block, xstoff::kClientCount, 0);
  // The client list is published as a handle with segment 0 and the table's offset, which
  // xcsHSHMEMBtoPTRFn turns into the block's address plus kClients.
  xstHSHMEM list{0, static_cast<std::int32_t>(ipcoff::kClients)};
  std::memcpy(field(block, xstoff::kClientList), &list, sizeof list);
  return 0;
}

// Removes the server objects and segments belonging to the block, but leaves the block mapped. It
// must run before xstSharedMemTermPhase2, as it reads the name and the tables from the block.
std::int32_t xstSharedMemTermPhase1(void* block) {
  if (!block) return kXcsBadParameter;
  std::string name = blockName(block);
  // The next id is one past the last one given out: a value of 4 means that objects 1, 2 and 3 are
  // removed.
  std::int32_t next = load32(block, ipcoff::kNextObjectId);
  for (std::int32_t id = 1; id < next; ++id)
    xcsRemoveNamedObjects(serverObjectName(name, id).c_str());
  for (int i = 0; i < kXstMaxSegments; ++i) {
    std::int32_t* s = slot(block, ipcoff::kSegments, i);
    // Unlinking takes away only the name; a process that has the segment mapped keeps its memory
    // until it unmaps it.
    if (s[3]) ::unlink(segmentPath(name, s[0]).c_str());
    std::memset(s, 0, ipcoff::kSlot);
  }
  Attached& a = attached();
  std::lock_guard<std::mutex> guard(a.lock);
  if (a.block == block) unmapSegments(a);
  return 0;
}

std::int32_t xllSemsTerm(void* block) {
  if (!block) return kXcsBadParameter;
  // Waiters wake, find their semaphore gone and give up.
  for (int i = 0; i < kXstMaxSemaphores; ++i) {
    std::int32_t* s = slot(block, ipcoff::kSemaphores, i);
    if (!s[2]) continue;
    // The order matters. The in-use flag is cleared first, so a woken waiter finds the semaphore
    // gone. Changing the value then keeps a waiter that is just about to sleep on the old value
    // from sleeping, and the wake reaches those already asleep.
    __atomic_store_n(&s[2], 0, __ATOMIC_RELEASE);
    __atomic_add_fetch(&s[1], 1, __ATOMIC_RELEASE);
    futexWake(&s[1]);
  }
  return 0;
}

std::int32_t xstSharedMemTermPhase2(void* block) {
  if (!block) return kXcsBadParameter;
  // The path has to be worked out first, because the name is read from the block that is unmapped
  // at the end.
  std::string path = blockPath(blockName(block));
  Attached& a = attached();
  dev_t device;
  ino_t inode;
  {
    std::lock_guard<std::mutex> guard(a.lock);
    device = a.device;
    inode = a.inode;
  }
  // Remove the file only while it is still this block's (not a later host's).
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && st.st_dev == device && st.st_ino == inode)
    ::unlink(path.c_str());
  // Detaching comes before the unmapping, so xcsHSHMEMBtoPTRFn no longer hands out addresses in
  // this block once it is gone.
  clearAttachedBlock(block);
  return ::munmap(block, kXstBlockSize) == 0 ? 0 : kXcsSystemCallFailed;
}

// Creates a mutex or an event under the next free object id and returns id and handle in the
// request, which is filled in only on success. The attached block and name are copied under the
// lock, which is released before the object is made.
std::int32_t xstServerRequest(std::int32_t, void* requestBlock, std::int32_t) {
  if (!requestBlock) return kXcsBadParameter;
  auto* request = static_cast<xstSERVERREQUEST*>(requestBlock);
  void* block;
  std::string name;
  {
    Attached& a = attached();
    std::lock_guard<std::mutex> guard(a.lock);
    block = a.block;
    name = a.name;
  }
  if (!block) return kXstHostNotActive;
  if (request->kind != kXstObjectClientMutex && request->kind != kXstObjectEvent)
    return kXcsBadParameter;
  // The atomic step gives simultaneous requests different ids. If the creation fails the id is not
  // given back, which leaves a harmless gap for xstSharedMemTermPhase1.
  std::int32_t id = __atomic_fetch_add(field(block, ipcoff::kNextObjectId), 1, __ATOMIC_ACQ_REL);
  std::string objectName = serverObjectName(name, id);
  xcsRemoveNamedObjects(objectName.c_str());  // a leftover of an earlier host
  xcsHANDLE handle = 0;
  std::int32_t rc = request->kind == kXstObjectClientMutex
                        ? xcsCreateMutex(objectName.c_str(), &handle)
                        : xcsCreateEvent(objectName.c_str(), 0, 0, &handle);
  if (rc != 0) return rc;
  request->id = id;
  request->handle = handle;
  return 0;
}

// ---- Request routines --------------------------------------------------------

std::int32_t xstConnectionRequest(void* block, void* requestArea) {
  if (!block || !requestArea) return kXcsBadParameter;
  auto* area = static_cast<xstREQUESTAREA*>(requestArea);
  switch (area->code) {
    case kXstRequestConnect:
      return connectClient(block, area);
    case kXstRequestDisconnect:
      return disconnectClient(block, area);
    case kXstRequestInquire:
      return inquire(block, area);
    default:
      return answer(area, kXstUnknownRequest);
  }
}

// Creates or deletes a semaphore in the block's table. A slot holds the id in s[0], the value that
// waiters sleep on in s[1] and the in-use flag in s[2].
std::int32_t xstSemaphoreRequest(void* block, void* requestArea) {
  if (!block || !requestArea) return kXcsBadParameter;
  auto* area = static_cast<xstREQUESTAREA*>(requestArea);
  if (area->code == kXstRequestSemCreate) {
    for (int i = 0; i < kXstMaxSemaphores; ++i) {
      std::int32_t* s = slot(block, ipcoff::kSemaphores, i);
      if (load32(s, 8)) continue;
      std::int32_t id = __atomic_fetch_add(field(block, ipcoff::kNextSemId), 1, __ATOMIC_ACQ_REL);
      s[0] = id;
      // A negative starting value is taken as 0, so -3 gives 0 while 2 stays 2.
      __atomic_store_n(&s[1], area->parameters[0] > 0 ? area->parameters[0] : 0, __ATOMIC_RELEASE);
      // The flag is stored last, with release order, so that a process seeing it set with an
      // acquire load also sees the id and the value.
      __atomic_store_n(&s[2], 1, __ATOMIC_RELEASE);
      xihLastSemId = id;
      store32(block, xstoff::kLastSemId, id);
      area->outputs[0] = id;
      return answer(area, 0);
    }
    return answer(area, kXstLimitReached);
  }
  if (area->code == kXstRequestSemDelete) {
    for (int i = 0; i < kXstMaxSemaphores; ++i) {
      std::int32_t* s = slot(block, ipcoff::kSemaphores, i);
      // Ids grow with each creation although slots are reused, so the id of a deleted semaphore
      // does not match the next one in its slot.
      if (!load32(s, 8) || s[0] != area->parameters[0]) continue;
      // Same order as in xllSemsTerm: flag, value, wake.
      __atomic_store_n(&s[2], 0, __ATOMIC_RELEASE);
      __atomic_add_fetch(&s[1], 1, __ATOMIC_RELEASE);
      futexWake(&s[1]);
      return answer(area, 0);
    }
    return answer(area, kXcsObjectNotFound);
  }
  return answer(area, kXstUnknownRequest);
}

// Creates or deletes a shared-memory segment, which is a file of its own. A slot holds id, size,
// the requester's process id and the in-use flag, in that order.
std::int32_t xstStorageRequest(void* block, void* requestArea) {
  if (!block || !requestArea) return kXcsBadParameter;
  auto* area = static_cast<xstREQUESTAREA*>(requestArea);
  std::string name = blockName(block);
  if (area->code == kXstRequestShmCreate) {
    std::int32_t size = area->parameters[0];
    if (size < 1) return answer(area, kXcsBadParameter);
    if (size > kXstMaxSegmentSize) return answer(area, kXstLimitReached);
    for (int i = 0; i < kXstMaxSegments; ++i) {
      std::int32_t* s = slot(block, ipcoff::kSegments, i);
      if (s[3]) continue;
      std::int32_t id = __atomic_fetch_add(field(block, ipcoff::kNextShmId), 1, __ATOMIC_ACQ_REL);
      std::string path = segmentPath(name, id);
      // A leftover file of the same name is emptied here, so after ftruncate the whole segment
      // reads as zeros.
      int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0660);
      if (fd < 0) return answer(area, kXcsOutputFailed);
      ::fchmod(fd, 0660);  // the group's members open it for writing, whatever the umask
      bool sized = ::ftruncate(fd, size) == 0;
      ::close(fd);
      // The slot has not been written yet, so it stays free; only the id is used up.
      if (!sized) {
        ::unlink(path.c_str());
        return answer(area, kXcsNoStorage);
      }
      s[0] = id;
      s[1] = size;
      s[2] = area->requesterPid;
      // Marks the slot used only after id, size and owner are in place, since xcsHSHMEMBtoPTRFn
      // relies on them once the flag is set.
      store32(s, 12, 1);
      xihLastShMemId = id;
      store32(block, xstoff::kLastShmId, id);
      area->outputs[0] = id;  // the handle: segment id and offset 0
      area->outputs[1] = 0;
      area->outputs[2] = size;
      return answer(area, 0);
    }
    return answer(area, kXstLimitReached);
  }
  if (area->code == kXstRequestShmDelete) {
    for (int i = 0; i < kXstMaxSegments; ++i) {
      std::int32_t* s = slot(block, ipcoff::kSegments, i);
      if (!s[3] || s[0] != area->parameters[0]) continue;
      ::unlink(segmentPath(name, s[0]).c_str());
      {
        // Drops this process's own mapping too, so pointers obtained earlier through the segment's
        // handle must no longer be used here. Other processes keep theirs.
        Attached& a = attached();
        std::lock_guard<std::mutex> guard(a.lock);
        auto it = a.segments.find(s[0]);
        if (it != a.segments.end()) {
          ::munmap(it->second.first, it->second.second);
          a.segments.erase(it);
        }
      }
      std::memset(s, 0, ipcoff::kSlot);
      return answer(area, 0);
    }
    return answer(area, kXcsObjectNotFound);
  }
  return answer(area, kXstUnknownRequest);
}

// Turns a handle of segment id and offset into an address in this process. Id 0 means the block;
// another segment is mapped at its first use and found in the map later. The lock is held
// throughout, so two threads cannot map the same segment twice.
std::int32_t xcsHSHMEMBtoPTRFn(const void* handleField, void** address) {
  if (!handleField || !address) return kXcsBadParameter;
  *address = nullptr;
  xstHSHMEM h;
  // Copied bytewise, so the field needs no particular alignment.
  std::memcpy(&h, handleField, sizeof h);
  Attached& a = attached();
  std::lock_guard<std::mutex> guard(a.lock);
  if (!a.block) return kXstHostNotActive;
  if (h.offset < 0) return kXcsBadParameter;
  if (h.segmentId == 0) {
    if (static_cast<std::size_t>(h.offset) >= kXstBlockSize) return kXcsBadParameter;
    *address = static_cast<unsigned char*>(a.block) + h.offset;
    return 0;
  }
  auto it = a.segments.find(h.segmentId);
  if (it == a.segments.end()) {
    std::int32_t size = 0;
    // A segment has at least 1 byte, so a size of 0 can mean "not found", and the loop ends as
    // soon as a size is known.
    for (int i = 0; i < kXstMaxSegments && size == 0; ++i) {
      std::int32_t* s = slot(a.block, ipcoff::kSegments, i);
      if (load32(s, 12) && s[0] == h.segmentId) size = s[1];
    }
    if (size == 0) return kXcsObjectNotFound;
    int fd = ::open(segmentPath(a.name, h.segmentId).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return kXcsObjectNotFound;
    void* p = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED,
                     fd, 0);
    ::close(fd);
    if (p == MAP_FAILED) return kXcsSystemCallFailed;
    it = a.segments.emplace(h.segmentId, std::make_pair(p, static_cast<std::size_t>(size))).first;
  }
  // The offset must lie inside the segment: with a size of 100, offset 99 is accepted and 100
  // refused. A mapping made just above is kept even then.
  if (static_cast<std::size_t>(h.offset) >= it->second.second) return kXcsBadParameter;
  *address = static_cast<unsigned char*>(it->second.first) + h.offset;
  return 0;
}

}  // extern "C"
