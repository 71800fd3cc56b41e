// ivzsem.h - a mutual-exclusion lock.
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
