// ivzdlh.cpp - IvzDlh, the dead-letter header.
#include "ivzdlh.h"

#include "ivzlib.h"
#include "ivzmsg.h"

// Puts a dead-letter header in front of a message's data and takes it off again, with the record
// held as one fixed-size structure. The header saves the message's encoding, character set and
// format while the message itself is marked as a dead letter; reading the header gives them back.
// The shared steps of the base class do the moving and checking, and the accessors convert between
// record fields and library types.
IvzDlh::IvzDlh() = default;

IvzDlh::IvzDlh(const IvzDlh& other) : IvzHdr() { *this = other; }

IvzDlh& IvzDlh::operator=(const IvzDlh& other) {
  if (this == &other) return *this;
  IvzHdr::operator=(other);
  record_ = other.record_;
  headerFlags_ = other.headerFlags_;
  return *this;
}

IvzDlh::~IvzDlh() = default;

bool IvzDlh::copyOut(IvzMsg& message) {
  // The piece points at the live record. The base class stores the message's encoding, character
  // set and format through this object's setters before it writes, so the bytes written already
  // carry them.
  Piece piece{&record_, sizeof record_};
  return prependTo(message, vz::kFormatDeadLetter, &piece, 1);
}

bool IvzDlh::pasteIn(IvzMsg& message) {
  // Structure id, encoding and format are checked before anything is read, so a mismatch leaves
  // both the record and the message's data offset unchanged.
  if (!checkHeaderStart(message, "DLH ", vz::kFormatDeadLetter,
                        "IvzDeadLetterHeader::pasteIn (error): wrong structure id",
                        "IvzDeadLetterHeader::pasteIn (error): wrong message encoding",
                        "IvzDeadLetterHeader::pasteIn (error): wrong message format")) {
    return false;
  }
  return readRecord(message, &record_, sizeof record_);
}

long IvzDlh::characterSet() const { return record_.characterSet; }
long IvzDlh::encoding() const { return record_.encoding; }
IvzStr IvzDlh::format() const { return ivz::fieldText(record_.format, sizeof record_.format, false); }
// Held beside the record, so copyOut does not write the flags and pasteIn does not change them.
long IvzDlh::headerFlags() const { return headerFlags_; }
void IvzDlh::setCharacterSet(long value) { record_.characterSet = static_cast<std::int32_t>(value); }
void IvzDlh::setEncoding(long value) { record_.encoding = static_cast<std::int32_t>(value); }
// Passes a blank to the copy where the other text fields pass a NUL, and the getter keeps trailing
// blanks.
void IvzDlh::setFormat(const char* name) { IvzStr::copy(record_.format, sizeof record_.format, name, ' '); }
void IvzDlh::setHeaderFlags(long flags) { headerFlags_ = static_cast<std::int32_t>(flags); }

// The getters drop trailing blanks, so a field holding "Q1" and two blanks reads as "Q1".
#define IVZ_TEXT_FIELD(getter, setter, field)                             \
  IvzStr IvzDlh::getter() const {                                         \
    return ivz::fieldText(record_.field, sizeof record_.field, true);     \
  }                                                                       \
  void IvzDlh::setter(const char* text) {                                 \
    IvzStr::copy(record_.field, sizeof record_.field, text, '\0');        \
  }

IVZ_TEXT_FIELD(destinationQueueName, setDestinationQueueName, destinationQueueName)
IVZ_TEXT_FIELD(destinationQueueManagerName, setDestinationQueueManagerName, destinationQueueManagerName)
IVZ_TEXT_FIELD(putApplicationName, setPutApplicationName, putApplicationName)
IVZ_TEXT_FIELD(putDate, setPutDate, putDate)
IVZ_TEXT_FIELD(putTime, setPutTime, putTime)
#undef IVZ_TEXT_FIELD

long IvzDlh::reason() const { return record_.reason; }
void IvzDlh::setReason(long reason) { record_.reason = static_cast<std::int32_t>(reason); }
long IvzDlh::putApplicationType() const { return record_.putApplicationType; }
void IvzDlh::setPutApplicationType(long type) {
  record_.putApplicationType = static_cast<std::int32_t>(type);
}
