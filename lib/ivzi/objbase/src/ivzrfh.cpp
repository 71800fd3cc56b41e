// ivzrfh.cpp - IvzRfh, the reference header with its four strings.
#include "ivzrfh.h"

#include <cstdint>
#include <cstring>

#include "ivzlib.h"
#include "ivzmsg.h"

// Writes a reference header in front of a message's data and reads one back, as a fixed record
// followed by four strings of varying length. The strings live in members of their own, while
// record_ holds their lengths and offsets: copyOut works these out just before prepending, and
// pasteIn uses them to find the text. Setting a string leaves the record alone, so its lengths,
// offsets and structure length match the strings again only after the next copyOut.
IvzRfh::IvzRfh() = default;

// Starts from default members and lets operator= do the copying, so a new member has to be added
// in that one place.
IvzRfh::IvzRfh(const IvzRfh& other) : IvzHdr() { *this = other; }

IvzRfh& IvzRfh::operator=(const IvzRfh& other) {
  if (this == &other) return *this;
  IvzHdr::operator=(other);
  record_ = other.record_;
  destinationEnvironment_ = other.destinationEnvironment_;
  destinationName_ = other.destinationName_;
  sourceEnvironment_ = other.sourceEnvironment_;
  sourceName_ = other.sourceName_;
  return *this;
}

IvzRfh::~IvzRfh() = default;

bool IvzRfh::copyOut(IvzMsg& message) {
  // The strings follow the fixed part in this order, each offset counted
  // from the start of the record.
  const IvzStr* strings[4] = {&sourceEnvironment_, &sourceName_, &destinationEnvironment_,
                              &destinationName_};
  std::int32_t* lengths[4] = {&record_.sourceEnvironmentLength, &record_.sourceNameLength,
                              &record_.destinationEnvironmentLength,
                              &record_.destinationNameLength};
  std::int32_t* offsets[4] = {&record_.sourceEnvironmentOffset, &record_.sourceNameOffset,
                              &record_.destinationEnvironmentOffset,
                              &record_.destinationNameOffset};
  // For string lengths 3, 0, 5 and 2 and a fixed length F, the offsets become F, F + 3, F + 3 and
  // F + 8, and the structure length F + 10. An empty string still gets an offset.
  std::size_t end = vz::kReferenceHeaderFixedLength;
  // This piece holds the address of record_, so the values stored by the loop are in place when
  // prependTo runs. Its size has to equal the fixed length that the offsets start from.
  Piece pieces[5] = {{&record_, sizeof record_}};
  for (int i = 0; i < 4; ++i) {
    std::size_t length = strings[i]->length();
    *offsets[i] = static_cast<std::int32_t>(end);
    *lengths[i] = static_cast<std::int32_t>(length);
    pieces[i + 1] = {static_cast<const char*>(*strings[i]), length};
    end += length;
  }
  record_.structureLength = static_cast<std::int32_t>(end);
  return prependTo(message, vz::kFormatReference, pieces, 5);
}

bool IvzRfh::pasteIn(IvzMsg& message) {
  if (!checkHeaderStart(message, "RMH ", vz::kFormatReference,
                        "IvzReferenceHeader::pasteIn (error): wrong structure id",
                        "IvzReferenceHeader::pasteIn (error): wrong message encoding",
                        "IvzReferenceHeader::pasteIn (error): wrong message format")) {
    return false;
  }
  const char* start = message.bufferPointer() + message.dataOffset();
  const std::int64_t remaining = static_cast<std::int64_t>(message.dataLength());
  const char* insufficient = "IvzReferenceHeader::pasteIn (error): insufficient data";

  // The fixed part is copied without moving the data offset; the strings are
  // found by their offsets from the record's start.
  if (remaining < static_cast<std::int64_t>(sizeof record_)) {
    return fail(IVZ_RC_INSUFFICIENT_DATA, insufficient);
  }
  // Replaces the fixed part before the strings are checked, so a later failure leaves the new
  // record_ and the strings that did fit.
  std::memcpy(&record_, start, sizeof record_);

  struct Text {
    IvzStr* member;
    std::int32_t length;
    std::int32_t offset;
  } texts[4] = {
      {&sourceEnvironment_, record_.sourceEnvironmentLength, record_.sourceEnvironmentOffset},
      {&sourceName_, record_.sourceNameLength, record_.sourceNameOffset},
      {&destinationEnvironment_, record_.destinationEnvironmentLength,
       record_.destinationEnvironmentOffset},
      {&destinationName_, record_.destinationNameLength, record_.destinationNameOffset},
  };
  bool shortRead = false;
  // Starting from the fixed size makes the structure length check below also refuse a zero,
  // negative or too small value when all four strings are empty.
  std::int64_t largestEnd = static_cast<std::int64_t>(sizeof record_);
  for (const Text& t : texts) {
    // A length of zero or less means an empty string, and its offset is not looked at.
    if (t.length <= 0) {
      t.member->set(nullptr, 0);
      continue;
    }
    // Added in 64 bits because two large 32-bit values would overflow: 2147483647 + 1 gives
    // 2147483648 here and is refused as past the end.
    std::int64_t end = static_cast<std::int64_t>(t.offset) + t.length;
    // An offset before the record's start points outside the header: as
    // much a fault of the data as one past its end.
    if (t.offset < 0 || end > remaining) {
      shortRead = true;
      continue;
    }
    // The text in the message need not be terminated; set takes the length and adds a NUL if the
    // bytes hold none.
    t.member->set(start + t.offset, static_cast<std::size_t>(t.length));
    if (end > largestEnd) largestEnd = end;
  }
  if (shortRead) return fail(IVZ_RC_INSUFFICIENT_DATA, insufficient);
  // A string ending at 120 with a structure length of 116 is refused; a structure length of 124
  // passes, with 4 unused bytes after the text.
  if (largestEnd > record_.structureLength) {
    return fail(IVZ_RC_STRUCTURE_LENGTH_ERROR,
                "IvzReferenceHeader::pasteIn (error): structure length error");
  }
  // A header longer than the data that remains would move the offset past
  // the message's end.
  if (record_.structureLength > remaining) return fail(IVZ_RC_INSUFFICIENT_DATA, insufficient);
  // Moves by the structure length, not by largestEnd, so unused bytes after the last string are
  // skipped too. The value cannot be negative here, as the check against largestEnd has passed.
  message.setDataOffset(message.dataOffset() + static_cast<std::size_t>(record_.structureLength));
  handBack(message);
  return true;
}

long IvzRfh::characterSet() const { return record_.characterSet; }
long IvzRfh::encoding() const { return record_.encoding; }
IvzStr IvzRfh::format() const { return ivz::fieldText(record_.format, sizeof record_.format, false); }
long IvzRfh::headerFlags() const { return record_.headerFlags; }
void IvzRfh::setCharacterSet(long value) { record_.characterSet = static_cast<std::int32_t>(value); }
void IvzRfh::setEncoding(long value) { record_.encoding = static_cast<std::int32_t>(value); }
// Blank-padded, and cut to the field's width if longer. IvzStr::copy notes a truncation in the
// library-wide codes, not in this object's.
void IvzRfh::setFormat(const char* name) { IvzStr::copy(record_.format, sizeof record_.format, name, ' '); }
void IvzRfh::setHeaderFlags(long flags) { record_.headerFlags = static_cast<std::int32_t>(flags); }

IvzStr IvzRfh::referenceType() const {
  return ivz::fieldText(record_.referenceType, sizeof record_.referenceType, true);
}
void IvzRfh::setReferenceType(const char* name) {
  IvzStr::copy(record_.referenceType, sizeof record_.referenceType, name, '\0');
}

IvzBin IvzRfh::instanceId() const { return IvzBin(record_.instanceId, sizeof record_.instanceId); }

// Null clears the id to zeros. Otherwise the caller must supply as many bytes as the field holds,
// since no length is passed; memmove allows id to point into record_ itself.
void IvzRfh::setInstanceId(const unsigned char* id) {
  if (id == nullptr) {
    std::memset(record_.instanceId, 0, sizeof record_.instanceId);
  } else {
    std::memmove(record_.instanceId, id, sizeof record_.instanceId);
  }
}

// An empty value clears the id; any other must have exactly the field's length, or the stored id
// stays as it was.
bool IvzRfh::setInstanceId(const IvzBin& id) {
  if (id.dataLength() == 0) {
    setInstanceId(static_cast<const unsigned char*>(nullptr));
    return true;
  }
  if (id.dataLength() != sizeof record_.instanceId) {
    return fail(IVZ_RC_BINARY_DATA_LENGTH_ERROR,
                "IvzReferenceHeader::setInstanceId (error): binary data length error");
  }
  setInstanceId(id.dataPointer());
  return true;
}

void IvzRfh::setDestinationEnvironment(const char* text) { destinationEnvironment_ = IvzStr(text); }
void IvzRfh::setDestinationName(const char* text) { destinationName_ = IvzStr(text); }
void IvzRfh::setSourceEnvironment(const char* text) { sourceEnvironment_ = IvzStr(text); }
void IvzRfh::setSourceName(const char* text) { sourceName_ = IvzStr(text); }

long IvzRfh::dataLogicalLength() const { return record_.dataLogicalLength; }
void IvzRfh::setDataLogicalLength(long v) { record_.dataLogicalLength = static_cast<std::int32_t>(v); }
long IvzRfh::dataLogicalOffset() const { return record_.dataLogicalOffset; }
void IvzRfh::setDataLogicalOffset(long v) { record_.dataLogicalOffset = static_cast<std::int32_t>(v); }
long IvzRfh::dataLogicalOffset2() const { return record_.dataLogicalOffset2; }
void IvzRfh::setDataLogicalOffset2(long v) { record_.dataLogicalOffset2 = static_cast<std::int32_t>(v); }
// The value last worked out by copyOut or read by pasteIn; setting a string does not change it.
long IvzRfh::structureLength() const { return record_.structureLength; }
