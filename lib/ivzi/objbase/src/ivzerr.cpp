// ivzerr.cpp - the error state, the lock and the blank test.
#include "ivzerr.h"

#include <new>

#include "ivzlib.h"
#include "ivzsem.h"

// Gives the library's objects a completion code and a reason code, which failing steps set and
// callers inspect after a false result. Lower-level objects hand their codes upward through
// takeErrorCodes. The lock is a thin layer over a mutex, and the blank test accepts just the tab
// and the space, not line ends.
bool WhiteSpace(char c) { return c == '\t' || c == ' '; }

// ---- IvzErr -----------------------------------------------------------------

IvzErr::IvzErr() = default;

IvzErr::IvzErr(const IvzErr& other)
    : completionCode_(other.completionCode_), reasonCode_(other.reasonCode_) {}

IvzErr& IvzErr::operator=(const IvzErr& other) {
  if (this != &other) {
    completionCode_ = other.completionCode_;
    reasonCode_ = other.reasonCode_;
  }
  return *this;
}

IvzErr::~IvzErr() = default;

void IvzErr::clearErrorCodes() {
  completionCode_ = 0;
  reasonCode_ = 0;
}

void IvzErr::setCompletionCode(long code) { completionCode_ = static_cast<std::int32_t>(code); }

void IvzErr::setReasonCode(long code) { reasonCode_ = static_cast<std::int32_t>(code); }

// Copies the codes alone, also when they are zero, so an earlier error here is overwritten by the
// other's success.
void IvzErr::takeErrorCodes(const IvzErr& other) {
  completionCode_ = other.completionCode_;
  reasonCode_ = other.reasonCode_;
}

// The constant false lets a caller record the error and leave in one return statement.
bool IvzErr::fail(long reason, const char* traceLine) {
  ivz::trace(traceLine);
  setCompletionCode(IVZ_CC_FAILED);
  setReasonCode(reason);
  return false;
}

// Returns true because the operation still goes on; the warning shows only in the codes.
bool IvzErr::warn(long reason, const char* traceLine) {
  ivz::trace(traceLine);
  setCompletionCode(IVZ_CC_WARNING);
  setReasonCode(reason);
  return true;
}

bool IvzErr::checkReadPointer(const void* address, std::size_t length) {
  // Success leaves the codes as they were, so an earlier warning survives the check.
  if (ivz::canRead(address, length)) return true;
  return fail(IVZ_RC_BUFFER_ERROR, "IvzError::checkReadPointer (error): buffer error");
}

bool IvzErr::checkWritePointer(const void* address, std::size_t length) {
  if (ivz::canWrite(address, length)) return true;
  return fail(IVZ_RC_BUFFER_ERROR, "IvzError::checkWritePointer (error): buffer error");
}

#ifndef IVZ_NO_COMMON_SERVICES
void* IvzErr::operator new(std::size_t size) { return ::operator new(size); }

void IvzErr::operator delete(void* address) { ::operator delete(address); }
#endif

// ---- IvzSem -----------------------------------------------------------------

IvzSem::IvzSem() = default;
IvzSem::~IvzSem() = default;

bool IvzSem::lock() {
  // Waits until the mutex is free, so the result is true whenever the call returns.
  mutex_.lock();
  return true;
}

bool IvzSem::unlock() {
  mutex_.unlock();
  return true;
}
