// ivzrih.cpp - IvzRih, the RDX bridge header.
#include "ivzrih.h"

#include <cstring>

#include "ivzlib.h"
#include "ivzmsg.h"

// Carries a bridge header between a message and a fixed-size record with no variable part. copyOut
// prepends the record as it stands, and pasteIn fills it from the message once the header's start
// has been checked. The accessors in between work directly on record_, whose text fields have a
// fixed width and are padded with blanks or NULs.
IvzRih::IvzRih() = default;

// The base part is copied by operator= as well, which is why it is only default-constructed here.
IvzRih::IvzRih(const IvzRih& other) : IvzHdr() { *this = other; }

IvzRih& IvzRih::operator=(const IvzRih& other) {
  if (this == &other) return *this;
  IvzHdr::operator=(other);
  record_ = other.record_;
  return *this;
}

IvzRih::~IvzRih() = default;

// One piece is enough, as no lengths or offsets have to be worked out first.
bool IvzRih::copyOut(IvzMsg& message) {
  Piece piece{&record_, sizeof record_};
  return prependTo(message, vz::kFormatBridge, &piece, 1);
}

bool IvzRih::pasteIn(IvzMsg& message) {
  // record_ is not handed to readRecord until this check has passed, so a header refused here
  // leaves the fields as they were.
  if (!checkHeaderStart(message, "RIH ", vz::kFormatBridge,
                        "IvzRDXBridgeHeader::pasteIn (error): wrong structure id",
                        "IvzRDXBridgeHeader::pasteIn (error): wrong message encoding",
                        "IvzRDXBridgeHeader::pasteIn (error): wrong message format")) {
    return false;
  }
  return readRecord(message, &record_, sizeof record_);
}

long IvzRih::characterSet() const { return record_.characterSet; }
long IvzRih::encoding() const { return record_.encoding; }
IvzStr IvzRih::format() const { return ivz::fieldText(record_.format, sizeof record_.format, false); }
long IvzRih::headerFlags() const { return record_.headerFlags; }
void IvzRih::setCharacterSet(long value) { record_.characterSet = static_cast<std::int32_t>(value); }
void IvzRih::setEncoding(long value) { record_.encoding = static_cast<std::int32_t>(value); }
// A null name fills the field with blanks, a short one is padded with them, and a long one is cut
// to the field's width.
void IvzRih::setFormat(const char* name) { IvzStr::copy(record_.format, sizeof record_.format, name, ' '); }
void IvzRih::setHeaderFlags(long flags) { record_.headerFlags = static_cast<std::int32_t>(flags); }

IvzStr IvzRih::logicalTerminalOverride() const {
  return ivz::fieldText(record_.logicalTerminalOverride, sizeof record_.logicalTerminalOverride, true);
}
IvzStr IvzRih::messageFormatServicesMapName() const {
  return ivz::fieldText(record_.messageFormatServicesMapName,
                        sizeof record_.messageFormatServicesMapName, true);
}
IvzStr IvzRih::replyToFormat() const {
  return ivz::fieldText(record_.replyToFormat, sizeof record_.replyToFormat, false);
}
IvzStr IvzRih::authenticator() const {
  return ivz::fieldText(record_.authenticator, sizeof record_.authenticator, false);
}
// NUL-padded, but a name that fills the whole field leaves no terminator, so the field must be
// read by its size, as the getter does.
void IvzRih::setLogicalTerminalOverride(const char* name) {
  IvzStr::copy(record_.logicalTerminalOverride, sizeof record_.logicalTerminalOverride, name, '\0');
}
void IvzRih::setMessageFormatServicesMapName(const char* name) {
  IvzStr::copy(record_.messageFormatServicesMapName, sizeof record_.messageFormatServicesMapName,
               name, '\0');
}
void IvzRih::setReplyToFormat(const char* name) {
  IvzStr::copy(record_.replyToFormat, sizeof record_.replyToFormat, name, ' ');
}
void IvzRih::setAuthenticator(const char* authenticator) {
  IvzStr::copy(record_.authenticator, sizeof record_.authenticator, authenticator, '\0');
}

IvzBin IvzRih::transactionInstanceId() const {
  return IvzBin(record_.transactionInstanceId, sizeof record_.transactionInstanceId);
}

// The caller must supply as many bytes as the field holds, because the size is taken from the
// record and not from the argument. Null clears the field to zeros.
void IvzRih::setTransactionInstanceId(const unsigned char* id) {
  if (id == nullptr) {
    std::memset(record_.transactionInstanceId, 0, sizeof record_.transactionInstanceId);
  } else {
    std::memmove(record_.transactionInstanceId, id, sizeof record_.transactionInstanceId);
  }
}

// Accepts either an empty value, which clears the id, or one of exactly the field's length; it
// never pads or cuts. A wrong length fails before the stored id is touched.
bool IvzRih::setTransactionInstanceId(const IvzBin& id) {
  if (id.dataLength() == 0) {
    // The cast selects the pointer overload, whose null case does the clearing.
    setTransactionInstanceId(static_cast<const unsigned char*>(nullptr));
    return true;
  }
  if (id.dataLength() != sizeof record_.transactionInstanceId) {
    return fail(IVZ_RC_BINARY_DATA_LENGTH_ERROR,
                "IvzRDXBridgeHeader::setTransactionInstanceId (error): binary data length error");
  }
  setTransactionInstanceId(id.dataPointer());
  return true;
}

char IvzRih::transactionState() const { return record_.transactionState; }
// The one-character fields are stored as given, so choosing a valid code is up to the caller.
void IvzRih::setTransactionState(char state) { record_.transactionState = state; }
char IvzRih::commitMode() const { return record_.commitMode; }
void IvzRih::setCommitMode(char mode) { record_.commitMode = mode; }
char IvzRih::securityScope() const { return record_.securityScope; }
void IvzRih::setSecurityScope(char scope) { record_.securityScope = scope; }
