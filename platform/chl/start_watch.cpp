// start_watch.cpp - the receiver's start deadline (see start_watch.h).
#include "start_watch.h"

#include <algorithm>

namespace chl {

StartWatch::~StartWatch() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    quit_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

StartWatch::Watched StartWatch::watch(Conversation& c, Clock::time_point deadline) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  std::uint64_t id = ++next_;
  watched_[id] = {&c, deadline};
  changed_.notify_all();
  return Watched(*this, id);
}

void StartWatch::forget(std::uint64_t id) {
  std::lock_guard<std::mutex> hold(lock_);
  watched_.erase(id);
}

void StartWatch::run() {
  std::unique_lock<std::mutex> hold(lock_);
  while (!quit_) {
    auto now = Clock::now();
    auto next = Clock::time_point::max();
    for (auto it = watched_.begin(); it != watched_.end();) {
      if (it->second.deadline <= now) {
        // Under the lock: the conversation's owner cannot forget it, and so
        // cannot destroy it, while it is aborted.
        it->second.conversation->abort();
        it = watched_.erase(it);
      } else {
        next = std::min(next, it->second.deadline);
        ++it;
      }
    }
    if (next == Clock::time_point::max())
      changed_.wait(hold);
    else
      changed_.wait_until(hold, next);
  }
}

}  // namespace chl
