// pointer.cpp - xcsCheckPointer: asks the kernel whether memory may be read or
// written, without touching it from user space (so a bad pointer gives an
// answer, never a fault) and without changing a byte.
//
// Read check: FUTEX_WAIT_BITSET with an expected value that the word will
// almost never hold and an expired timeout, on one aligned word of each page:
// the kernel reads the word and answers EAGAIN (readable, value differs),
// ETIMEDOUT (readable, value equal) or EFAULT. Ranges of more pages use
// process_vm_readv on our own process instead, one byte from each page, all
// in one call, which answers EFAULT or a short count for a page that is
// unmapped or has no read permission; where that call is not allowed
// (seccomp) the futex read covers every page.
//
// Write check: FUTEX_WAKE_OP with the operation "add 0" on one aligned word of
// each page. The kernel carries out the add atomically with write access, so
// a page that is not writable gives EFAULT, while a writable one keeps its
// value even when other threads write it at the same moment. No waiter is
// woken (both wake counts are 0).
#include <errno.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>

#include "common.h"
#include "xcs.h"

namespace xcsi {
namespace {

std::uintptr_t pageSize() {
  static const std::uintptr_t size = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  return size;
}

// Up to this many pages a futex read per page is cheaper than one
// process_vm_readv call (about 1 and 3 microseconds).
constexpr std::uintptr_t kFutexReadPages = 3;

// 1 = process_vm_readv works, 0 = not yet known, -1 = not allowed here.
std::atomic<int> vmReadState{0};

bool futexReadProbe(std::uintptr_t address) {
  auto* word = reinterpret_cast<std::uint32_t*>(address & ~std::uintptr_t{3});
  struct timespec expired {0, 0};  // absolute CLOCK_MONOTONIC time 0: long past
  for (;;) {
    long r = ::syscall(SYS_futex, word, FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, 0x5EA1C0DEu,
                       &expired, nullptr, FUTEX_BITSET_MATCH_ANY);
    if (r == 0) return true;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == ETIMEDOUT;
  }
}

// Reads one byte of each page of [first, last] with process_vm_readv.
// Gives 1 readable, 0 not readable, -1 the call is not allowed here.
int vmReadProbe(std::uintptr_t first, std::uintptr_t last) {
  constexpr std::size_t kBatch = 512;  // under IOV_MAX
  struct iovec local[kBatch];
  struct iovec remote[kBatch];
  char sink;
  std::uintptr_t page = pageSize();
  std::uintptr_t at = first;
  for (;;) {
    std::size_t count = 0;
    while (count < kBatch) {
      local[count] = {&sink, 1};
      remote[count] = {reinterpret_cast<void*>(at), 1};
      ++count;
      std::uintptr_t next = (at & ~(page - 1)) + page;
      if (next == 0 || next > last) {
        at = 0;
        break;
      }
      at = next;
    }
    ssize_t n = ::process_vm_readv(::getpid(), local, count, remote, count, 0);
    if (n < 0 && (errno == ENOSYS || errno == EPERM)) return -1;
    if (n != static_cast<ssize_t>(count)) return 0;
    if (at == 0) return 1;
  }
}

bool readProbe(std::uintptr_t first, std::uintptr_t last) {
  std::uintptr_t pages = ((last & ~(pageSize() - 1)) - (first & ~(pageSize() - 1))) / pageSize() + 1;
  if (pages > kFutexReadPages && vmReadState.load(std::memory_order_relaxed) >= 0) {
    int r = vmReadProbe(first, last);
    if (r >= 0) {
      vmReadState.store(1, std::memory_order_relaxed);
      return r == 1;
    }
    vmReadState.store(-1, std::memory_order_relaxed);
  }
  std::uintptr_t page = pageSize();
  for (std::uintptr_t at = first;;) {
    if (!futexReadProbe(at)) return false;
    std::uintptr_t next = (at & ~(page - 1)) + page;
    if (next == 0 || next > last) return true;
    at = next;
  }
}

bool writeProbe(std::uintptr_t first, std::uintptr_t last) {
  const unsigned op = FUTEX_OP(FUTEX_OP_ADD, 0, FUTEX_OP_CMP_EQ, 0);
  std::uint32_t unused = 0;
  std::uintptr_t page = pageSize();
  for (std::uintptr_t at = first;;) {
    auto* word = reinterpret_cast<std::uint32_t*>(at & ~std::uintptr_t{3});
    long r;
    do {
      // Arguments: uaddr, op, nr_wake, nr_wake2 (in the timeout slot), uaddr2, op.
      r = ::syscall(SYS_futex, &unused, FUTEX_WAKE_OP | FUTEX_PRIVATE_FLAG, 0,
                    static_cast<std::uintptr_t>(0), word, op);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return false;
    std::uintptr_t next = (at & ~(page - 1)) + page;
    if (next == 0 || next > last) return true;
    at = next;
  }
}

}  // namespace

bool readable(const void* address, std::size_t length) {
  return xcsCheckPointer(address, length, 1) == 0;
}

}  // namespace xcsi

extern "C" std::int32_t xcsCheckPointer(const void* address, std::size_t length,
                                        std::int32_t mode) {
  if (mode != 1 && mode != 2) return kXcsBadParameter;
  if (!address) return kXcsBadPointer;
  if (length == 0) return 0;
  auto first = reinterpret_cast<std::uintptr_t>(address);
  std::uintptr_t last = first + (length - 1);
  if (last < first) return kXcsBadPointer;  // wraps past the top of memory
  bool ok = mode == 1 ? xcsi::readProbe(first, last) : xcsi::writeProbe(first, last);
  return ok ? 0 : kXcsBadPointer;
}
