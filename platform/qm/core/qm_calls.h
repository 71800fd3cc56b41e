// qm_calls.h - the rules of open, put and get that hold whichever store keeps
// the queue manager: the checks of an open and the object it opens, the
// message a put stores (defaults of the opened queue, identifiers, context)
// and whether the queue takes it, and what a get that found a message gives
// back (truncation, the browse cursor, the saved context).
//
// Plain functions over the caller's records, the handle records and the
// definitions; the store is reached only through the functions passed in.
// Failures are thrown as QmError with the call's reason.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "qm_checks.h"
#include "qm_error.h"
#include "qm_handle.h"
#include "qm_objects.h"
#include "qm_session.h"
#include "vzcalls.h"

namespace vzqm {

// ---------------------------------------------------------------------------
// Open.
// ---------------------------------------------------------------------------

// The caller's object descriptor as an open reads it: a full copy, and how
// many of its bytes belong to the caller's version.
struct OpenRequest {
  vz::ObjectDescriptor od;
  std::size_t length = 0;
};

// The checks of an open after the structure check and the run state: a
// version 2 descriptor needs command level 2 (2044), a handle to fill
// (2019), and room for one more handle (2017).
OpenRequest beginOpen(const vz::ObjectDescriptor* caller, const vz::ObjectHandle* object,
                      const ObjectDef& qmgr, std::size_t handlesOpen);

// Opens the object the descriptor names into `h`: a distribution list, a
// queue, or the queue manager or a process definition for inquiry (2043 for
// any other type). The store's pieces do the work of a list and a queue;
// `processExists` looks up a process definition. Then writes the descriptor
// back with this queue manager's name.
template <class H, class OpenList, class OpenQueue, class ProcessExists>
Outcome openObject(vz::ObjectDescriptor* caller, OpenRequest& r, Int32 options,
                   const std::string& qm, H& h, OpenList&& openList, OpenQueue&& openQueue,
                   ProcessExists&& processExists) {
  vz::ObjectDescriptor& od = r.od;
  h.options = options;
  h.objectType = od.objectType;
  Outcome out;
  if (caller->version == 2 && od.recordsPresent != 0) {
    out = openList(od, h);
  } else if (od.objectType == vz::kObjectTypeQueue) {
    out = openQueue(od, h);
  } else if (od.objectType == vz::kObjectTypeQueueManager ||
             od.objectType == vz::kObjectTypeProcess) {
    h.name = inquiryObjectName(od, options, qm, processExists);
  } else {
    throw QmError(vz::kRcObjectTypeError);
  }
  vz::writeField(od.objectQueueManagerName, qm, ' ');
  std::memcpy(caller, &od, r.length);
  return out;
}

// ---------------------------------------------------------------------------
// Units of work.
// ---------------------------------------------------------------------------

// The begin of a unit of work (`active`: one is open already, 2128): only
// this queue manager's resources take part, so it warns 2121.
Outcome beginUnitOfWork(const vz::BeginOptions* options, bool active);

// ---------------------------------------------------------------------------
// Put.
// ---------------------------------------------------------------------------

// A message ready to be stored: its descriptor and where in the queue it goes.
struct Outgoing {
  vz::MessageDescriptor md;
  bool persistent = false;
  Int32 priority = 0;
  bool priorityCapped = false;  // asked above the maximum (warning 2049)
};

// The records of a put checked for their version: version 2 needs command
// level 2 (2026 descriptor, 2173 put options).
void checkPutVersions(const vz::MessageDescriptor* md, const vz::PutMessageOptions* pmo,
                      const ObjectDef& qmgr);

// The connection's handle records by handle (null when there is none).
using HandleLookup = std::function<const HandleRecord*(vz::ObjectHandle)>;
template <class H>
HandleLookup lookupIn(const std::map<vz::ObjectHandle, H>& handles) {
  return [&handles](vz::ObjectHandle id) -> const HandleRecord* {
    auto it = handles.find(id);
    return it == handles.end() ? nullptr : &it->second;
  };
}

// Checks the descriptor and makes the one stored: version 2, the defaults
// of the opened queue (`opened`, may be null: then the queue manager's
// defaults), the priority capped at the queue manager's maximum, new
// identifiers where asked or left null, and the context the options ask for.
// Passed context comes from the handle the put options name: 2097 when that
// is no handle opened to save context (a distribution list never is one),
// 2098 when it got nothing yet.
Outgoing prepareMessage(const vz::MessageDescriptor& md, const vz::PutMessageOptions& pmo,
                        const ObjectDef* opened, const ObjectDef& qmgr,
                        const HandleLookup& handles,
                        const std::function<void(unsigned char*)>& newIdentifier);

// Whether the queue `base` (null: deleted, 2052) takes the message through
// the object opened (`opened`): puts inhibited (2051), too long for the
// queue (2030) or the queue manager (2031), persistent on a temporary
// dynamic queue (2048).
void checkPutAllowed(const ObjectDef* opened, const ObjectDef* base, const ObjectDef& qmgr,
                     const Outgoing& m, Int32 dataLength);

// What a put to one queue gives back: the descriptor's identifiers and
// context, one known destination, the queue and queue manager it resolved
// to (where a transmission queue sends it, when it does), and warning 2049
// when the priority was capped.
Outcome finishPut(vz::MessageDescriptor* callerMd, vz::PutMessageOptions* callerPmo,
                  const Outgoing& m, const HandleRecord& h, const std::string& qm);

// ---------------------------------------------------------------------------
// Get.
// ---------------------------------------------------------------------------

// The records of a get checked for their version: version 2 needs command
// level 2 (2186 get options, 2026 descriptor).
void checkGetVersions(const vz::MessageDescriptor* md, const vz::GetMessageOptions* gmo,
                      const ObjectDef& qmgr);

// What one get looks for, from the handle and the caller's records.
struct GetSelection {
  bool browse = false;       // leaves the message where it is
  bool underCursor = false;  // the message under the browse cursor (2034 without one)
  bool next = false;         // after the browse cursor
  bool matchMsgId = false, matchCorrelId = false, matchGroupId = false;
};
GetSelection selectGet(const HandleRecord& h, const vz::MessageDescriptor& md,
                       const vz::GetMessageOptions& gmo);

// A message a get found: its row, place, descriptor as stored (the backout
// count as the store keeps it), its length, and whether it fits the buffer
// (or may be truncated).
struct FoundMessage {
  std::int64_t id = 0;
  Int32 priority = 0;
  bool persistent = false;
  vz::MessageDescriptor stored;
  std::int64_t length = 0;
  bool fits = false;
};

// What a get that found `f` gives back: the descriptor after its structure
// id and version into `md`, the length; a message that does not fit fails
// (2080) and stays, the browse cursor unmoved; otherwise a browse moves the
// cursor to it, a get on a handle that saves context keeps its context, and
// a truncated one warns (2079).
Outcome finishGet(HandleRecord& h, const GetSelection& s, const FoundMessage& f,
                  Int32 bufferLength, vz::MessageDescriptor& md, Int32* dataLength);

}  // namespace vzqm
