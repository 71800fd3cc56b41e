// pieces.cpp - reassembly of channel message pieces (see pieces.h).
#include "pieces.h"

#include <cstring>

namespace chl {

PieceReader::Step PieceReader::add(const unsigned char* body, std::size_t length) {
  if (length < kPieceHeader || body[0] != 'M') return Step::kBroken;
  sequence_ = std::uint32_t(body[1]) << 24 | std::uint32_t(body[2]) << 16 |
              std::uint32_t(body[3]) << 8 | body[4];
  unsigned char flags = body[5];
  std::size_t at = kPieceHeader;
  if (flags & kFirstPiece) {
    if (length < at + sizeof(vz::MessageDescriptor)) return Step::kBroken;
    std::memcpy(&current_.md, body + at, sizeof current_.md);
    current_.data.clear();
    at += sizeof(vz::MessageDescriptor);
    inMessage_ = true;
  } else if (!inMessage_) {
    return Step::kBroken;
  }
  current_.data.insert(current_.data.end(), body + at, body + length);
  if (!(flags & kLastPiece)) return Step::kMore;
  inMessage_ = false;
  return Step::kMessage;
}

}  // namespace chl
