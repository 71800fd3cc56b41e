// qm_calls.cpp - the store-neutral rules of open, put and get.
#include "qm_calls.h"

#include <algorithm>

#include "qm_descriptor.h"

namespace vzqm {

namespace {

// Checks and fills in the structures of open, begin, put and get without touching the store; the
// caller supplies the attributes, handle records and found message. A put goes through
// checkPutVersions, prepareMessage, checkPutAllowed and finishPut, a get through checkGetVersions,
// selectGet and finishGet. The handle record carries state between calls: finishGet leaves the
// cursor that selectGet reads and the context that prepareMessage passes on. Most refusals are
// thrown as QmError, while warnings and a message that does not fit are returned as an Outcome.
// Version 2 structures are accepted from one command level up, which the first function tests.
bool levelTwo(const ObjectDef& qmgr) {
  return qmgr.i(vz::kSelCommandLevel) >= vz::kCommandLevelVersion2;
}

}  // namespace

OpenRequest beginOpen(const vz::ObjectDescriptor* caller, const vz::ObjectHandle* object,
                      const ObjectDef& qmgr, std::size_t handlesOpen) {
  if (caller->version == 2 && !levelTwo(qmgr)) throw QmError(vz::kRcObjectDescriptorError);
  if (!object) throw QmError(vz::kRcObjectHandleError);
  // The count excludes the handle being opened: with a maximum of 256, an open that finds 255
  // passes and one that finds 256 is refused.
  if (static_cast<std::int64_t>(handlesOpen) >= qmgr.i(vz::kSelMaximumHandles))
    throw QmError(vz::kRcHandleNotAvailable);
  OpenRequest r;
  // Copies no more than the caller's version of the structure holds, so a version 1 caller is not
  // read past its end. The length stays in the request.
  r.length = caller->version == 1 ? vz::kObjectDescriptorV1Length : sizeof r.od;
  std::memcpy(&r.od, caller, r.length);
  return r;
}

// Even a begin that passes every check completes with a warning, so callers must not take that for
// a failure.
Outcome beginUnitOfWork(const vz::BeginOptions* options, bool active) {
  requireStructure(options, 1, vz::kRcBeginOptionsError);
  if (options->options != 0) throw QmError(vz::kRcOptionsError);
  if (active) throw QmError(vz::kRcUnitOfWorkInProgress);
  // The unit of work is the local one that syncpoint gets and puts form anyway.
  return {vz::kCompWarning, vz::kRcNoExternalParticipants};
}

void checkPutVersions(const vz::MessageDescriptor* md, const vz::PutMessageOptions* pmo,
                      const ObjectDef& qmgr) {
  if (md->version == 2 && !levelTwo(qmgr)) throw QmError(vz::kRcDescriptorError);
  if (pmo->version == 2 && !levelTwo(qmgr)) throw QmError(vz::kRcPutMessageOptionsError);
}

// Works on a copy; the caller's descriptor changes only in finishPut, so a put refused before then
// leaves it as it was. `opened` may be null, and then there are no queue defaults to apply.
Outgoing prepareMessage(const vz::MessageDescriptor& md, const vz::PutMessageOptions& pmo,
                        const ObjectDef* opened, const ObjectDef& qmgr,
                        const HandleLookup& handles,
                        const std::function<void(unsigned char*)>& newIdentifier) {
  Int32 options = pmo.options;
  checkPutDescriptor(md);
  Outgoing m;
  m.md = md;
  std::memcpy(m.md.structureId, "MD  ", 4);
  // The outgoing copy is version 2 whatever version the caller used.
  m.md.version = 2;
  m.md.backoutCount = 0;
  // The queue default is settled here, so later steps see a plain yes or no. Without an opened
  // object it means not persistent.
  m.persistent = md.persistence == vz::kPersistenceAsQueueDefault
                     ? (opened && opened->i(vz::kSelDefaultPersistence) == vz::kPersistent)
                     : md.persistence == vz::kPersistent;
  m.md.persistence = m.persistent ? vz::kPersistent : vz::kNotPersistent;
  // Priority -1 takes the queue's default; without an opened object it becomes 0, as does any
  // other negative value.
  Int32 priority = md.priority == -1 && opened
                       ? static_cast<Int32>(opened->i(vz::kSelDefaultPriority))
                       : std::max<Int32>(md.priority, 0);
  Int32 maximum = static_cast<Int32>(qmgr.i(vz::kSelMaximumPriority));
  // With a maximum of 9, a requested 12 is stored as 9 and finishPut warns. A queue default of 12
  // is cut to 9 silently, as the caller did not ask for it.
  if (priority > maximum) {
    priority = maximum;
    m.priorityCapped = md.priority != -1;
  }
  m.priority = m.md.priority = priority;
  if ((options & vz::kPutNewMessageId) || isNull(md.messageId, sizeof md.messageId))
    newIdentifier(m.md.messageId);
  // Unlike the message id, a null correlation id is kept unless a new one is requested.
  if (options & vz::kPutNewCorrelationId) newIdentifier(m.md.correlationId);
  const HandleRecord* source = nullptr;
  if (options & (vz::kPutPassIdentityContext | vz::kPutPassAllContext)) {
    source = handles(pmo.context);
    // Context can come only from a known, non-list handle opened to save it, and finishGet must
    // already have saved one there.
    if (!source || !(source->options & vz::kOpenSaveAllContext) || source->list)
      throw QmError(vz::kRcContextHandleError);
    if (!source->contextSaved) throw QmError(vz::kRcContextNotAvailable);
  }
  applyPutContext(m.md, md, options, source ? &source->savedContext : nullptr);
  return m;
}

// Needs the result of prepareMessage, because the last test uses the settled persistence. A queue
// opened under another definition is inhibited if either definition says so.
void checkPutAllowed(const ObjectDef* opened, const ObjectDef* base, const ObjectDef& qmgr,
                     const Outgoing& m, Int32 dataLength) {
  if (!base) throw QmError(vz::kRcQueueDeleted);
  if ((opened && opened->i(vz::kSelInhibitPut) == vz::kInhibited) ||
      base->i(vz::kSelInhibitPut) == vz::kInhibited)
    throw QmError(vz::kRcPutInhibited);
  // A length equal to the limit passes. The queue's limit goes first, so a message over both
  // limits gets the queue's reason.
  if (dataLength > base->i(vz::kSelMaximumMessageLength))
    throw QmError(vz::kRcMessageTooBigForQueue);
  if (dataLength > qmgr.i(vz::kSelMaximumMessageLength))
    throw QmError(vz::kRcMessageTooBigForQueueManager);
  if (m.persistent && base->i(vz::kSelDefinitionType) == vz::kDefinitionTemporaryDynamic)
    throw QmError(vz::kRcPersistentNotAllowed);
}

Outcome finishPut(vz::MessageDescriptor* callerMd, vz::PutMessageOptions* callerPmo,
                  const Outgoing& m, const HandleRecord& h, const std::string& qm) {
  writeBackDescriptor(callerMd, m.md);
  callerPmo->knownDestinationCount = 1;
  callerPmo->unknownDestinationCount = 0;
  callerPmo->invalidDestinationCount = 0;
  // A remote queue manager name in the handle decides which pair of resolved names the caller
  // sees.
  bool remote = !h.remoteQm.empty();
  vz::writeField(callerPmo->resolvedQueueName, remote ? h.remoteName : h.base, ' ');
  vz::writeField(callerPmo->resolvedQueueManagerName, remote ? h.remoteQm : qm, ' ');
  return m.priorityCapped ? Outcome{vz::kCompWarning, vz::kRcPriorityExceedsMaximum} : Outcome{};
}

void checkGetVersions(const vz::MessageDescriptor* md, const vz::GetMessageOptions* gmo,
                      const ObjectDef& qmgr) {
  // Options come before the descriptor here, the reverse of checkPutVersions; this decides the
  // reason when both are refused.
  if (gmo->version == 2 && !levelTwo(qmgr)) throw QmError(vz::kRcGetMessageOptionsError);
  if (md->version == 2 && !levelTwo(qmgr)) throw QmError(vz::kRcDescriptorError);
}

GetSelection selectGet(const HandleRecord& h, const vz::MessageDescriptor& md,
                       const vz::GetMessageOptions& gmo) {
  GetSelection s;
  s.browse = gmo.options & kBrowseOptions;
  s.underCursor = gmo.options & kCursorOptions;
  // A null id does not narrow the search even when its match option is set.
  s.matchMsgId = (gmo.matchOptions & vz::kMatchMessageId) &&
                 !isNull(md.messageId, sizeof md.messageId);
  s.matchCorrelId = (gmo.matchOptions & vz::kMatchCorrelationId) &&
                    !isNull(md.correlationId, sizeof md.correlationId);
  s.matchGroupId = md.version == 2 && gmo.version == 2 && (gmo.matchOptions & vz::kMatchGroupId) &&
                   !isNull(md.groupId, sizeof md.groupId);
  // Until a browse has set the cursor there is no position to continue from.
  s.next = (gmo.options & vz::kGetBrowseNext) && h.cursor;
  return s;
}

Outcome finishGet(HandleRecord& h, const GetSelection& s, const FoundMessage& f,
                  Int32 bufferLength, vz::MessageDescriptor& md, Int32* dataLength) {
  // The caller's first 8 bytes, which begin with the structure id, are kept. Descriptor and length
  // are filled in before the fit test, so a caller with too small a buffer learns the size.
  std::memcpy(reinterpret_cast<char*>(&md) + 8, reinterpret_cast<const char*>(&f.stored) + 8,
              sizeof md - 8);
  *dataLength = static_cast<Int32>(f.length);
  // A message that does not fit stays where it is and the cursor does not move.
  if (!f.fits) return {vz::kCompFailed, vz::kRcTruncatedMessageFailed};
  // A browse moves the cursor but saves no context, even on a handle opened to save it.
  if (s.browse) {
    h.cursor = true;
    h.cursorId = f.id;
    h.cursorPriority = f.priority;
  } else if (h.options & vz::kOpenSaveAllContext) {
    h.contextSaved = true;
    h.savedContext = f.stored;
  }
  // Reached only if the message was accepted: 500 bytes into a 200-byte buffer gives the warning,
  // with *dataLength 500.
  return f.length > bufferLength ? Outcome{vz::kCompWarning, vz::kRcTruncatedMessageAccepted}
                                 : Outcome{};
}

}  // namespace vzqm
