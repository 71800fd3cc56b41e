// qm_descriptor.h - the message descriptor and options records as both stores
// read, fill and write them back: the length of each version, the identity
// and origin context of a put, and the fields a put or get returns to its
// caller. Plain functions on records; no store is touched.
#pragma once

#include <cstddef>
#include <string>

#include "qm_error.h"
#include "vzcalls.h"

namespace vzqm {

// The application type a put from this platform records in its origin.
inline constexpr Int32 kApplicationTypeOwnPlatform = 11;

// True when all n bytes are zero (an identifier left for the queue manager).
bool isNull(const unsigned char* bytes, std::size_t n);
// True when the field holds only blanks up to its first NUL.
bool fieldIsBlank(const char* field, std::size_t width);

// Bytes of a message descriptor of the given version (1 or 2).
std::size_t mdLength(Int32 version);
// The user the process runs as, as it goes into userId.
const std::string& userName();

// Identity context (user, accounting token, application identity data).
void copyIdentity(vz::MessageDescriptor& to, const vz::MessageDescriptor& from);
// Origin context (application type and name, put date and time, origin data).
void copyOrigin(vz::MessageDescriptor& to, const vz::MessageDescriptor& from);
// The identity of this process's user.
void defaultIdentity(vz::MessageDescriptor& md);
// The origin of a put made now by the application `name` of type `type`.
void defaultOrigin(vz::MessageDescriptor& md, Int32 type, const std::string& name);
// No context at all: blank identity and origin.
void clearContext(vz::MessageDescriptor& md);

// Fills the context of `md`, a put's descriptor made from the caller's
// `caller`, as the put options ask: none, the caller's own, the context
// `saved` by a get (REQUIRES: given when passing context), or this process's.
void applyPutContext(vz::MessageDescriptor& md, const vz::MessageDescriptor& caller,
                     Int32 options, const vz::MessageDescriptor* saved);

// The descriptor as the caller gave it, whatever its version, as version 2.
// REQUIRES: caller passed the structure check.
vz::MessageDescriptor readDescriptor(const vz::MessageDescriptor* caller);
// The put options as the caller gave them, whatever their version.
vz::PutMessageOptions readPutOptions(const vz::PutMessageOptions* caller);
// The get options as the caller gave them; a version 1 record matches on
// message and correlation identifiers.
vz::GetMessageOptions readGetOptions(const vz::GetMessageOptions* caller);

// The fields of a put's descriptor that can be wrong on their own:
// persistence, priority, expiry, and a reply-to queue for a request.
void checkPutDescriptor(const vz::MessageDescriptor& md);

// Fields a put writes back into the caller's descriptor: identifiers and context.
void writeBackDescriptor(vz::MessageDescriptor* caller, const vz::MessageDescriptor& sent);
// What a successful get returns: the descriptor after its structure id and
// version, in the caller's version, and the queue it read from.
void writeBackGot(vz::MessageDescriptor* callerMd, vz::MessageDescriptor& md,
                  vz::GetMessageOptions* callerGmo, const std::string& resolvedQueue);

}  // namespace vzqm
