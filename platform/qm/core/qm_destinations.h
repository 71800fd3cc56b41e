// qm_destinations.h - where the messages of an open go, whichever store keeps
// the queue manager: the local queue behind a remote queue definition or a
// queue of another queue manager (its transmission queue), the name and
// definition of a dynamic queue made from a model, and the records of a
// distribution list (object and response records at open, put message
// records at put).
//
// The resolutions read definitions through the caller's lookup (a cache of
// the connection), so they hold no store of their own. Failures are thrown
// as QmError with the reason the call gives.
//
// Threads: plain functions over the caller's data.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qm_checks.h"
#include "qm_descriptor.h"
#include "qm_error.h"
#include "qm_objects.h"
#include "qm_paths.h"
#include "qm_session.h"
#include "vzcalls.h"

namespace vzqm {

// The definition of a queue of this queue manager, or null when none.
using QueueLookup = std::function<std::shared_ptr<ObjectDef>(const std::string&)>;

// Where the messages of an output handle go: a local queue, and when that is
// a transmission queue, the queue and queue manager they are meant for.
struct OutputTarget {
  std::string base;
  std::string remoteName;
  std::string remoteQm;
};

// The transmission queue for messages to `remoteQm`: the one `named`, else a
// local queue named as that queue manager, else the queue manager's default
// transmission queue. Throws 2087 when there is none, or the reason that
// says why the queue found cannot serve.
std::string findTransmissionQueue(const QueueLookup& queue, const ObjectDef& qmgr,
                                  const std::string& named, const std::string& remoteQm);
// For output through a remote queue definition.
OutputTarget resolveRemoteQueue(const QueueLookup& queue, const ObjectDef& qmgr,
                                const ObjectDef& remote);
// A queue named `name` on queue manager `qm` (blank or `qmName`: this one),
// resolved for output: the local queue messages go to (and where they are
// meant for when that is a transmission queue), and the type of the queue
// named (local for a queue of another queue manager).
OutputTarget resolveOutputQueue(const QueueLookup& queue, const ObjectDef& qmgr,
                                const std::string& qmName, const std::string& name,
                                const std::string& qm, Int32* queueType);

// A store's way to make a dynamic queue from a model: its name (from the
// pattern), and whether it is temporary.
using DynamicQueueMaker =
    std::function<std::string(const ObjectDef& model, const std::string& pattern, bool* temporary)>;

// The queue `def` (named `name`, of this queue manager) that an open with
// `options` names, resolved alike by both stores into the handle `h` (a
// store's handle record: name, base, queueType, tempDynamic, remoteName,
// remoteQm, inputMode): a model makes a dynamic queue (its name written
// back into `od`), an alias leads to its base queue or, for output, through
// a remote queue to a transmission queue, a remote queue is for output only;
// an open for input takes its input mode from the options or the base
// queue's definition (exclusive when the queue cannot be shared).
template <typename H>
void resolveQueueOfThisManager(const QueueLookup& queue, const ObjectDef& qmgr,
                               const DynamicQueueMaker& makeDynamic, const ObjectDef& def,
                               const std::string& name, vz::ObjectDescriptor& od, Int32 options,
                               Int32 inputOptions, H& h) {
  h.name = name;
  h.queueType = def.queueType;
  auto throughRemote = [&](const ObjectDef& remote) {
    if (options & (inputOptions | vz::kOpenBrowse)) throw QmError(vz::kRcOptionNotValidForType);
    if (!(options & vz::kOpenOutput)) return;
    OutputTarget t = resolveRemoteQueue(queue, qmgr, remote);
    h.base = t.base;
    h.remoteName = t.remoteName;
    h.remoteQm = t.remoteQm;
  };
  switch (def.queueType) {
    case vz::kQueueTypeModel: {
      bool temporary = false;
      std::string created =
          makeDynamic(def, nameField(od.dynamicQueueName, sizeof od.dynamicQueueName), &temporary);
      vz::writeField(od.objectName, created, ' ');
      h.name = h.base = created;
      h.queueType = vz::kQueueTypeLocal;
      h.tempDynamic = temporary;
      break;
    }
    case vz::kQueueTypeAlias: {
      std::string baseName = def.s(vz::kSelBaseQueueName);
      auto base = baseName.empty() ? nullptr : queue(baseName);
      if (!base) throw QmError(vz::kRcUnknownAliasBaseQueue);
      if (base->queueType == vz::kQueueTypeAlias || base->queueType == vz::kQueueTypeModel)
        throw QmError(vz::kRcAliasBaseTypeError);
      if (base->queueType == vz::kQueueTypeRemote) throughRemote(*base);
      else h.base = baseName;
      break;
    }
    case vz::kQueueTypeRemote:
      throughRemote(def);
      break;
    default:
      h.base = name;
  }
  if ((options & inputOptions) && !h.base.empty()) {
    auto base = queue(h.base);
    if (!base) throw QmError(vz::kRcUnknownObjectName);
    Int32 mode = (options & vz::kOpenInputExclusive) ? vz::kDefaultInputExclusive
                 : (options & vz::kOpenInputShared)
                     ? vz::kDefaultInputShared
                     : static_cast<Int32>(base->i(vz::kSelDefaultInputOpenOption));
    if (base->i(vz::kSelShareability) == 0) mode = vz::kDefaultInputExclusive;
    h.inputMode = mode;
  }
}

// The name of a dynamic queue asked for by `pattern` (a full name, or a
// prefix ending in "*" that `unique` completes). Throws 2011 for a bad one.
std::string dynamicQueueName(const std::string& pattern, std::uint64_t unique);
// The local queue a model makes, named `name`, stamped now; `temporary`
// tells whether it is a temporary dynamic queue (deleted with its handle).
ObjectDef dynamicQueueDefinition(const ObjectDef& model, const std::string& name,
                                 bool* temporary);

// Overall outcome of per-destination outcomes: all alike gives that outcome;
// otherwise 2136, with completion 1 when some succeeded and 2 when none did.
Outcome combine(const std::vector<Outcome>& all);

// Whether a close with `options` removes the handle's queue: a temporary
// dynamic queue always goes; delete or delete-purge is only for a local
// dynamic queue (`def`, null when gone), 2045 otherwise, and other options
// give 2046.
inline bool closeRemovesQueue(Int32 options, Int32 queueType, const ObjectDef* def,
                              bool tempDynamic) {
  if (options & ~(vz::kCloseDelete | vz::kCloseDeletePurge)) throw QmError(vz::kRcOptionsError);
  if (!options) return tempDynamic;
  Int32 type = def ? static_cast<Int32>(def->i(vz::kSelDefinitionType)) : 0;
  if (queueType != vz::kQueueTypeLocal ||
      (type != vz::kDefinitionPermanentDynamic && type != vz::kDefinitionTemporaryDynamic))
    throw QmError(vz::kRcOptionNotValidForType);
  return true;
}

// A put through a handle of its own (a put-one, or a put to a list or a
// model): `open(&object)`, `put(object)`, then `close(object)` and
// `forget(object)` whatever happened (a failed put's close is not reported,
// the put's failure is). The open's warning stands when the put gave none.
template <typename Open, typename Put, typename Close, typename Forget>
Outcome putThroughOwnHandle(Open&& open, Put&& put, Close&& close, Forget&& forget) {
  vz::ObjectHandle object = 0;
  Outcome opened = open(&object);
  Outcome out;
  try {
    out = put(object);
  } catch (...) {
    try {
      close(object);
    } catch (...) {
    }
    forget(object);
    throw;
  }
  try {
    close(object);
  } catch (...) {
    forget(object);
    throw;
  }
  forget(object);
  return out.reason == 0 && opened.reason != 0 ? opened : out;
}

// The end of a list open: the destination counts in `od` (`good` opened,
// the rest invalid) and the overall outcome. When none opened, the counts go
// back to the caller's descriptor and the open fails with that outcome.
Outcome finishListOpen(vz::ObjectDescriptor& od, vz::ObjectDescriptor* caller,
                       const std::vector<Outcome>& outcomes, Int32 good);

// The options of an open of a distribution list (output only), and its
// object and response records, found by pointer or by offset from the
// caller's descriptor `caller` (responses may be absent).
void checkListOpen(const vz::ObjectDescriptor& od, Int32 options);
const vz::ObjectRecord* listObjectRecords(const vz::ObjectDescriptor& od,
                                          vz::ObjectDescriptor* caller);
vz::ResponseRecord* listResponseRecords(const vz::ObjectDescriptor& od,
                                        vz::ObjectDescriptor* caller);

// The put message records and response records of a put to a list of
// `destinations`, as the caller's put options give them.
struct PutRecords {
  Int32 fields = 0;                   // put message record fields present
  unsigned char* records = nullptr;   // the caller's put message records
  std::size_t recordLength = 0;
  vz::ResponseRecord* responses = nullptr;

  // Throws 2154 (count), 2158 (fields) or 2159 (records missing).
  void read(vz::PutMessageOptions* callerPmo, Int32 destinations);
  // The record's fields override the message's for destination `i`.
  void apply(Int32 i, vz::MessageDescriptor& md) const;
  // The identifiers the message of destination `i` got go back to its record.
  void writeBack(Int32 i, const vz::MessageDescriptor& md) const;
};

// The data a message for queue `remoteName` of queue manager `remoteQm`
// waits with on a transmission queue: a TransmissionHeader (those names and
// the format of `md`) in front of the message's own data; `md`'s format
// becomes the header's. Throws 2031 when the whole no longer fits a message.
std::string transmissionData(const std::string& remoteName, const std::string& remoteQm,
                             vz::MessageDescriptor& md, const void* data, Int32 dataLength);

// A put through handle `h` (a store's handle record) that names a queue of
// another queue manager: `putHere(handle, md, length, data)` puts the message
// with its transmission header onto the transmission queue, through a copy of
// the handle that names only that queue. The caller's descriptor gets back
// what a put writes into it (its format stays its own), and the put options
// name the queue and queue manager the message is meant for.
template <typename H, typename PutHere>
Outcome putForTransmission(const H& h, vz::MessageDescriptor* callerMd,
                           vz::PutMessageOptions* callerPmo, Int32 dataLength, const void* data,
                           PutHere putHere) {
  checkPutArguments(readPutOptions(callerPmo).options, h.options, dataLength, data);
  vz::MessageDescriptor md = readDescriptor(callerMd);
  std::string whole = transmissionData(h.remoteName, h.remoteQm, md, data, dataLength);
  H here = h;
  here.remoteName.clear();
  here.remoteQm.clear();
  Outcome out = putHere(here, &md, static_cast<Int32>(whole.size()), whole.data());
  writeBackDescriptor(callerMd, md);
  vz::writeField(callerPmo->resolvedQueueName, h.remoteName, ' ');
  vz::writeField(callerPmo->resolvedQueueManagerName, h.remoteQm, ' ');
  return out;
}

// Reasons an open gives when the definitions it read do not allow it (an
// unknown name, an alias or transmission queue that cannot serve...).
bool definitionReason(ReasonCode r);

// Reasons a single destination of a list put fails with, leaving the others.
bool destinationReason(ReasonCode r);

}  // namespace vzqm
