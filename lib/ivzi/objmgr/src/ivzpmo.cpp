// ivzpmo.cpp - IvzPmo: put-message options and, for the length of one
// distribution-list put, the per-destination arrays.
#include "ivzpmo.h"

#include <cstdlib>

#include "objmgr_util.h"

namespace {

// The record every new object starts from, built on first use.
const vz::PutMessageOptions& defaultRecord() {
  // The function-local static is built once even if several threads make their first IvzPmo
  // together, and each object copies it, so later changes to one object's record leave this one
  // untouched.
  static const vz::PutMessageOptions record{};
  return record;
}

}  // namespace

IvzPmo::IvzPmo() : record_(defaultRecord()) {}

// Leaves contextReference_ at its initial value although operator= takes it over, so a copy made
// by construction needs its own context reference.
IvzPmo::IvzPmo(const IvzPmo& other) : IvzErr(other), record_(other.record_) {}

IvzPmo& IvzPmo::operator=(const IvzPmo& other) {
  if (this == &other) return *this;
  IvzErr::operator=(other);
  contextReference_ = other.contextReference_;
  record_ = other.record_;
  return *this;
}

IvzPmo::~IvzPmo() = default;

bool IvzPmo::syncPointParticipation() const { return (record_.options & vz::kPutSyncpoint) != 0; }

// Sets one option bit and clears its opposite in the same step, so the record can't end up with
// both. Other bits stay: kPutSyncpoint with kPutNewMessageId becomes kPutNoSyncpoint with
// kPutNewMessageId.
void IvzPmo::setSyncPointParticipation(bool participate) {
  if (participate) {
    record_.options = (record_.options | vz::kPutSyncpoint) & ~vz::kPutNoSyncpoint;
  } else {
    record_.options = (record_.options | vz::kPutNoSyncpoint) & ~vz::kPutSyncpoint;
  }
}

IvzStr IvzPmo::resolvedQueueName() const { return objmgr::fieldText(record_.resolvedQueueName); }

IvzStr IvzPmo::resolvedQueueManagerName() const {
  return objmgr::fieldText(record_.resolvedQueueManagerName);
}

// Frees the arrays of an earlier call first, then allocates zeroed ones for n destinations. With
// no record fields the record length is 0 and the put-record pointer stays null, while the
// response records are still made.
bool IvzPmo::prepareDestinations(std::size_t n, long fields) {
  releaseDestinations();
  const std::size_t recordLength = vz::putMessageRecordLength(static_cast<vz::Int32>(fields));
  void* putRecords = nullptr;
  if (recordLength != 0 && n != 0) {
    putRecords = std::calloc(n, recordLength);
    if (putRecords == nullptr) {
      setCompletionCode(IVZ_CC_FAILED);
      setReasonCode(IVZ_RC_STORAGE_NOT_AVAILABLE);
      return false;
    }
  }
  // Asks for at least one element because calloc may answer a zero-sized request with null, which
  // would look like a storage failure.
  auto* responses = static_cast<vz::ResponseRecord*>(
      std::calloc(n == 0 ? 1 : n, sizeof(vz::ResponseRecord)));
  if (responses == nullptr) {
    std::free(putRecords);
    setCompletionCode(IVZ_CC_FAILED);
    setReasonCode(IVZ_RC_STORAGE_NOT_AVAILABLE);
    return false;
  }
  // The record is written after both allocations have succeeded, so a failure leaves it with null
  // pointers and a count of 0.
  record_.putMessageRecordFields = static_cast<vz::Int32>(fields);
  record_.putMessageRecordPointer = putRecords;
  record_.responseRecordPointer = responses;
  record_.recordsPresent = static_cast<vz::Int32>(n);
  return true;
}

// Can be called at any time, even twice, since free ignores null and the pointers are reset. The
// defaulted destructor doesn't free the arrays, so a successful prepareDestinations needs this
// call.
void IvzPmo::releaseDestinations() {
  std::free(record_.putMessageRecordPointer);
  std::free(record_.responseRecordPointer);
  record_.putMessageRecordPointer = nullptr;
  record_.responseRecordPointer = nullptr;
  record_.recordsPresent = 0;
}
