// ivzrfh.h - IvzRfh (long name IvzReferenceHeader): the reference header,
// whose record carries four strings of variable length. The message's format
// is then "VZHREF  ".
//
// In a message the 108-byte fixed part is followed by the four strings, each
// without a terminator, in the order source environment, source name,
// destination environment, destination name. Each offset counts from the
// start of the record; structureLength is the length of the whole header.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ivzbin.h"
#include "ivzhdr.h"
#include "ivzstr.h"

namespace vz {

// ---------------------------------------------------------------------------
// ReferenceHeaderRecord - fixed part 108 bytes.
//
// OFFSET SIZE FIELD                         DEFAULT
//      0    4 structureId                   "RMH "
//      4    4 version                       1
//      8    4 structureLength               set when written
//     12    4 encoding                      546
//     16    4 characterSet                  0
//     20    8 format                        8 blanks
//     28    4 headerFlags                   1
//     32    8 referenceType                 8 NUL bytes
//     40   24 instanceId                    24 zero bytes
//     64    4 sourceEnvironmentLength       set when written
//     68    4 sourceEnvironmentOffset       set when written
//     72    4 sourceNameLength              set when written
//     76    4 sourceNameOffset              set when written
//     80    4 destinationEnvironmentLength  set when written
//     84    4 destinationEnvironmentOffset  set when written
//     88    4 destinationNameLength         set when written
//     92    4 destinationNameOffset         set when written
//     96    4 dataLogicalLength             0
//    100    4 dataLogicalOffset             0
//    104    4 dataLogicalOffset2            0
// ---------------------------------------------------------------------------
struct ReferenceHeaderRecord {
  char structureId[4] = {'R', 'M', 'H', ' '};
  std::int32_t version = 1;
  std::int32_t structureLength = 108;
  std::int32_t encoding = 546;
  std::int32_t characterSet = 0;
  char format[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  std::int32_t headerFlags = 1;
  char referenceType[8] = {};
  unsigned char instanceId[24] = {};
  std::int32_t sourceEnvironmentLength = 0;
  std::int32_t sourceEnvironmentOffset = 0;
  std::int32_t sourceNameLength = 0;
  std::int32_t sourceNameOffset = 0;
  std::int32_t destinationEnvironmentLength = 0;
  std::int32_t destinationEnvironmentOffset = 0;
  std::int32_t destinationNameLength = 0;
  std::int32_t destinationNameOffset = 0;
  std::int32_t dataLogicalLength = 0;
  std::int32_t dataLogicalOffset = 0;
  std::int32_t dataLogicalOffset2 = 0;
};
inline constexpr std::size_t kReferenceHeaderFixedLength = 108;
static_assert(sizeof(ReferenceHeaderRecord) == 108);
static_assert(offsetof(ReferenceHeaderRecord, structureLength) == 8);
static_assert(offsetof(ReferenceHeaderRecord, encoding) == 12);
static_assert(offsetof(ReferenceHeaderRecord, format) == 20);
static_assert(offsetof(ReferenceHeaderRecord, headerFlags) == 28);
static_assert(offsetof(ReferenceHeaderRecord, referenceType) == 32);
static_assert(offsetof(ReferenceHeaderRecord, instanceId) == 40);
static_assert(offsetof(ReferenceHeaderRecord, sourceEnvironmentLength) == 64);
static_assert(offsetof(ReferenceHeaderRecord, sourceEnvironmentOffset) == 68);
static_assert(offsetof(ReferenceHeaderRecord, sourceNameLength) == 72);
static_assert(offsetof(ReferenceHeaderRecord, sourceNameOffset) == 76);
static_assert(offsetof(ReferenceHeaderRecord, destinationEnvironmentLength) == 80);
static_assert(offsetof(ReferenceHeaderRecord, destinationEnvironmentOffset) == 84);
static_assert(offsetof(ReferenceHeaderRecord, destinationNameLength) == 88);
static_assert(offsetof(ReferenceHeaderRecord, destinationNameOffset) == 92);
static_assert(offsetof(ReferenceHeaderRecord, dataLogicalLength) == 96);
static_assert(offsetof(ReferenceHeaderRecord, dataLogicalOffset) == 100);
static_assert(offsetof(ReferenceHeaderRecord, dataLogicalOffset2) == 104);

}  // namespace vz

class IvzRfh : public IvzHdr {
 public:
  static constexpr std::size_t kInstanceIdLength = 24;

  IvzRfh();
  IvzRfh(const IvzRfh& other);
  // The codes, the whole record and the four strings.
  IvzRfh& operator=(const IvzRfh& other);
  ~IvzRfh() override;

  bool copyOut(IvzMsg& message) override;
  bool pasteIn(IvzMsg& message) override;
  long characterSet() const override;
  long encoding() const override;
  IvzStr format() const override;
  long headerFlags() const override;
  void setCharacterSet(long characterSet) override;
  void setEncoding(long encoding) override;
  void setFormat(const char* name) override;
  void setHeaderFlags(long flags) override;

  IvzStr referenceType() const;  // up to the first NUL, trailing blanks removed
  void setReferenceType(const char* name);  // NUL-padded
  IvzBin instanceId() const;     // 24 bytes
  void setInstanceId(const unsigned char* id);
  bool setInstanceId(const IvzBin& id);  // exactly 24 bytes or empty, else 6111

  IvzStr destinationEnvironment() const { return destinationEnvironment_; }
  IvzStr destinationName() const { return destinationName_; }
  IvzStr sourceEnvironment() const { return sourceEnvironment_; }
  IvzStr sourceName() const { return sourceName_; }
  void setDestinationEnvironment(const char* text);
  void setDestinationName(const char* text);
  void setSourceEnvironment(const char* text);
  void setSourceName(const char* text);

  long dataLogicalLength() const;
  void setDataLogicalLength(long length);
  long dataLogicalOffset() const;
  void setDataLogicalOffset(long offset);
  long dataLogicalOffset2() const;
  void setDataLogicalOffset2(long offset);

  // The record's structureLength as last written or read.
  long structureLength() const;

 private:
  IvzStr destinationEnvironment_;
  IvzStr destinationName_;
  IvzStr sourceEnvironment_;
  IvzStr sourceName_;
  vz::ReferenceHeaderRecord record_;
};
