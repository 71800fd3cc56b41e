// qm_destinations.cpp - resolution of the destinations of an open, for both
// stores (see qm_destinations.h).
#include "qm_destinations.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "qm_checks.h"
#include "qm_paths.h"

namespace vzqm {

namespace {

constexpr Int32 kPmrAllFields = vz::kPmrMessageId | vz::kPmrCorrelationId | vz::kPmrGroupId |
                                vz::kPmrFeedback | vz::kPmrAccountingToken;

}  // namespace

std::string findTransmissionQueue(const QueueLookup& queue, const ObjectDef& qmgr,
                                  const std::string& named, const std::string& remoteQm) {
  auto check = [&](const std::string& q, ReasonCode unknown, ReasonCode type, ReasonCode usage) {
    auto def = queue(q);
    if (!def) throw QmError(unknown);
    if (def->queueType != vz::kQueueTypeLocal) throw QmError(type);
    if (def->i(vz::kSelUsage) != vz::kUsageTransmission) throw QmError(usage);
    return q;
  };
  if (!named.empty())
    return check(named, vz::kRcUnknownTransmissionQueue, vz::kRcTransmissionQueueTypeError,
                 vz::kRcTransmissionQueueUsageError);
  auto byName = remoteQm.empty() ? nullptr : queue(remoteQm);
  if (byName && byName->queueType == vz::kQueueTypeLocal)
    return check(remoteQm, vz::kRcUnknownTransmissionQueue, vz::kRcTransmissionQueueTypeError,
                 vz::kRcTransmissionQueueUsageError);
  std::string fallback = qmgr.s(vz::kSelDefaultTransmissionQueueName);
  if (fallback.empty()) throw QmError(vz::kRcUnknownRemoteQueueManager);
  return check(fallback, vz::kRcUnknownDefaultTransmissionQueue,
               vz::kRcDefaultTransmissionQueueTypeError, vz::kRcDefaultTransmissionQueueUsageError);
}

std::string transmissionData(const std::string& remoteName, const std::string& remoteQm,
                             vz::MessageDescriptor& md, const void* data, Int32 dataLength) {
  vz::TransmissionHeader header;
  vz::writeField(header.remoteQueueName, remoteName);
  vz::writeField(header.remoteQueueManagerName, remoteQm);
  std::memcpy(header.format, md.format, sizeof header.format);
  std::memcpy(md.format, vz::kFormatTransmission, sizeof md.format);
  if (static_cast<std::size_t>(dataLength) >
      static_cast<std::size_t>(std::numeric_limits<Int32>::max()) - sizeof header)
    throw QmError(vz::kRcMessageTooBigForQueueManager);
  std::string whole(reinterpret_cast<const char*>(&header), sizeof header);
  if (dataLength > 0) whole.append(static_cast<const char*>(data), static_cast<std::size_t>(dataLength));
  return whole;
}

OutputTarget resolveRemoteQueue(const QueueLookup& queue, const ObjectDef& qmgr,
                                const ObjectDef& remote) {
  OutputTarget t;
  t.remoteQm = remote.s(vz::kSelRemoteQueueManagerName);
  t.remoteName = remote.s(vz::kSelRemoteQueueName);
  if (t.remoteName.empty()) t.remoteName = remote.name;
  t.base = findTransmissionQueue(queue, qmgr, remote.s(vz::kSelTransmissionQueueName), t.remoteQm);
  return t;
}

OutputTarget resolveOutputQueue(const QueueLookup& queue, const ObjectDef& qmgr,
                                const std::string& qmName, const std::string& name,
                                const std::string& qm, Int32* queueType) {
  if (name.empty() || !validName(name)) throw QmError(vz::kRcObjectNameError);
  OutputTarget t;
  if (!qm.empty() && qm != qmName) {
    *queueType = vz::kQueueTypeLocal;
    t.base = findTransmissionQueue(queue, qmgr, "", qm);
    t.remoteName = name;
    t.remoteQm = qm;
    return t;
  }
  auto def = queue(name);
  if (!def) throw QmError(vz::kRcUnknownObjectName);
  *queueType = def->queueType;
  switch (def->queueType) {
    case vz::kQueueTypeLocal: t.base = name; return t;
    case vz::kQueueTypeModel: throw QmError(vz::kRcOptionNotValidForType);
    case vz::kQueueTypeRemote: return resolveRemoteQueue(queue, qmgr, *def);
    case vz::kQueueTypeAlias: {
      std::string b = def->s(vz::kSelBaseQueueName);
      auto bdef = b.empty() ? nullptr : queue(b);
      if (!bdef) throw QmError(vz::kRcUnknownAliasBaseQueue);
      if (bdef->queueType == vz::kQueueTypeRemote) return resolveRemoteQueue(queue, qmgr, *bdef);
      if (bdef->queueType != vz::kQueueTypeLocal) throw QmError(vz::kRcAliasBaseTypeError);
      t.base = b;
      return t;
    }
  }
  throw QmError(vz::kRcObjectTypeError);
}

std::string dynamicQueueName(const std::string& pattern, std::uint64_t unique) {
  std::string name = pattern;
  if (name.empty()) throw QmError(vz::kRcDynamicQueueNameError);
  if (name.back() == '*') {
    std::string prefix = name.substr(0, name.size() - 1);
    if (prefix.find('*') != std::string::npos || prefix.size() > 32)
      throw QmError(vz::kRcDynamicQueueNameError);
    if (prefix.empty()) prefix = "AVZ.";
    char digits[24];
    std::snprintf(digits, sizeof digits, "%016llX", static_cast<unsigned long long>(unique));
    name = prefix + digits;
  }
  if (name.find('*') != std::string::npos || !validName(name))
    throw QmError(vz::kRcDynamicQueueNameError);
  return name;
}

ObjectDef dynamicQueueDefinition(const ObjectDef& model, const std::string& name,
                                 bool* temporary) {
  ObjectDef def = model;
  def.name = name;
  def.queueType = vz::kQueueTypeLocal;
  Int32 type = static_cast<Int32>(model.i(vz::kSelDefinitionType));
  if (type != vz::kDefinitionPermanentDynamic) type = vz::kDefinitionTemporaryDynamic;
  def.ints[vz::kSelDefinitionType] = type;
  *temporary = type == vz::kDefinitionTemporaryDynamic;
  def.owner = 0;
  std::string date, time;
  creationStamp(&date, &time);
  def.texts[vz::kSelCreationDate] = date;
  def.texts[vz::kSelCreationTime] = time;
  return def;
}

Outcome combine(const std::vector<Outcome>& all) {
  if (all.empty()) return {};
  bool same = true, anyGood = false;
  CompletionCode worst = 0;
  for (const auto& o : all) {
    same = same && o.reason == all.front().reason;
    anyGood = anyGood || o.completion != vz::kCompFailed;
    worst = std::max(worst, o.completion);
  }
  if (same) return {worst, all.front().reason};
  return {anyGood ? vz::kCompWarning : vz::kCompFailed, vz::kRcMultipleReasons};
}

Outcome finishListOpen(vz::ObjectDescriptor& od, vz::ObjectDescriptor* caller,
                       const std::vector<Outcome>& outcomes, Int32 good) {
  od.knownDestinationCount = good;
  od.unknownDestinationCount = 0;
  od.invalidDestinationCount = od.recordsPresent - good;
  Outcome all = combine(outcomes);
  if (good == 0) {
    // Nothing was opened; the counts still go back to the caller.
    caller->knownDestinationCount = od.knownDestinationCount;
    caller->unknownDestinationCount = 0;
    caller->invalidDestinationCount = od.invalidDestinationCount;
    throw QmError(all.reason, vz::kCompFailed);
  }
  return all;
}

void checkListOpen(const vz::ObjectDescriptor& od, Int32 options) {
  if (od.recordsPresent < 0) throw QmError(vz::kRcRecordsPresentError);
  if (od.objectType != vz::kObjectTypeQueue) throw QmError(vz::kRcObjectTypeError);
  if (options & (kAccessOptions & ~vz::kOpenOutput) || (options & vz::kOpenSaveAllContext))
    throw QmError(vz::kRcOptionNotValidForType);
  if (!(options & vz::kOpenOutput)) throw QmError(vz::kRcOptionsError);
}

const vz::ObjectRecord* listObjectRecords(const vz::ObjectDescriptor& od,
                                          vz::ObjectDescriptor* caller) {
  const vz::ObjectRecord* records = od.objectRecordPointer;
  if (!records && od.objectRecordOffset > 0)
    records = reinterpret_cast<const vz::ObjectRecord*>(reinterpret_cast<const char*>(caller) +
                                                         od.objectRecordOffset);
  if (!records) throw QmError(vz::kRcObjectRecordsError);
  return records;
}

vz::ResponseRecord* listResponseRecords(const vz::ObjectDescriptor& od,
                                        vz::ObjectDescriptor* caller) {
  vz::ResponseRecord* responses = od.responseRecordPointer;
  if (!responses && od.responseRecordOffset > 0)
    responses = reinterpret_cast<vz::ResponseRecord*>(reinterpret_cast<char*>(caller) +
                                                      od.responseRecordOffset);
  return responses;
}

void PutRecords::read(vz::PutMessageOptions* callerPmo, Int32 destinations) {
  const vz::PutMessageOptions& pmo = *callerPmo;
  if (pmo.version >= 2 && pmo.recordsPresent != 0) {
    if (pmo.recordsPresent != destinations) throw QmError(vz::kRcRecordsPresentError);
    fields = pmo.putMessageRecordFields;
    if (fields & ~kPmrAllFields) throw QmError(vz::kRcPutMessageRecordFlagsError);
    records = static_cast<unsigned char*>(pmo.putMessageRecordPointer);
    if (!records && pmo.putMessageRecordOffset > 0)
      records = reinterpret_cast<unsigned char*>(callerPmo) + pmo.putMessageRecordOffset;
    if (fields && !records) throw QmError(vz::kRcPutMessageRecordsError);
    responses = pmo.responseRecordPointer;
    if (!responses && pmo.responseRecordOffset > 0)
      responses = reinterpret_cast<vz::ResponseRecord*>(reinterpret_cast<char*>(callerPmo) +
                                                        pmo.responseRecordOffset);
  }
  recordLength = vz::putMessageRecordLength(fields);
}

void PutRecords::apply(Int32 i, vz::MessageDescriptor& md) const {
  if (!records) return;
  unsigned char* r = records + recordLength * static_cast<std::size_t>(i);
  auto take = [&](Int32 field, void* to, std::size_t n) {
    if (!(fields & field)) return;
    std::memcpy(to, r, n);
    r += n;
  };
  take(vz::kPmrMessageId, md.messageId, sizeof md.messageId);
  take(vz::kPmrCorrelationId, md.correlationId, sizeof md.correlationId);
  take(vz::kPmrGroupId, md.groupId, sizeof md.groupId);
  take(vz::kPmrFeedback, &md.feedback, sizeof md.feedback);
  take(vz::kPmrAccountingToken, md.accountingToken, sizeof md.accountingToken);
}

void PutRecords::writeBack(Int32 i, const vz::MessageDescriptor& md) const {
  if (!records) return;
  unsigned char* r = records + recordLength * static_cast<std::size_t>(i);
  if (fields & vz::kPmrMessageId) {
    std::memcpy(r, md.messageId, sizeof md.messageId);
    r += sizeof md.messageId;
  }
  if (fields & vz::kPmrCorrelationId) std::memcpy(r, md.correlationId, sizeof md.correlationId);
}

bool definitionReason(ReasonCode r) {
  switch (r) {
    case vz::kRcUnknownObjectName:
    case vz::kRcUnknownAliasBaseQueue:
    case vz::kRcAliasBaseTypeError:
    case vz::kRcUnknownTransmissionQueue:
    case vz::kRcTransmissionQueueTypeError:
    case vz::kRcTransmissionQueueUsageError:
    case vz::kRcUnknownRemoteQueueManager:
    case vz::kRcUnknownDefaultTransmissionQueue:
    case vz::kRcDefaultTransmissionQueueTypeError:
    case vz::kRcDefaultTransmissionQueueUsageError:
    case vz::kRcOptionNotValidForType:
    case vz::kRcMultipleReasons:
      return true;
  }
  return false;
}

bool destinationReason(ReasonCode r) {
  return r == vz::kRcQueueFull || r == vz::kRcQueueDeleted || r == vz::kRcSyncpointLimitReached;
}

}  // namespace vzqm
