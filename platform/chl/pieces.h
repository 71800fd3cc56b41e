// pieces.h - a message as it crosses a channel, and the receiver's
// reassembly of the 'M' pieces a sender cut it into (see channel.h for the
// wire form). Kept apart from the conversation so that it can be fuzzed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vzrecords.h"

namespace chl {

inline constexpr std::size_t kPieceHeader = 1 + 4 + 1;  // 'M', sequence, flags
inline constexpr unsigned char kFirstPiece = 1, kLastPiece = 2;

struct ChannelMessage {
  vz::MessageDescriptor md;
  std::vector<unsigned char> data;
};

class PieceReader {
 public:
  enum class Step { kMore, kMessage, kBroken };

  // One 'M' segment body, type byte included. kMessage when it completed a
  // message (message() and sequence() tell which); kBroken when it is too
  // short, lacks its descriptor, or continues a message that never began.
  Step add(const unsigned char* body, std::size_t length);

  ChannelMessage& message() { return current_; }
  std::uint32_t sequence() const { return sequence_; }

 private:
  ChannelMessage current_{};
  std::uint32_t sequence_ = 0;
  bool inMessage_ = false;
};

}  // namespace chl
