// qm_handle.h - what a connection remembers of one open object, whichever
// store keeps the queue manager: the object and the local queue behind it,
// the destinations of a distribution list, the browse cursor and the context
// saved by the last get. A store's connection keeps these records by handle
// and may add what only it needs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qm_error.h"
#include "vzcalls.h"

namespace vzqm {

// One destination of a distribution list: as named, the local queue it
// resolved to, where its messages are meant for when that is a transmission
// queue, and the reason it could not be opened (0 when it was).
struct ListDestination {
  std::string name;
  std::string base;
  std::string remoteName, remoteQm;
  Int32 queueType = 0;
  ReasonCode openReason = 0;
};

struct HandleRecord {
  vz::ObjectHandle id = 0;
  Int32 options = 0;
  Int32 objectType = 0;
  std::string name;     // the opened object (alias, dynamic queue, process...)
  Int32 queueType = 0;  // of the opened queue object
  std::string base;     // local queue behind it ("" when none)
  std::string remoteName, remoteQm;  // where messages sent through a transmission queue go
  Int32 inputMode = 0;  // 0 none, else kDefaultInputShared or kDefaultInputExclusive
  bool tempDynamic = false;  // a temporary dynamic queue, deleted at close
  bool list = false;
  std::vector<ListDestination> destinations;
  // The browse cursor: the message the last browse returned.
  bool cursor = false;
  Int32 cursorPriority = 0;
  std::int64_t cursorId = 0;
  // The context of the last message got, for puts that pass it on.
  bool contextSaved = false;
  vz::MessageDescriptor savedContext;
};

}  // namespace vzqm
