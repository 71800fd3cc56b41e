// ivzbin.h - IvzBin (long name IvzBinary): an owned run of bytes of any
// length, used for identifiers and tokens.
//
// The length always matches the storage held. As a message item a binary
// value is the whole data of a message without format ("        ").
//
// Thread safety: an object is used by one thread at a time.
#pragma once

#include <cstddef>

#include "ivzitm.h"

class IvzBin : public IvzItm {
 public:
  IvzBin();
  IvzBin(const IvzBin& other);
  IvzBin(const void* data, std::size_t length);  // set(data, length)
  IvzBin& operator=(const IvzBin& other);        // codes, then length and bytes
  ~IvzBin() override;

  std::size_t dataLength() const { return length_; }
  const unsigned char* dataPointer() const { return data_; }

  // Replaces the bytes by n uninitialised ones (nothing changes when n is
  // already the length).
  bool setDataLength(std::size_t n);
  bool set(const void* data, std::size_t length);

  bool operator==(const IvzBin& other) const;
  bool operator!=(const IvzBin& other) const { return !(*this == other); }
  // True when empty or when every byte is 0.
  bool isNull() const;

  // The first min(length, dataLength()) bytes into buffer, the rest of the
  // buffer filled with pad.
  bool copyOut(void* buffer, std::size_t length, char pad = '\0');

  bool copyOut(IvzMsg& message) override;
  bool pasteIn(IvzMsg& message) override;

 protected:
  void clear();

 private:
  unsigned char* data_ = nullptr;
  std::size_t length_ = 0;
};
