// ivzque.cpp - IvzQue: gets that grow the message buffer, puts under the
// process-wide put lock, record-version fall-back, temporary close checks,
// distribution-list membership and the queue's attributes.
#include "ivzque.h"

#include <algorithm>

#include "ivzdst.h"
#include "ivzmgr.h"
#include "objmgr_util.h"

namespace {

// The process-wide list of IvzQue objects and its lock, which also
// serialises every put. Created on first use and never freed.
IvzSem& queueListLock() {
  // Held through a pointer that is never deleted, so a queue with static storage can still take
  // the lock in unlinkQueue() while the program's statics are being destroyed.
  static IvzSem* sem = new IvzSem;
  return *sem;
}
// Head of a doubly linked list that runs through nextQueue_ and previousQueue_. The list is read
// and changed with queueListLock() held.
IvzQue* firstQueue = nullptr;

// Starting size for an automatic buffer that has no storage yet. A longer message makes get() grow
// the buffer, so this affects the number of calls and not the result.
constexpr std::size_t kFirstGetBufferLength = 2048;

// Any of these three open options gives a queue input access, so get() passes them together when
// it is not browsing.
constexpr long kAnyInput = vz::kOpenInputAsDefined | vz::kOpenInputShared | vz::kOpenInputExclusive;
// Get options that browse, and those that continue from a browse position.
constexpr long kBrowsing =
    vz::kGetBrowseFirst | vz::kGetBrowseNext | vz::kGetUnlock | vz::kGetBrowseMessageUnderCursor;
// kGetMessageUnderCursor is here but not in kBrowsing: it depends on a browse position, yet get()
// asks for input access for it. kGetBrowseFirst is the reverse case, as it starts a new position
// and needs no earlier one.
constexpr long kContinuesBrowse = vz::kGetBrowseNext | vz::kGetMessageUnderCursor |
                                  vz::kGetUnlock | vz::kGetBrowseMessageUnderCursor;

// Reasons that refuse a version-2 record, and the retry they allow.
bool descriptorRefused(vz::ReasonCode rc) {
  return rc == vz::kRcDescriptorError || rc == vz::kRcWrongDescriptorVersion;
}
bool getOptionsRefused(vz::ReasonCode rc) {
  return rc == vz::kRcGetMessageOptionsError || rc == vz::kRcWrongGetOptionsVersion;
}

}  // namespace

// ---- Construction -------------------------------------------------------------

IvzQue::IvzQue() { linkQueue(); }

// Links first, because linkQueue() also sets the object type and the tracked values before the
// name goes into the descriptor.
IvzQue::IvzQue(const char* name) {
  linkQueue();
  setName(name);
}

// The bases start as new ones and the assignment then copies the IvzObj and IvzMtr parts. The list
// links are the new object's own, and membership of a distribution list is not taken from the
// source.
IvzQue::IvzQue(const IvzQue& other) : IvzErr(), IvzObj(), IvzMtr() {
  linkQueue();
  *this = other;
}

void IvzQue::linkQueue() {
  descriptor().objectType = vz::kObjectTypeQueue;
  // The tracked values start as none (zero bytes) and feedback 0.
  setMessageId(static_cast<const unsigned char*>(nullptr));
  // The cast picks the byte-pointer overload, since a bare nullptr could also match another
  // pointer overload.
  setCorrelationId(static_cast<const unsigned char*>(nullptr));
  setGroupId(static_cast<const unsigned char*>(nullptr));
  setAccountingToken(static_cast<const unsigned char*>(nullptr));
  setFeedback(0);
  // The lock is taken once the object's own fields are set, so other threads wait just for the
  // links to change. The new queue becomes the head, and its null previousQueue_ is what
  // unlinkQueue() recognises a head by.
  IvzSemLock hold(queueListLock());
  previousQueue_ = nullptr;
  nextQueue_ = firstQueue;
  if (nextQueue_ != nullptr) nextQueue_->previousQueue_ = this;
  firstQueue = this;
}

// Waits while another thread is putting or looking up a context queue, because both hold the same
// lock. This keeps a queue from disappearing while resolveContext() is working on it.
void IvzQue::unlinkQueue() {
  IvzSemLock hold(queueListLock());
  if (previousQueue_ != nullptr) {
    previousQueue_->nextQueue_ = nextQueue_;
  } else {
    // No predecessor means this queue is the head, so the head pointer moves on; it becomes null
    // when this was the last queue.
    firstQueue = nextQueue_;
  }
  if (nextQueue_ != nullptr) nextQueue_->previousQueue_ = previousQueue_;
  nextQueue_ = previousQueue_ = nullptr;
}

// Leaves the process-wide links and the distribution-list membership of the target as they are,
// since they describe where this object sits and not what it holds.
IvzQue& IvzQue::operator=(const IvzQue& other) {
  if (this == &other) return *this;
  IvzObj::operator=(other);
  IvzMtr::operator=(other);
  return *this;
}

// Leaves the process-wide list first, so no other thread's context lookup can find the queue
// during the rest of its destruction. Leaving the distribution list then closes that list and
// joins the neighbouring members.
IvzQue::~IvzQue() {
  unlinkQueue();
  setDistributionListReference(nullptr);
}

// ---- Get ------------------------------------------------------------------------

bool IvzQue::get(IvzMsg& msg) {
  IvzGmo gmo;
  return get(msg, gmo);
}

bool IvzQue::get(IvzMsg& msg, std::size_t size) {
  IvzGmo gmo;
  return get(msg, gmo, size);
}

// Gets with a buffer of the given size and no growth. The size applies to an automatic buffer; one
// supplied by the caller keeps its own length. A 5000-byte message against a size of 100 is
// therefore not fetched again into a larger buffer.
bool IvzQue::get(IvzMsg& msg, IvzGmo& gmo, std::size_t size) {
  if (msg.automaticBuffer() && !msg.resizeBuffer(size)) {
    takeErrorCodes(msg);
    return false;
  }
  // Tells the inner get() to skip both the starting size of 2048 and the growth after truncation.
  // It is cleared afterwards so that the next plain get can grow its buffer again.
  fixedSizeGet_ = true;
  const bool got = get(msg, gmo);
  fixedSizeGet_ = false;
  return got;
}

// Opens the queue as needed, gives an automatic buffer its first storage and then repeats VZGET
// until there is a final outcome. Returns true when a message was delivered, including one that
// came with a warning such as an accepted truncation.
bool IvzQue::get(IvzMsg& msg, IvzGmo& gmo) {
  vz::GetMessageOptions& options = gmo.record();
  const bool browsing = (options.options & kBrowsing) != 0;
  if (browsing) {
    if (!ensureAccess(vz::kOpenBrowse, false, vz::kOpenBrowse)) return false;
  } else if (!ensureAccess(kAnyInput, true, 0)) {
    return false;
  }

  if (msg.automaticBuffer() && msg.bufferLength() == 0 && !fixedSizeGet_ &&
      !msg.resizeBuffer(kFirstGetBufferLength)) {
    takeErrorCodes(msg);
    return false;
  }
  if (msg.bufferLength() != 0) msg.clearMessage();

  // Refused before any call is made, because the position these options continue from no longer
  // exists. The total length is set to 0 so the previous message's length can't be taken for this
  // one. A later successful browse clears the bit.
  if ((options.options & kContinuesBrowse) && (state() & kStateBrowseLost)) {
    msg.setTotalMessageLength(0);
    return refuse(IVZ_RC_BROWSE_POSITION_LOST);
  }

  vz::MessageDescriptor& md = msg.descriptor();
  // VZGET writes into md, so the caller's descriptor is kept for the repeat after a buffer growth.
  const vz::MessageDescriptor saved = md;
  bool got = false;
  // Three cases repeat the call: a refused descriptor version, a refused options version and a
  // buffer that was too small. The first two lower the version to 1, which makes their own
  // condition false on the next pass.
  for (;;) {
    vz::Int32 dataLength = 0;
    vz::CompletionCode cc = 0;
    vz::ReasonCode rc = 0;
    VZGET(connectionHandle(), objectHandle(), &md, &options,
          static_cast<vz::Int32>(msg.bufferLength()), msg.bufferPointer(), &dataLength, &cc, &rc);
    // Stored before the outcome is looked at, because the growth test below compares it with the
    // buffer length. The check against 0 keeps a negative length from turning into a huge unsigned
    // one.
    msg.setTotalMessageLength(dataLength > 0 ? static_cast<std::size_t>(dataLength) : 0);
    if (rc == vz::kRcConnectionBroken) {
      // There is no repeat here: control goes on to setCodes() with the values from VZGET, so the
      // caller sees the broken connection as the reason after the disconnect.
      connectionReference()->disconnect();
    } else if (descriptorRefused(rc) && md.version == 2 && md.messageFlags == 0) {
      // Done when messageFlags is 0, so a caller who set flags gets the refusal instead of a get
      // that drops them. The refused call leaves no codes in the queue because the repeat skips
      // setCodes().
      md.version = 1;
      IvzMsg::setVersionSupported(1);
      continue;
    } else if (getOptionsRefused(rc) && options.version == 2 && options.matchOptions == 3) {
      options.version = 1;
      IvzGmo::setVersionSupported(1);
      continue;
    }

    // A warning can still deliver a message. kRcTruncatedMessageFailed is the exception, and it is
    // also the reason that may lead to a repeat with a larger buffer.
    got = cc == vz::kCompOk || (cc == vz::kCompWarning && rc != vz::kRcTruncatedMessageFailed);
    if (got) {
      if (browsing) {
        // A successful browse establishes a position, so the lost mark goes and the held mark
        // comes. Failed browses change neither.
        clearStateBits(kStateBrowseLost);
        setStateBits(kStateBrowseHeld);
      } else if (openOptions() & vz::kOpenSaveAllContext) {
        setStateBits(kStateContextSaved);
      }
    }
    setCodes(cc, rc);

    // A message that did not fit an automatic buffer: grow the buffer to the
    // message and get it again with the descriptor the caller gave.
    if (rc == vz::kRcTruncatedMessageFailed && msg.automaticBuffer() && !fixedSizeGet_ &&
        msg.totalMessageLength() > msg.bufferLength()) {
      // For example, the first get offers 2048 bytes for a 5000-byte message: 5000 exceeds 2048,
      // the buffer grows to 5000 and the call is repeated. If the repeat meets a longer message
      // still, the buffer grows once more.
      if (!msg.resizeBuffer(msg.totalMessageLength())) {
        takeErrorCodes(msg);
        return false;
      }
      // Identifiers written by the truncated get could otherwise narrow what the repeat matches.
      // This also undoes a fall-back to version 1, which the refusal branch then simply makes
      // again.
      md = saved;
      continue;
    }
    break;
  }
  // With accepted truncation the total can exceed the buffer: 5000 bytes into a buffer of 100
  // gives a message length of 100, while the total stays 5000.
  if (got) msg.setMessageLength(std::min(msg.totalMessageLength(), msg.bufferLength()));
  return got;
}

// ---- Put ------------------------------------------------------------------------

bool IvzQue::put(IvzMsg& msg) {
  IvzPmo pmo;
  return put(msg, pmo);
}

// Turns the context reference into an object handle in the record. The referenced queue may have
// been destroyed since it was set, so its address is compared with the list entries and is used
// only after a match.
bool IvzQue::resolveContext(IvzPmo& pmo) {
  vz::PutMessageOptions& record = pmo.record();
  IvzQue* wanted = pmo.contextReference();
  if (wanted == nullptr) {
    // Clears a handle left from an earlier put with the same options object.
    record.context = 0;
    return true;
  }
  IvzSemLock hold(queueListLock());
  IvzQue* found = firstQueue;
  while (found != nullptr && found != wanted) found = found->nextQueue_;
  if (found == nullptr) return refuse(IVZ_RC_CONTEXT_QUEUE_GONE);
  // The result of open() is not used; openStatus() decides. The details of a failed open stay with
  // the context queue, while this queue reports that its context queue is not open.
  if (!found->openStatus()) found->open();
  if (!found->openStatus()) return refuse(IVZ_RC_CONTEXT_QUEUE_NOT_OPEN);
  record.context = found->objectHandle();
  return true;
}

// Opens the queue with the access the put options call for, resolves the context queue and then,
// under the process-wide lock, runs the prepare hook, VZPUT and the disperse hook. The context is
// resolved before the lock is taken here, as resolveContext() takes the same lock itself.
bool IvzQue::put(IvzMsg& msg, IvzPmo& pmo) {
  const long putOptions = pmo.options();
  long needed = vz::kOpenOutput;
  if (putOptions & vz::kPutPassIdentityContext) needed |= vz::kOpenPassIdentityContext;
  // These three put options are used unchanged as open options, which relies on each having the
  // same value in both sets. The pass-identity option above is translated by name instead.
  needed |= putOptions & (vz::kPutPassAllContext | vz::kPutSetIdentityContext | vz::kPutSetAllContext);
  if (!ensureAccess(needed, false, needed)) return false;

  // A null buffer is refused when the caller is meant to supply it. An automatic buffer without
  // storage is let through.
  if (msg.bufferPointer() == nullptr && !msg.automaticBuffer()) {
    return refuse(IVZ_RC_NO_BUFFER);
  }
  if (!resolveContext(pmo)) return false;

  bool put = false;
  IvzSemLock hold(queueListLock());
  // On a false return the put ends at once: neither VZPUT nor putInformationDisperse() runs.
  if (!putInformationPrepare(msg, pmo)) return false;
  vz::PutMessageOptions& record = pmo.record();
  // Has to follow the prepare step, which may set recordsPresent. A put to a single queue has 0
  // records and goes out as version 1; a list with two members has 2 and needs version 2.
  record.version = record.recordsPresent != 0 ? 2 : 1;
  vz::MessageDescriptor& md = msg.descriptor();
  for (;;) {
    vz::CompletionCode cc = 0;
    vz::ReasonCode rc = 0;
    VZPUT(connectionHandle(), objectHandle(), &md, &record,
          static_cast<vz::Int32>(msg.messageLength()), msg.bufferPointer(), &cc, &rc);
    if (rc == vz::kRcConnectionBroken) {
      connectionReference()->disconnect();
    } else if (descriptorRefused(rc) && md.version == 2 && md.messageFlags == 0) {
      md.version = 1;
      IvzMsg::setVersionSupported(1);
      continue;
    }
    put = takeCallCodes(cc, rc);
    break;
  }
  // Runs after a failed put as well, so the outcome for each destination can reach its member and
  // the arrays can be released.
  putInformationDisperse(pmo);
  return put;
}

// A put to a single queue has no per-destination records, so the defaults let put() go ahead and
// leave nothing to do after it.
bool IvzQue::putInformationPrepare(const IvzMsg&, IvzPmo&) { return true; }
void IvzQue::putInformationDisperse(IvzPmo&) {}

// ---- Temporary close ------------------------------------------------------------

void IvzQue::checkLocalQueue(IvzQue& local, CloseRefusal& refusal) {
  long type = 0;
  if (!local.definitionType(type)) {
    refusal.typeUnknown = true;
  } else if (type == vz::kDefinitionTemporaryDynamic) {
    refusal.temporaryDynamic = true;
  }
  // The open options come from this queue and not from local, which may be a scratch object opened
  // just to inquire about the base of an alias.
  if (openOptions() & vz::kOpenInputExclusive) refusal.exclusiveInput = true;
  // Input as defined means whatever the queue's own default is, so that default has to be read
  // before the input can be known as shared or exclusive. If it can't be read, the answer counts
  // as unknown.
  if (openOptions() & vz::kOpenInputAsDefined) {
    long input = 0;
    if (!local.defaultInputOpenOption(input)) {
      refusal.typeUnknown = true;
    } else if (input == vz::kDefaultInputExclusive) {
      refusal.exclusiveInput = true;
    }
  }
}

// Collects reasons against a close in refusal and closes through IvzObj only if there are none.
// For an alias it examines the base queue. A type that is neither local nor alias raises no
// objection.
bool IvzQue::closeTemporarily() {
  CloseRefusal refusal;
  long type = 0;
  // The inquire option is tested first, so queueType() is not called for a queue that was opened
  // without it.
  if ((openOptions() & vz::kOpenInquire) == 0 || !queueType(type)) {
    refusal.typeUnknown = true;
  } else if (type == vz::kQueueTypeLocal) {
    checkLocalQueue(*this, refusal);
  } else if (type == vz::kQueueTypeAlias) {
    IvzStr base;
    if (!baseQueueName(base)) {
      refusal.typeUnknown = true;
    } else {
      // The base queue decides what a close would lose.
      IvzQue scratch(static_cast<const char*>(base));
      // The scratch queue shares this queue's connection and asks for inquire access alone, so
      // looking at the base takes no input or output access to it. It is gone at the end of this
      // block, before the refusals are judged.
      scratch.setConnectionReference(connectionReference());
      scratch.setOpenOptions(vz::kOpenInquire);
      long baseType = 0;
      if (!scratch.open() || !scratch.queueType(baseType)) {
        refusal.typeUnknown = true;
      } else if (baseType == vz::kQueueTypeLocal) {
        checkLocalQueue(scratch, refusal);
      }
    }
  }
  // Several flags can be set together, and the order fixes which one is reported. A temporary
  // dynamic queue open for exclusive input gives IVZ_RC_TEMPORARY_DYNAMIC.
  if (refusal.typeUnknown) return refuse(IVZ_RC_TYPE_UNKNOWN);
  if (refusal.temporaryDynamic) return refuse(IVZ_RC_TEMPORARY_DYNAMIC);
  if (refusal.exclusiveInput) return refuse(IVZ_RC_EXCLUSIVE_INPUT);
  return IvzObj::closeTemporarily();
}

// ---- Distribution lists -----------------------------------------------------------

void IvzQue::setDistributionListReference(IvzDst* list) {
  // Setting the same list again changes nothing; without this return it would close the list and
  // move the queue to the front.
  if (list == distributionList_) return;
  if (distributionList_ != nullptr) {
    IvzDst* old = distributionList_;
    // An open list was opened for its present members, so it is closed before the links change and
    // has to be opened again with the new set.
    if (old->openStatus()) old->close();
    if (previousMember_ != nullptr) {
      previousMember_->nextMember_ = nextMember_;
    } else {
      old->firstMember_ = nextMember_;
    }
    if (nextMember_ != nullptr) nextMember_->previousMember_ = previousMember_;
    nextMember_ = previousMember_ = nullptr;
    distributionList_ = nullptr;
  }
  if (list != nullptr) {
    if (list->openStatus()) list->close();
    previousMember_ = nullptr;
    // Joins at the front, so the newest member is number 1: after A and then B have joined, the
    // order is B, A. The records for a list put follow that order.
    nextMember_ = list->firstMember_;
    if (nextMember_ != nullptr) nextMember_->previousMember_ = this;
    list->firstMember_ = this;
    distributionList_ = list;
  }
}

// A member and its list are not held open together, so opening the queue first closes the list. If
// that close fails, the open stops and the queue takes over the list's codes.
bool IvzQue::openInformationPrepare() {
  if (distributionList_ != nullptr && distributionList_->openStatus() &&
      !distributionList_->close()) {
    takeErrorCodes(*distributionList_);
    return false;
  }
  return true;
}

// ---- Descriptor fields ---------------------------------------------------------------

IvzStr IvzQue::dynamicQueueName() const { return objmgr::fieldText(descriptor().dynamicQueueName); }

// Refused while the queue is open, so the descriptor isn't changed under an existing handle. The
// same holds for setQueueManagerName().
bool IvzQue::setDynamicQueueName(const char* name) {
  if (openStatus()) return refuse(IVZ_RC_OBJECT_OPEN);
  IvzStr::copy(descriptor().dynamicQueueName, sizeof descriptor().dynamicQueueName, name, '\0');
  return true;
}

IvzStr IvzQue::queueManagerName() const {
  return objmgr::fieldText(descriptor().objectQueueManagerName);
}

bool IvzQue::setQueueManagerName(const char* name) {
  if (openStatus()) return refuse(IVZ_RC_OBJECT_OPEN);
  IvzStr::copy(descriptor().objectQueueManagerName, sizeof descriptor().objectQueueManagerName,
               name, '\0');
  return true;
}

bool IvzQue::description(IvzStr& text) {
  return textAttribute(vz::kSelQueueDescription, 64, text);
}

// ---- Attributes ------------------------------------------------------------------------

#define IVZ_QUE_INTEGER(accessor, selector)                                         \
  bool IvzQue::accessor(long& value) { return integerAttribute(selector, value); } \
  long IvzQue::accessor() { return integerAttribute(selector); }

// The bool form tells success from failure. The other form returns the text alone, so a caller who
// needs to know about a failure has to look at the object's codes.
#define IVZ_QUE_TEXT(accessor, selector, width)                                         \
  bool IvzQue::accessor(IvzStr& text) { return textAttribute(selector, width, text); } \
  IvzStr IvzQue::accessor() { return textAttribute(selector, width); }

#define IVZ_QUE_SETTER(setter, selector) \
  bool IvzQue::setter(long value) { return set(selector, value); }

// Each text width is the length of the attribute's character field, which the inquiry passes on:
// names use kNameLength, while dates take 12 characters and times 8. A new attribute needs its
// selector and, for text, the matching width.
IVZ_QUE_TEXT(backoutRequeueName, vz::kSelBackoutRequeueName, vz::kNameLength)
IVZ_QUE_INTEGER(backoutThreshold, vz::kSelBackoutThreshold)
IVZ_QUE_TEXT(baseQueueName, vz::kSelBaseQueueName, vz::kNameLength)
IVZ_QUE_TEXT(creationDate, vz::kSelCreationDate, 12)
IVZ_QUE_TEXT(creationTime, vz::kSelCreationTime, 8)
IVZ_QUE_INTEGER(currentDepth, vz::kSelCurrentDepth)
IVZ_QUE_INTEGER(defaultInputOpenOption, vz::kSelDefaultInputOpenOption)
IVZ_QUE_INTEGER(defaultPersistence, vz::kSelDefaultPersistence)
IVZ_QUE_INTEGER(defaultPriority, vz::kSelDefaultPriority)
IVZ_QUE_INTEGER(definitionType, vz::kSelDefinitionType)
IVZ_QUE_INTEGER(depthHighEvent, vz::kSelDepthHighEvent)
IVZ_QUE_INTEGER(depthHighLimit, vz::kSelDepthHighLimit)
IVZ_QUE_INTEGER(depthLowEvent, vz::kSelDepthLowEvent)
IVZ_QUE_INTEGER(depthLowLimit, vz::kSelDepthLowLimit)
IVZ_QUE_INTEGER(depthMaximumEvent, vz::kSelDepthMaximumEvent)
IVZ_QUE_INTEGER(distributionLists, vz::kSelDistributionLists)
IVZ_QUE_SETTER(setDistributionLists, vz::kSelDistributionLists)
IVZ_QUE_INTEGER(hardenGetBackout, vz::kSelHardenGetBackout)
IVZ_QUE_INTEGER(inhibitGet, vz::kSelInhibitGet)
IVZ_QUE_SETTER(setInhibitGet, vz::kSelInhibitGet)
IVZ_QUE_INTEGER(inhibitPut, vz::kSelInhibitPut)
IVZ_QUE_SETTER(setInhibitPut, vz::kSelInhibitPut)
IVZ_QUE_TEXT(initiationQueueName, vz::kSelInitiationQueueName, vz::kNameLength)
IVZ_QUE_INTEGER(maximumDepth, vz::kSelMaximumDepth)
IVZ_QUE_INTEGER(maximumMessageLength, vz::kSelMaximumMessageLength)
IVZ_QUE_INTEGER(messageDeliverySequence, vz::kSelMessageDeliverySequence)
IVZ_QUE_INTEGER(openInputCount, vz::kSelOpenInputCount)
IVZ_QUE_INTEGER(openOutputCount, vz::kSelOpenOutputCount)
IVZ_QUE_TEXT(processName, vz::kSelProcessName, vz::kNameLength)
IVZ_QUE_INTEGER(queueType, vz::kSelQueueType)
IVZ_QUE_TEXT(remoteQueueManagerName, vz::kSelRemoteQueueManagerName, vz::kNameLength)
IVZ_QUE_TEXT(remoteQueueName, vz::kSelRemoteQueueName, vz::kNameLength)
IVZ_QUE_INTEGER(retentionInterval, vz::kSelRetentionInterval)
IVZ_QUE_INTEGER(scope, vz::kSelScope)
IVZ_QUE_INTEGER(serviceInterval, vz::kSelServiceInterval)
IVZ_QUE_INTEGER(serviceIntervalEvent, vz::kSelServiceIntervalEvent)
IVZ_QUE_INTEGER(shareability, vz::kSelShareability)
IVZ_QUE_TEXT(transmissionQueueName, vz::kSelTransmissionQueueName, vz::kNameLength)
IVZ_QUE_INTEGER(triggerControl, vz::kSelTriggerControl)
IVZ_QUE_SETTER(setTriggerControl, vz::kSelTriggerControl)
IVZ_QUE_TEXT(triggerData, vz::kSelTriggerData, 64)
IVZ_QUE_INTEGER(triggerDepth, vz::kSelTriggerDepth)
IVZ_QUE_SETTER(setTriggerDepth, vz::kSelTriggerDepth)
IVZ_QUE_INTEGER(triggerMessagePriority, vz::kSelTriggerMessagePriority)
IVZ_QUE_SETTER(setTriggerMessagePriority, vz::kSelTriggerMessagePriority)
IVZ_QUE_INTEGER(triggerType, vz::kSelTriggerType)
IVZ_QUE_SETTER(setTriggerType, vz::kSelTriggerType)
IVZ_QUE_INTEGER(usage, vz::kSelUsage)

bool IvzQue::setTriggerData(const char* data) { return set(vz::kSelTriggerData, data, 64); }

#undef IVZ_QUE_INTEGER
#undef IVZ_QUE_TEXT
#undef IVZ_QUE_SETTER
