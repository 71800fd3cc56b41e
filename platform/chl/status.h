// status.h - a channel's status file, written by its running sender or
// receiver and read by `vzchl status` and the console:
// <WorkPath>/channels/<CHANNEL>.json, replaced atomically (a temporary file
// and a rename), mode 0640 in the product's group. Fields: channel, role,
// qmgr, module, state (starting, running, retrying, stopped), pid, partner,
// partnerSubject, tls, messages, batches, bytes, retries, inDoubtBatch (null
// or a number), lastBatchTime (ISO 8601 or null), lastError (null or
// {"reason":N,"text":"..."}), started, updated.
//
// Threads: ChannelStatus is guarded by its own lock; write() may be called
// from any thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>

namespace chl {

class ChannelStatus {
 public:
  ChannelStatus(const std::string& channel, const std::string& role, const std::string& qmgr,
                const std::string& module, bool tls);
  // Takes up the counts a file of an earlier run of the same role left.
  void resume();

  void state(const char* s);
  void partner(const std::string& address, const std::string& subject);
  void batch(std::uint64_t messages, std::uint64_t bytes);
  void inDoubt(std::optional<std::uint64_t> sequence);
  void error(std::int32_t reason, const std::string& text);
  void retry();
  // Writes the file now (each change above writes it too, at most a few
  // times a second for batches).
  void write();

  std::uint64_t messages() const { return messages_; }
  std::uint64_t batches() const { return batches_; }
  std::uint64_t bytes() const { return bytes_; }

 private:
  void writeLocked(bool force);
  std::mutex lock_;
  std::string path_, channel_, role_, qmgr_, module_, state_ = "starting", partner_, subject_;
  bool tls_;
  std::uint64_t messages_ = 0, batches_ = 0, bytes_ = 0, retries_ = 0;
  std::optional<std::uint64_t> inDoubt_;
  std::time_t lastBatch_ = 0, started_;
  std::int32_t errorReason_ = 0;
  std::string errorText_;
  bool hasError_ = false;
  std::int64_t lastWriteMs_ = 0;
};

// `vzchl status [CHANNEL] [--json]`: 0, or 2 when the channel has no file.
int showStatus(const std::string& channel, bool json);

std::string jsonEscape(const std::string& text);

}  // namespace chl
