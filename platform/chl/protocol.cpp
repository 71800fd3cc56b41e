// protocol.cpp - the channel protocol's start unit and unit stream (see
// protocol.h).
#include "protocol.h"

#include <cstring>

namespace chl {

namespace {

// Cuts a longer name to the width and fills a shorter one with NULs: 5 characters in a width of 20
// get 15 NULs. A name of full width has no NUL at its end.
void putName(std::vector<unsigned char>& b, const std::string& name, std::size_t width) {
  std::size_t n = name.size() < width ? name.size() : width;
  b.insert(b.end(), name.begin(), name.begin() + static_cast<std::ptrdiff_t>(n));
  b.insert(b.end(), width - n, 0);
}

// Accepts printable ASCII without blanks, and after the first NUL nothing but NULs, so each name
// has just one accepted form.
bool readName(const unsigned char* p, std::size_t width, std::string* out) {
  std::size_t n = 0;
  while (n < width && p[n] != 0) {
    if (p[n] < 0x21 || p[n] > 0x7E) return false;
    ++n;
  }
  if (n == 0) return false;
  for (std::size_t i = n; i < width; ++i)
    if (p[i] != 0) return false;
  out->assign(reinterpret_cast<const char*>(p), n);
  return true;
}

}  // namespace

std::vector<unsigned char> encodeStart(const Start& s) {
  std::vector<unsigned char> b{unit::kStart, s.version, s.mode};
  putName(b, s.channel, kChannelNameLength);
  putName(b, s.senderQm, kQueueManagerNameLength);
  putName(b, s.receiverQm, kQueueManagerNameLength);
  return b;
}

bool parseStart(const unsigned char* body, std::size_t length, Start* s) {
  // The exact length makes the fixed offsets below safe to read.
  if (length != kStartLength || body[0] != unit::kStart) return false;
  s->version = body[kStartVersion];
  s->mode = body[kStartMode];
  return readName(body + kStartChannel, kChannelNameLength, &s->channel) &&
         readName(body + kStartSender, kQueueManagerNameLength, &s->senderQm) &&
         readName(body + kStartReceiver, kQueueManagerNameLength, &s->receiverQm);
}

void UnitReader::feed(const unsigned char* data, std::size_t length) {
  if (at_ == buffer_.size()) {
    buffer_.clear();
    at_ = 0;
  } else if (at_ > 65536 && at_ * 2 > buffer_.size()) {
    // Moves the unread rest to the front only when more than half has been read, so fewer bytes
    // move than are dropped: 70000 read of 100000 moves 30000.
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(at_));
    at_ = 0;
  }
  buffer_.insert(buffer_.end(), data, data + length);
}

UnitReader::Next UnitReader::next(std::vector<unsigned char>* body) {
  std::size_t have = buffer_.size() - at_;
  if (have < kUnitHeader) return Next::kMore;
  std::uint32_t n = get32(buffer_.data() + at_);
  // The length counts the type byte, so 0 is no unit. The limit is tested before waiting for the
  // body, so an oversized unit is never gathered.
  if (n == 0 || n > limit_) return Next::kBroken;
  if (have - kUnitHeader < n) return Next::kMore;
  const unsigned char* p = buffer_.data() + at_ + kUnitHeader;
  body->assign(p, p + n);
  at_ += kUnitHeader + n;
  return Next::kUnit;
}

void appendUnit(std::vector<unsigned char>& stream, unsigned char type, const unsigned char* payload,
                std::size_t length) {
  // A payload of 10 bytes is announced as 11, the type byte included.
  put32(stream, static_cast<std::uint32_t>(length + 1));
  stream.push_back(type);
  if (length) stream.insert(stream.end(), payload, payload + length);
}

}  // namespace chl
