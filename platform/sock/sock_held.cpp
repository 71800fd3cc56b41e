// sock_held.cpp - sends held back and written together (see sock_held.h).
#include "sock_held.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "sock_impl.h"

namespace vzsock {

// Writes bytes to a socket in full, either at once or after gathering them under the object's
// lock. keep appends while the hold is on; hold, release or a piece that would pass the limit
// empties the buffer through writeHeld, whose callers must already have the lock.
int writeAll(int fd, const char* data, std::size_t length) {
  while (length) {
    long n = ::syscall(SYS_sendto, fd, data, length, MSG_NOSIGNAL, 0, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {  // a socket that does not block: wait for room
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, -1) >= 0 || errno == EINTR) continue;
      }
      return fromErrno(errno);
    }
    data += n;
    length -= static_cast<std::size_t>(n);
  }
  return 0;
}

int HeldSends::writeHeld(int fd) {
  if (bytes_.empty()) return 0;
  int error = writeAll(fd, bytes_.data(), bytes_.size());
  // Emptied even after a failure: part may have gone out, and a second try would repeat it.
  bytes_.clear();
  return error;
}

int HeldSends::hold(int fd, bool on) {
  std::lock_guard<std::mutex> guard(lock_);
  on_ = on;
  return on ? 0 : writeHeld(fd);
}

bool HeldSends::keep(int fd, const char* data, std::size_t length, int* error) {
  std::lock_guard<std::mutex> guard(lock_);
  *error = 0;
  if (!on_) return false;
  // With 200 KiB held, 100 KiB more writes the 200 first and then keeps the 100, so the order
  // stays.
  if (bytes_.size() + length > kLimit) {
    *error = writeHeld(fd);
    if (!*error && length >= kLimit) *error = writeAll(fd, data, length);
    if (*error || length >= kLimit) return true;
  }
  bytes_.insert(bytes_.end(), data, data + length);
  return true;
}

int HeldSends::release(int fd) {
  std::lock_guard<std::mutex> guard(lock_);
  return writeHeld(fd);
}

}  // namespace vzsock
