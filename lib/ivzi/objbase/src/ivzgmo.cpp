// ivzgmo.cpp - IvzGmo, the get-message options.
#include "ivzgmo.h"

#include <atomic>

#include "ivzlib.h"

namespace {

// Wraps the get-message options record, starting new objects from a shared template and exposing
// its fields through accessors. The version comes from a process-wide atomic value read at
// construction. Sync point choice is kept as bits inside the options word, so setOptions and
// setSyncPointParticipation act on the same field and the later call wins.
constexpr std::int32_t kSyncPoint = 0x2;
constexpr std::int32_t kNoSyncPoint = 0x4;
constexpr std::int32_t kSyncPointIfPersistent = 0x1000;

// The version new option records get; lowered by the queue classes.
std::atomic<std::int32_t> optionsVersionSupported{2};

// The record every new object starts from, filled with the defaults on first
// use (exactly once, also with two threads at the same moment).
const vz::GetMessageOptions& templateRecord() {
  static const vz::GetMessageOptions record{};
  return record;
}

}  // namespace

// The version is read once here, so a later setVersionSupported affects new objects only, not
// existing ones.
IvzGmo::IvzGmo() : record_(templateRecord()) { record_.version = optionsVersionSupported.load(); }

// A copy keeps the source's version, even if the supported version has changed since.
IvzGmo::IvzGmo(const IvzGmo& other) : IvzErr(other), record_(other.record_) {}

IvzGmo& IvzGmo::operator=(const IvzGmo& other) {
  if (this == &other) return *this;
  IvzErr::operator=(other);
  record_ = other.record_;
  return *this;
}

IvzGmo::~IvzGmo() = default;

void IvzGmo::setVersionSupported(long version) {
  optionsVersionSupported = static_cast<std::int32_t>(version);
}

long IvzGmo::versionSupported() { return optionsVersionSupported.load(); }

IvzStr IvzGmo::resolvedQueueName() const {
  return ivz::fieldText(record_.resolvedQueueName, sizeof record_.resolvedQueueName, true);
}

bool IvzGmo::syncPointParticipation() const {
  // Either bit counts as participation, so an object set to the persistent-only choice also
  // answers true. With none of the three bits set the answer is false.
  return (record_.options & (kSyncPoint | kSyncPointIfPersistent)) != 0;
}

void IvzGmo::setSyncPointParticipation(bool participate) {
  if (participate) {
    // Leaves exactly one of the three bits set and keeps the unrelated ones: 0x1004 becomes 0x1006
    // and then 0x2.
    record_.options = (record_.options | kSyncPoint) & ~(kNoSyncPoint | kSyncPointIfPersistent);
  } else {
    // Sets the explicit opposite rather than only clearing: 0x1002 becomes 0x4.
    record_.options = (record_.options & ~(kSyncPoint | kSyncPointIfPersistent)) | kNoSyncPoint;
  }
}

long IvzGmo::options() const { return record_.options; }
// Replaces the whole word, sync point bits included, so an earlier setSyncPointParticipation is
// lost unless the new value repeats it.
void IvzGmo::setOptions(long options) { record_.options = static_cast<std::int32_t>(options); }
long IvzGmo::waitInterval() const { return record_.waitInterval; }
void IvzGmo::setWaitInterval(long interval) {
  record_.waitInterval = static_cast<std::int32_t>(interval);
}
long IvzGmo::matchOptions() const { return record_.matchOptions; }
void IvzGmo::setMatchOptions(long options) {
  record_.matchOptions = static_cast<std::int32_t>(options);
}
char IvzGmo::groupStatus() const { return record_.groupStatus; }
void IvzGmo::setGroupStatus(char status) { record_.groupStatus = status; }
char IvzGmo::segmentStatus() const { return record_.segmentStatus; }
void IvzGmo::setSegmentStatus(char status) { record_.segmentStatus = status; }
char IvzGmo::segmentation() const { return record_.segmentation; }
void IvzGmo::setSegmentation(char segmentation) { record_.segmentation = segmentation; }
