// pieces.h - a message as it crosses a channel, the receiver's reassembly of
// the 'M' pieces a sender cut it into (see protocol.h for the wire form), and
// the reading of where a message is meant for. Kept apart from the
// conversation so that both can be fuzzed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol.h"
#include "vzrecords.h"

namespace chl {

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
  std::uint64_t sequence() const { return sequence_; }
  // A message began and its last piece has not come.
  bool inMessage() const { return inMessage_; }

 private:
  ChannelMessage current_{};
  std::uint64_t sequence_ = 0;
  bool inMessage_ = false;
};

// Where a message that came through a transmission queue is meant for.
struct Destination {
  std::string queue;
  std::string queueManager;  // empty: the receiving queue manager
};

enum class Addressing {
  kNone,       // not a transmission message: no destination of its own
  kAddressed,  // header read and removed: *to says where, the format is the message's own
  kBroken      // says it has a transmission header, but it is short or not one
};

// Reads and removes the TransmissionHeader in front of `m`'s data when its
// descriptor's format says there is one, giving the message back its own
// format. A broken header leaves the message as it came.
Addressing readDestination(ChannelMessage& m, Destination* to);

}  // namespace chl
