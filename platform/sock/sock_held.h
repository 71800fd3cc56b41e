// sock_held.h - the bytes a socket holds back while its kSoHoldSends option
// is on (see vzsock.h): sends are gathered here and written to the kernel
// together, so that a caller writing a stream in small pieces pays one
// system call per gathering instead of one per piece.
//
// Threads: every call takes the object's lock, so a thread that receives may
// write what another thread's sends left held.
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

namespace vzsock {

class HeldSends {
 public:
  // Held bytes are written once they would pass this many.
  static constexpr std::size_t kLimit = 256 * 1024;

  // Holding on: later sends are kept. Holding off: what is held is written
  // first. 0, or a Windows socket error number when the write failed (the
  // bytes that could not be written are dropped: the stream is broken).
  int hold(int fd, bool on);
  // Keeps `length` bytes while holding (what was held is written first when
  // the two would pass kLimit; a piece of kLimit or more is written at once
  // behind it). False when not holding: the caller sends them itself, outside
  // the lock, as a send that may block must be. *error: 0 or the number of a
  // failed write.
  bool keep(int fd, const char* data, std::size_t length, int* error);
  // Writes what is held, keeping the hold as it is. 0 or an error number.
  int release(int fd);

 private:
  int writeHeld(int fd);
  std::mutex lock_;
  bool on_ = false;
  std::vector<char> bytes_;
};

// Writes all `length` bytes to `fd`, waiting for room when the socket does
// not block. 0 or a Windows socket error number.
int writeAll(int fd, const char* data, std::size_t length);

}  // namespace vzsock
