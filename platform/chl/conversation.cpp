// conversation.cpp - a channel's units over the transport module (see
// conversation.h).
#include "conversation.h"

#include <cstring>

#include "vzbytes.h"

namespace chl {

Conversation::Conversation(Module& module) : module_(module) {}

Conversation::~Conversation() {
  std::lock_guard<std::mutex> hold(lock_);
  if (open_) module_.freeConv(&record_);
}

void Conversation::abort() {
  std::lock_guard<std::mutex> hold(lock_);
  if (aborted_.exchange(true) || !open_) return;
  if (module_.protocol() == Protocol::Spx) {
    // The socket stays ours until FreeConv: a wait on it ends, and its
    // number cannot go to another conversation meanwhile.
    if (module_.shutdownSocket && record_.socket != -1)
      module_.shutdownSocket(static_cast<wsock::SOCKET>(record_.socket), wsock::kSdBoth);
  } else {
    // The hang-up ends a send or receive under way; the session goes with it.
    module_.freeConv(&record_);
    open_ = false;
  }
}

void Conversation::checkAborted() const {
  if (aborted_) throw ConversationFailure("the conversation was closed at this end");
}

void Conversation::fail(const char* op, std::int32_t rc) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(rc));
  throw ConversationFailure(std::string(module_.infix()) + op + " failed with " + code, rc);
}

void Conversation::openTo(ConnectionParameters p) {
  std::int32_t failed = 0;
  if (std::int32_t rc = module_.loadDLLs(&p); rc != 0) fail("LoadDLLs", rc);
  std::int32_t rc = module_.allocConv(&p, &record_, &failed);
  open_ = true;
  if (rc != 0) fail("AllocConv", rc);
}

void Conversation::accept(ConnectionParameters p) {
  std::int32_t rc = module_.acceptConv(&p, &record_);
  open_ = true;
  if (rc != 0) fail("AcceptConv", rc);
}

void Conversation::setReceiveTimeout(int ms) {
  if (module_.protocol() == Protocol::Spx && module_.setSockOptSlot && *module_.setSockOptSlot) {
    std::uint32_t value = static_cast<std::uint32_t>(ms);
    (*module_.setSockOptSlot)(static_cast<wsock::SOCKET>(record_.socket), wsock::kSolSocket,
                              wsock::kSoRcvTimeo, reinterpret_cast<const char*>(&value), 4);
  }
  // NetBIOS: the listener gave the session its receive timeout.
}

std::string Conversation::partner() const {
  std::string p(record_.partnerText, strnlen(record_.partnerText, sizeof record_.partnerText));
  while (!p.empty() && (p.back() == ' ' || p.back() == '\0')) p.pop_back();
  return p;
}

std::size_t Conversation::room() const {
  return static_cast<std::size_t>(record_.maximumSegmentLength) - kSegmentHeaderLength;
}

void Conversation::unit(unsigned char type, const std::vector<unsigned char>& payload) {
  unit(type, payload.data(), payload.size());
}

void Conversation::unit(unsigned char type, const unsigned char* payload, std::size_t length) {
  appendUnit(out_, type, payload, length);
  // Full segments go now; the rest waits for more units or flush().
  if (out_.size() >= 4 * room()) flush();
}

void Conversation::sendSegment(const unsigned char* body, std::size_t length) {
  segment_.resize(kSegmentHeaderLength + length);
  std::memcpy(segment_.data(), kEyeCatcherAscii, 4);
  auto total = static_cast<std::uint32_t>(segment_.size());
  vzbytes::putBe32(segment_.data() + 4, total);
  std::memcpy(segment_.data() + kSegmentHeaderLength, body, length);
  std::int32_t failed = 0;
  checkAborted();
  if (std::int32_t rc = module_.send(&record_, static_cast<std::int32_t>(segment_.size()),
                                     segment_.data(), &failed))
    fail("Send", rc);
}

bool Conversation::holdSends(bool on) {
  if (module_.protocol() != Protocol::Spx || !module_.setSockOptSlot || !*module_.setSockOptSlot)
    return true;
  std::uint32_t value = on ? 1 : 0;
  return (*module_.setSockOptSlot)(static_cast<wsock::SOCKET>(record_.socket), wsock::kSolSocket,
                                   wsock::kSoHoldSends, reinterpret_cast<const char*>(&value),
                                   4) == 0;
}

void Conversation::sendSegments(const unsigned char* data, std::size_t length) {
  if (!length) return;
  // SPX: the module sends a segment in pieces of 533 bytes, one socket send
  // each; the socket library holds them and writes all the segments of one
  // flush together, so that a batch costs a system call or two, not one per
  // piece. The bytes on the wire are the same.
  struct Held {
    Conversation& c;
    bool on;
    ~Held() {
      if (on) c.holdSends(false);  // a send failed: what is held goes, if it can
    }
  } held{*this, holdSends(true)};
  for (std::size_t at = 0; at < length; at += room())
    sendSegment(data + at, std::min(room(), length - at));
  if (held.on) {
    held.on = false;
    if (!holdSends(false)) {
      int error = module_.errorSlot && *module_.errorSlot ? (*module_.errorSlot)() : 0;
      throw ConversationFailure("the socket library could not send to the partner (error " +
                                    std::to_string(error) + ")",
                                kCciSendFailed);
    }
  }
}

void Conversation::sendTlsOutput() {
  auto records = tls_->takeOutgoing();
  sendSegments(records.data(), records.size());
}

void Conversation::flush() {
  if (out_.empty()) return;
  if (tls_) {
    if (!tls_->write(out_.data(), out_.size())) throw ConversationFailure("TLS could not encrypt");
    out_.clear();
    sendTlsOutput();
    return;
  }
  sendSegments(out_.data(), out_.size());
  out_.clear();
}

void Conversation::receiveSegment(std::vector<unsigned char>* into) {
  std::int32_t length = 0, failed = 0;
  unsigned char* buffer = nullptr;
  checkAborted();
  if (std::int32_t rc = module_.receive(&record_, &length, &buffer, &failed)) {
    checkAborted();  // the failure is the abort's, and says so
    fail("Receive", rc);
  }
  into->insert(into->end(), buffer + kSegmentHeaderLength, buffer + length);
  module_.freeMem(&record_, buffer);
}

std::vector<unsigned char> Conversation::receive() {
  flush();
  std::vector<unsigned char> body, bytes, plain;
  for (;;) {
    switch (in_.next(&body)) {
      case UnitReader::Next::kUnit: return body;
      case UnitReader::Next::kBroken: throw ConversationFailure("the partner's units are broken");
      case UnitReader::Next::kMore: break;
    }
    bytes.clear();
    receiveSegment(&bytes);
    if (!tls_) {
      in_.feed(bytes.data(), bytes.size());
      continue;
    }
    tls_->pushIncoming(bytes.data(), bytes.size());
    plain.clear();
    std::string error;
    if (!tls_->read(&plain, &error)) throw ConversationFailure(error, 0, true);
    in_.feed(plain.data(), plain.size());
  }
}

void Conversation::startTls(std::unique_ptr<Tls> tls) {
  flush();
  if (!in_.empty()) throw ConversationFailure("the partner sent clear text where TLS begins");
  tls_ = std::move(tls);
  std::vector<unsigned char> bytes;
  for (;;) {
    std::string error;
    Tls::Step step = tls_->handshake(&error);
    sendTlsOutput();  // also the alert that says why it failed
    if (step == Tls::Step::kDone) return;
    if (step == Tls::Step::kFailed) throw ConversationFailure(error, 0, true);
    bytes.clear();
    receiveSegment(&bytes);
    tls_->pushIncoming(bytes.data(), bytes.size());
  }
}

}  // namespace chl
