// maillink_records.h - the mail link's fixed byte layouts: layout rows, the
// meta entry (also the head of every work record on the work queue) and the
// meta information header.
//
// Integers are signed 32-bit little-endian; texts are NUL-terminated within
// their widths unless said otherwise. The three list address fields of a
// MetaEntry and the two address fields of a MetaInfoHeader are 4 bytes wide
// and mean nothing outside the process that wrote them: this program always
// writes 0 into them and keeps its real pointers beside the record (MetaSlot,
// MetaInfo), so a record that leaves the process carries no address.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quill.h"

namespace maillink {

#pragma pack(push, 1)

// LayoutRow - 208 bytes, one field of a request, reply or error layout.
//
//   OFFSET SIZE FIELD
//        0  100 name, NUL-terminated
//      100    4 start, first byte of the field
//      104    4 end, last byte of the field (inclusive)
//      108  100 format, NUL-terminated ("CHAR...", "K4T9-BINARY", other: little-endian)
struct LayoutRow {
  char name[100];
  std::int32_t start;
  std::int32_t end;
  char format[100];
};

// MetaEntry - 1,043 bytes, one request kind of the meta database.
//
//   OFFSET SIZE FIELD
//        0    4 eyeCatcher "EMet"
//        4    4 version 1
//        8  100 entryName          "entry"
//      108  100 userDatabase       "udbname"
//      208  100 formName           "fname"
//      308  100 documentId         set per request
//      408    4 requestRowCount
//      412    4 requestListAddress (always 0)
//      416    4 requestLength      highest end + 1 of the request rows
//      420    4 replyRowCount
//      424    4 replyListAddress   (always 0)
//      428    4 replyLength        highest end + 1 of the reply rows
//      432   49 outputQueue        "oqn"
//      481    4 outputQueueFlag    1 once an output-queue failure was reported
//      485   49 replyQueue         "rqn"
//      534    4 replyQueueFlag     1 once a reply-queue failure was reported
//      538    8 format             "vzFormat", no terminator needed
//      546  100 conditionValue     "error_condition" token 1
//      646    4 conditionStart     token 2
//      650    4 conditionEnd       token 3
//      654  100 conditionFormat    token 4
//      754    4 errorRowCount
//      758    4 errorListAddress   (always 0)
//      762  257 originator         set per request
//     1019   24 messageId          of the last message put with this entry
struct MetaEntry {
  char eyeCatcher[4];
  std::int32_t version;
  char entryName[100];
  char userDatabase[100];
  char formName[100];
  char documentId[100];
  std::int32_t requestRowCount;
  std::uint32_t requestListAddress;
  std::int32_t requestLength;
  std::int32_t replyRowCount;
  std::uint32_t replyListAddress;
  std::int32_t replyLength;
  char outputQueue[49];
  std::int32_t outputQueueFlag;
  char replyQueue[49];
  std::int32_t replyQueueFlag;
  char format[8];
  char conditionValue[100];
  std::int32_t conditionStart;
  std::int32_t conditionEnd;
  char conditionFormat[100];
  std::int32_t errorRowCount;
  std::uint32_t errorListAddress;
  char originator[257];
  unsigned char messageId[24];
};

// MetaInfoHeader - 269 bytes.
//
//   OFFSET SIZE FIELD
//        0    4 databaseReference (always 0)
//        4    4 entryCount
//        8  257 originator of the mail being handled
//      265    4 tableAddress      (always 0)
struct MetaInfoHeader {
  std::uint32_t databaseReference;
  std::int32_t entryCount;
  char originator[257];
  std::uint32_t tableAddress;
};

#pragma pack(pop)

static_assert(sizeof(LayoutRow) == 208);
static_assert(offsetof(LayoutRow, start) == 100);
static_assert(offsetof(LayoutRow, end) == 104);
static_assert(offsetof(LayoutRow, format) == 108);

static_assert(sizeof(MetaEntry) == 1043);
static_assert(offsetof(MetaEntry, version) == 4);
static_assert(offsetof(MetaEntry, entryName) == 8);
static_assert(offsetof(MetaEntry, userDatabase) == 108);
static_assert(offsetof(MetaEntry, formName) == 208);
static_assert(offsetof(MetaEntry, documentId) == 308);
static_assert(offsetof(MetaEntry, requestRowCount) == 408);
static_assert(offsetof(MetaEntry, requestListAddress) == 412);
static_assert(offsetof(MetaEntry, requestLength) == 416);
static_assert(offsetof(MetaEntry, replyRowCount) == 420);
static_assert(offsetof(MetaEntry, replyListAddress) == 424);
static_assert(offsetof(MetaEntry, replyLength) == 428);
static_assert(offsetof(MetaEntry, outputQueue) == 432);
static_assert(offsetof(MetaEntry, outputQueueFlag) == 481);
static_assert(offsetof(MetaEntry, replyQueue) == 485);
static_assert(offsetof(MetaEntry, replyQueueFlag) == 534);
static_assert(offsetof(MetaEntry, format) == 538);
static_assert(offsetof(MetaEntry, conditionValue) == 546);
static_assert(offsetof(MetaEntry, conditionStart) == 646);
static_assert(offsetof(MetaEntry, conditionEnd) == 650);
static_assert(offsetof(MetaEntry, conditionFormat) == 654);
static_assert(offsetof(MetaEntry, errorRowCount) == 754);
static_assert(offsetof(MetaEntry, errorListAddress) == 758);
static_assert(offsetof(MetaEntry, originator) == 762);
static_assert(offsetof(MetaEntry, messageId) == 1019);

static_assert(sizeof(MetaInfoHeader) == 269);
static_assert(offsetof(MetaInfoHeader, entryCount) == 4);
static_assert(offsetof(MetaInfoHeader, originator) == 8);
static_assert(offsetof(MetaInfoHeader, tableAddress) == 265);

// One entry of the meta table in memory: the record and the rows it owns.
struct MetaSlot {
  MetaEntry entry;
  LayoutRow* requestRows;
  LayoutRow* replyRows;
  LayoutRow* errorRows;
};

// The meta database in memory: the header, the database being searched (for
// the search callbacks) and entryCount slots.
struct MetaInfo {
  MetaInfoHeader header;
  QHANDLE database;
  MetaSlot* table;
  std::int32_t tableCapacity;
};

}  // namespace maillink
