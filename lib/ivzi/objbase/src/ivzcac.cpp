// ivzcac.cpp - IvzCac, the message data cache.
#include "ivzcac.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ivzlib.h"

// Keeps message data in one buffer with a message length and a data offset, and reads or writes at
// that offset. The buffer is either automatic, which the cache allocates, grows and frees, or lent
// by the application, which is never resized or freed here. Growth runs from write through
// moreBytes to resizeBuffer. The offset stays within the message length and the message length
// within the buffer length, which the unsigned subtractions rely on.
IvzCac::IvzCac() = default;

IvzCac::IvzCac(const IvzCac& other) : IvzErr() { *this = other; }

IvzCac& IvzCac::operator=(const IvzCac& other) {
  if (this == &other) return *this;
  takeErrorCodes(other);
  // Only an automatic buffer grows for the copy. A lent buffer of 6 bytes receives the first 6 of
  // a 10-byte message, with a truncation warning.
  if (bufferLength_ < other.messageLength_ && automaticBuffer_) {
    resizeBuffer(other.messageLength_);
  }
  if (bufferLength_ < other.messageLength_) {
    warn(IVZ_RC_DATA_TRUNCATED, "IvzCache::operator = (warning): data truncated");
  }
  std::size_t n = bufferLength_ < other.messageLength_ ? bufferLength_ : other.messageLength_;
  if (n > 0) {
    if (bufferPointer_ != nullptr && other.bufferPointer_ != nullptr) {
      std::memmove(bufferPointer_, other.bufferPointer_, n);
    } else {
      n = 0;
      warn(IVZ_RC_DATA_TRUNCATED,
           "IvzCache::operator = (warning): buffer addressing problem, data truncated");
    }
  }
  // The other's data offset is not taken over; this cache keeps its own, cut back if it lies
  // beyond the new length.
  setMessageLength(n);
  return *this;
}

IvzCac::~IvzCac() {
  if (automaticBuffer_) std::free(bufferPointer_);
}

std::size_t IvzCac::dataLength() const {
  return bufferLength_ == 0 ? 0 : messageLength_ - dataOffset_;
}

// Keeps the buffer and its size for reuse; only the message length and the data offset drop to 0.
bool IvzCac::clearMessage() { return setMessageLength(0); }

bool IvzCac::setMessageLength(std::size_t n) {
  if (bufferLength_ < n && !resizeBuffer(n)) return false;
  messageLength_ = n;
  if (dataOffset_ > n) dataOffset_ = n;
  return true;
}

bool IvzCac::setDataOffset(std::size_t n) {
  // An offset beyond the message extends the message to reach it, growing the buffer if needed.
  if (messageLength_ < n && !setMessageLength(n)) return false;
  dataOffset_ = n;
  return true;
}

bool IvzCac::resizeBuffer(std::size_t n) {
  if (!automaticBuffer_) {
    return fail(IVZ_RC_NO_BUFFER_RESIZE,
                "IvzCache::resizeBuffer (error): user buffer cannot be resized");
  }
  if (n == bufferLength_) return true;
  // Shrinking below the message length is allowed and goes on after the warning. With length 10
  // and offset 8, a resize to 6 leaves both at 6.
  if (messageLength_ > n) {
    warn(IVZ_RC_DATA_TRUNCATED, "IvzCache::resizeBuffer (warning): data truncated");
  }
  if (n == 0) {
    std::free(bufferPointer_);
    bufferPointer_ = nullptr;
    bufferLength_ = messageLength_ = dataOffset_ = 0;
    return true;
  }
  char* block = static_cast<char*>(std::malloc(n));
  // The old buffer is still in place here, so a failed allocation loses no data.
  if (block == nullptr) {
    return fail(IVZ_RC_STORAGE_NOT_AVAILABLE,
                "IvzCache::resizeBuffer (error): storage not available");
  }
  std::size_t kept = 0;
  if (bufferPointer_ != nullptr) {
    kept = messageLength_ < n ? messageLength_ : n;
    if (kept > 0) std::memcpy(block, bufferPointer_, kept);
  }
  // The rest of a new buffer starts zeroed, so that bytes a message length
  // or data offset exposes never carry what the heap held before.
  std::memset(block + kept, 0, n - kept);
  bool hadBuffer = bufferPointer_ != nullptr;
  std::free(bufferPointer_);
  bufferPointer_ = block;
  bufferLength_ = n;
  if (messageLength_ > n) messageLength_ = n;
  dataOffset_ = hadBuffer ? (dataOffset_ < n ? dataOffset_ : n) : 0;
  return true;
}

bool IvzCac::moreBytes(std::size_t n) {
  // Compares with the room behind the offset instead of adding, so a huge n cannot wrap around.
  if (n <= bufferLength_ - dataOffset_) return true;
  if (!automaticBuffer_) {
    return fail(IVZ_RC_INSUFFICIENT_BUFFER, "ImaCache::moreBytes (error): insufficient buffer");
  }
  std::size_t wanted = dataOffset_ + n;
  std::size_t doubled = bufferLength_ <= SIZE_MAX / 2 ? 2 * bufferLength_ : SIZE_MAX;
  // Takes the larger of the exact need and twice the buffer, so that repeated small writes seldom
  // reallocate. With 100 bytes and offset 90, a request for 20 grows to 200, and one for 300 grows
  // to 390.
  std::size_t size = wanted > doubled ? wanted : doubled;
  // Catches a wrapped sum in wanted: the size chosen then leaves less than n bytes behind the
  // offset.
  if (size - dataOffset_ < n) {
    return fail(IVZ_RC_STORAGE_NOT_AVAILABLE, "IvzBinary::moreBytes (error): storage not available");
  }
  return resizeBuffer(size);
}

bool IvzCac::write(std::size_t n, const char* data) {
  // The source may lie in this cache's own buffer, which growing replaces;
  // keep a copy of it first.
  std::vector<char> own;
  if (ivz::overlaps(data, n, bufferPointer_, bufferLength_)) {
    own.assign(data, data + n);
    data = own.data();
  }
  if (!moreBytes(n)) return false;
  if (n == 0) return true;
  if (data == nullptr) return fail(IVZ_RC_NULL_POINTER, "IvzCache::write (error): null data pointer");
  if (!checkReadPointer(data, n)) return false;
  // Computed only after moreBytes, which may have replaced the buffer.
  char* target = bufferPointer_ + dataOffset_;
  if (!checkWritePointer(target, n)) return false;
  std::memmove(target, data, n);
  dataOffset_ += n;
  // Overwriting inside the message keeps its length. At offset 4 of 10 bytes, writing 3 leaves the
  // length at 10, and writing 8 extends it to 12.
  if (messageLength_ < dataOffset_) messageLength_ = dataOffset_;
  return true;
}

bool IvzCac::read(std::size_t n, char*& data) {
  if (dataLength() < n) return fail(IVZ_RC_INSUFFICIENT_DATA, "IvzCache::read (error): insufficient data");
  if (n == 0) return true;
  // The caller supplies the storage; the pointer itself is not changed.
  if (data == nullptr) return fail(IVZ_RC_NULL_POINTER, "IvzCache::read (error): null data pointer");
  if (!checkWritePointer(data, n)) return false;
  std::memmove(data, bufferPointer_ + dataOffset_, n);
  dataOffset_ += n;
  return true;
}

bool IvzCac::useEmptyBuffer(const char* data, std::size_t n) {
  if (n > 0) {
    if (data == nullptr) {
      return fail(IVZ_RC_NULL_POINTER, "IvzCache::useEmpty/FullBuffer (error): length but no pointer");
    }
    if (!checkReadPointer(data, n)) return false;
    // Only an automatic buffer is the cache's to free; a buffer lent earlier is simply let go.
    if (automaticBuffer_) std::free(bufferPointer_);
    // The application lends the buffer for the cache to write into.
    bufferPointer_ = const_cast<char*>(data);
    bufferLength_ = n;
    automaticBuffer_ = false;
  } else if (!automaticBuffer_) {
    bufferPointer_ = nullptr;
    bufferLength_ = 0;
    automaticBuffer_ = true;
  }
  messageLength_ = dataOffset_ = 0;
  return clearMessage();
}

bool IvzCac::useFullBuffer(const char* data, std::size_t n) {
  if (!useEmptyBuffer(data, n)) return false;
  // The offset is already 0, so the whole lent buffer becomes readable from its start.
  return setMessageLength(n);
}
