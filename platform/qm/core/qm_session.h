// qm_session.h - what the call layer asks of a connection to a queue manager,
// whichever store the queue manager keeps its messages in.
//
// The one implementation is Connection (qm_connection.h), which makes every
// call over the store interface (qm_store.h) that the SQLite store and the
// PostgreSQL store implement. The call layer (qm_api.cpp) makes one at
// connect time and then only sees this interface.
//
// Every operation throws QmError for a failed call and returns an Outcome
// (completion 1 with a reason) for a warning.
//
// Threads: a session is used by one thread at a time.
#pragma once

#include <string>

#include "qm_error.h"
#include "vzcalls.h"

namespace vzqm {

struct Outcome {
  CompletionCode completion = vz::kCompOk;
  ReasonCode reason = vz::kRcNone;
};

class Session {
 public:
  virtual ~Session() = default;

  virtual const std::string& queueManager() const = 0;
  // In a child made by fork(): lets go of what belongs to the parent's
  // connection without touching the store.
  virtual void abandon() = 0;

  virtual Outcome disconnect() = 0;
  virtual Outcome open(vz::ObjectDescriptor* descriptor, Int32 options, vz::ObjectHandle* object) = 0;
  virtual Outcome close(vz::ObjectHandle* object, Int32 options) = 0;
  virtual Outcome get(vz::ObjectHandle object, vz::MessageDescriptor* md,
                      vz::GetMessageOptions* gmo, Int32 bufferLength, void* buffer,
                      Int32* dataLength) = 0;
  virtual Outcome put(vz::ObjectHandle object, vz::MessageDescriptor* md,
                      vz::PutMessageOptions* pmo, Int32 dataLength, const void* data) = 0;
  virtual Outcome put1(vz::ObjectDescriptor* descriptor, vz::MessageDescriptor* md,
                       vz::PutMessageOptions* pmo, Int32 dataLength, const void* data) = 0;
  virtual Outcome inquire(vz::ObjectHandle object, Int32 selectorCount, const Int32* selectors,
                          Int32 integerCount, Int32* integers, Int32 characterLength,
                          char* characters) = 0;
  virtual Outcome set(vz::ObjectHandle object, Int32 selectorCount, const Int32* selectors,
                      Int32 integerCount, const Int32* integers, Int32 characterLength,
                      const char* characters) = 0;
  virtual Outcome commit() = 0;
  virtual Outcome backout() = 0;
  virtual Outcome begin(vz::BeginOptions* options) = 0;
};

}  // namespace vzqm
