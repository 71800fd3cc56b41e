// ivzitm.cpp - IvzItm, the abstract item, and IvzHdr, the abstract header
// with the writing and reading steps every header shares.
#include "ivzitm.h"

#include <cstring>

#include "ivzhdr.h"
#include "ivzlib.h"
#include "ivzmsg.h"

// ---- IvzItm -------------------------------------------------------------------

IvzItm::IvzItm() = default;
IvzItm::IvzItm(const IvzItm& other) = default;
IvzItm& IvzItm::operator=(const IvzItm& other) = default;
IvzItm::~IvzItm() = default;

bool IvzItm::structureIdIs(const char* id, const IvzMsg& message) {
  if (id != nullptr && message.dataLength() >= 4 &&
      ivz::fieldEquals(message.bufferPointer() + message.dataOffset(), 4, id)) {
    return true;
  }
  ivz::trace("IvzItem::structureIdIs (information): structure id is not equal");
  return false;
}

// ---- IvzHdr -------------------------------------------------------------------

IvzHdr::IvzHdr() = default;
IvzHdr::IvzHdr(const IvzHdr& other) = default;
IvzHdr& IvzHdr::operator=(const IvzHdr& other) = default;
IvzHdr::~IvzHdr() = default;

bool IvzHdr::prependTo(IvzMsg& message, const char* formatName, const Piece* pieces,
                       std::size_t count) {
  std::size_t headerLength = 0;
  for (std::size_t i = 0; i < count; ++i) headerLength += pieces[i].length;
  std::size_t dataLength = message.messageLength();

  // Room for the header at the data offset, then for the header and all the
  // data from the buffer's start: an automatic buffer grows as it would for
  // the header followed by a rewrite of the data behind it, and a user
  // buffer that cannot take both leaves the message as it was.
  if (!message.moreBytes(headerLength)) {
    takeErrorCodes(message);
    return false;
  }
  std::size_t savedOffset = message.dataOffset();
  message.setDataOffset(0);
  if (!message.moreBytes(headerLength + dataLength)) {
    message.setDataOffset(savedOffset);
    takeErrorCodes(message);
    return false;
  }

  setEncoding(message.encoding());
  setCharacterSet(message.characterSet());
  setFormat(message.format());
  message.setEncoding(vz::kEncodingNative);
  message.setCharacterSet(0);
  message.setFormat(formatName);

  // Move the data behind the room the header takes, then write the header
  // in front of it.
  message.setMessageLength(headerLength + dataLength);
  if (dataLength > 0) {
    std::memmove(message.bufferPointer() + headerLength, message.bufferPointer(), dataLength);
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (!message.write(pieces[i].length, static_cast<const char*>(pieces[i].data))) {
      takeErrorCodes(message);
      return false;
    }
  }
  message.setDataOffset(headerLength + dataLength);
  return true;
}

bool IvzHdr::checkHeaderStart(const IvzMsg& message, const char* structureId,
                              const char* formatName, const char* idLine,
                              const char* encodingLine, const char* formatLine) {
  if (!structureIdIs(structureId, message)) return fail(IVZ_RC_STRUCTURE_ID_ERROR, idLine);
  if (message.encoding() != vz::kEncodingNative) return fail(IVZ_RC_ENCODING_ERROR, encodingLine);
  if (!message.formatIs(formatName)) return fail(IVZ_RC_FORMAT_ERROR, formatLine);
  return true;
}

void IvzHdr::handBack(IvzMsg& message) const {
  message.setEncoding(encoding());
  message.setCharacterSet(characterSet());
  message.setFormat(format());
}

bool IvzHdr::readRecord(IvzMsg& message, void* record, std::size_t length) {
  char* target = static_cast<char*>(record);
  if (!message.read(length, target)) {
    takeErrorCodes(message);
    return false;
  }
  handBack(message);
  return true;
}
