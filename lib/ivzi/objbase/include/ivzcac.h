// ivzcac.h - IvzCac (long name IvzCache): the data of one message in a
// buffer, with a position from which data is read and at which it is written.
//
// The buffer is either the cache's own (automatic), which it grows as needed
// - the first write takes exactly what it needs, later growth at least
// doubles the buffer - or one the application lends it (user buffer), which
// the cache never grows or frees.
//
// Invariants: dataOffset <= messageLength <= bufferLength; no buffer goes
// with bufferLength 0.
//
// IvzErr is a virtual base so that a message, which is also a message
// tracker, has one error state.
//
// Thread safety: an object is used by one thread at a time.
#pragma once

#include <cstddef>

#include "ivzerr.h"

class IvzCac : public virtual IvzErr {
 public:
  IvzCac();
  IvzCac(const IvzCac& other);  // a new automatic cache, then operator=
  // Takes over the other's codes and copies as much of its message data as
  // this buffer takes (growing an automatic one); the data offset stays this
  // cache's own, clipped to the new message length.
  IvzCac& operator=(const IvzCac& other);
  ~IvzCac() override;

  // The buffer's address: the cache's own storage or the lent buffer.
  char* bufferPointer() const { return bufferPointer_; }
  std::size_t dataOffset() const { return dataOffset_; }
  std::size_t bufferLength() const { return bufferLength_; }
  std::size_t messageLength() const { return messageLength_; }
  bool automaticBuffer() const { return automaticBuffer_; }
  // messageLength - dataOffset, or 0 with no buffer.
  std::size_t dataLength() const;

  bool clearMessage();  // setMessageLength(0)
  bool setMessageLength(std::size_t n);
  bool setDataOffset(std::size_t n);
  bool resizeBuffer(std::size_t n);
  // Makes sure n bytes can be written at the data offset.
  bool moreBytes(std::size_t n);
  // Writes n bytes at the data offset and moves past them.
  bool write(std::size_t n, const char* data);
  // Copies n bytes from the data offset into the memory `data` points to and
  // moves past them; the pointer itself is not changed.
  bool read(std::size_t n, char*& data);
  // Lends the cache a buffer of n bytes holding no message yet; n = 0 makes
  // the cache automatic again (an own buffer stays).
  bool useEmptyBuffer(const char* data, std::size_t n);
  // As useEmptyBuffer, and the buffer holds a message of n bytes.
  bool useFullBuffer(const char* data, std::size_t n);

 private:
  char* bufferPointer_ = nullptr;
  std::size_t dataOffset_ = 0;
  std::size_t bufferLength_ = 0;
  std::size_t messageLength_ = 0;
  bool automaticBuffer_ = true;
};
