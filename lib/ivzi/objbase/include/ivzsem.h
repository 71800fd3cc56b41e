// ivzsem.h - a mutual-exclusion lock, and the scoped holder that the object
// library takes its locks with.
//
// The thread that holds the lock may take it again (it is released when
// unlock() has been called as often as lock()).
#pragma once

#include <mutex>

class IvzSem {
 public:
  IvzSem();
  ~IvzSem();
  IvzSem(const IvzSem&) = delete;
  IvzSem& operator=(const IvzSem&) = delete;

  // Waits until the lock is free and takes it. Always true.
  bool lock();
  // Releases the lock. Always true.
  bool unlock();

 private:
  std::recursive_mutex mutex_;
};

// Holds an IvzSem from construction to the end of the scope, however the
// scope is left.
class IvzSemLock {
 public:
  explicit IvzSemLock(IvzSem& sem) : sem_(sem) { sem_.lock(); }
  ~IvzSemLock() { sem_.unlock(); }
  IvzSemLock(const IvzSemLock&) = delete;
  IvzSemLock& operator=(const IvzSemLock&) = delete;

 private:
  IvzSem& sem_;
};
