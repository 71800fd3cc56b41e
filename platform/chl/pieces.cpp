// pieces.cpp - reassembly of channel message pieces (see pieces.h).
#include "pieces.h"

#include <cstring>

namespace chl {

PieceReader::Step PieceReader::add(const unsigned char* body, std::size_t length) {
  if (length < kPieceHeader || body[0] != 'M') return Step::kBroken;
  sequence_ = get64(body + kSequenceAt);
  unsigned char flags = body[kPieceFlagsAt];
  std::size_t at = kPieceHeader;
  if (flags & kFirstPiece) {
    // The descriptor must lie whole in the first piece. Checking before the copy keeps the read
    // inside the body and leaves a message under way untouched.
    if (length < at + sizeof(vz::MessageDescriptor)) return Step::kBroken;
    std::memcpy(&current_.md, body + at, sizeof current_.md);
    // A first piece also starts over when the message before it never got its last piece: what had
    // gathered is dropped.
    current_.data.clear();
    at += sizeof(vz::MessageDescriptor);
    inMessage_ = true;
  } else if (!inMessage_) {
    return Step::kBroken;
  }
  // Nothing is appended when the piece ends at its headers, so an empty message can arrive as one
  // piece with both flags set.
  current_.data.insert(current_.data.end(), body + at, body + length);
  if (!(flags & kLastPiece)) return Step::kMore;
  inMessage_ = false;
  return Step::kMessage;
}

Addressing readDestination(ChannelMessage& m, Destination* to) {
  if (!vz::fieldIs(m.md.format, vz::kFormatTransmission)) return Addressing::kNone;
  vz::TransmissionHeader h;
  if (m.data.size() < sizeof h) return Addressing::kBroken;
  std::memcpy(&h, m.data.data(), sizeof h);
  if (std::memcmp(h.structureId, "XQH ", 4) != 0 || h.version != 1) return Addressing::kBroken;
  to->queue = vz::readField(h.remoteQueueName);
  to->queueManager = vz::readField(h.remoteQueueManagerName);
  if (to->queue.empty()) return Addressing::kBroken;
  // Only now is the message changed, after the last check that can return kBroken.
  std::memcpy(m.md.format, h.format, sizeof m.md.format);
  m.data.erase(m.data.begin(), m.data.begin() + static_cast<std::ptrdiff_t>(sizeof h));
  return Addressing::kAddressed;
}

}  // namespace chl
