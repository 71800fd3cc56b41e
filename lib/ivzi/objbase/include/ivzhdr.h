// ivzhdr.h - IvzHdr: the abstract message header, an item that stands in
// front of other data and says by its own encoding, character set and format
// what follows it.
//
// Writing a header into a message puts it in front of all the data the
// message holds and moves the descriptor's encoding, character set and format
// into the header; the descriptor then describes the header. Reading a header
// checks its structure id and the descriptor's encoding and format, reads it
// from the data offset and moves the header's three values back into the
// descriptor. A chain of headers is read in the order of the formats found
// and built by writing in the reverse order.
#pragma once

#include <cstddef>

#include "ivzitm.h"
#include "ivzstr.h"

class IvzHdr : public IvzItm {
 public:
  IvzHdr();
  IvzHdr(const IvzHdr& other);
  IvzHdr& operator=(const IvzHdr& other);  // the codes only
  ~IvzHdr() override;

  bool copyOut(IvzMsg& message) override = 0;
  bool pasteIn(IvzMsg& message) override = 0;
  virtual long characterSet() const = 0;
  virtual long encoding() const = 0;
  // The 8 format characters up to a NUL, blanks kept.
  virtual IvzStr format() const = 0;
  virtual long headerFlags() const = 0;
  virtual void setCharacterSet(long characterSet) = 0;
  virtual void setEncoding(long encoding) = 0;
  virtual void setFormat(const char* name) = 0;  // blank-padded
  virtual void setHeaderFlags(long flags) = 0;

 protected:
  // One run of bytes of a header as it is written into a message.
  struct Piece {
    const void* data;
    std::size_t length;
  };
  // Puts the header, made of `count` pieces, in front of the message's data:
  // makes room for the header at the data offset, then for the header and
  // the data from the buffer's start (growing as the cache does), hands the
  // descriptor's encoding, character set and format to this header, gives the
  // descriptor 546, 0 and `formatName`, and writes the pieces followed by the
  // old data. On a cache failure the header takes over the message's codes
  // and false; the message's data is then unchanged.
  bool prependTo(IvzMsg& message, const char* formatName, const Piece* pieces,
                 std::size_t count);
  // The checks that open every header read: structure id (6107), the
  // descriptor's encoding (6106) and format (6119), each with its trace line.
  bool checkHeaderStart(const IvzMsg& message, const char* structureId, const char* formatName,
                        const char* idLine, const char* encodingLine, const char* formatLine);
  // Moves the header's encoding, character set and format into the message.
  void handBack(IvzMsg& message) const;
  // Reads a fixed-length header record from the message's data offset and,
  // on success, hands the header's description of the data that follows back
  // to the message. A short read gives the message's codes and false.
  bool readRecord(IvzMsg& message, void* record, std::size_t length);
};
