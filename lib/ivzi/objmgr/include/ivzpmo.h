// ivzpmo.h - IvzPmo: the PutMessageOptions record (vzrecords.h) that every
// put of the queue classes passes to the queue manager, and the queue whose
// context a put passes on (the context reference).
//
// After a put it answers where the message went (resolved names) and the
// destination counts. During one distribution-list put it also owns the
// per-destination PutMessageRecord and ResponseRecord arrays, which the list
// fills before the call and reads after it; they never outlive the put.
//
// Thread safety: an object is used by one thread at a time. The default
// record is built once per process.
#pragma once

#include <cstddef>

#include "ivzerr.h"
#include "ivzstr.h"
#include "vzcalls.h"

class IvzQue;
class IvzDst;

class IvzPmo : public IvzErr {
 public:
  IvzPmo();
  // The other's codes and record, but no context reference.
  IvzPmo(const IvzPmo& other);
  // The codes, the context reference and the record.
  IvzPmo& operator=(const IvzPmo& other);
  ~IvzPmo() override;

  // Bit 0x2 of the options.
  bool syncPointParticipation() const;
  // true: sets 0x2, clears 0x4. false: sets 0x4, clears 0x2.
  void setSyncPointParticipation(bool participate);

  // Up to the first NUL, trailing blanks removed.
  IvzStr resolvedQueueName() const;
  IvzStr resolvedQueueManagerName() const;

  long options() const { return record_.options; }
  void setOptions(long options) { record_.options = static_cast<vz::Int32>(options); }
  long timeout() const { return record_.timeout; }
  void setTimeout(long timeout) { record_.timeout = static_cast<vz::Int32>(timeout); }
  // The queue whose object handle goes into the record's `context` at each
  // put. It is looked up among the live queue objects at the put, so a
  // destroyed queue is reported (6121), never used.
  IvzQue* contextReference() const { return contextReference_; }
  void setContextReference(IvzQue* queue) { contextReference_ = queue; }
  // The fields each PutMessageRecord holds (putMessageRecordFields).
  long recordFields() const { return record_.putMessageRecordFields; }
  void setRecordFields(long fields) {
    record_.putMessageRecordFields = static_cast<vz::Int32>(fields);
  }
  long knownDestinationCount() const { return record_.knownDestinationCount; }
  long unknownDestinationCount() const { return record_.unknownDestinationCount; }
  long invalidDestinationCount() const { return record_.invalidDestinationCount; }
  long recordsPresent() const { return record_.recordsPresent; }

 protected:
  // For the queue classes, which pass the record to the put call.
  vz::PutMessageOptions& record() { return record_; }
  const vz::PutMessageOptions& record() const { return record_; }

  // Arrays for n destinations: n PutMessageRecords of the size the fields
  // give (none when fields is 0) and n ResponseRecords; recordsPresent n.
  // On a failed allocation: nothing kept, completion 2, reason 2071, false.
  bool prepareDestinations(std::size_t n, long fields);
  // Frees both arrays, null pointers, recordsPresent 0.
  void releaseDestinations();

 private:
  friend class IvzQue;
  friend class IvzDst;

  IvzQue* contextReference_ = nullptr;
  vz::PutMessageOptions record_;
};
