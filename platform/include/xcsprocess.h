// xcsprocess.h - the common-services calls that one program each uses: the
// guided-setup launcher's program start, file path and thread entry, and the
// IPC service host's set-up, shared-memory, process, user-name and security
// calls. All are exported by libAVZXCS2 (xcs.h has the common ones).
//
// Results: 0 is success, anything else an error code (xcs.h).
// Threads: every call may be made from any thread.
#pragma once

#include <cstdint>

#include "xcs.h"

extern "C" {

// ---- Guided-setup launcher ---------------------------------------------------
// Starts `program` (searched on the PATH) with the argument block: the program
// name, a NUL, the argument text, two NULs. mode 3; *processValue receives a
// value that names the started process. 0 when it started, kXcsProgramNotFound
// (0x20006025) when there is no such program, another code otherwise.
std::int32_t xcsExecProgram(const char* program, std::int32_t mode, const char* argumentBlock,
                            std::int32_t reserved1, std::int32_t flags, std::int32_t reserved2,
                            std::int32_t* processValue);
// Copies the product's install directory ("FilePath" of the product's
// registry key) into a 260-byte buffer, NUL-terminated. 0, or
// kXcsNotConfigured when the value is missing or empty, kXcsTextTruncated
// when it is longer than 259 characters (the buffer then holds ""),
// kXcsBadParameter for a null buffer.
inline constexpr int kXcsFilePathLength = 260;
std::int32_t xcsGetFilePath(char* buffer);

// The calling thread's entry: a zeroed block of kXihThreadEntrySize bytes of
// the common services, made on the thread's first call and freed when the
// thread ends. Fields used by programs (32-bit, native order): 1040 trace
// component, 1044 trace function, 1048 reserved (xtr_parms names its line by
// the first two); 1824 text, the queue manager name of the IPC host.
inline constexpr int kXihThreadEntrySize = 4096;
void* xihQueryThreadEntry(void);

// The common-services control block of the process, or null. The IPC service
// host builds one itself and stores its address here; when set, the 32-bit
// field at byte 524 non-zero also means trace is on.
extern void* CSCtrl;

// ---- IPC service host ------------------------------------------------------
// Copies the effective user's name into `field` (length bytes, terminator
// included, cut to fit). 0, or kXcsBadParameter / kXcsNotConfigured when the
// user has no name.
std::int32_t xcsGetNTUserName(char* field, std::int32_t length);
// Security attributes of the IPC objects that the host creates.
std::int32_t xcsCreateNTSecurityAtts(void);
std::int32_t xcsDeleteNTSecurityAtts(void);

// Set-up and end of the services that the host runs on (no arguments; 0 on
// success). xtrInitialize attaches the shared trace switches (as
// xcsInitialize does); xtrTerminate closes the process's trace file;
// xtrEstablishTraceStatus attaches them if nothing is attached yet. The three
// trace calls always give 0.
std::int32_t xppInitialize(void);
std::int32_t xppTerminate(void);
std::int32_t xtrInitialize(void);
std::int32_t xtrTerminate(void);
std::int32_t xehInitialize(void);
std::int32_t xehTerminate(void);
std::int32_t xxxInitialize(void);
std::int32_t xxxTerminate(void);
std::int32_t xtrEstablishTraceStatus(void);

// Shared IPC control block of a queue manager: set-up in two phases around
// the semaphores, and the end in the same order.
std::int32_t xstSharedMemInitPhase1(const char* queueManagerName, std::uint32_t argument3,
                                    const char* argument2, void** block);
std::int32_t xllSemsInit(void* block);
std::int32_t xstSharedMemInitPhase2(void* block);
std::int32_t xstSharedMemTermPhase1(void* block);
std::int32_t xllSemsTerm(void* block);
std::int32_t xstSharedMemTermPhase2(void* block);
// Server objects (request block of `length` bytes; kind at byte 64, 1 at byte
// 96; gives the id at byte 68 and the handle at byte 76).
std::int32_t xstServerRequest(std::int32_t reserved, void* requestBlock, std::int32_t length);
// The request routines for connections (codes 17-19), semaphores (32, 33)
// and storage (64, 65), given the shared block and its request area.
std::int32_t xstConnectionRequest(void* block, void* requestArea);
std::int32_t xstSemaphoreRequest(void* block, void* requestArea);
std::int32_t xstStorageRequest(void* block, void* requestArea);
// Last semaphore and shared-memory ids made.
extern std::int32_t xihLastSemId;
extern std::int32_t xihLastShMemId;
// Turns a shared-memory handle field into an address in this process.
std::int32_t xcsHSHMEMBtoPTRFn(const void* handleField, void** address);

// Non-zero when no process with this id runs any more; 0 while it runs.
std::int32_t xcsCheckProcess(std::int32_t processId);
// Ends the process of a 20-byte client entry (process id at byte 0) at once
// (SIGKILL). 0, kXcsBadParameter for a null entry or an id below 1, or
// kXcsBadPointer when the process could not be signalled.
std::int32_t xcsKillProgram(const void* clientEntry);

}  // extern "C"
