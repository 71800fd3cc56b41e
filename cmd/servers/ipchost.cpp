// ipchost - the IPC service host of one queue manager.
//
//   ipchost NAME ARGUMENT2 FLAGS OWNERPID
//
// NAME is the queue manager's name (at most 64 characters, perhaps ending in
// ".@ipcc"), ARGUMENT2 a text (at most 260 characters) and FLAGS a
// hexadecimal value, both handed to the shared-memory set-up (FLAGS 0x2000:
// end when the owner ends; low four bits 8: the control block's byte-444
// flag 0), OWNERPID the owner's process id in hexadecimal.
//
// The host builds its common-services control block, starts the services it
// runs on, sets up the queue manager's shared IPC block with its semaphores
// and three server objects, signals the owner's ready event
// "vzm.qmgrs.NAME.esem.initsem", then serves the requests that clients post
// into the block's request area one at a time. When no request comes for 30
// seconds it looks at its client list (under the mutex "vzm.vzs.ini", taken
// only when free): clients whose process has ended are removed; it stops when
// no client is left or, with FLAGS 0x2000, when the owner has ended (after
// killing the clients still running). A client can stop it with request 16.
//
// Nothing is printed: standard input and output go to the null device, and
// so does standard error. Failures are first-failure reports. The exit status
// is the low 16 bits of the result: 0, 0x6037 no storage, 0x6004 a set-up
// call failed, 0x6012 wrong number of arguments, 0x6109 ready event missing,
// 0x6110 mutex missing or the wait failed, or a request routine's result.
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "vzbytes.h"
#include "xcs.h"
#include "xcsprocess.h"
#include "xcssync.h"
#include "xstipc.h"

namespace {

// Results.
constexpr std::int32_t kNoStorage = 0x20006037;
constexpr std::int32_t kSetupFailed = 0x40006004;
constexpr std::int32_t kWrongArguments = 0x20806012;
constexpr std::int32_t kNotReady = 0x40406109;  // also an unknown request's result
constexpr std::int32_t kNoMutex = 0x40406110;
// First-failure report codes.
constexpr std::uint32_t kUnexpectedResult = 0x20006118;
constexpr std::uint32_t kSystemCallFailed = 0x20006119;
constexpr std::int32_t kReportFlags = 0x2000;

// Trace.
constexpr std::int32_t kComponent = 23;
constexpr std::uint32_t kFnMain = 0x5CBE;
constexpr std::uint32_t kFnSharedMemorySetUp = 0x5CBF;
constexpr std::uint32_t kFnSharedMemoryEnd = 0x5CC0;
constexpr std::uint32_t kFnServe = 0x5CC1;
constexpr std::int32_t kFnRequest = 193;
constexpr std::uint32_t kEntryBits = 0xF0000000u;
constexpr std::int32_t kFnSetUpReport = 190;

constexpr std::int32_t kRequestWaitMs = 30000;
constexpr char kSuffix[] = ".@ipcc";

// ---- Common-services control block -----------------------------------------
// 852 bytes, zeroed; the fields set here, by byte offset:
//   OFFSET SIZE FIELD
//        0    4 "XIH "
//        4    4 852, the block's size
//        8    4 own process id
//       20    4 0
//       28      the 260-byte buffer (kept in ControlExtras: no native pointer
//               fits the 4 bytes before the length at 32)
//       32    2 260, the buffer's length
//       84    4 handle of the mutex "vzm.vzs.ini" (set by the serve loop)
//      160   21 user name ("Unknown" until xcsGetNTUserName fills it)
//      444    4 0 when the low four bits of argument 3 are 8, else 1
//      448, 472, 476  two locks and a 12-byte block (kept in ControlExtras:
//               a native lock is larger than the 24 bytes between them)
constexpr std::size_t kControlSize = 852;
constexpr std::size_t kCtlSize = 4;
constexpr std::size_t kCtlPid = 8;
constexpr std::size_t kCtl20 = 20;
constexpr std::size_t kCtlBufferLength = 32;
constexpr std::size_t kCtlMutex = 84;
constexpr std::size_t kCtlUserName = 160;
constexpr std::int32_t kUserNameLength = 21;
constexpr std::size_t kCtlFlag444 = 444;
constexpr std::size_t kEntryName = 1824;
constexpr std::size_t kEntryComponent = 1040;
constexpr std::size_t kEntryFunction = 1044;
constexpr std::size_t kEntryReserved = 1048;

struct ControlExtras {
  void* buffer = nullptr;  // 260 bytes
  void* small = nullptr;   // 12 bytes
  // The two locks of the block; the host is single-threaded and only has
  // them ready for the library, as the block requires.
  pthread_mutex_t lock1 = PTHREAD_MUTEX_INITIALIZER;
  pthread_mutex_t lock2 = PTHREAD_MUTEX_INITIALIZER;
};

// Fields of the shared block, read and written as other processes see them.
std::int32_t shared(const void* block, std::size_t offset) {
  return __atomic_load_n(
      reinterpret_cast<const std::int32_t*>(static_cast<const unsigned char*>(block) + offset),
      __ATOMIC_ACQUIRE);
}
void setShared(void* block, std::size_t offset, std::int32_t value) {
  __atomic_store_n(reinterpret_cast<std::int32_t*>(static_cast<unsigned char*>(block) + offset),
                   value, __ATOMIC_RELEASE);
}

void setEntryFunction(std::int32_t function) {
  auto* entry = static_cast<unsigned char*>(xihQueryThreadEntry());
  if (!entry) return;
  vzbytes::store<std::int32_t>(entry, kEntryComponent, kComponent);
  vzbytes::store<std::int32_t>(entry, kEntryFunction, function);
  vzbytes::store<std::int32_t>(entry, kEntryReserved, 0);
}

void report(std::int32_t function, std::int32_t probe, std::uint32_t code, MessageInserts inserts) {
  xcsFFST(kComponent, function, probe, code, inserts, nullptr, kReportFlags, 0);
}

void reportSetUp(std::int32_t probe, std::int32_t failure) {
  MessageInserts inserts{};
  inserts.integerInsert1 = failure;
  report(kFnSetUpReport, probe, kUnexpectedResult, inserts);
}

class IpcHost {
 public:
  ~IpcHost() { freeControlBlock(); }
  int run(int argc, char** argv);

 private:
  std::int32_t buildControlBlock();
  void freeControlBlock();
  void takeArguments(char** argv);
  std::int32_t startServices();
  void endServices(std::int32_t result);
  std::int32_t setUpSharedMemory();
  std::int32_t makeServerObjects();
  std::int32_t endSharedMemory();
  std::int32_t signalReady();
  std::int32_t serve();
  std::int32_t handleRequest(std::int32_t* code);
  bool lookAtClients(xcsHANDLE listMutex);
  bool ownerEnded();
  xstREQUESTAREA* area() {
    return reinterpret_cast<xstREQUESTAREA*>(static_cast<unsigned char*>(block_) +
                                             xstoff::kRequestArea);
  }
  xcsHANDLE objectHandle(int n) const {
    return static_cast<xcsHANDLE>(shared(block_, xstoff::kObjectHandles + 4 * (n - 1)));
  }

  unsigned char* control_ = nullptr;
  ControlExtras* extras_ = nullptr;
  std::string name_;       // argument 1 as given
  std::string argument2_;
  std::uint32_t argument3_ = 0;
  std::int32_t ownerPid_ = 0;
  void* block_ = nullptr;

  bool securityMade_ = false, xppStarted_ = false, xtrStarted_ = false, xehStarted_ = false,
       xxxStarted_ = false;
};

// Step 1 keeps the three standard descriptors open on the null device: a
// descriptor that is closed would be handed to the next file or object the
// host opens, and any stray write would land there.
void quietStandardStreams() {
  int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) return;
  ::dup2(null, 0);
  ::dup2(null, 1);
  ::dup2(null, 2);
  if (null > 2) ::close(null);
}

std::int32_t IpcHost::buildControlBlock() {
  void* block = nullptr;
  if (xcsGetMem(kComponent, 0, kControlSize, 0, &block) != 0 || !block) return kNoStorage;
  auto* extras = new (std::nothrow) ControlExtras;
  void* buffer = nullptr;
  void* small = nullptr;
  if (!extras || xcsGetMem(kComponent, 0, 260, 0, &buffer) != 0 ||
      xcsGetMem(kComponent, 0, 12, 0, &small) != 0) {
    xcsFreeMem(kComponent, small);
    xcsFreeMem(kComponent, buffer);
    delete extras;
    xcsFreeMem(kComponent, block);
    return kNoStorage;
  }
  control_ = static_cast<unsigned char*>(block);
  extras_ = extras;
  extras_->buffer = buffer;
  extras_->small = small;
  std::memcpy(control_, "XIH ", 4);
  vzbytes::store<std::int32_t>(control_, kCtlSize, static_cast<std::int32_t>(kControlSize));
  vzbytes::store<std::int32_t>(control_, kCtlPid, static_cast<std::int32_t>(::getpid()));
  vzbytes::store<std::int32_t>(control_, kCtl20, 0);
  vzbytes::store<std::int16_t>(control_, kCtlBufferLength, 260);
  CSCtrl = control_;
  std::strcpy(reinterpret_cast<char*>(control_ + kCtlUserName), "Unknown");
  if (xcsGetNTUserName(reinterpret_cast<char*>(control_ + kCtlUserName), kUserNameLength) != 0)
    return kSetupFailed;
  return 0;
}

void IpcHost::freeControlBlock() {
  if (!control_) return;
  CSCtrl = nullptr;
  xcsFreeMem(kComponent, extras_->buffer);
  xcsFreeMem(kComponent, extras_->small);
  delete extras_;
  xcsFreeMem(kComponent, control_);
  control_ = nullptr;
  extras_ = nullptr;
}

void IpcHost::takeArguments(char** argv) {
  name_ = std::string(argv[1]).substr(0, 64);
  argument2_ = std::string(argv[2]).substr(0, 260);
  argument3_ = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 16));
  ownerPid_ = static_cast<std::int32_t>(std::strtoul(argv[4], nullptr, 16));

  std::string plain = name_;
  std::size_t n = sizeof kSuffix - 1;
  if (plain.size() >= n && plain.compare(plain.size() - n, n, kSuffix) == 0)
    plain.resize(plain.size() - n);
  auto* entry = static_cast<char*>(xihQueryThreadEntry());
  if (entry) std::memcpy(entry + kEntryName, plain.c_str(), plain.size() + 1);
  vzbytes::store<std::int32_t>(control_, kCtlFlag444, (argument3_ & 0xF) == 8 ? 0 : 1);
}

std::int32_t IpcHost::startServices() {
  std::int32_t rc = xcsCreateNTSecurityAtts();
  if (rc != 0) return rc;
  securityMade_ = true;

  rc = xppInitialize();
  if (rc != 0) {
    if (rc != kNotReady) reportSetUp(0, rc);
    return kSetupFailed;
  }
  xppStarted_ = true;

  if (xtrInitialize() == 0) {  // a host without trace still serves
    xtrStarted_ = true;
    xtr_CEI_entry(kEntryBits | kFnMain, 0);
  }

  rc = xehInitialize();
  if (rc != 0) {
    reportSetUp(1, rc);
    return kSetupFailed;
  }
  xehStarted_ = true;

  rc = xxxInitialize();
  if (rc != 0) {
    reportSetUp(2, rc);
    return kSetupFailed;
  }
  xxxStarted_ = true;
  return 0;
}

void IpcHost::endServices(std::int32_t result) {
  if (xxxStarted_) xxxTerminate();
  if (xehStarted_) xehTerminate();
  if (xtrStarted_) {
    xtr_CEI_retcode(kFnMain, result);
    xtrTerminate();
  }
  if (xppStarted_) xppTerminate();
  if (securityMade_) xcsDeleteNTSecurityAtts();
}

std::int32_t IpcHost::makeServerObjects() {
  const std::int32_t kinds[3] = {kXstObjectClientMutex, kXstObjectEvent, kXstObjectEvent};
  for (int i = 0; i < 3; ++i) {
    xstSERVERREQUEST request{};
    request.kind = kinds[i];
    request.one = 1;
    std::int32_t rc = xstServerRequest(0, &request, 32);
    if (rc != 0) {
      for (int j = 0; j < i; ++j) xcsCloseHandle(objectHandle(j + 1));
      return rc;
    }
    setShared(block_, xstoff::kObjectHandles + 4 * i, static_cast<std::int32_t>(request.handle));
    setShared(block_, xstoff::kObjectIds + 4 * i, request.id);
  }
  return 0;
}

std::int32_t IpcHost::setUpSharedMemory() {
  xtr_FNC_entry(kEntryBits | kFnSharedMemorySetUp, 0);
  bool phase1 = false, semaphores = false;
  std::int32_t rc = xstSharedMemInitPhase1(name_.c_str(), argument3_, argument2_.c_str(), &block_);
  if (rc == 0) {
    phase1 = true;
    rc = xllSemsInit(block_);
  }
  if (rc == 0) {
    semaphores = true;
    rc = xstSharedMemInitPhase2(block_);
  }
  if (rc == 0) rc = makeServerObjects();
  if (rc != 0) {
    if (semaphores) xllSemsTerm(block_);
    if (phase1) xstSharedMemTermPhase2(block_);
    block_ = nullptr;
    xtr_FNC_retcode(kFnSharedMemorySetUp, rc);
    return rc;
  }
  setShared(block_, xstoff::kLastSemId, xihLastSemId);
  setShared(block_, xstoff::kLastShmId, xihLastShMemId);
  setShared(block_, xstoff::kServerPid, vzbytes::load<std::int32_t>(control_, kCtlPid));
  setShared(block_, xstoff::kActive, 1);
  setShared(block_, xstoff::kOwnerPid, ownerPid_);
  xcsHANDLE owner = 0;
  if (xcsOpenProcess(ownerPid_, &owner) != 0) owner = 0;  // looked up by id instead
  setShared(block_, xstoff::kOwnerHandle, static_cast<std::int32_t>(owner));
  xtr_FNC_retcode(kFnSharedMemorySetUp, 0);
  return 0;
}

std::int32_t IpcHost::endSharedMemory() {
  xtr_FNC_entry(kEntryBits | kFnSharedMemoryEnd, 0);
  setShared(block_, xstoff::kEnded, 1);
  setShared(block_, xstoff::kActive, 0);
  setShared(block_, xstoff::kServerPid, -1);
  for (int n = 1; n <= 3; ++n) xcsCloseHandle(objectHandle(n));
  auto owner = static_cast<xcsHANDLE>(shared(block_, xstoff::kOwnerHandle));
  if (owner) xcsCloseHandle(owner);
  xstSharedMemTermPhase1(block_);
  xllSemsTerm(block_);
  std::int32_t rc = xstSharedMemTermPhase2(block_);
  block_ = nullptr;
  xtr_FNC_retcode(kFnSharedMemoryEnd, rc);
  return rc;
}

std::int32_t IpcHost::signalReady() {
  char eventName[128];
  std::snprintf(eventName, sizeof eventName, "vzm.qmgrs.%.64s.esem.initsem", name_.c_str());
  xcsHANDLE ready = 0;
  if (xcsOpenEvent(eventName, &ready) != 0) return kNotReady;
  std::int32_t rc = xcsSetEvent(ready) == 0 ? 0 : kNotReady;
  xcsCloseHandle(ready);
  return rc;
}

bool IpcHost::ownerEnded() {
  auto owner = static_cast<xcsHANDLE>(shared(block_, xstoff::kOwnerHandle));
  if (owner) {
    std::uint32_t w = xcsWaitForObject(owner, 0);
    if (w == kXcsWaitSignalled) return true;
    if (w == kXcsWaitTimeout) return false;
  }
  return xcsCheckProcess(shared(block_, xstoff::kOwnerPid)) != 0;
}

// One request: dispatch it, then stamp the reply with the request's sequence
// number (so the waiting client knows the reply is its own) and wake it.
std::int32_t IpcHost::handleRequest(std::int32_t* handledCode) {
  xstREQUESTAREA* a = area();
  xcsResetEvent(objectHandle(2));
  std::int32_t code = __atomic_load_n(&a->code, __ATOMIC_ACQUIRE);
  *handledCode = code;
  setEntryFunction(kFnRequest);
  char text[32];
  std::snprintf(text, sizeof text, "Request:%d", static_cast<int>(code));
  xtr_parms("%s", text);

  std::int32_t result = 0;
  switch (code) {
    case kXstRequestConnect:
    case kXstRequestDisconnect:
    case kXstRequestInquire:
      result = xstConnectionRequest(block_, a);
      break;
    case kXstRequestSemCreate:
    case kXstRequestSemDelete:
      result = xstSemaphoreRequest(block_, a);
      break;
    case kXstRequestShmCreate:
    case kXstRequestShmDelete:
      result = xstStorageRequest(block_, a);
      break;
    default:
      a->result = kXstUnknownRequest;
      break;
  }
  a->answeredResult = a->result;
  __atomic_store_n(&a->answeredSequence, __atomic_load_n(&a->sequence, __ATOMIC_ACQUIRE),
                   __ATOMIC_RELEASE);
  xcsSetEvent(objectHandle(3));
  return result;
}

// After 30 quiet seconds: drop the clients that have ended, and decide
// whether to stop (true: request code 16 is set). Only when the list mutex is
// free (or abandoned by a holder that died); otherwise the host waits again.
bool IpcHost::lookAtClients(xcsHANDLE listMutex) {
  std::uint32_t w = xcsWaitForObject(listMutex, 0);
  if (w != kXcsWaitSignalled && w != kXcsWaitAbandoned) return false;

  void* listAddress = nullptr;
  if (xcsHSHMEMBtoPTRFn(static_cast<unsigned char*>(block_) + xstoff::kClientList, &listAddress) !=
          0 ||
      !listAddress) {
    xcsReleaseMutex(listMutex);
    return false;
  }
  auto* list = static_cast<xstCLIENTENTRY*>(listAddress);
  std::int32_t count = shared(block_, xstoff::kClientCount);
  if (count > kXstMaxClients) count = kXstMaxClients;
  int alive = 0;
  for (int i = 0; i < count;) {
    xcsHANDLE h = list[i].processHandle;
    bool gone;
    if (h) {
      std::uint32_t pw = xcsWaitForObject(h, 0);
      gone = pw == kXcsWaitSignalled ||
             (pw == kXcsWaitFailed && xcsCheckProcess(list[i].processId) != 0);
    } else {
      gone = xcsCheckProcess(list[i].processId) != 0;
    }
    if (!gone) {
      ++alive;
      ++i;
      continue;
    }
    if (h) xcsCloseHandle(h);
    for (int j = i; j + 1 < count; ++j) list[j] = list[j + 1];
    --count;
    std::memset(&list[count], 0, sizeof(xstCLIENTENTRY));
    setShared(block_, xstoff::kClientCount, count);
  }

  bool stop = false;
  if (static_cast<std::uint32_t>(shared(block_, xstoff::kFlags)) & kXstFlagWatchOwner) {
    if (ownerEnded()) {
      for (int i = 0; i < count; ++i) {
        if (xcsCheckProcess(list[i].processId) == 0) {
          xcsKillProgram(&list[i]);
          xcsSleep(1);
        }
      }
      stop = true;
    }
  } else if (alive == 0) {
    stop = true;
  }
  if (stop) __atomic_store_n(&area()->code, kXstRequestStop, __ATOMIC_RELEASE);
  xcsReleaseMutex(listMutex);
  return stop;
}

std::int32_t IpcHost::serve() {
  xtr_FNC_entry(kEntryBits | kFnServe, 0);
  xcsHANDLE listMutex = 0;
  if (xcsOpenMutex(kXstClientListMutex, &listMutex) != 0) {
    xtr_FNC_retcode(kFnServe, kNoMutex);
    return kNoMutex;
  }
  vzbytes::store<std::int32_t>(control_, kCtlMutex, static_cast<std::int32_t>(listMutex));

  // The loop ends on the code of the request it handled (or the stop its
  // idle look decided), never on a code that a client is writing for its
  // next request: that one is still answered.
  std::int32_t result = 0;
  std::int32_t code = 0;
  while (result != kNotReady && result != kNoMutex && code != kXstRequestStop) {
    xtrEstablishTraceStatus();
    std::uint32_t w = xcsWaitForObject(objectHandle(2), kRequestWaitMs);
    if (w == kXcsWaitSignalled) {
      result = handleRequest(&code);
    } else if (w == kXcsWaitTimeout) {
      if (lookAtClients(listMutex)) code = kXstRequestStop;
    } else {
      char text[96];
      std::snprintf(text, sizeof text, "WinNT error %d from %.55s.", static_cast<int>(w),
                    "WaitForSingleObject");
      MessageInserts inserts{};
      inserts.textInsert1 = text;
      report(kFnRequest, 21, kSystemCallFailed, inserts);
      result = kNoMutex;
    }
  }
  area()->result = 0;
  xcsSetEvent(objectHandle(3));
  xcsCloseHandle(listMutex);
  vzbytes::store<std::int32_t>(control_, kCtlMutex, 0);
  xtr_FNC_retcode(kFnServe, result);
  return result;
}

int IpcHost::run(int argc, char** argv) {
  quietStandardStreams();
  std::int32_t result = buildControlBlock();
  if (result == 0 && argc != 5) result = kWrongArguments;
  if (result == 0) {
    takeArguments(argv);
    result = startServices();
  }
  bool sharedMemory = false;
  if (result == 0) {
    result = setUpSharedMemory();
    sharedMemory = result == 0;
  }
  if (result == 0) result = signalReady();
  if (result == 0) result = serve();
  if (sharedMemory) {
    std::int32_t ended = endSharedMemory();
    if (result == 0) result = ended;
  }
  endServices(result);
  return static_cast<int>(static_cast<std::uint32_t>(result) & 0xFFFFu);
}

}  // namespace

int main(int argc, char** argv) {
  IpcHost host;
  return host.run(argc, argv);
}
