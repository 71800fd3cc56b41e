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

// Milliseconds of the monotonic clock: waits and periodic recovery.
inline long nowMs() {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count());
}

}  // namespace vzqm
