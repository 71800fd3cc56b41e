// queues.cpp - the queue operations that the mail-in pass and the work queue
// pass share: open, get, put and close, each reporting its own failures.
#include <cstring>

#include "maillink.h"

using namespace vz;

namespace maillink {

namespace {

constexpr Int32 kOpenForPut = kOpenOutput;

// A memo recipient of an entry: its originator, when there is one.
const char* originatorOf(MetaEntry* entry) { return entry ? entry->originator : nullptr; }
const char* documentIdOf(MetaEntry* entry) { return entry ? entry->documentId : nullptr; }

// Set by a failed open or put and not cleared by a later success, so it means something only right
// after one of those has returned -1. Failed gets, commits and closes leave it alone.
ReasonCode lastFailure = kRcNone;

}  // namespace

ReasonCode LastLinkQueueFailure() { return lastFailure; }

// Separates reasons that concern the queue manager, its connection or the unit of work from those
// tied to one queue or message. Every code not listed, kRcNone included, gives false.
bool QueueManagerTrouble(ReasonCode reason) {
  switch (reason) {
    case kRcUnexpectedError:
    case kRcStorageNotAvailable:
    case kRcBackedOut:
    case kRcConnectionBroken:
    case kRcQueueManagerQuiescing:
    case kRcQueueManagerStopping:
      return true;
    default:
      return false;
  }
}

// Returns 0 with the handle in *object, or -1. Without an entry each failure is reported; with
// one, a nonzero *flag silences the report, so a queue that stays unavailable is not reported at
// every poll.
std::int32_t OpenLinkQueue(const char* queueName, std::int32_t options, MetaEntry* entry,
                           std::int32_t* flag, ObjectHandle* object) {
  Traced t(kFnOpenLinkQueue);
  ObjectDescriptor od;
  od.objectType = kObjectTypeQueue;
  writeField(od.objectName, queueName);
  writeField(od.objectQueueManagerName, settings.queueManagerName);
  CompletionCode cc;
  ReasonCode reason;
  VZOPEN(settings.connection, &od, options, object, &cc, &reason);
  // A completion with a warning counts as opened; only kCompFailed takes the failure path.
  if (cc != kCompFailed) return t.ret(0);
  lastFailure = reason;
  const char* insert = reason == kRcObjectInUse ? "[In use]" : " ";
  if (!entry) {
    ReportError(kMsgQueueNotOpened, reason, queueName, nullptr, nullptr, insert);
  } else if (!flag || *flag == 0) {
    ReportError(kMsgQueueNotOpened, reason, queueName, entry->originator, entry->documentId,
                insert);
  }
  if (flag) *flag = 1;
  return t.ret(-1);
}

// Returns the reason code itself, not 0 or -1. An empty queue and a message too long for the
// buffer are left to the caller without a report.
ReasonCode GetLinkMessage(void* buffer, std::int32_t bufferLength, ObjectHandle object,
                          const char* queueName, const unsigned char* correlationId,
                          MetaEntry* entry, std::int32_t options, std::int32_t* dataLength) {
  Traced t(kFnGetLinkMessage);
  // The descriptor is shared through settings, so it is reset first: a correlation id copied in by
  // an earlier call must not select messages in this one.
  settings.getDescriptor = MessageDescriptor{};
  settings.getDescriptor.version = 1;
  if (correlationId)
    std::memcpy(settings.getDescriptor.correlationId, correlationId,
                sizeof settings.getDescriptor.correlationId);
  GetMessageOptions gmo;
  gmo.version = 1;
  gmo.options = options;
  gmo.waitInterval = 0;
  CompletionCode cc;
  ReasonCode reason;
  Int32 length = 0;
  VZGET(settings.connection, object, &settings.getDescriptor, &gmo, bufferLength, buffer, &length,
        &cc, &reason);
  if (dataLength) *dataLength = length;
  if (reason != kRcNone && reason != kRcNoMessageAvailable &&
      reason != kRcTruncatedMessageFailed) {
    if (!entry) {
      ReportError(kMsgGetFailed, reason, queueName, nullptr, nullptr, nullptr, 100);
    } else {
      // Only the first failure for an entry is reported; the flag then stays at 1.
      if (entry->replyQueueFlag == 0)
        ReportError(kMsgGetFailed, reason, queueName, entry->originator, entry->documentId);
      entry->replyQueueFlag = 1;
    }
  }
  return t.ret(reason);
}

// Opens, puts and closes for each message. With syncpoint set, the put belongs to the unit of work
// that Commit or BackOut ends.
std::int32_t PutLinkMessage(const void* data, std::int32_t length, const char* queueName,
                            MetaEntry* entry, bool syncpoint) {
  Traced t(kFnPutLinkMessage);
  ObjectHandle object = 0;
  // The flag is a field of the packed entry: it goes through a local, never
  // through a pointer into the record (its address need not be aligned).
  std::int32_t flag = entry ? entry->outputQueueFlag : 0;
  std::int32_t opened = OpenLinkQueue(queueName, kOpenForPut, entry, entry ? &flag : nullptr,
                                      &object);
  // Copied back before the early return, or the mark of a failed open would be lost and reported
  // again.
  if (entry) entry->outputQueueFlag = flag;
  if (opened != 0) return t.ret(-1);
  MessageDescriptor md;
  md.version = 1;
  if (entry && entry->format[0] != '\0') {
    std::memset(md.format, 0, sizeof md.format);
    // An 8-character format fills its field without a terminator, so the length is bounded; strlen
    // would run on into conditionValue.
    std::memcpy(md.format, entry->format, strnlen(entry->format, sizeof entry->format));
  }
  // An entry that names a reply queue makes the message a request; otherwise it goes out as a
  // datagram.
  if (entry && entry->replyQueue[0] != '\0') {
    md.messageType = kMsgTypeRequest;
    writeField(md.replyToQueueName, entry->replyQueue);
  } else {
    md.messageType = kMsgTypeDatagram;
  }
  md.persistence = kPersistent;
  PutMessageOptions pmo;
  if (syncpoint) pmo.options = kPutSyncpoint;
  CompletionCode cc;
  ReasonCode reason;
  VZPUT(settings.connection, object, &md, &pmo, length, data, &cc, &reason);
  // This runs before the result is checked, so rely on the entry's messageId only after a return
  // of 0.
  if (entry) std::memcpy(entry->messageId, md.messageId, sizeof entry->messageId);
  std::int32_t result = 0;
  if (cc == kCompFailed) {
    lastFailure = reason;
    ReportError(kMsgPutFailed, reason, queueName, originatorOf(entry), documentIdOf(entry));
    result = -1;
  }
  // Reached after a failed put too, so the handle is not leaked; a failed close does not change
  // the result.
  CloseLinkQueue(&object);
  return t.ret(result);
}

// Neither reports nor records a failure: the caller must check the returned reason.
ReasonCode Commit() {
  CompletionCode cc;
  ReasonCode reason;
  VZCMIT(settings.connection, &cc, &reason);
  return reason;
}

ReasonCode BackOut() {
  CompletionCode cc;
  ReasonCode reason;
  VZBACK(settings.connection, &cc, &reason);
  return reason;
}

// A failure shows only in the -1 returned; nothing is reported.
std::int32_t CloseLinkQueue(ObjectHandle* object) {
  Traced t(kFnCloseLinkQueue);
  CompletionCode cc;
  ReasonCode reason;
  VZCLOSE(settings.connection, object, kCloseNone, &cc, &reason);
  return t.ret(cc == kCompFailed ? -1 : 0);
}

}  // namespace maillink
