// ivzmtr.cpp - IvzMtr, the message tracker.
#include "ivzmtr.h"

#include <cstring>
#include <new>

// Tracks a message's identifiers, accounting token and feedback through five pointers. A tracker
// on its own allocates storage for an attribute when it is first set and frees it at the end. A
// tracker bound with bindTo writes straight into fields owned elsewhere and must be unbound before
// destruction. The setters share setBytes, and the forms taking a binary value check its length
// first.
IvzMtr::IvzMtr() = default;

IvzMtr::IvzMtr(const IvzMtr& other) : IvzErr() { *this = other; }

IvzMtr& IvzMtr::operator=(const IvzMtr& other) {
  if (this == &other) return *this;
  // The codes are taken first, so a storage failure in one of the setters below is not
  // overwritten.
  takeErrorCodes(other);
  // An attribute the other never set arrives as an empty value and is stored here as zeros. Going
  // through the setters copies bytes, so two trackers never come to share storage.
  setAccountingToken(other.accountingToken());
  setCorrelationId(other.correlationId());
  setFeedback(other.feedback());
  setGroupId(other.groupId());
  setMessageId(other.messageId());
  return *this;
}

IvzMtr::~IvzMtr() {
  // Attributes never set are null, for which delete does nothing. Bound pointers must be gone by
  // now, since they were not allocated here.
  delete[] accountingToken_;
  delete[] correlationId_;
  delete feedback_;
  delete[] groupId_;
  delete[] messageId_;
}

void IvzMtr::bindTo(unsigned char* accountingToken, unsigned char* correlationId,
                    std::int32_t* feedback, unsigned char* groupId, unsigned char* messageId) {
  // The old pointers are overwritten, not freed, so a tracker must own no storage when this is
  // called.
  accountingToken_ = accountingToken;
  correlationId_ = correlationId;
  feedback_ = feedback;
  groupId_ = groupId;
  messageId_ = messageId;
}

void IvzMtr::unbind() { bindTo(nullptr, nullptr, nullptr, nullptr, nullptr); }

namespace {
IvzBin attribute(const unsigned char* field, std::size_t width) {
  // An unset attribute gives an empty value, while one set to zeros gives the full width of zero
  // bytes.
  return field == nullptr ? IvzBin() : IvzBin(field, width);
}
}  // namespace

IvzBin IvzMtr::accountingToken() const { return attribute(accountingToken_, kAccountingTokenLength); }
IvzBin IvzMtr::correlationId() const { return attribute(correlationId_, kIdLength); }
long IvzMtr::feedback() const { return feedback_ == nullptr ? 0 : *feedback_; }
IvzBin IvzMtr::groupId() const { return attribute(groupId_, kIdLength); }
IvzBin IvzMtr::messageId() const { return attribute(messageId_, kIdLength); }

// Takes storage for the attribute if it has none yet and copies its full
// width from bytes (zeros for null).
bool IvzMtr::setBytes(unsigned char*& field, std::size_t width, const unsigned char* bytes) {
  // A bound field is not null, so the bytes go directly into the owner's memory.
  if (field == nullptr) {
    field = new (std::nothrow) unsigned char[width];
    if (field == nullptr) {
      setCompletionCode(IVZ_CC_FAILED);
      setReasonCode(IVZ_RC_STORAGE_NOT_AVAILABLE);
      return false;
    }
  }
  if (bytes == nullptr) {
    std::memset(field, 0, width);
  } else {
    // The source may be the field itself, as when an attribute is set from its own storage.
    std::memmove(field, bytes, width);
  }
  return true;
}

bool IvzMtr::setBinary(unsigned char*& field, std::size_t width, const IvzBin& value,
                       const char* traceLine) {
  // An empty value clears the attribute to zeros. Any other length must match exactly; a value one
  // byte short is refused and the field keeps its content.
  if (value.dataLength() == 0) return setBytes(field, width, nullptr);
  if (value.dataLength() != width) return fail(IVZ_RC_BINARY_DATA_LENGTH_ERROR, traceLine);
  return setBytes(field, width, value.dataPointer());
}

void IvzMtr::setAccountingToken(const unsigned char* token) {
  // No length comes with the pointer, so it must be null or address the full width.
  setBytes(accountingToken_, kAccountingTokenLength, token);
}
void IvzMtr::setCorrelationId(const unsigned char* id) { setBytes(correlationId_, kIdLength, id); }
void IvzMtr::setGroupId(const unsigned char* id) { setBytes(groupId_, kIdLength, id); }
void IvzMtr::setMessageId(const unsigned char* id) { setBytes(messageId_, kIdLength, id); }

bool IvzMtr::setAccountingToken(const IvzBin& token) {
  return setBinary(accountingToken_, kAccountingTokenLength, token,
                   "IvzMessageTracker::setAccountingToken (error): binary data length error");
}
bool IvzMtr::setCorrelationId(const IvzBin& id) {
  return setBinary(correlationId_, kIdLength, id,
                   "IvzMessageTracker::setCorrelationId (error): binary data length error");
}
bool IvzMtr::setGroupId(const IvzBin& id) {
  return setBinary(groupId_, kIdLength, id,
                   "IvzMessageTracker::setGroupId (error): binary data length error");
}
bool IvzMtr::setMessageId(const IvzBin& id) {
  return setBinary(messageId_, kIdLength, id,
                   "IvzMessageTracker::setMessageId (error): binary data length error");
}

void IvzMtr::setFeedback(long feedback) {
  // Feedback is a single integer, allocated on first use like the byte fields and released with
  // plain delete.
  if (feedback_ == nullptr) {
    feedback_ = new (std::nothrow) std::int32_t(0);
    if (feedback_ == nullptr) {
      setCompletionCode(IVZ_CC_FAILED);
      setReasonCode(IVZ_RC_STORAGE_NOT_AVAILABLE);
      return;
    }
  }
  *feedback_ = static_cast<std::int32_t>(feedback);
}
