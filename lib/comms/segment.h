// segment.h - what both transport modules share: the check of a transmission
// segment header, the first-failure report of a bad one, trace of the bytes
// that cross the wire, and the buffer hand-over rules.
#pragma once

#include <cstdint>

#include "vzcomms.h"

namespace comms {

// The outcome of reading an 8-byte segment header.
struct SegmentHeader {
  bool eyeCatcher = false;  // ASCII or EBCDIC "TSH "
  bool ebcdic = false;
  std::uint32_t total = 0;  // big-endian total length, header included
};

// Reads the header from `bytes` (`available` bytes, fewer than 8 give no
// eye-catcher and total 0). Never reads past `available`.
SegmentHeader readSegmentHeader(const unsigned char* bytes, std::size_t available);

// A header a receive can accept: an eye-catcher, and a total of at least the
// header itself and at most `maximum`.
bool acceptable(const SegmentHeader& h, std::int32_t maximum);

// The bad-header first-failure report: a dump of `count` received bytes
// labelled "Dump of Transmission Segment Header", inserts taken from the
// conversation's caller record (its integers at 8 and 12, texts at 17, 274
// and 531; a null or unreadable record gives empty inserts).
void reportBadHeader(const ConversationRecord* conversation, std::int32_t function,
                     std::int32_t probe, const unsigned char* bytes, std::int32_t count);

// Marks a segment buffer as no longer valid ("?" over the eye-catcher's first
// byte) and gives it back.
void discardBuffer(ConversationRecord* conversation, unsigned char* buffer);

// Copies `text` into the conversation's partner text (at most 264 characters,
// the rest NUL).
void setPartnerText(ConversationRecord* conversation, const char* text);

// Trace of one operation: entry on construction, result on result().
class Traced {
 public:
  explicit Traced(std::uint32_t identifier, bool entry = true);
  std::int32_t result(std::int32_t value);

 private:
  std::uint32_t identifier_;
};

inline constexpr std::int32_t kTraceReceived = 0x12C;
inline constexpr std::int32_t kTraceSent = 0x12D;
inline constexpr std::int32_t kComponentComms = 8;
inline constexpr std::int32_t kFfstFlags = 0x3000;

}  // namespace comms
