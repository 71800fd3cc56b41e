// qm_checks.h - checks and small helpers that many queue interface calls
// share: the structure id and version of a caller's record, the arguments of
// inquire and set, and the clock that waits and periodic work are measured with.
#pragma once

#include <chrono>
#include <cstring>

#include "qm_error.h"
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

// Milliseconds of the monotonic clock: waits and periodic recovery.
inline long nowMs() {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count());
}

}  // namespace vzqm
