// ivztrg.cpp - IvzTrg, the trigger message as an item.
#include "ivztrg.h"

#include <cstdio>
#include <cstring>

#include "ivzlib.h"
#include "ivzmsg.h"

// Holds a trigger message as a fixed record that can fill a whole message, be read back from one,
// or be turned into the all-character VZTMC2 form. Text fields are kept NUL-padded in the record
// and become blank-padded only in the character form. Errors found by the message object are taken
// over into this one, so the caller can look at either.
IvzTrg::IvzTrg() = default;

IvzTrg::IvzTrg(const IvzTrg& other) : IvzItm() { *this = other; }

IvzTrg& IvzTrg::operator=(const IvzTrg& other) {
  if (this == &other) return *this;
  IvzItm::operator=(other);
  record_ = other.record_;
  return *this;
}

IvzTrg::~IvzTrg() = default;

// Defines a getter and setter pair over one record field. The setter pads with NULs and cuts
// longer text to the field's width.
#define IVZ_TEXT_FIELD(getter, setter, field)                             \
  IvzStr IvzTrg::getter() const {                                         \
    return ivz::fieldText(record_.field, sizeof record_.field, true);     \
  }                                                                       \
  void IvzTrg::setter(const char* text) {                                 \
    IvzStr::copy(record_.field, sizeof record_.field, text, '\0');        \
  }

IVZ_TEXT_FIELD(queueName, setQueueName, queueName)
IVZ_TEXT_FIELD(processName, setProcessName, processName)
IVZ_TEXT_FIELD(triggerData, setTriggerData, triggerData)
IVZ_TEXT_FIELD(applicationId, setApplicationId, applicationId)
IVZ_TEXT_FIELD(environmentData, setEnvironmentData, environmentData)
IVZ_TEXT_FIELD(userData, setUserData, userData)
#undef IVZ_TEXT_FIELD

long IvzTrg::applicationType() const { return record_.applicationType; }
void IvzTrg::setApplicationType(long type) {
  record_.applicationType = static_cast<std::int32_t>(type);
}

bool IvzTrg::copyOut(IvzMsg& message) {
  // The trigger message replaces the message's content instead of being put in front of it as a
  // header is.
  if (!message.clearMessage() || !message.moreBytes(sizeof record_)) {
    takeErrorCodes(message);
    return false;
  }
  // pasteIn refuses a message without this encoding and format, so both must be set for the result
  // to be readable again.
  message.setEncoding(vz::kEncodingNative);
  message.setCharacterSet(0);
  message.setFormat(vz::kFormatTrigger);
  if (!message.write(sizeof record_, reinterpret_cast<const char*>(&record_))) {
    takeErrorCodes(message);
    return false;
  }
  return true;
}

bool IvzTrg::pasteIn(IvzMsg& message) {
  // All three checks come before the read, so a message refused by them leaves record_ unchanged.
  if (!structureIdIs("TM  ", message)) {
    return fail(IVZ_RC_STRUCTURE_ID_ERROR, "IvzTrigger::pasteIn (error): wrong structure id");
  }
  if (message.encoding() != vz::kEncodingNative) {
    return fail(IVZ_RC_ENCODING_ERROR, "IvzTrigger::pasteIn (error): wrong message encoding");
  }
  if (!message.formatIs(vz::kFormatTrigger)) {
    return fail(IVZ_RC_FORMAT_ERROR, "IvzTrigger::pasteIn (error): wrong message format");
  }
  char* target = reinterpret_cast<char*>(&record_);
  if (!message.read(sizeof record_, target)) {
    takeErrorCodes(message);
    return false;
  }
  return true;
}

bool IvzTrg::copyOut(vz::VZTMC2* target) {
  if (target == nullptr) {
    return fail(IVZ_RC_NULL_POINTER, "IvzTrigger::copyOut (error): null pointer to VZTMC2");
  }
  // These fields are exactly 4 characters copied without a terminator, so the blanks count.
  std::memcpy(target->structureId, "TMC ", 4);
  std::memcpy(target->version, "   2", 4);
  // Each field from its read accessor, blank-padded, through the string's
  // copy (which serialises on the library lock).
  queueName().copyOut(target->queueName, sizeof target->queueName, ' ');
  processName().copyOut(target->processName, sizeof target->processName, ' ');
  triggerData().copyOut(target->triggerData, sizeof target->triggerData, ' ');
  applicationId().copyOut(target->applicationId, sizeof target->applicationId, ' ');
  environmentData().copyOut(target->environmentData, sizeof target->environmentData, ' ');
  userData().copyOut(target->userData, sizeof target->userData, ' ');
  // Right-aligned in 4 characters; a longer number keeps its first 4.
  char type[32];
  // 11 becomes "  11" and 123456 becomes "1234". The width of 4 guarantees enough characters for
  // the copy, and the local buffer keeps the terminator out of the target.
  std::snprintf(type, sizeof type, "%4ld", static_cast<long>(record_.applicationType));
  std::memcpy(target->applicationType, type, 4);
  // Blanked rather than filled from the record; a caller that needs the name must put it in after
  // this call.
  std::memset(target->queueManagerName, ' ', sizeof target->queueManagerName);
  return true;
}
