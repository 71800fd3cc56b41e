// protocol.h - the channel protocol's wire format, shared by the sender and
// the receiver. The transport module only carries segments ("TSH " and the
// big-endian total, then a body); the channel's own protocol is a stream of
// units carried in those bodies, cut at any point:
//
//   OFFSET SIZE DESCRIPTION (one unit)
//        0    4 length of what follows (type byte and payload), big-endian,
//               1 to kMaxUnit
//        4    1 type
//        5    n payload
//
// The conversation starts in clear text: the sender's 'S', the receiver's 'H'
// (accepted) or 'R' (refused). When both ends run with TLS, every segment
// body after 'H' holds TLS records instead, and the unit stream runs inside
// TLS from then on. All integers are big-endian.
//
//   TYPE  FROM      PAYLOAD
//   'S'   sender    version (1) = kVersion, mode (1: kModePlain / kModeTls),
//                   channel (20), sender's queue manager (48), receiver's
//                   queue manager (48); names padded with NUL
//   'H'   receiver  (none): the names are accepted
//   'R'   receiver  reason (4), text (rest): refused; the receiver ends
//   'A'   receiver  sequence (8): last batch the receiver committed
//   'M'   sender    sequence (8), flags (1), [descriptor (364)], data: one
//                   piece of a message; flags kFirstPiece (the descriptor
//                   follows), kLastPiece
//   'E'   sender    sequence (8), count (4): end of batch
//   'K'   receiver  sequence (8): batch committed
//   'B'   sender    (none): still there (sent while the transmission queue
//                   is empty, so that the receiver's timeout means silence)
//   'Q'   sender    (none): ends the conversation
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vzbytes.h"

namespace chl {

namespace unit {
inline constexpr unsigned char kStart = 'S', kHello = 'H', kRefused = 'R', kAnswer = 'A',
                               kPiece = 'M', kEnd = 'E', kConfirm = 'K', kBeat = 'B', kQuit = 'Q';
}

inline constexpr std::uint8_t kVersion = 2;
inline constexpr std::uint8_t kModePlain = 0, kModeTls = 1;
inline constexpr std::size_t kChannelNameLength = 20;
inline constexpr std::size_t kQueueManagerNameLength = 48;
inline constexpr std::size_t kUnitHeader = 4;
// A unit's length is bounded so that a partner cannot make us buffer more.
inline constexpr std::uint32_t kMaxUnit = 1u << 20;

// Offsets inside a unit's body (type byte at 0).
inline constexpr std::size_t kStartVersion = 1, kStartMode = 2, kStartChannel = 3,
                             kStartSender = kStartChannel + kChannelNameLength,
                             kStartReceiver = kStartSender + kQueueManagerNameLength,
                             kStartLength = kStartReceiver + kQueueManagerNameLength;
static_assert(kStartLength == 119);
inline constexpr std::size_t kSequenceAt = 1, kSequenceLength = 8;
inline constexpr std::size_t kPieceFlagsAt = 9, kPieceHeader = 10;  // 'M', sequence, flags
inline constexpr std::size_t kEndCountAt = 9, kEndLength = 13;
inline constexpr std::size_t kRefusedReasonAt = 1, kRefusedTextAt = 5;
inline constexpr unsigned char kFirstPiece = 1, kLastPiece = 2;

// Integers of a unit are big-endian.
inline void put32(std::vector<unsigned char>& b, std::uint32_t v) { vzbytes::appendBe<std::uint32_t>(b, v); }
inline void put64(std::vector<unsigned char>& b, std::uint64_t v) { vzbytes::appendBe<std::uint64_t>(b, v); }
inline std::uint32_t get32(const unsigned char* p) { return vzbytes::getBe32(p); }
inline std::uint64_t get64(const unsigned char* p) { return vzbytes::getBe64(p); }

// The sender's start unit.
struct Start {
  std::uint8_t version = kVersion;
  std::uint8_t mode = kModeTls;
  std::string channel, senderQm, receiverQm;
};

// The body of a start unit (type byte first). Names longer than their field
// are cut.
std::vector<unsigned char> encodeStart(const Start& s);

// Reads a start unit's body. False when it is not one: wrong type or length,
// a name field that is empty or holds a byte after its first NUL or a byte
// outside printable ASCII.
bool parseStart(const unsigned char* body, std::size_t length, Start* s);

// Cuts a byte stream into units. Feed it segment bodies (or what TLS gave
// back) in order; next() gives each complete unit's body (type byte first).
class UnitReader {
 public:
  void feed(const unsigned char* data, std::size_t length);
  enum class Next { kUnit, kMore, kBroken };
  // kBroken: a length of 0 or above the limit; the stream cannot go on.
  Next next(std::vector<unsigned char>* body);
  bool empty() const { return at_ == buffer_.size(); }
  // The longest unit accepted from now on (kMaxUnit at most, the default).
  void limit(std::uint32_t bytes) { limit_ = bytes < kMaxUnit ? bytes : kMaxUnit; }

 private:
  std::vector<unsigned char> buffer_;
  std::size_t at_ = 0;
  std::uint32_t limit_ = kMaxUnit;
};

// Appends one unit (header and body) to a stream.
void appendUnit(std::vector<unsigned char>& stream, unsigned char type, const unsigned char* payload,
                std::size_t length);

}  // namespace chl
