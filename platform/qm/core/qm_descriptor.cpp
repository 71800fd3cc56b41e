// qm_descriptor.cpp - reading, filling and writing back message descriptors
// and options records (see qm_descriptor.h).
#include "qm_descriptor.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "xcs.h"

namespace vzqm {

using vz::MessageDescriptor;

bool isNull(const unsigned char* bytes, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (bytes[i]) return false;
  return true;
}

bool fieldIsBlank(const char* field, std::size_t width) {
  for (std::size_t i = 0; i < width && field[i]; ++i)
    if (field[i] != ' ') return false;
  return true;
}

std::size_t mdLength(Int32 version) {
  return version == 1 ? vz::kMessageDescriptorV1Length : vz::kMessageDescriptorV2Length;
}

const std::string& userName() {
  static const std::string name = [] {
    struct passwd pw, *result = nullptr;
    char buf[1024];
    if (getpwuid_r(::geteuid(), &pw, buf, sizeof buf, &result) == 0 && result)
      return std::string(pw.pw_name);
    return std::to_string(::geteuid());
  }();
  return name;
}

void copyIdentity(MessageDescriptor& to, const MessageDescriptor& from) {
  std::memcpy(to.userId, from.userId, sizeof to.userId);
  std::memcpy(to.accountingToken, from.accountingToken, sizeof to.accountingToken);
  std::memcpy(to.applicationIdData, from.applicationIdData, sizeof to.applicationIdData);
}

void copyOrigin(MessageDescriptor& to, const MessageDescriptor& from) {
  to.putApplicationType = from.putApplicationType;
  std::memcpy(to.putApplicationName, from.putApplicationName, sizeof to.putApplicationName);
  std::memcpy(to.putDate, from.putDate, sizeof to.putDate);
  std::memcpy(to.putTime, from.putTime, sizeof to.putTime);
  std::memcpy(to.applicationOriginData, from.applicationOriginData,
              sizeof to.applicationOriginData);
}

void defaultIdentity(MessageDescriptor& md) {
  vz::writeField(md.userId, userName(), ' ');
  std::memset(md.accountingToken, 0, sizeof md.accountingToken);
  static const std::uint32_t uid = ::geteuid();  // as userName(), once per process
  md.accountingToken[0] = 4;  // length of what follows: the user number
  std::memcpy(md.accountingToken + 1, &uid, 4);
  std::memset(md.applicationIdData, ' ', sizeof md.applicationIdData);
}

void defaultOrigin(MessageDescriptor& md, Int32 type, const std::string& name) {
  md.putApplicationType = type;
  vz::writeField(md.putApplicationName, name, ' ');
  xcsQueryPutDateTime(md.putDate, md.putTime);
  std::memset(md.applicationOriginData, ' ', sizeof md.applicationOriginData);
}

void clearContext(MessageDescriptor& md) {
  std::memset(md.userId, ' ', sizeof md.userId);
  std::memset(md.accountingToken, 0, sizeof md.accountingToken);
  std::memset(md.applicationIdData, ' ', sizeof md.applicationIdData);
  md.putApplicationType = 0;
  std::memset(md.putApplicationName, ' ', sizeof md.putApplicationName);
  std::memset(md.putDate, ' ', sizeof md.putDate);
  std::memset(md.putTime, ' ', sizeof md.putTime);
  std::memset(md.applicationOriginData, ' ', sizeof md.applicationOriginData);
}

void applyPutContext(MessageDescriptor& md, const MessageDescriptor& caller, Int32 options,
                     const MessageDescriptor* saved) {
  if (options & vz::kPutNoContext) {
    clearContext(md);
  } else if (options & vz::kPutSetAllContext) {
    copyIdentity(md, caller);
    copyOrigin(md, caller);
  } else if (options & vz::kPutSetIdentityContext) {
    copyIdentity(md, caller);
    defaultOrigin(md, kApplicationTypeOwnPlatform, program_invocation_short_name);
  } else if (options & vz::kPutPassAllContext) {
    copyIdentity(md, *saved);
    copyOrigin(md, *saved);
  } else if (options & vz::kPutPassIdentityContext) {
    copyIdentity(md, *saved);
    defaultOrigin(md, kApplicationTypeOwnPlatform, program_invocation_short_name);
  } else {
    defaultIdentity(md);
    defaultOrigin(md, kApplicationTypeOwnPlatform, program_invocation_short_name);
  }
}

MessageDescriptor readDescriptor(const MessageDescriptor* caller) {
  MessageDescriptor md;
  std::memcpy(&md, caller, mdLength(caller->version));
  md.version = 2;
  return md;
}

vz::PutMessageOptions readPutOptions(const vz::PutMessageOptions* caller) {
  vz::PutMessageOptions pmo;
  std::memcpy(&pmo, caller, caller->version == 1 ? vz::kPutMessageOptionsV1Length : sizeof pmo);
  return pmo;
}

vz::GetMessageOptions readGetOptions(const vz::GetMessageOptions* caller) {
  vz::GetMessageOptions gmo;
  std::memcpy(&gmo, caller, caller->version == 1 ? vz::kGetMessageOptionsV1Length : sizeof gmo);
  if (caller->version == 1) gmo.matchOptions = vz::kMatchMessageId | vz::kMatchCorrelationId;
  return gmo;
}

void checkPutDescriptor(const MessageDescriptor& md) {
  if (md.persistence < vz::kNotPersistent || md.persistence > vz::kPersistenceAsQueueDefault)
    throw QmError(vz::kRcPersistenceError);
  if (md.priority < -1) throw QmError(vz::kRcPriorityError);
  if (md.expiry < -1 || md.expiry == 0) throw QmError(vz::kRcExpiryError);
  if (md.messageType == vz::kMsgTypeRequest &&
      fieldIsBlank(md.replyToQueueName, sizeof md.replyToQueueName))
    throw QmError(vz::kRcMissingReplyToQueue);
}

void writeBackDescriptor(MessageDescriptor* caller, const MessageDescriptor& sent) {
  std::memcpy(caller->messageId, sent.messageId, sizeof sent.messageId);
  std::memcpy(caller->correlationId, sent.correlationId, sizeof sent.correlationId);
  copyIdentity(*caller, sent);
  copyOrigin(*caller, sent);
}

void writeBackGot(MessageDescriptor* callerMd, MessageDescriptor& md,
                  vz::GetMessageOptions* callerGmo, const std::string& resolvedQueue) {
  std::size_t length = mdLength(callerMd->version);
  md.version = callerMd->version;
  std::memcpy(reinterpret_cast<char*>(callerMd) + 8, reinterpret_cast<const char*>(&md) + 8,
              length - 8);
  vz::writeField(callerGmo->resolvedQueueName, resolvedQueue, ' ');
  if (callerGmo->version == 2) {
    callerGmo->groupStatus = ' ';
    callerGmo->segmentStatus = ' ';
    callerGmo->segmentation = ' ';
  }
}

}  // namespace vzqm
