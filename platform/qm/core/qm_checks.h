// qm_checks.h - checks and small helpers that many queue interface calls
// share, whichever store keeps the queue manager: the structure id and version
// of a caller's record, the options and object of an open, the arguments of
// inquire and set, and the clock that waits and periodic work are measured with.
#pragma once

#include <chrono>
#include <bit>
#include <cstring>
#include <string>

#include "qm_error.h"
#include "qm_paths.h"
#include "vzcalls.h"

namespace vzqm {

// Values of the message delivery sequence attribute.
inline constexpr std::int64_t kDeliveryPriority = 0;
inline constexpr std::int64_t kDeliveryFifo = 1;
// Selectors of character attributes start here; integer ones lie below.
inline constexpr Int32 kFirstCharacterSelector = 2001;
// Width of an object or queue manager name in the records of the calls.
inline constexpr int kNameWidth = sizeof(vz::ObjectDescriptor::objectName);
// Most selectors one inquire or set may name.
inline constexpr Int32 kMaximumSelectors = 256;

// Open options that ask for input, for context, and for any access at all.
inline constexpr Int32 kInputOptions = vz::kOpenInputAsDefined | vz::kOpenInputShared |
                                       vz::kOpenInputExclusive;
inline constexpr Int32 kContextOpenOptions = vz::kOpenPassIdentityContext |
                                             vz::kOpenPassAllContext |
                                             vz::kOpenSetIdentityContext | vz::kOpenSetAllContext;
inline constexpr Int32 kAccessOptions = kInputOptions | vz::kOpenBrowse | vz::kOpenOutput |
                                        vz::kOpenInquire | vz::kOpenSet;

// Get options that browse, and that act on the message under the cursor.
inline constexpr Int32 kBrowseOptions = vz::kGetBrowseFirst | vz::kGetBrowseNext |
                                        vz::kGetBrowseMessageUnderCursor;
inline constexpr Int32 kCursorOptions = vz::kGetMessageUnderCursor |
                                        vz::kGetBrowseMessageUnderCursor;
// Get option bit 0x8 is not one this queue manager knows.
inline constexpr Int32 kGetUnsupported = 0x8;
// Put options that say where the message's context comes from (one at most).
inline constexpr Int32 kPutContextOptions = vz::kPutDefaultContext | vz::kPutPassIdentityContext |
                                            vz::kPutPassAllContext | vz::kPutSetIdentityContext |
                                            vz::kPutSetAllContext | vz::kPutNoContext;

// True when `record` is there, carries its type's structure id (the one its
// default constructor writes) and a version from 1 to maxVersion.
template <class Record>
bool validStructure(const Record* record, Int32 maxVersion) {
  static const Record kFresh{};
  return record && std::memcmp(record->structureId, kFresh.structureId, 4) == 0 &&
         record->version >= 1 && record->version <= maxVersion;
}

// Throws `reason` unless the record is valid (see validStructure).
template <class Record>
void requireStructure(const Record* record, Int32 maxVersion, ReasonCode reason) {
  if (!validStructure(record, maxVersion)) throw QmError(reason);
}

// The argument checks inquire and set share, in the order their reasons
// take precedence.
inline void checkAttributeArguments(Int32 selectorCount, const Int32* selectors,
                                    Int32 integerCount, const void* integers,
                                    Int32 characterLength, const void* characters) {
  if (selectorCount < 0) throw QmError(vz::kRcSelectorCountError);
  if (selectorCount > kMaximumSelectors) throw QmError(vz::kRcSelectorLimitExceeded);
  if (selectorCount > 0 && !selectors) throw QmError(vz::kRcSelectorError);
  if (integerCount < 0) throw QmError(vz::kRcIntAttrCountError);
  if (characterLength < 0) throw QmError(vz::kRcCharAttrLengthError);
  if (integerCount > 0 && !integers) throw QmError(vz::kRcIntAttrsArrayError);
  if (characterLength > 0 && !characters) throw QmError(vz::kRcCharAttrsError);
}

// The options of an open of a queue manager or process object: inquire,
// and nothing else.
inline void checkInquiryOpenOptions(Int32 options) {
  if (options & (kAccessOptions & ~vz::kOpenInquire)) throw QmError(vz::kRcOptionNotValidForType);
  if (options & (vz::kOpenSaveAllContext | kContextOpenOptions))
    throw QmError(vz::kRcOptionNotValidForType);
  if (!(options & vz::kOpenInquire)) throw QmError(vz::kRcOptionsError);
}

// The name an open of a queue manager or process object gives its handle,
// after checking the options and the name in `od`. `processDefined(name)`
// says whether the queue manager holds a process definition of that name.
template <class ProcessDefined>
std::string inquiryObjectName(const vz::ObjectDescriptor& od, Int32 options,
                              const std::string& qmName, ProcessDefined&& processDefined) {
  checkInquiryOpenOptions(options);
  std::string name = nameField(od.objectName, sizeof od.objectName);
  if (od.objectType == vz::kObjectTypeQueueManager) {
    if (!name.empty() && name != qmName) throw QmError(vz::kRcUnknownObjectName);
    return qmName;
  }
  if (name.empty() || !validName(name)) throw QmError(vz::kRcObjectNameError);
  if (!processDefined(name)) throw QmError(vz::kRcUnknownObjectName);
  return name;
}

// The queue an open names, and the queue manager (blank for this one).
struct QueueToOpen {
  std::string queueManager;
  std::string name;
};

// The first checks of an open of a queue: the options taken together, then
// the queue's name.
inline QueueToOpen queueToOpen(const vz::ObjectDescriptor& od, Int32 options) {
  if (std::popcount(static_cast<unsigned>(options & kInputOptions)) > 1 ||
      !(options & kAccessOptions) ||
      ((options & vz::kOpenSaveAllContext) && !(options & kInputOptions)) ||
      ((options & kContextOpenOptions) && !(options & vz::kOpenOutput)))
    throw QmError(vz::kRcOptionsError);
  QueueToOpen q{nameField(od.objectQueueManagerName, sizeof od.objectQueueManagerName),
                nameField(od.objectName, sizeof od.objectName)};
  if (q.name.empty() || !validName(q.name)) throw QmError(vz::kRcObjectNameError);
  return q;
}

// The put options taken together.
inline void checkPutOptions(Int32 opts) {
  if (((opts & vz::kPutSyncpoint) && (opts & vz::kPutNoSyncpoint)) ||
      std::popcount(static_cast<unsigned>(opts & kPutContextOptions)) > 1)
    throw QmError(vz::kRcOptionsError);
}

// The arguments of a put to a handle opened with `handleOptions`, in the order
// their reasons take precedence: the options, the context the handle allows,
// the data.
inline void checkPutArguments(Int32 opts, Int32 handleOptions, Int32 dataLength,
                              const void* data) {
  checkPutOptions(opts);
  // The handle must have been opened with at least the context it passes or sets.
  // (Each open context option includes those below it.)
  if (((opts & vz::kPutPassIdentityContext) && !(handleOptions & kContextOpenOptions)) ||
      ((opts & vz::kPutPassAllContext) &&
       !(handleOptions & (vz::kOpenPassAllContext | vz::kOpenSetAllContext))) ||
      ((opts & vz::kPutSetIdentityContext) &&
       !(handleOptions & (vz::kOpenSetIdentityContext | vz::kOpenSetAllContext))) ||
      ((opts & vz::kPutSetAllContext) && !(handleOptions & vz::kOpenSetAllContext)))
    throw QmError(vz::kRcOptionsError);
  if (dataLength < 0) throw QmError(vz::kRcDataLengthError);
  if (dataLength > 0 && !data) throw QmError(vz::kRcBufferError);
}

// The arguments of a get on a handle opened with `handleOptions` (open for
// input when `openForInput`), in the order their reasons take precedence.
inline void checkGetArguments(Int32 handleOptions, bool openForInput,
                              const vz::GetMessageOptions& gmo, Int32 bufferLength,
                              const void* buffer, const Int32* dataLength) {
  Int32 opts = gmo.options;
  if (std::popcount(static_cast<unsigned>(opts & (kBrowseOptions | vz::kGetMessageUnderCursor))) >
          1 ||
      ((opts & vz::kGetSyncpoint) && (opts & vz::kGetNoSyncpoint)) ||
      ((opts & vz::kGetSyncpointIfPersistent) &&
       (opts & (vz::kGetSyncpoint | vz::kGetNoSyncpoint))) ||
      ((opts & kBrowseOptions) && (opts & (vz::kGetSyncpoint | vz::kGetSyncpointIfPersistent))) ||
      (opts & (vz::kGetLock | vz::kGetUnlock | kGetUnsupported)))
    throw QmError(vz::kRcOptionsError);
  bool browse = opts & kBrowseOptions;
  if (browse && !(handleOptions & vz::kOpenBrowse)) throw QmError(vz::kRcNotOpenForBrowse);
  if (!browse && !openForInput) throw QmError(vz::kRcNotOpenForInput);
  if ((opts & vz::kGetWait) && gmo.waitInterval < vz::kWaitUnlimited)
    throw QmError(vz::kRcWaitIntervalError);
  if (bufferLength < 0) throw QmError(vz::kRcBufferLengthError);
  if (bufferLength > 0 && !buffer) throw QmError(vz::kRcBufferError);
  if (!dataLength) throw QmError(vz::kRcDataLengthError);
}

// The value a set gives an integer attribute, checked against its selector;
// `maximumPriority` is the queue manager's.
inline void checkIntegerAttributeValue(Int32 selector, Int32 v, std::int64_t maximumPriority) {
  switch (selector) {
    case vz::kSelInhibitGet:
    case vz::kSelInhibitPut:
      if (v != vz::kAllowed && v != vz::kInhibited) throw QmError(vz::kRcInhibitValueError);
      break;
    case vz::kSelTriggerControl:
      if (v != vz::kTriggerOff && v != vz::kTriggerOn) throw QmError(vz::kRcTriggerControlError);
      break;
    case vz::kSelTriggerType:
      if (v < vz::kTriggerTypeNone || v > vz::kTriggerTypeDepth)
        throw QmError(vz::kRcTriggerTypeError);
      break;
    case vz::kSelTriggerDepth:
      if (v <= 0) throw QmError(vz::kRcTriggerDepthError);
      break;
    case vz::kSelTriggerMessagePriority:
      if (v < 0 || v > maximumPriority) throw QmError(vz::kRcTriggerMessagePriorityError);
      break;
    case vz::kSelDistributionLists:
      if (v != 0 && v != 1) throw QmError(vz::kRcSelectorError);
      break;
  }
}

// The queue a get reads, looked up afresh (`definition(name)`): 2052 when it
// was deleted, 2016 when gets are inhibited on it or on the alias the handle
// opened (`opened`, when `throughAlias`).
template <class Lookup>
auto gettableQueue(Lookup&& definition, const std::string& base, const std::string& opened,
                   bool throughAlias) {
  auto queue = definition(base);
  if (!queue) throw QmError(vz::kRcQueueDeleted);
  if (queue->i(vz::kSelInhibitGet) == vz::kInhibited) throw QmError(vz::kRcGetInhibited);
  if (throughAlias) {
    auto alias = definition(opened);
    if (alias && alias->i(vz::kSelInhibitGet) == vz::kInhibited) throw QmError(vz::kRcGetInhibited);
  }
  return queue;
}

// Milliseconds of the monotonic clock: waits and periodic recovery.
inline long nowMs() {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count());
}

}  // namespace vzqm
