/* vzrecords_c.h - the queue interface records, handles and codes as a C
 * program sees them. vzcalls.h includes this file when compiled as C; C++
 * code uses the records of namespace vz in vzrecords.h instead.
 *
 * Each structure has the same fields, in the same order and widths, as its
 * C++ record, so both languages pass the same bytes to the calls. A C record
 * has no default member values: initialise it from its VZ_..._DEFAULT macro,
 * which holds the defaults a new C++ record gets.
 *
 * Thread safety: plain data; callers own the records they declare. */
#ifndef VZRECORDS_C_H
#define VZRECORDS_C_H

#include <stddef.h>
#include <stdint.h>

typedef int32_t Int32;
typedef Int32 ConnectionHandle;
typedef Int32 ObjectHandle;
typedef Int32 CompletionCode;
typedef Int32 ReasonCode;

/* MessageDescriptor - 364 bytes (version 2). */
typedef struct MessageDescriptor {
  char structureId[4];
  Int32 version;
  Int32 report;
  Int32 messageType;
  Int32 expiry;
  Int32 feedback;
  Int32 encoding;
  Int32 characterSet;
  char format[8];
  Int32 priority;
  Int32 persistence;
  unsigned char messageId[24];
  unsigned char correlationId[24];
  Int32 backoutCount;
  char replyToQueueName[48];
  char replyToQueueManagerName[48];
  char userId[12];
  unsigned char accountingToken[32];
  char applicationIdData[32];
  Int32 putApplicationType;
  char putApplicationName[28];
  char putDate[8];
  char putTime[8];
  char applicationOriginData[4];
  unsigned char groupId[24];
  Int32 messageSequenceNumber;
  Int32 offset;
  Int32 messageFlags;
  Int32 originalLength;
} MessageDescriptor;

/* GetMessageOptions - 80 bytes (version 2). */
typedef struct GetMessageOptions {
  char structureId[4];
  Int32 version;
  Int32 options;
  Int32 waitInterval;
  Int32 signal1;
  Int32 signal2;
  char resolvedQueueName[48];
  Int32 matchOptions;
  char groupStatus;
  char segmentStatus;
  char segmentation;
  char reserved;
} GetMessageOptions;

typedef struct ObjectRecord {
  char objectName[48];
  char objectQueueManagerName[48];
} ObjectRecord;

typedef struct ResponseRecord {
  Int32 completionCode;
  Int32 reasonCode;
} ResponseRecord;

/* ObjectDescriptor - 168 bytes of version 1, the version-2 counts and offsets, then the native pointers. */
typedef struct ObjectDescriptor {
  char structureId[4];
  Int32 version;
  Int32 objectType;
  char objectName[48];
  char objectQueueManagerName[48];
  char dynamicQueueName[48];
  char alternateUserId[12];
  Int32 recordsPresent;
  Int32 knownDestinationCount;
  Int32 unknownDestinationCount;
  Int32 invalidDestinationCount;
  Int32 objectRecordOffset;
  Int32 responseRecordOffset;
  ObjectRecord* objectRecordPointer;
  ResponseRecord* responseRecordPointer;
} ObjectDescriptor;

/* PutMessageOptions - 128 bytes of version 1, the record fields and offsets, then the native pointers. */
typedef struct PutMessageOptions {
  char structureId[4];
  Int32 version;
  Int32 options;
  Int32 timeout;
  Int32 context;
  Int32 knownDestinationCount;
  Int32 unknownDestinationCount;
  Int32 invalidDestinationCount;
  char resolvedQueueName[48];
  char resolvedQueueManagerName[48];
  Int32 recordsPresent;
  Int32 putMessageRecordFields;
  Int32 putMessageRecordOffset;
  Int32 responseRecordOffset;
  void* putMessageRecordPointer;
  ResponseRecord* responseRecordPointer;
} PutMessageOptions;

typedef struct ConnectOptions {
  char structureId[4];
  Int32 version;
  Int32 options;
} ConnectOptions;

typedef struct BeginOptions {
  char structureId[4];
  Int32 version;
  Int32 options;
} BeginOptions;

_Static_assert(sizeof(MessageDescriptor) == 364, "MessageDescriptor");
_Static_assert(offsetof(MessageDescriptor, originalLength) == 360, "MessageDescriptor.originalLength");
_Static_assert(sizeof(GetMessageOptions) == 80, "GetMessageOptions");
_Static_assert(offsetof(ObjectDescriptor, objectRecordPointer) == 192, "ObjectDescriptor");
_Static_assert(sizeof(ObjectDescriptor) == 192 + 2 * sizeof(void*), "ObjectDescriptor");
_Static_assert(offsetof(PutMessageOptions, putMessageRecordPointer) == 144, "PutMessageOptions");
_Static_assert(sizeof(PutMessageOptions) == 144 + 2 * sizeof(void*), "PutMessageOptions");
_Static_assert(sizeof(ConnectOptions) == 12 && sizeof(BeginOptions) == 12, "options");

/* Defaults of a new record. */
#define VZ_MD_DEFAULT {{'M', 'D', ' ', ' '}, 2, 0, 8, -1, 0, 546, 0, \
  {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '}, -1, 2, {0}, {0}, 0, {0}, {0}, {0}, {0}, {0}, \
  0, {0}, {0}, {0}, {0}, {0}, 1, 0, 0, -1}
#define VZ_GMO_DEFAULT {{'G', 'M', 'O', ' '}, 2, 0, 0, 0, 0, {0}, 3, ' ', ' ', ' ', ' '}
#define VZ_OD_DEFAULT {{'O', 'D', ' ', ' '}, 1, 1, {0}, {0}, {'A', 'V', 'Z', '.', '*'}, {0}, \
  0, 0, 0, 0, 0, 0, NULL, NULL}
#define VZ_PMO_DEFAULT {{'P', 'M', 'O', ' '}, 1, 0, -1, 0, 0, 0, 0, {0}, {0}, 0, 0, 0, 0, NULL, NULL}
#define VZ_CNO_DEFAULT {{'C', 'N', 'O', ' '}, 1, 0}
#define VZ_BO_DEFAULT {{'B', 'O', ' ', ' '}, 1, 0}

/* Format names (8 characters, blank-padded, no terminator in the record). */
#define VZ_FORMAT_NONE "        "
#define VZ_FORMAT_STRING "VZSTR   "

/* Completion codes. */
#define VZ_COMP_OK 0
#define VZ_COMP_WARNING 1
#define VZ_COMP_FAILED 2

/* Reason codes a C application meets most; vzcalls.h (C++) names them all. */
#define VZ_RC_NONE 0
#define VZ_RC_ALREADY_CONNECTED 2002
#define VZ_RC_BACKED_OUT 2003
#define VZ_RC_CONNECTION_BROKEN 2009
#define VZ_RC_GET_INHIBITED 2016
#define VZ_RC_NO_MESSAGE_AVAILABLE 2033
#define VZ_RC_NOT_AUTHORIZED 2035
#define VZ_RC_TRUNCATED_MSG_FAILED 2080
#define VZ_RC_UNKNOWN_OBJECT_NAME 2085

/* Object types. */
#define VZ_OBJECT_TYPE_QUEUE 1
#define VZ_OBJECT_TYPE_PROCESS 3
#define VZ_OBJECT_TYPE_QUEUE_MANAGER 5

/* Open and close options. */
#define VZ_OPEN_INPUT_AS_DEFINED 0x1
#define VZ_OPEN_INPUT_SHARED 0x2
#define VZ_OPEN_INPUT_EXCLUSIVE 0x4
#define VZ_OPEN_BROWSE 0x8
#define VZ_OPEN_OUTPUT 0x10
#define VZ_OPEN_INQUIRE 0x20
#define VZ_OPEN_SET 0x40
#define VZ_OPEN_FAIL_IF_QUIESCING 0x2000
#define VZ_CLOSE_NONE 0
#define VZ_CLOSE_DELETE 0x1
#define VZ_CLOSE_DELETE_PURGE 0x2

/* Get message options and match options. */
#define VZ_GET_WAIT 0x1
#define VZ_GET_SYNCPOINT 0x2
#define VZ_GET_NO_SYNCPOINT 0x4
#define VZ_GET_BROWSE_FIRST 0x10
#define VZ_GET_BROWSE_NEXT 0x20
#define VZ_GET_ACCEPT_TRUNCATED 0x40
#define VZ_GET_FAIL_IF_QUIESCING 0x2000
#define VZ_WAIT_UNLIMITED (-1)
#define VZ_MATCH_MESSAGE_ID 0x1
#define VZ_MATCH_CORRELATION_ID 0x2

/* Put message options. */
#define VZ_PUT_SYNCPOINT 0x2
#define VZ_PUT_NO_SYNCPOINT 0x4
#define VZ_PUT_NEW_MESSAGE_ID 0x40
#define VZ_PUT_NEW_CORRELATION_ID 0x80
#define VZ_PUT_FAIL_IF_QUIESCING 0x2000

/* Persistence and message types. */
#define VZ_NOT_PERSISTENT 0
#define VZ_PERSISTENT 1
#define VZ_PERSISTENCE_AS_QUEUE_DEFAULT 2
#define VZ_MSG_TYPE_REQUEST 1
#define VZ_MSG_TYPE_REPLY 2
#define VZ_MSG_TYPE_REPORT 4
#define VZ_MSG_TYPE_DATAGRAM 8

#endif
