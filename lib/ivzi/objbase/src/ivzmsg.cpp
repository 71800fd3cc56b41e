// ivzmsg.cpp - IvzMsg, the message: cache, tracker bound to the descriptor,
// and the descriptor's fields.
#include "ivzmsg.h"

#include <atomic>

#include "ivzlib.h"

namespace {

// The version new messages get; lowered by the queue classes.
std::atomic<std::int32_t> messageVersionSupported{2};

// The descriptor every new message starts from, filled with the record's
// defaults on first use (exactly once, also with two threads at the same
// moment).
const vz::MessageDescriptor& templateDescriptor() {
  static const vz::MessageDescriptor descriptor{};
  return descriptor;
}

}  // namespace

IvzMsg::IvzMsg() : descriptor_(templateDescriptor()) {
  descriptor_.version = messageVersionSupported.load();
  bindTracker();
}

IvzMsg::IvzMsg(const IvzMsg& other) : IvzErr(), IvzCac(), IvzMtr(), descriptor_(templateDescriptor()) {
  descriptor_.version = messageVersionSupported.load();
  bindTracker();
  *this = other;
}

IvzMsg& IvzMsg::operator=(const IvzMsg& other) {
  if (this == &other) return *this;
  // The tracker's assignment takes over the other's codes; the cache's comes
  // after it so that a truncation warning of the data copy is what remains.
  IvzMtr::operator=(other);
  IvzCac::operator=(other);
  descriptor_ = other.descriptor_;
  totalMessageLength_ = other.totalMessageLength_;
  return *this;
}

IvzMsg::~IvzMsg() {
  // The tracker's attributes live in the descriptor; the tracker must not
  // free them.
  unbind();
}

void IvzMsg::bindTracker() {
  bindTo(descriptor_.accountingToken, descriptor_.correlationId, &descriptor_.feedback,
         descriptor_.groupId, descriptor_.messageId);
}

void IvzMsg::setVersionSupported(long version) {
  messageVersionSupported = static_cast<std::int32_t>(version);
}

long IvzMsg::versionSupported() { return messageVersionSupported.load(); }

// ---- Character fields ---------------------------------------------------------

#define IVZ_TEXT_FIELD(getter, setter, field)                                  \
  IvzStr IvzMsg::getter() const {                                              \
    return ivz::fieldText(descriptor_.field, sizeof descriptor_.field, true);  \
  }                                                                            \
  void IvzMsg::setter(const char* text) {                                      \
    IvzStr::copy(descriptor_.field, sizeof descriptor_.field, text, '\0');     \
  }

IVZ_TEXT_FIELD(applicationIdData, setApplicationIdData, applicationIdData)
IVZ_TEXT_FIELD(applicationOriginData, setApplicationOriginData, applicationOriginData)
IVZ_TEXT_FIELD(putApplicationName, setPutApplicationName, putApplicationName)
IVZ_TEXT_FIELD(putDate, setPutDate, putDate)
IVZ_TEXT_FIELD(putTime, setPutTime, putTime)
IVZ_TEXT_FIELD(replyToQueueManagerName, setReplyToQueueManagerName, replyToQueueManagerName)
IVZ_TEXT_FIELD(replyToQueueName, setReplyToQueueName, replyToQueueName)
IVZ_TEXT_FIELD(userId, setUserId, userId)
#undef IVZ_TEXT_FIELD

IvzStr IvzMsg::format() const {
  return ivz::fieldText(descriptor_.format, sizeof descriptor_.format, false);
}

void IvzMsg::setFormat(const char* name) {
  IvzStr::copy(descriptor_.format, sizeof descriptor_.format, name, ' ');
}

bool IvzMsg::formatIs(const char* name) const {
  return ivz::fieldEquals(descriptor_.format, sizeof descriptor_.format, name);
}

// ---- Integer fields -----------------------------------------------------------

#define IVZ_INT_FIELD(getter, setter, field)                                              \
  long IvzMsg::getter() const { return descriptor_.field; }                               \
  void IvzMsg::setter(long value) { descriptor_.field = static_cast<std::int32_t>(value); }

IVZ_INT_FIELD(report, setReport, report)
IVZ_INT_FIELD(messageType, setMessageType, messageType)
IVZ_INT_FIELD(expiry, setExpiry, expiry)
IVZ_INT_FIELD(encoding, setEncoding, encoding)
IVZ_INT_FIELD(characterSet, setCharacterSet, characterSet)
IVZ_INT_FIELD(priority, setPriority, priority)
IVZ_INT_FIELD(persistence, setPersistence, persistence)
IVZ_INT_FIELD(backoutCount, setBackoutCount, backoutCount)
IVZ_INT_FIELD(putApplicationType, setPutApplicationType, putApplicationType)
IVZ_INT_FIELD(messageSequenceNumber, setMessageSequenceNumber, messageSequenceNumber)
IVZ_INT_FIELD(offset, setOffset, offset)
IVZ_INT_FIELD(messageFlags, setMessageFlags, messageFlags)
IVZ_INT_FIELD(originalLength, setOriginalLength, originalLength)
#undef IVZ_INT_FIELD

// ---- Items --------------------------------------------------------------------

bool IvzMsg::writeItem(IvzItm& item) {
  bool result = item.copyOut(*this);
  takeErrorCodes(item);
  return result;
}

bool IvzMsg::readItem(IvzItm& item) {
  bool result = item.pasteIn(*this);
  takeErrorCodes(item);
  return result;
}
