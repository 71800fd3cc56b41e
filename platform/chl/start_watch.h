// start_watch.h - the receiver's limit on the start of a conversation: one
// deadline from the accept to a verified start (names, mode, TLS), enforced
// while the start is still arriving, so that a caller who trickles its bytes
// cannot keep a conversation slot by making each read succeed.
//
// One thread watches every conversation in its start; at its deadline a
// conversation still watched is aborted (Conversation::abort), which ends
// the receive it waits in. Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

#include "conversation.h"

namespace chl {

class StartWatch {
 public:
  using Clock = std::chrono::steady_clock;
  StartWatch() = default;
  ~StartWatch();
  StartWatch(const StartWatch&) = delete;
  StartWatch& operator=(const StartWatch&) = delete;

  // Watches `c` while the Watched lives: at `deadline` the conversation is
  // aborted unless the Watched has ended first. Once the Watched has ended,
  // no abort of `c` is under way or to come.
  class Watched {
   public:
    Watched(StartWatch& w, std::uint64_t id) : watch_(&w), id_(id) {}
    Watched(Watched&& o) noexcept : watch_(o.watch_), id_(o.id_) { o.watch_ = nullptr; }
    Watched(const Watched&) = delete;
    Watched& operator=(const Watched&) = delete;
    Watched& operator=(Watched&&) = delete;
    ~Watched() {
      if (watch_) watch_->forget(id_);
    }

   private:
    StartWatch* watch_;
    std::uint64_t id_;
  };
  Watched watch(Conversation& c, Clock::time_point deadline);

 private:
  void forget(std::uint64_t id);
  void run();

  struct Entry {
    Conversation* conversation;
    Clock::time_point deadline;
  };
  std::mutex lock_;  // held while a conversation is aborted
  std::condition_variable changed_;
  std::map<std::uint64_t, Entry> watched_;
  std::uint64_t next_ = 0;
  bool quit_ = false;
  std::thread thread_;
};

}  // namespace chl
