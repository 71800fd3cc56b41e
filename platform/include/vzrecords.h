// vzrecords.h - the fixed-layout records exchanged with the queue manager.
//
// Every record here is a packed byte layout: integers are signed 32-bit,
// little-endian (the encoding value 546 names that representation), character
// fields have a fixed width and no terminator, byte-string fields are opaque.
// Records that reach a message, a file or the wire (descriptor, trigger
// message, VZTMC2, dead-letter record, object and response records) keep the
// exact layout below, pinned by static_asserts. Records that only pass by
// address between a caller and the queue manager (object descriptor and put
// options) keep field order and widths, except that their pointer fields are
// native 64-bit pointers; their version-1 part is unchanged.
//
// A default-constructed record holds the defaults the system gives a new one.
//
// Thread safety: plain data; callers own the records they declare.
#pragma once

#ifndef __cplusplus
// A C program gets the same records as plain structures.
#include "vzrecords_c.h"
#else

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace vz {

using Int32 = std::int32_t;

// Width of every object and queue manager name field.
inline constexpr std::size_t kNameLength = 48;

// ---------------------------------------------------------------------------
// Fixed-width character fields.
//
// readField: the text up to the first NUL within the width, trailing blanks
// removed. writeField: at most `width` characters copied, the rest filled with
// `pad` (NUL for names, blank for format names and all-character records).
// ---------------------------------------------------------------------------
inline std::string readField(const char* field, std::size_t width) {
  std::size_t n = 0;
  while (n < width && field[n] != '\0') ++n;
  while (n > 0 && field[n - 1] == ' ') --n;
  return std::string(field, n);
}
inline void writeField(char* field, std::size_t width, std::string_view text, char pad = '\0') {
  std::size_t n = text.size() < width ? text.size() : width;
  std::memcpy(field, text.data(), n);
  std::memset(field + n, pad, width - n);
}

template <std::size_t N>
inline std::string readField(const char (&field)[N]) { return readField(field, N); }
template <std::size_t N>
inline void writeField(char (&field)[N], std::string_view text, char pad = '\0') {
  writeField(field, N, text, pad);
}

// Compare a fixed-width field with a literal of the same width, e.g. "VZTRIG  ".
template <std::size_t N>
inline bool fieldIs(const char (&field)[N], const char* literal) {
  return std::strlen(literal) == N && std::memcmp(field, literal, N) == 0;
}

// ---------------------------------------------------------------------------
// Format names (8 characters, blank-padded).
// ---------------------------------------------------------------------------
inline constexpr char kFormatNone[] = "        ";
inline constexpr char kFormatString[] = "VZSTR   ";
inline constexpr char kFormatTrigger[] = "VZTRIG  ";
inline constexpr char kFormatDeadLetter[] = "VZDEAD  ";
inline constexpr char kFormatBridge[] = "VZRDX   ";
inline constexpr char kFormatReference[] = "VZHREF  ";
inline constexpr char kFormatTransmission[] = "VZXMITQ ";

inline constexpr Int32 kEncodingNative = 546;

// ---------------------------------------------------------------------------
// MessageDescriptor - 364 bytes (version 2), 324 bytes (version 1).
//
// OFFSET SIZE FIELD                     DEFAULT
//      0    4 structureId               "MD  "
//      4    4 version                   2
//      8    4 report                    0
//     12    4 messageType               8
//     16    4 expiry                    -1
//     20    4 feedback                  0
//     24    4 encoding                  546
//     28    4 characterSet              0
//     32    8 format                    8 blanks
//     40    4 priority                  -1
//     44    4 persistence               2
//     48   24 messageId                 zero
//     72   24 correlationId             zero
//     96    4 backoutCount              0
//    100   48 replyToQueueName          NUL
//    148   48 replyToQueueManagerName   NUL
//    196   12 userId                    NUL
//    208   32 accountingToken           zero
//    240   32 applicationIdData         NUL
//    272    4 putApplicationType        0
//    276   28 putApplicationName        NUL
//    304    8 putDate                   NUL
//    312    8 putTime                   NUL
//    320    4 applicationOriginData     NUL   (end of version 1)
//    324   24 groupId                   zero
//    348    4 messageSequenceNumber     1
//    352    4 offset                    0
//    356    4 messageFlags              0
//    360    4 originalLength            -1    (end of version 2)
// ---------------------------------------------------------------------------
struct MessageDescriptor {
  char structureId[4] = {'M', 'D', ' ', ' '};
  Int32 version = 2;
  Int32 report = 0;
  Int32 messageType = 8;
  Int32 expiry = -1;
  Int32 feedback = 0;
  Int32 encoding = kEncodingNative;
  Int32 characterSet = 0;
  char format[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  Int32 priority = -1;
  Int32 persistence = 2;
  unsigned char messageId[24] = {};
  unsigned char correlationId[24] = {};
  Int32 backoutCount = 0;
  char replyToQueueName[48] = {};
  char replyToQueueManagerName[48] = {};
  char userId[12] = {};
  unsigned char accountingToken[32] = {};
  char applicationIdData[32] = {};
  Int32 putApplicationType = 0;
  char putApplicationName[28] = {};
  char putDate[8] = {};
  char putTime[8] = {};
  char applicationOriginData[4] = {};
  unsigned char groupId[24] = {};
  Int32 messageSequenceNumber = 1;
  Int32 offset = 0;
  Int32 messageFlags = 0;
  Int32 originalLength = -1;
};
inline constexpr std::size_t kMessageDescriptorV1Length = 324;
inline constexpr std::size_t kMessageDescriptorV2Length = 364;

// ---------------------------------------------------------------------------
// GetMessageOptions - 80 bytes (version 2), 72 bytes (version 1).
//
// OFFSET SIZE FIELD              DEFAULT
//      0    4 structureId        "GMO "
//      4    4 version            2
//      8    4 options            0
//     12    4 waitInterval       0 (milliseconds; -1 waits without limit)
//     16    4 signal1            0
//     20    4 signal2            0
//     24   48 resolvedQueueName  NUL  (end of version 1)
//     72    4 matchOptions       3
//     76    1 groupStatus        blank
//     77    1 segmentStatus      blank
//     78    1 segmentation       blank
//     79    1 reserved           blank (end of version 2)
// ---------------------------------------------------------------------------
// Match options (matchOptions).
inline constexpr Int32 kMatchMessageId = 0x1;
inline constexpr Int32 kMatchCorrelationId = 0x2;
inline constexpr Int32 kMatchGroupId = 0x4;
inline constexpr Int32 kMatchSequenceNumber = 0x8;

struct GetMessageOptions {
  char structureId[4] = {'G', 'M', 'O', ' '};
  Int32 version = 2;
  Int32 options = 0;
  Int32 waitInterval = 0;
  Int32 signal1 = 0;
  Int32 signal2 = 0;
  char resolvedQueueName[48] = {};
  Int32 matchOptions = kMatchMessageId | kMatchCorrelationId;
  char groupStatus = ' ';
  char segmentStatus = ' ';
  char segmentation = ' ';
  char reserved = ' ';
};
inline constexpr std::size_t kGetMessageOptionsV1Length = 72;
inline constexpr std::size_t kGetMessageOptionsV2Length = 80;

// ---------------------------------------------------------------------------
// ObjectRecord - 96 bytes, one per destination of a distribution list.
//      0   48 objectName
//     48   48 objectQueueManagerName
// ResponseRecord - 8 bytes, parallel to the object records.
//      0    4 completionCode
//      4    4 reasonCode
// ---------------------------------------------------------------------------
struct ObjectRecord {
  char objectName[48] = {};
  char objectQueueManagerName[48] = {};
};
struct ResponseRecord {
  Int32 completionCode = 0;
  Int32 reasonCode = 0;
};

// ---------------------------------------------------------------------------
// ObjectDescriptor - 200 bytes in the 32-bit layout (version 2), 168 bytes
// (version 1). Here the two pointer fields are native pointers, so version 2
// is 208 bytes; everything before offset 192 is unchanged.
//
// OFFSET SIZE FIELD                    DEFAULT
//      0    4 structureId              "OD  "
//      4    4 version                  1
//      8    4 objectType               1 (1 queue, 3 process, 5 queue manager)
//     12   48 objectName               NUL
//     60   48 objectQueueManagerName   NUL
//    108   48 dynamicQueueName         "AVZ.*"
//    156   12 alternateUserId          NUL   (end of version 1)
//    168    4 recordsPresent           0
//    172    4 knownDestinationCount    0
//    176    4 unknownDestinationCount  0
//    180    4 invalidDestinationCount  0
//    184    4 objectRecordOffset       0
//    188    4 responseRecordOffset     0
//    192    8 objectRecordPointer      null
//    200    8 responseRecordPointer    null
// ---------------------------------------------------------------------------
struct ObjectDescriptor {
  char structureId[4] = {'O', 'D', ' ', ' '};
  Int32 version = 1;
  Int32 objectType = 1;
  char objectName[48] = {};
  char objectQueueManagerName[48] = {};
  char dynamicQueueName[48] = {'A', 'V', 'Z', '.', '*'};
  char alternateUserId[12] = {};
  Int32 recordsPresent = 0;
  Int32 knownDestinationCount = 0;
  Int32 unknownDestinationCount = 0;
  Int32 invalidDestinationCount = 0;
  Int32 objectRecordOffset = 0;
  Int32 responseRecordOffset = 0;
  ObjectRecord* objectRecordPointer = nullptr;
  ResponseRecord* responseRecordPointer = nullptr;
};
inline constexpr std::size_t kObjectDescriptorV1Length = 168;

inline constexpr Int32 kObjectTypeQueue = 1;
inline constexpr Int32 kObjectTypeProcess = 3;
inline constexpr Int32 kObjectTypeQueueManager = 5;

// ---------------------------------------------------------------------------
// PutMessageOptions - 152 bytes in the 32-bit layout (version 2), 128 bytes
// (version 1). Native pointers make version 2 160 bytes here.
//
// OFFSET SIZE FIELD                     DEFAULT
//      0    4 structureId               "PMO "
//      4    4 version                   1
//      8    4 options                   0
//     12    4 timeout                   -1
//     16    4 context                   0
//     20    4 knownDestinationCount     0
//     24    4 unknownDestinationCount   0
//     28    4 invalidDestinationCount   0
//     32   48 resolvedQueueName         NUL
//     80   48 resolvedQueueManagerName  NUL  (end of version 1)
//    128    4 recordsPresent            0
//    132    4 putMessageRecordFields    0
//    136    4 putMessageRecordOffset    0
//    140    4 responseRecordOffset      0
//    144    8 putMessageRecordPointer   null
//    152    8 responseRecordPointer     null
// ---------------------------------------------------------------------------
struct PutMessageOptions {
  char structureId[4] = {'P', 'M', 'O', ' '};
  Int32 version = 1;
  Int32 options = 0;
  Int32 timeout = -1;
  Int32 context = 0;
  Int32 knownDestinationCount = 0;
  Int32 unknownDestinationCount = 0;
  Int32 invalidDestinationCount = 0;
  char resolvedQueueName[48] = {};
  char resolvedQueueManagerName[48] = {};
  Int32 recordsPresent = 0;
  Int32 putMessageRecordFields = 0;
  Int32 putMessageRecordOffset = 0;
  Int32 responseRecordOffset = 0;
  void* putMessageRecordPointer = nullptr;
  ResponseRecord* responseRecordPointer = nullptr;
};
inline constexpr std::size_t kPutMessageOptionsV1Length = 128;

// PutMessageRecord: per destination, only the fields whose bit is set in
// putMessageRecordFields, in this order, packed.
inline constexpr Int32 kPmrMessageId = 0x1;        // 24 bytes
inline constexpr Int32 kPmrCorrelationId = 0x2;    // 24 bytes
inline constexpr Int32 kPmrGroupId = 0x4;          // 24 bytes
inline constexpr Int32 kPmrFeedback = 0x8;         // 4 bytes
inline constexpr Int32 kPmrAccountingToken = 0x10; // 32 bytes
// Length of one PutMessageRecord for the given field bits (108 with all five).
constexpr std::size_t putMessageRecordLength(Int32 fields) {
  return ((fields & kPmrMessageId) ? 24 : 0) + ((fields & kPmrCorrelationId) ? 24 : 0) +
         ((fields & kPmrGroupId) ? 24 : 0) + ((fields & kPmrFeedback) ? 4 : 0) +
         ((fields & kPmrAccountingToken) ? 32 : 0);
}

// ---------------------------------------------------------------------------
// TriggerMessage - 684 bytes, the data of a message of format "VZTRIG  ".
//
// OFFSET SIZE FIELD            DEFAULT
//      0    4 structureId      "TM  "
//      4    4 version          1
//      8   48 queueName        NUL
//     56   48 processName      NUL
//    104   64 triggerData      NUL
//    168    4 applicationType  0
//    172  256 applicationId    NUL
//    428  128 environmentData  NUL
//    556  128 userData         NUL
// ---------------------------------------------------------------------------
struct TriggerMessage {
  char structureId[4] = {'T', 'M', ' ', ' '};
  Int32 version = 1;
  char queueName[48] = {};
  char processName[48] = {};
  char triggerData[64] = {};
  Int32 applicationType = 0;
  char applicationId[256] = {};
  char environmentData[128] = {};
  char userData[128] = {};
};

// ---------------------------------------------------------------------------
// VZTMC2 (struct tag tagVZTMC2) - 732 bytes, the trigger in all-character
// form handed to a started application. Every field blank-padded.
//
// OFFSET SIZE FIELD
//      0    4 structureId       "TMC "
//      4    4 version           "   2"
//      8   48 queueName
//     56   48 processName
//    104   64 triggerData
//    168    4 applicationType   decimal, right-aligned in 4 characters
//    172  256 applicationId
//    428  128 environmentData
//    556  128 userData
//    684   48 queueManagerName
// ---------------------------------------------------------------------------
typedef struct tagVZTMC2 {
  char structureId[4];
  char version[4];
  char queueName[48];
  char processName[48];
  char triggerData[64];
  char applicationType[4];
  char applicationId[256];
  char environmentData[128];
  char userData[128];
  char queueManagerName[48];
} VZTMC2;

// ---------------------------------------------------------------------------
// DeadLetterRecord - 172 bytes in front of a dead letter's data.
//
// OFFSET SIZE FIELD                        DEFAULT
//      0    4 structureId                  "DLH "
//      4    4 version                      1
//      8    4 reason                       0
//     12   48 destinationQueueName         NUL
//     60   48 destinationQueueManagerName  NUL
//    108    4 encoding                     546
//    112    4 characterSet                 0
//    116    8 format                       8 blanks
//    124    4 putApplicationType           0
//    128   28 putApplicationName           NUL
//    156    8 putDate                      NUL
//    164    8 putTime                      NUL
// ---------------------------------------------------------------------------
struct DeadLetterRecord {
  char structureId[4] = {'D', 'L', 'H', ' '};
  Int32 version = 1;
  Int32 reason = 0;
  char destinationQueueName[48] = {};
  char destinationQueueManagerName[48] = {};
  Int32 encoding = kEncodingNative;
  Int32 characterSet = 0;
  char format[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  Int32 putApplicationType = 0;
  char putApplicationName[28] = {};
  char putDate[8] = {};
  char putTime[8] = {};
};

// ---------------------------------------------------------------------------
// TransmissionHeader - 112 bytes in front of the data of a message that waits
// on a transmission queue for another queue manager (descriptor format
// "VZXMITQ "): where the message goes and the format of its own data.
//
// OFFSET SIZE FIELD                        DEFAULT
//      0    4 structureId                  "XQH "
//      4    4 version                      1
//      8   48 remoteQueueName              NUL
//     56   48 remoteQueueManagerName       NUL
//    104    8 format                       8 blanks
// ---------------------------------------------------------------------------
struct TransmissionHeader {
  char structureId[4] = {'X', 'Q', 'H', ' '};
  Int32 version = 1;
  char remoteQueueName[48] = {};
  char remoteQueueManagerName[48] = {};
  char format[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
};

// ---------------------------------------------------------------------------
// ConnectOptions, BeginOptions - 12 bytes each: structureId, version, options.
// ---------------------------------------------------------------------------
struct ConnectOptions {
  char structureId[4] = {'C', 'N', 'O', ' '};
  Int32 version = 1;
  Int32 options = 0;
};
struct BeginOptions {
  char structureId[4] = {'B', 'O', ' ', ' '};
  Int32 version = 1;
  Int32 options = 0;
};

// ---------------------------------------------------------------------------
// Layout checks.
// ---------------------------------------------------------------------------
#define VZ_AT(T, f, off) static_assert(offsetof(T, f) == (off), #T "." #f)

static_assert(sizeof(MessageDescriptor) == 364);
VZ_AT(MessageDescriptor, version, 4);
VZ_AT(MessageDescriptor, report, 8);
VZ_AT(MessageDescriptor, messageType, 12);
VZ_AT(MessageDescriptor, expiry, 16);
VZ_AT(MessageDescriptor, feedback, 20);
VZ_AT(MessageDescriptor, encoding, 24);
VZ_AT(MessageDescriptor, characterSet, 28);
VZ_AT(MessageDescriptor, format, 32);
VZ_AT(MessageDescriptor, priority, 40);
VZ_AT(MessageDescriptor, persistence, 44);
VZ_AT(MessageDescriptor, messageId, 48);
VZ_AT(MessageDescriptor, correlationId, 72);
VZ_AT(MessageDescriptor, backoutCount, 96);
VZ_AT(MessageDescriptor, replyToQueueName, 100);
VZ_AT(MessageDescriptor, replyToQueueManagerName, 148);
VZ_AT(MessageDescriptor, userId, 196);
VZ_AT(MessageDescriptor, accountingToken, 208);
VZ_AT(MessageDescriptor, applicationIdData, 240);
VZ_AT(MessageDescriptor, putApplicationType, 272);
VZ_AT(MessageDescriptor, putApplicationName, 276);
VZ_AT(MessageDescriptor, putDate, 304);
VZ_AT(MessageDescriptor, putTime, 312);
VZ_AT(MessageDescriptor, applicationOriginData, 320);
VZ_AT(MessageDescriptor, groupId, 324);
VZ_AT(MessageDescriptor, messageSequenceNumber, 348);
VZ_AT(MessageDescriptor, offset, 352);
VZ_AT(MessageDescriptor, messageFlags, 356);
VZ_AT(MessageDescriptor, originalLength, 360);

static_assert(sizeof(GetMessageOptions) == 80);
VZ_AT(GetMessageOptions, options, 8);
VZ_AT(GetMessageOptions, waitInterval, 12);
VZ_AT(GetMessageOptions, signal1, 16);
VZ_AT(GetMessageOptions, signal2, 20);
VZ_AT(GetMessageOptions, resolvedQueueName, 24);
VZ_AT(GetMessageOptions, matchOptions, 72);
VZ_AT(GetMessageOptions, groupStatus, 76);
VZ_AT(GetMessageOptions, segmentStatus, 77);
VZ_AT(GetMessageOptions, segmentation, 78);
VZ_AT(GetMessageOptions, reserved, 79);

static_assert(sizeof(ObjectRecord) == 96);
VZ_AT(ObjectRecord, objectQueueManagerName, 48);
static_assert(sizeof(ResponseRecord) == 8);
VZ_AT(ResponseRecord, reasonCode, 4);

static_assert(sizeof(ObjectDescriptor) == 192 + 2 * sizeof(void*));
VZ_AT(ObjectDescriptor, objectType, 8);
VZ_AT(ObjectDescriptor, objectName, 12);
VZ_AT(ObjectDescriptor, objectQueueManagerName, 60);
VZ_AT(ObjectDescriptor, dynamicQueueName, 108);
VZ_AT(ObjectDescriptor, alternateUserId, 156);
VZ_AT(ObjectDescriptor, recordsPresent, 168);
VZ_AT(ObjectDescriptor, knownDestinationCount, 172);
VZ_AT(ObjectDescriptor, unknownDestinationCount, 176);
VZ_AT(ObjectDescriptor, invalidDestinationCount, 180);
VZ_AT(ObjectDescriptor, objectRecordOffset, 184);
VZ_AT(ObjectDescriptor, responseRecordOffset, 188);
VZ_AT(ObjectDescriptor, objectRecordPointer, 192);

static_assert(sizeof(PutMessageOptions) == 144 + 2 * sizeof(void*));
VZ_AT(PutMessageOptions, options, 8);
VZ_AT(PutMessageOptions, timeout, 12);
VZ_AT(PutMessageOptions, context, 16);
VZ_AT(PutMessageOptions, knownDestinationCount, 20);
VZ_AT(PutMessageOptions, unknownDestinationCount, 24);
VZ_AT(PutMessageOptions, invalidDestinationCount, 28);
VZ_AT(PutMessageOptions, resolvedQueueName, 32);
VZ_AT(PutMessageOptions, resolvedQueueManagerName, 80);
VZ_AT(PutMessageOptions, recordsPresent, 128);
VZ_AT(PutMessageOptions, putMessageRecordFields, 132);
VZ_AT(PutMessageOptions, putMessageRecordOffset, 136);
VZ_AT(PutMessageOptions, responseRecordOffset, 140);
VZ_AT(PutMessageOptions, putMessageRecordPointer, 144);
static_assert(putMessageRecordLength(0x1f) == 108 && putMessageRecordLength(0x3) == 48);

static_assert(sizeof(TriggerMessage) == 684);
VZ_AT(TriggerMessage, queueName, 8);
VZ_AT(TriggerMessage, processName, 56);
VZ_AT(TriggerMessage, triggerData, 104);
VZ_AT(TriggerMessage, applicationType, 168);
VZ_AT(TriggerMessage, applicationId, 172);
VZ_AT(TriggerMessage, environmentData, 428);
VZ_AT(TriggerMessage, userData, 556);

static_assert(sizeof(VZTMC2) == 732);
VZ_AT(VZTMC2, version, 4);
VZ_AT(VZTMC2, queueName, 8);
VZ_AT(VZTMC2, processName, 56);
VZ_AT(VZTMC2, triggerData, 104);
VZ_AT(VZTMC2, applicationType, 168);
VZ_AT(VZTMC2, applicationId, 172);
VZ_AT(VZTMC2, environmentData, 428);
VZ_AT(VZTMC2, userData, 556);
VZ_AT(VZTMC2, queueManagerName, 684);

static_assert(sizeof(TransmissionHeader) == 112);
VZ_AT(TransmissionHeader, remoteQueueName, 8);
VZ_AT(TransmissionHeader, remoteQueueManagerName, 56);
VZ_AT(TransmissionHeader, format, 104);

static_assert(sizeof(DeadLetterRecord) == 172);
VZ_AT(DeadLetterRecord, reason, 8);
VZ_AT(DeadLetterRecord, destinationQueueName, 12);
VZ_AT(DeadLetterRecord, destinationQueueManagerName, 60);
VZ_AT(DeadLetterRecord, encoding, 108);
VZ_AT(DeadLetterRecord, characterSet, 112);
VZ_AT(DeadLetterRecord, format, 116);
VZ_AT(DeadLetterRecord, putApplicationType, 124);
VZ_AT(DeadLetterRecord, putApplicationName, 128);
VZ_AT(DeadLetterRecord, putDate, 156);
VZ_AT(DeadLetterRecord, putTime, 164);

static_assert(sizeof(ConnectOptions) == 12 && sizeof(BeginOptions) == 12);
#undef VZ_AT

}  // namespace vz

#endif  // __cplusplus
