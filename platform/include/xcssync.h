// xcssync.h - named events, named mutexes and process handles of the common
// services (libAVZXCS2): the objects through which the IPC service host, its
// owner and its clients synchronise across processes.
//
// Objects live under $VZ_ROOT/ipc/ as small files mapped by every process
// that opens them: an event is a futex word, a mutex a robust process-shared
// mutex. A name is any text of 1 to 200 bytes; it names an event and a mutex
// independently. Objects persist until xcsRemoveNamedObjects or the platform
// root is removed, so an owner that creates an event finds it again after a
// restart (in the state it was left in).
//
// Handles are small non-zero numbers valid in the process that opened them
// only (as a value stored in shared memory they mean nothing elsewhere). 0 is
// no handle. A handle is closed once; closing a mutex handle does not release
// the mutex.
//
// Abandoned mutexes: when the holder of a mutex ends (even by SIGKILL)
// without releasing it, the next process or thread that waits for it takes it
// and is told so by kXcsWaitAbandoned; the mutex is then its own, in a
// consistent state.
//
// Threads: every call may be made from any thread. A mutex is held by a
// thread; the same thread may take it again and must release it as often.
#pragma once

#include <cstdint>

#include "xcs.h"

// Results besides 0 (see xcs.h for the common ones).
inline constexpr std::int32_t kXcsObjectNotFound = 0x20006046;  // no object of that name
inline constexpr std::int32_t kXcsBadHandle = 0x20006047;       // not an open handle of the kind
inline constexpr std::int32_t kXcsSystemCallFailed = 0x20006048;  // the system refused (errno)

// Results of xcsWaitForObject.
inline constexpr std::uint32_t kXcsWaitSignalled = 0x00000000;  // event set, mutex taken, process ended
inline constexpr std::uint32_t kXcsWaitAbandoned = 0x00000080;  // mutex taken; its holder had died
inline constexpr std::uint32_t kXcsWaitTimeout = 0x00000102;    // not signalled in time
inline constexpr std::uint32_t kXcsWaitFailed = 0xFFFFFFFF;     // bad handle or system failure
// Wait without a time limit.
inline constexpr std::int32_t kXcsInfinite = -1;

using xcsHANDLE = std::uint32_t;

extern "C" {

// ---- Events ----------------------------------------------------------------
// A manual-reset event stays set until reset; an auto-reset event is reset by
// the one wait that it ends. Create opens the event when it exists (keeping
// its state; manualReset and initialState then do nothing) and makes it when
// not. Open gives kXcsObjectNotFound when there is none. Both: 0, or
// kXcsBadParameter for a bad name or a null handle pointer,
// kXcsSystemCallFailed when the file could not be made or mapped.
std::int32_t xcsCreateEvent(const char* name, std::int32_t manualReset, std::int32_t initialState,
                            xcsHANDLE* handle);
std::int32_t xcsOpenEvent(const char* name, xcsHANDLE* handle);
// Set wakes every waiter of a manual-reset event, one of an auto-reset event.
// 0, or kXcsBadHandle.
std::int32_t xcsSetEvent(xcsHANDLE event);
std::int32_t xcsResetEvent(xcsHANDLE event);

// ---- Mutexes ---------------------------------------------------------------
// As for events. A new mutex is not held by anyone.
std::int32_t xcsCreateMutex(const char* name, xcsHANDLE* handle);
std::int32_t xcsOpenMutex(const char* name, xcsHANDLE* handle);
// Takes a mutex with xcsWaitForObject. Release: 0, kXcsBadHandle, or
// kXcsSystemCallFailed when the calling thread does not hold it.
std::int32_t xcsReleaseMutex(xcsHANDLE mutex);

// ---- Processes -------------------------------------------------------------
// A handle that becomes signalled when the process ends (a zombie counts as
// ended). It stays bound to that process even when its id is later reused.
// 0, kXcsObjectNotFound when no such process runs, kXcsBadParameter for an id
// below 1 or a null handle pointer.
std::int32_t xcsOpenProcess(std::int32_t processId, xcsHANDLE* handle);

// ---- Waiting and closing -----------------------------------------------------
// Waits up to timeoutMs milliseconds (0 tests only; kXcsInfinite waits for
// good) for an event to be set, a mutex to be free (it is then taken) or a
// process to end. One of the kXcsWait* results. Signals do not end a wait.
std::uint32_t xcsWaitForObject(xcsHANDLE handle, std::int32_t timeoutMs);
// 0, or kXcsBadHandle for a handle that is not open.
std::int32_t xcsCloseHandle(xcsHANDLE handle);

// Removes the event and mutex of this name (handles already open stay usable
// in the processes that hold them). 0 when there was something to remove,
// else kXcsObjectNotFound.
std::int32_t xcsRemoveNamedObjects(const char* name);

}  // extern "C"
