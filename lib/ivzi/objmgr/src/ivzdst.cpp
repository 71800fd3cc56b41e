// ivzdst.cpp - IvzDst: the distribution list's open and put hooks, which
// hand each member queue its own object record, response codes and message
// identifiers.
#include "ivzdst.h"

#include <cstdlib>
#include <cstring>

#include "objmgr_util.h"

namespace {

constexpr std::size_t kIdLength = 24;

// Fields a put of `msg` with `options` needs in each PutMessageRecord,
// beside those the application asked for: the new ids the queue manager
// generates, and the group id when the message belongs to a group.
constexpr long kGroupFlags = 0x1F;

}  // namespace

IvzDst::IvzDst() = default;

// The bases start from their defaults and the assignment below does the copying, so a copied list
// has the source's settings but no member queues.
IvzDst::IvzDst(const IvzDst& other) : IvzErr(), IvzQue() { *this = other; }

// Member queues stay with the list they reference: the target lets go of its own members and does
// not take over those of `other`. The loop ends only because clearing a member's reference also
// takes that member off this chain.
IvzDst& IvzDst::operator=(const IvzDst& other) {
  if (this == &other) return *this;
  while (firstMember_ != nullptr) firstMember_->setDistributionListReference(nullptr);
  IvzQue::operator=(other);
  return *this;
}

// Members may outlive the list, so each one is detached here; otherwise its list reference would
// point at a destroyed object.
IvzDst::~IvzDst() {
  while (firstMember_ != nullptr) firstMember_->setDistributionListReference(nullptr);
}

std::size_t IvzDst::memberCount() const {
  std::size_t n = 0;
  for (IvzQue* m = firstMember_; m != nullptr; m = m->nextMember_) ++n;
  return n;
}

// Positions count from 1, and 0 or a position past the end gives null. For i = 3 the loop steps
// while the decremented count is 2 and then 1, and stops at 0 on the third member.
IvzQue* IvzDst::member(std::size_t i) const {
  if (i == 0) return nullptr;
  IvzQue* m = firstMember_;
  while (m != nullptr && --i > 0) m = m->nextMember_;
  return m;
}

// ---- Open ----------------------------------------------------------------------

bool IvzDst::openInformationPrepare() {
  // A member queue is never open at the same time as its open list.
  bool membersClosed = true;
  // The loop goes on after a failed close, so as many members as possible get closed, but the list
  // keeps the codes of the first failure only.
  for (IvzQue* m = firstMember_; m != nullptr; m = m->nextMember_) {
    if (m->openStatus() && !m->close()) {
      if (membersClosed) takeErrorCodes(*m);
      membersClosed = false;
    }
  }
  if (!membersClosed) return false;

  const std::size_t n = memberCount();
  // One element is requested even for an empty list, because calloc may return null for a size of
  // zero and that would be mistaken for a lack of storage.
  auto* objects = static_cast<vz::ObjectRecord*>(std::calloc(n == 0 ? 1 : n, sizeof(vz::ObjectRecord)));
  auto* responses =
      static_cast<vz::ResponseRecord*>(std::calloc(n == 0 ? 1 : n, sizeof(vz::ResponseRecord)));
  if (objects == nullptr || responses == nullptr) {
    std::free(objects);
    std::free(responses);
    return refuse(IVZ_RC_STORAGE_NOT_AVAILABLE);
  }
  std::size_t i = 0;
  // Records are filled in chain order. openInformationDisperse() matches responses to members by
  // that same position, so the chain must not change between the two calls.
  for (IvzQue* m = firstMember_; m != nullptr; m = m->nextMember_, ++i) {
    std::memcpy(objects[i].objectName, m->descriptor().objectName, sizeof objects[i].objectName);
    std::memcpy(objects[i].objectQueueManagerName, m->descriptor().objectQueueManagerName,
                sizeof objects[i].objectQueueManagerName);
  }
  vz::ObjectDescriptor& od = descriptor();
  // The descriptor now holds both arrays until releaseOpenRecords() frees them. IvzObj::open()
  // also reads this count: a nonzero value makes it choose descriptor version 2.
  od.recordsPresent = static_cast<vz::Int32>(n);
  od.objectRecordPointer = objects;
  od.responseRecordPointer = responses;

  // A list cannot be inquired; with nothing else asked it is opened for
  // output.
  long options = openOptions();
  // Inquire combined with output loses just the inquire bit; inquire alone would leave 0 and
  // becomes output. This runs before VZOPEN reads the options, so the change applies to the open
  // in progress.
  if (options & vz::kOpenInquire) {
    options &= ~static_cast<long>(vz::kOpenInquire);
    if (options == 0) options = vz::kOpenOutput;
    replaceOpenOptions(options);
  }
  return true;
}

// Nulling the pointers and the count makes a second call harmless, since free accepts null, and
// keeps a later open from seeing stale records.
void IvzDst::releaseOpenRecords() {
  vz::ObjectDescriptor& od = descriptor();
  std::free(od.objectRecordPointer);
  std::free(od.responseRecordPointer);
  od.objectRecordPointer = nullptr;
  od.responseRecordPointer = nullptr;
  od.recordsPresent = 0;
}

// IvzObj::open() calls this after VZOPEN whether or not the call succeeded, so the arrays from the
// prepare step are released on both paths.
void IvzDst::openInformationDisperse() {
  const vz::ResponseRecord* responses = descriptor().responseRecordPointer;
  if (responses != nullptr) {
    std::size_t i = 0;
    for (IvzQue* m = firstMember_; m != nullptr; m = m->nextMember_, ++i) {
      setCodes(*m, responses[i].completionCode, responses[i].reasonCode);
    }
  }
  releaseOpenRecords();
}

// ---- Put -----------------------------------------------------------------------

bool IvzDst::putInformationPrepare(const IvzMsg& msg, IvzPmo& pmo) {
  const std::size_t n = memberCount();
  // The record layout depends on this mask, so it must be complete before prepareDestinations()
  // gets it and before the record length is computed from it.
  long fields = pmo.recordFields();
  if (pmo.options() & vz::kPutNewMessageId) fields |= vz::kPmrMessageId;
  if (pmo.options() & vz::kPutNewCorrelationId) fields |= vz::kPmrCorrelationId;
  if (msg.messageFlags() & kGroupFlags) fields |= vz::kPmrGroupId;
  if (!pmo.prepareDestinations(n, fields)) {
    takeErrorCodes(pmo);
    return false;
  }

  // Each member's tracked values go into its record, in field order.
  const std::size_t length = vz::putMessageRecordLength(static_cast<vz::Int32>(fields));
  auto* base = static_cast<unsigned char*>(pmo.record().putMessageRecordPointer);
  if (base == nullptr) return true;
  // A value whose length is not exactly the field width is sent as zeros rather than cut or
  // padded. The position advances either way, so the fields after it stay aligned.
  auto put = [](unsigned char*& at, const IvzBin& value, std::size_t width) {
    if (value.dataLength() == width) {
      std::memcpy(at, value.dataPointer(), width);
    } else {
      std::memset(at, 0, width);
    }
    at += width;
  };
  std::size_t i = 0;
  for (IvzQue* m = firstMember_; m != nullptr; m = m->nextMember_, ++i) {
    // Fields are packed without gaps for those left out. With message id and group id selected,
    // the third member (i = 2) starts at base + 2 * length, its message id at offset 0 and its
    // group id at 24.
    unsigned char* at = base + i * length;
    if (fields & vz::kPmrMessageId) put(at, m->messageId(), kIdLength);
    if (fields & vz::kPmrCorrelationId) put(at, m->correlationId(), kIdLength);
    if (fields & vz::kPmrGroupId) put(at, m->groupId(), kIdLength);
    if (fields & vz::kPmrFeedback) {
      const vz::Int32 feedback = static_cast<vz::Int32>(m->feedback());
      // Copied bytewise because the packed position need not be aligned for an integer.
      std::memcpy(at, &feedback, sizeof feedback);
      at += sizeof feedback;
    }
    if (fields & vz::kPmrAccountingToken) {
      put(at, m->accountingToken(), IvzMtr::kAccountingTokenLength);
    }
  }
  return true;
}

void IvzDst::putInformationDisperse(IvzPmo& pmo) {
  const vz::PutMessageOptions& record = pmo.record();
  const long fields = record.putMessageRecordFields;
  const std::size_t length = vz::putMessageRecordLength(static_cast<vz::Int32>(fields));
  const auto* base = static_cast<const unsigned char*>(record.putMessageRecordPointer);
  const vz::ResponseRecord* responses = record.responseRecordPointer;
  std::size_t i = 0;
  // The bound on recordsPresent keeps the walk inside the arrays if the chain has more members
  // than there were records for the put.
  for (IvzQue* m = firstMember_; m != nullptr && i < static_cast<std::size_t>(record.recordsPresent);
       m = m->nextMember_, ++i) {
    if (responses != nullptr) setCodes(*m, responses[i].completionCode, responses[i].reasonCode);
    if (base == nullptr) continue;
    const unsigned char* at = base + i * length;
    // The ids are read back in the order the prepare step wrote them, each present field moving
    // the position by its width. Feedback and accounting token come after the group id and are not
    // read back.
    if (fields & vz::kPmrMessageId) {
      m->setMessageId(at);
      at += kIdLength;
    }
    if (fields & vz::kPmrCorrelationId) {
      m->setCorrelationId(at);
      at += kIdLength;
    }
    if (fields & vz::kPmrGroupId) m->setGroupId(at);
  }
  pmo.releaseDestinations();
}
