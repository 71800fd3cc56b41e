// conversation.h - one conversation of a channel through its transport
// module: the channel protocol's units (protocol.h) gathered into segments,
// in clear text or inside TLS.
//
// Units are queued by unit() and go out at flush() (or when a segment is
// full), so that a batch's pieces share segments; receive() flushes first.
// Every failure throws ConversationFailure with a text for the operator.
//
// Threads: one thread at a time per conversation; abort() from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "protocol.h"
#include "tls.h"
#include "transport.h"

namespace chl {

// A failed conversation: the channel backs out and starts a new one.
// `reason`: the module's return code, or 0 for a failure of the channel's
// own protocol or of TLS.
struct ConversationFailure : std::runtime_error {
  ConversationFailure(const std::string& text, std::int32_t r = 0, bool tls = false)
      : std::runtime_error(text), reason(r), tlsFailed(tls) {}
  std::int32_t reason;
  // TLS failed (a certificate not trusted, an alert from the partner): the
  // partner and this end do not trust each other, trying again will not help.
  bool tlsFailed;
};

class Conversation {
 public:
  explicit Conversation(Module& module);
  ~Conversation();
  Conversation(const Conversation&) = delete;
  Conversation& operator=(const Conversation&) = delete;

  void openTo(ConnectionParameters p);
  void accept(ConnectionParameters p);
  // Receives fail once no byte arrived for `ms` (0: wait for ever).
  void setReceiveTimeout(int ms);
  // Units longer than `bytes` (at most kMaxUnit) break the conversation as
  // soon as their length arrives; before a partner is known, no more than a
  // start need be buffered for it.
  void limitUnits(std::uint32_t bytes) { in_.limit(bytes); }

  // Ends the conversation from another thread: a send or receive under way
  // returns and fails, as does every later one. Safe at any moment before
  // the destructor has begun (the two take one lock).
  void abort();
  bool aborted() const { return aborted_; }

  void unit(unsigned char type, const std::vector<unsigned char>& payload = {});
  void unit(unsigned char type, const unsigned char* payload, std::size_t length);
  void flush();
  // The next unit's body (type byte first).
  std::vector<unsigned char> receive();

  // Runs the TLS handshake over the conversation; from then on units travel
  // inside TLS. Throws when it fails.
  void startTls(std::unique_ptr<Tls> tls);
  const Tls* tls() const { return tls_.get(); }

  // The partner as the module shows it (the real address it came from).
  std::string partner() const;
  // Payload bytes that fit one segment.
  std::size_t room() const;

 private:
  [[noreturn]] void fail(const char* op, std::int32_t rc);
  void sendSegment(const unsigned char* body, std::size_t length);
  // Sends `length` bytes as segments of room() (the last one shorter).
  void sendSegments(const unsigned char* data, std::size_t length);
  // SPX: holds the socket's sends back, or writes what is held (see vzsock.h).
  // False when the write failed.
  bool holdSends(bool on);
  // One segment's body, appended to *into.
  void receiveSegment(std::vector<unsigned char>* into);
  void sendTlsOutput();

  // Before each module call: an aborted conversation goes no further.
  void checkAborted() const;

  Module& module_;
  ConversationRecord record_{};
  std::mutex lock_;  // open_ against abort() from another thread
  bool open_ = false;
  std::atomic<bool> aborted_{false};
  std::unique_ptr<Tls> tls_;
  std::vector<unsigned char> out_, segment_;
  UnitReader in_;
};

}  // namespace chl
