// vzcomms.h - what a transport module shares with the channel code that loads
// it and with the communications-memory library AVZCMEMA: the caller's two
// records, the transmission segment header, the error numbers, the
// signatures of the exported conversation operations and the AVZCMEMA calls.
//
// Ownership: the caller allocates ConnectionParameters and ConversationRecord
// and keeps them for the life of a conversation; a module only fills and reads
// the fields below. A buffer that a receive hands out was taken with
// ccxAllocMem and belongs to the caller afterwards (free it with ccxFreeMem).
//
// Threads: a module keeps no locks; one conversation is used by one thread at
// a time. The module-wide state (socket library slots, NetBIOS ResetIssued)
// is set once and read without a lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// ---------------------------------------------------------------------------
// ConnectionParameters - the caller's settings for one connection. It holds no
// address, so it keeps its byte layout; fields of the two protocols overlay
// each other, so it is a byte area with accessors.
//
// OFFSET SIZE FIELD
//     64  264 connection name: partner address (SPX) or name (NetBIOS), NUL-terminated
//    328   16 socket library file name (one entry); first byte 0xFF: none
//    360    2 SPX: default socket number; for AcceptConv the accepted socket
//    360    1 NetBIOS: for AcceptConv the accepted local session number
//    361   16 NetBIOS: local name; first byte 0xFF: none configured
//    364    4 SPX: keep-alive wanted when not 0
//    628    4 NetBIOS: LAN adapter number
//    632    4 NetBIOS: number of names for the adapter reset
//    636    4 NetBIOS: number of sessions for the adapter reset
//    640    4 NetBIOS: passed to the reset, not used by it
// Integers are little-endian (the machine's order).
// ---------------------------------------------------------------------------
struct ConnectionParameters {
  unsigned char bytes[648];
};
inline constexpr std::size_t kCpConnectionName = 64;
inline constexpr std::size_t kCpConnectionNameLength = 264;
inline constexpr std::size_t kCpLibraryName = 328;
inline constexpr std::size_t kCpLibraryNameLength = 16;
inline constexpr std::size_t kCpSpxSocket = 360;
inline constexpr std::size_t kCpNetbSession = 360;
inline constexpr std::size_t kCpNetbLocalName = 361;
inline constexpr std::size_t kCpSpxKeepAlive = 364;
inline constexpr std::size_t kCpNetbAdapter = 628;
inline constexpr std::size_t kCpNetbNames = 632;
inline constexpr std::size_t kCpNetbSessions = 636;
inline constexpr std::size_t kCpNetbResetUnused = 640;
static_assert(sizeof(ConnectionParameters) == 648);

inline std::int32_t cpInt32(const ConnectionParameters& p, std::size_t at) {
  std::int32_t v;
  std::memcpy(&v, p.bytes + at, 4);
  return v;
}
inline void cpSetInt32(ConnectionParameters& p, std::size_t at, std::int32_t v) {
  std::memcpy(p.bytes + at, &v, 4);
}
inline std::uint16_t cpUInt16(const ConnectionParameters& p, std::size_t at) {
  std::uint16_t v;
  std::memcpy(&v, p.bytes + at, 2);
  return v;
}
inline void cpSetUInt16(ConnectionParameters& p, std::size_t at, std::uint16_t v) {
  std::memcpy(p.bytes + at, &v, 2);
}

// ---------------------------------------------------------------------------
// ConversationRecord - the caller's record of one conversation. It lives only
// in memory between the caller and the module, so its address field at
// offset 8 is a native 64-bit pointer (4 bytes in the 32-bit layout) and every
// field after it lies 4 bytes further on than in that layout.
//
// OFFSET SIZE FIELD
//      0    8 the caller's own
//      8    8 callerRecord: a record a first-failure report describes (its
//             integers at 8 and 12, its texts at 17, 274 and 531)
//     16    4 maximumSegmentLength: 65534 (SPX) or 65518 (NetBIOS), set at open
//     20  265 partnerText, NUL-terminated
//    285   83 the caller's own
//    368    4 SPX: the socket, -1 once freed; NetBIOS: the session number (1 byte)
//    372    4 NetBIOS: the LAN adapter number
// ---------------------------------------------------------------------------
struct ConversationRecord {
  unsigned char callerOwn[8];
  const void* callerRecord;
  std::int32_t maximumSegmentLength;
  char partnerText[265];
  unsigned char callerOwn2[83];
  std::int32_t socket;  // NetBIOS: byte 0 is the session number
  std::int32_t adapter;
};
static_assert(offsetof(ConversationRecord, callerRecord) == 8);
static_assert(offsetof(ConversationRecord, maximumSegmentLength) == 16);
static_assert(offsetof(ConversationRecord, partnerText) == 20);
static_assert(offsetof(ConversationRecord, socket) == 368);
static_assert(offsetof(ConversationRecord, adapter) == 372);
static_assert(sizeof(ConversationRecord) == 376);

// Offsets in the caller record that a bad-header report describes.
inline constexpr std::size_t kCallerInt1 = 8;
inline constexpr std::size_t kCallerInt2 = 12;
inline constexpr std::size_t kCallerText1 = 17;
inline constexpr std::size_t kCallerText2 = 274;
inline constexpr std::size_t kCallerText3 = 531;
inline constexpr std::size_t kCallerTextLength = 257;  // each text ends at the next one
inline constexpr std::size_t kCallerRecordLength = kCallerText3 + kCallerTextLength;

// ---------------------------------------------------------------------------
// Transmission segment header - the first 8 bytes of every segment; crosses
// the wire, so exact bytes.
//
// OFFSET SIZE CONTENT
//      0    4 eye-catcher "TSH " in ASCII (54 53 48 20) or EBCDIC (E3 E2 C8 40)
//      4    4 total length including these 8 bytes, big-endian
// The rest of the segment belongs to the caller.
// ---------------------------------------------------------------------------
inline constexpr std::size_t kSegmentHeaderLength = 8;
inline constexpr unsigned char kEyeCatcherAscii[4] = {0x54, 0x53, 0x48, 0x20};
inline constexpr unsigned char kEyeCatcherEbcdic[4] = {0xE3, 0xE2, 0xC8, 0x40};
inline constexpr std::int32_t kSpxMaximumSegment = 0xFFFE;
inline constexpr std::int32_t kNetbMaximumSegment = 0xFFEE;
inline constexpr std::int32_t kFirstReceiveBuffer = 0xFFE;  // 4,094 bytes

// ---------------------------------------------------------------------------
// Error numbers: results of the operations and numbers of their reports.
// ---------------------------------------------------------------------------
inline constexpr std::int32_t kCciNetworkUnreachable = 0x20009201;
inline constexpr std::int32_t kCciPartnerRefused = 0x20009202;
inline constexpr std::int32_t kCciNetbiosName = 0x20009203;
inline constexpr std::int32_t kCciSendFailed = 0x20009206;
inline constexpr std::int32_t kCciBadHeader = 0x20009207;
inline constexpr std::int32_t kCciReceiveFailed = 0x20009208;
inline constexpr std::int32_t kCciPartnerClosed = 0x20009209;
inline constexpr std::int32_t kCciSpxNotUsable = 0x20009212;
inline constexpr std::int32_t kCciCallFailed = 0x20009213;
inline constexpr std::int32_t kCciNetbiosUnavailable = 0x20009215;
inline constexpr std::int32_t kCciLoadFailed = 0x20009220;
// An SPX partner address whose node is not 1 to 12
// hexadecimal digits is refused with this number.
inline constexpr std::int32_t kCciBadAddress = 0x20009230;
inline constexpr std::int32_t kCciNoLocalName = 0x20009227;
inline constexpr std::int32_t kCciOutOfResources = 0x20009242;
inline constexpr std::int32_t kCciNotSupported = 0x20009553;
inline constexpr std::int32_t kCciNetbReturnCode1 = 0x20809700;

// ---------------------------------------------------------------------------
// Signatures of the conversation operations, exported by each module with its
// infix (cciSpx..., cciNetb...). Every result is 0 or an error number; the
// failure flag is set to 1 on failure and left alone on success.
// ---------------------------------------------------------------------------
extern "C" {
using CciLoadDLLsFn = std::int32_t (*)(ConnectionParameters* parameters);
using CciAllocConvFn = std::int32_t (*)(ConnectionParameters* parameters,
                                        ConversationRecord* conversation, std::int32_t* failed);
using CciAcceptConvFn = std::int32_t (*)(ConnectionParameters* parameters,
                                         ConversationRecord* conversation);
using CciSendFn = std::int32_t (*)(ConversationRecord* conversation, std::int32_t length,
                                   const void* data, std::int32_t* failed);
using CciReceiveFn = std::int32_t (*)(ConversationRecord* conversation, std::int32_t* length,
                                      unsigned char** buffer, std::int32_t* failed);
using CciFreeConvFn = std::int32_t (*)(ConversationRecord* conversation);
using CciConversationFn = std::int32_t (*)(ConversationRecord* conversation);
using CciNoArgumentFn = std::int32_t (*)();
using CciAllocMemFn = std::int32_t (*)(void* conversation, std::int32_t flags, std::int32_t size,
                                       void** address);
using CciFreeMemFn = std::int32_t (*)(void* conversation, void* address);

// ---- AVZCMEMA: communications memory and error reports ----------------------
// cciReportError: writes the numbered message (the low 16 bits of `number`)
// with its inserts as a new entry of the general error log
// (<data>/errors/AVZERROR.LOG). `record` is the conversation (or the
// parameters) it concerns; it is not read. Null texts show as nothing.
void cciReportError(const void* record, std::int32_t number, std::int32_t integer1,
                    std::int32_t integer2, const char* text1, const char* text2,
                    const char* text3);
// ccxAllocMem: `size` bytes of zeroed storage into *address; 0, or
// 0x20006037 (no storage) with *address null. ccxFreeMem accepts null.
std::int32_t ccxAllocMem(void* conversation, std::int32_t flags, std::int32_t size,
                         void** address);
std::int32_t ccxFreeMem(void* conversation, void* address);
// The same for the modules' memory exports (cciSpxAllocMem, cciNetbAllocMem...).
std::int32_t cciAllocMem(void* conversation, std::int32_t flags, std::int32_t size,
                         void** address);
std::int32_t cciFreeMem(void* conversation, void* address);
}
