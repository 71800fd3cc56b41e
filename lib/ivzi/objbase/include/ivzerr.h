// ivzerr.h - the error state that every object of the object interface carries.
//
// Every operation of the library that can fail returns a bool (true on
// success) and keeps the outcome in the object's IvzErr: a completion code
// (0 nothing to report, 1 warning, 2 error) and a reason code. A warning
// returns true with completion 1. A successful operation leaves the codes as
// they were, so they tell what last went wrong until clearErrorCodes() runs;
// nothing else resets them. Assignment and copy construction copy them.
//
// Two builds come from the same source. The library `objbase` traces every
// failure through the common services (IvzTrc), checks pointers through them
// and gives the classes their own operator new and delete. The library
// `objbase_nt` is built with IVZ_NO_COMMON_SERVICES: no trace, no IvzTrc, no
// class allocation operators, and a pointer check passes every pointer that
// is not null. Codes and results are the same in both.
//
// Thread safety: an object is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

// Reason codes of the library.
enum IvzReason : long {
  IVZ_RC_BUFFER_ERROR = 2004,           // a pointer check failed
  IVZ_RC_STORAGE_NOT_AVAILABLE = 2071,  // data storage could not be had
  IVZ_RC_ENCODING_ERROR = 6106,         // wrong message encoding
  IVZ_RC_STRUCTURE_ID_ERROR = 6107,     // wrong structure id
  IVZ_RC_NULL_POINTER = 6108,           // null pointer, or a length without a pointer
  IVZ_RC_NO_BUFFER = 6110,              // no destination buffer
  IVZ_RC_BINARY_DATA_LENGTH_ERROR = 6111,
  IVZ_RC_NO_BUFFER_RESIZE = 6112,       // a user buffer cannot be resized
  IVZ_RC_INSUFFICIENT_BUFFER = 6113,    // a user buffer is full
  IVZ_RC_INSUFFICIENT_DATA = 6114,
  IVZ_RC_DATA_TRUNCATED = 6115,         // a warning, completion 1
  IVZ_RC_FORMAT_ERROR = 6119,           // wrong message format
  IVZ_RC_STRUCTURE_LENGTH_ERROR = 6123,
};

enum IvzCompletion : long {
  IVZ_CC_OK = 0,
  IVZ_CC_WARNING = 1,
  IVZ_CC_FAILED = 2,
};

// True for a tab or a blank.
bool WhiteSpace(char c);

class IvzErr {
 public:
  IvzErr();
  IvzErr(const IvzErr& other);
  IvzErr& operator=(const IvzErr& other);
  virtual ~IvzErr();

  long completionCode() const { return completionCode_; }
  long reasonCode() const { return reasonCode_; }

  // The only operation that resets the codes.
  void clearErrorCodes();

#ifndef IVZ_NO_COMMON_SERVICES
  // Objects of every class built on IvzErr are allocated and freed here.
  static void* operator new(std::size_t size);
  static void operator delete(void* address);
#endif

 protected:
  void setCompletionCode(long code);
  void setReasonCode(long code);

  // Whether `length` bytes at `address` may be read, or written. On failure:
  // the trace line of the check, completion 2, reason 2004, false.
  bool checkReadPointer(const void* address, std::size_t length);
  bool checkWritePointer(const void* address, std::size_t length);

  // Takes over another object's codes (both of them, whatever they are).
  void takeErrorCodes(const IvzErr& other);

  // Writes `traceLine` (no-op in the build without common services) and sets
  // completion 2 with `reason`; returns false for use in `return fail(...)`.
  bool fail(long reason, const char* traceLine);
  // Writes `traceLine` and sets completion 1 with `reason`; returns true.
  bool warn(long reason, const char* traceLine);

 private:
  std::int32_t completionCode_ = 0;
  std::int32_t reasonCode_ = 0;
};
