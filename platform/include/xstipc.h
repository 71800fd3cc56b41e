// xstipc.h - the shared IPC control block of a queue manager, its request
// area and client list, and the client calls with which the queue manager's
// processes reach the IPC service host (libAVZXCS2).
//
// One block per queue manager name, made by the host's xstSharedMemInitPhase1
// (xcsprocess.h) as the file $VZ_ROOT/ipc/<name>.ipc (8192 bytes) and mapped
// by the host and every client. Integers are 32-bit in native byte order.
// Handles stored in the block belong to the host process only.
//
//   OFFSET SIZE DESCRIPTION
//        0    4 "XIPC" once the block is set up
//        4    4 layout version, 1
//        8    4 block size, 8192
//       16   65 queue manager name (argument 1 of the host), NUL-terminated
//      324    4 1 once the host has ended
//      440    4 active flag: 1 while the host serves, 0 after
//      444    4 host process id; -1 after
//      448    4 last semaphore id made
//      452    4 last shared-memory id made
//      456   12 handles of server objects 1, 2 and 3 (host only)
//      468   12 ids of server objects 1, 2 and 3
//      480  216 request area (xstREQUESTAREA below)
//      696    4 flags: argument 3 of the host; 0x2000 end when the owner ends
//      700    4 owner process id
//      704    4 owner process handle (host only)
//      708    4 number of client entries
//      716    8 shared-memory handle of the client list
//     1024    4 next server-object id
//     1028    4 next semaphore id
//     1032    4 next shared-memory id
//     1040  260 argument 2 of the host, NUL-terminated
//     1536 1024 semaphores: 64 x {id, count, in use, waiters}
//     2560 1024 shared-memory segments: 64 x {id, size, owner pid, in use}
//     4096 1280 client list: 64 x xstCLIENTENTRY
//
// Server objects: 1 is a mutex that a client holds for one request and its
// reply; 2 is the request event and 3 the reply event (auto reset). Each is
// named "<queue manager name>.obj.<id>" (xcssync.h). The owner makes the
// mutex "vzm.vzs.ini", under which the client list is changed, and the
// ready event; the host signals the ready event once it serves.
//
// Requests (the code at byte 480): 16 stop; 17 connect (the host watches the
// caller's process by a handle), 18 disconnect (the caller's entry is
// removed), 19 inquire (outputs: client count, host pid, 1 when the caller
// is watched by handle); 32 make a semaphore (parameter: initial count;
// output: its id), 33 delete one (parameter: id); 64 make a shared-memory
// segment (parameter: size in bytes, at most 16 MiB; outputs: its handle,
// two integers), 65 delete one (parameter: its id). Any other code gets
// 0x40406109 in the request result.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xcs.h"
#include "xcssync.h"

// Results of the request routines and client calls (besides 0).
inline constexpr std::int32_t kXstHostNotActive = 0x20006049;  // no host serves the block
inline constexpr std::int32_t kXstNotRegistered = 0x2000604A;  // caller not in the client list
inline constexpr std::int32_t kXstNoReply = 0x2000604B;        // no answer within the time
inline constexpr std::int32_t kXstLimitReached = 0x2000604C;   // table full or size too large
inline constexpr std::int32_t kXstHostActive = 0x2000604D;     // another host serves the block
inline constexpr std::int32_t kXstBusy = 0x2000604E;           // client list held too long
inline constexpr std::int32_t kXstUnknownRequest = 0x40406109;  // request result of an unknown code

// Request codes.
inline constexpr std::int32_t kXstRequestStop = 16;
inline constexpr std::int32_t kXstRequestConnect = 17;
inline constexpr std::int32_t kXstRequestDisconnect = 18;
inline constexpr std::int32_t kXstRequestInquire = 19;
inline constexpr std::int32_t kXstRequestSemCreate = 32;
inline constexpr std::int32_t kXstRequestSemDelete = 33;
inline constexpr std::int32_t kXstRequestShmCreate = 64;
inline constexpr std::int32_t kXstRequestShmDelete = 65;

inline constexpr std::size_t kXstBlockSize = 8192;
inline constexpr int kXstMaxClients = 64;
inline constexpr int kXstMaxSemaphores = 64;
inline constexpr int kXstMaxSegments = 64;
inline constexpr std::int32_t kXstMaxSegmentSize = 16 * 1024 * 1024;
inline constexpr char kXstClientListMutex[] = "vzm.vzs.ini";

// Field offsets of the block (table above).
namespace xstoff {
inline constexpr std::size_t kEnded = 324;
inline constexpr std::size_t kActive = 440;
inline constexpr std::size_t kServerPid = 444;
inline constexpr std::size_t kLastSemId = 448;
inline constexpr std::size_t kLastShmId = 452;
inline constexpr std::size_t kObjectHandles = 456;
inline constexpr std::size_t kObjectIds = 468;
inline constexpr std::size_t kRequestArea = 480;
inline constexpr std::size_t kFlags = 696;
inline constexpr std::size_t kOwnerPid = 700;
inline constexpr std::size_t kOwnerHandle = 704;
inline constexpr std::size_t kClientCount = 708;
inline constexpr std::size_t kClientList = 716;
}  // namespace xstoff
inline constexpr std::uint32_t kXstFlagWatchOwner = 0x2000;

// Request area at byte 480 of the block (216 bytes).
//   OFFSET SIZE FIELD
//        0    4 code             written by the client
//        4    4 result           written by the request routine or the host
//        8    4 sequence         the client's number for this request
//       12    4 answeredSequence the host copies sequence here with each reply
//       16    4 answeredResult   and the request result here
//       20    4 requesterPid     the client's process id
//       24   16 parameters[4]
//       40   16 outputs[4]
//       56  160 reserved
struct xstREQUESTAREA {
  std::int32_t code;
  std::int32_t result;
  std::int32_t sequence;
  std::int32_t answeredSequence;
  std::int32_t answeredResult;
  std::int32_t requesterPid;
  std::int32_t parameters[4];
  std::int32_t outputs[4];
  unsigned char reserved[160];
};
static_assert(sizeof(xstREQUESTAREA) == 216);
static_assert(offsetof(xstREQUESTAREA, parameters) == 24);
static_assert(offsetof(xstREQUESTAREA, outputs) == 40);

// A client entry (20 bytes): process id at 0, the host's process handle at
// 12 (0 while the host does not watch it by handle).
struct xstCLIENTENTRY {
  std::int32_t processId;
  std::int32_t reserved1;
  std::int32_t reserved2;
  std::uint32_t processHandle;
  std::int32_t reserved3;
};
static_assert(sizeof(xstCLIENTENTRY) == 20);

// Shared-memory handle (8 bytes): segment id (0 names the block itself) and
// an offset into it. xcsHSHMEMBtoPTRFn turns it into an address.
struct xstHSHMEM {
  std::int32_t segmentId;
  std::int32_t offset;
};
static_assert(sizeof(xstHSHMEM) == 8);

// Server-object request block of xstServerRequest: kind at 64 (0x10100 the
// client mutex, 0x10000 an auto-reset event), 1 at 96; the call gives the id
// at 68 and the handle at 76.
struct xstSERVERREQUEST {
  unsigned char reserved1[64];
  std::int32_t kind;
  std::int32_t id;
  std::int32_t reserved2;
  std::uint32_t handle;
  unsigned char reserved3[16];
  std::int32_t one;
  unsigned char reserved4[28];
};
static_assert(offsetof(xstSERVERREQUEST, kind) == 64);
static_assert(offsetof(xstSERVERREQUEST, id) == 68);
static_assert(offsetof(xstSERVERREQUEST, handle) == 76);
static_assert(offsetof(xstSERVERREQUEST, one) == 96);
inline constexpr std::int32_t kXstObjectClientMutex = 0x10100;
inline constexpr std::int32_t kXstObjectEvent = 0x10000;

// ---- Client calls --------------------------------------------------------
// What a process of the queue manager does to use the host. A client is used
// by one thread at a time; several clients (in one process or many) may use
// one host at once: the requests are served one after the other.
struct xstCLIENT;

extern "C" {

// Maps the block of queue manager `name` (as given to the host), opens its
// server objects and the client-list mutex, adds this process to the client
// list and sends a connect request. 0, kXcsBadParameter, kXstHostNotActive
// (no block or no host), kXstLimitReached (list full), kXstBusy, or the
// connect request's failure. *client is null on failure.
std::int32_t xstClientAttach(const char* name, xstCLIENT** client);
// Posts one request and waits up to timeoutMs for its reply. parameters (4
// integers) may be null (all 0); outputs (4 integers) may be null. Gives 0
// with *requestResult set when the host answered; kXstHostNotActive when the
// host ended before it answered, kXstNoReply when the time ran out.
std::int32_t xstClientRequest(xstCLIENT* client, std::int32_t code, const std::int32_t* parameters,
                              std::int32_t* outputs, std::int32_t* requestResult,
                              std::int32_t timeoutMs);
// Sends a disconnect request (or, when the host has gone, takes this process
// off the list itself), then unmaps and frees the client. 0 or the failure.
std::int32_t xstClientDetach(xstCLIENT* client);
// The block as this client maps it (read only by callers).
const void* xstClientBlock(const xstCLIENT* client);
// Semaphore operations on a semaphore that a 32 request made. Wait takes one
// unit, waiting up to timeoutMs: 0, kXcsWaitTimeout as a result, or
// kXcsObjectNotFound for an id that names no semaphore.
std::int32_t xstClientSemWait(xstCLIENT* client, std::int32_t semId, std::int32_t timeoutMs);
std::int32_t xstClientSemPost(xstCLIENT* client, std::int32_t semId);

}  // extern "C"
