// ivzbin.cpp - IvzBin, the library's byte-string value.
#include "ivzbin.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "ivzlib.h"
#include "ivzmsg.h"

// Holds a heap block of raw bytes and moves it between plain memory and messages. Storage is sized
// by setDataLength, which the copy operations, set and pasteIn call before they fill the block; an
// empty value holds no block. Failures are recorded in the inherited error state and reported as
// false. In the message direction the cache's codes are taken over, so the caller needs to look
// only at this object.
IvzBin::IvzBin() = default;

IvzBin::IvzBin(const IvzBin& other) : IvzItm(other) {
  if (other.length_ > 0 && setDataLength(other.length_)) {
    std::memcpy(data_, other.data_, length_);
  }
}

IvzBin::IvzBin(const void* data, std::size_t length) { set(data, length); }

IvzBin& IvzBin::operator=(const IvzBin& other) {
  if (this == &other) return *this;
  IvzItm::operator=(other);
  if (setDataLength(other.length_) && length_ > 0) {
    std::memcpy(data_, other.data_, length_);
  }
  return *this;
}

IvzBin::~IvzBin() { std::free(data_); }

// An unchanged length keeps the block and its bytes. A different length drops the old content
// first, so the new block is uninitialised until the caller fills it, and a failed allocation
// leaves the value empty.
bool IvzBin::setDataLength(std::size_t n) {
  if (n == length_) return true;
  clear();
  if (n == 0) return true;
  data_ = static_cast<unsigned char*>(std::malloc(n));
  if (data_ == nullptr) {
    return fail(IVZ_RC_STORAGE_NOT_AVAILABLE, "IvzBinary::setDataLength (error): storage not available");
  }
  length_ = n;
  return true;
}

bool IvzBin::set(const void* data, std::size_t length) {
  if (length > 0 && !checkReadPointer(data, length)) return false;
  // The source may be this value's own bytes; keep a copy while the storage
  // is replaced.
  std::vector<unsigned char> own;
  if (ivz::overlaps(data, length, data_, length_)) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    own.assign(bytes, bytes + length);
    data = own.data();
  }
  if (!setDataLength(length)) return false;
  if (length > 0) std::memmove(data_, data, length);
  return true;
}

void IvzBin::clear() {
  std::free(data_);
  data_ = nullptr;
  length_ = 0;
}

bool IvzBin::operator==(const IvzBin& other) const {
  if (length_ != other.length_) return false;
  return length_ == 0 || std::memcmp(data_, other.data_, length_) == 0;
}

// An empty value counts as null too, because the loop finds no nonzero byte.
bool IvzBin::isNull() const {
  for (std::size_t i = 0; i < length_; ++i) {
    if (data_[i] != 0) return false;
  }
  return true;
}

bool IvzBin::copyOut(void* buffer, std::size_t length, char pad) {
  if (length == 0) return true;
  if (buffer == nullptr) {
    return fail(IVZ_RC_NO_BUFFER, "IvzBinary::copyOut (error): no destination buffer");
  }
  if (!checkWritePointer(buffer, length)) return false;
  // Copies what fits and pads the rest: 3 bytes into a buffer of 5 give 3 data bytes and 2 pad
  // bytes, while 8 bytes into 5 are cut to 5 without an error.
  std::size_t n = length < length_ ? length : length_;
  if (n > 0) std::memmove(buffer, data_, n);
  std::memset(static_cast<unsigned char*>(buffer) + n, static_cast<unsigned char>(pad), length - n);
  return true;
}

bool IvzBin::copyOut(IvzMsg& message) {
  // Clearing also pulls the data offset back to 0, so the bytes land at the start of the buffer.
  // Room is reserved before the descriptor fields change, so a message that cannot grow keeps its
  // format.
  if (!message.clearMessage() || !message.moreBytes(length_)) {
    takeErrorCodes(message);
    return false;
  }
  message.setEncoding(vz::kEncodingNative);
  message.setCharacterSet(0);
  message.setFormat(vz::kFormatNone);
  if (!message.write(length_, reinterpret_cast<const char*>(data_))) {
    takeErrorCodes(message);
    return false;
  }
  return true;
}

bool IvzBin::pasteIn(IvzMsg& message) {
  if (!message.formatIs(vz::kFormatNone)) {
    return fail(IVZ_RC_FORMAT_ERROR, "IvzBinary::pasteIn (error): wrong message format");
  }
  std::size_t n = message.dataLength();
  if (!setDataLength(n)) return false;
  if (n == 0) return true;
  // The read fills the block in place and moves the message's data offset past the bytes taken.
  char* target = reinterpret_cast<char*>(data_);
  if (!message.read(n, target)) {
    takeErrorCodes(message);
    return false;
  }
  return true;
}
