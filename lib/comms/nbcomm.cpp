// nbcomm.cpp - the NetBIOS transport module: conversations over NetBIOS
// sessions through the Netbios call, every command issued synchronously.
//
// Process-wide state: ResetIssued (the adapter was reset and the local name
// added by an outgoing conversation, or by the caller's listener). It is read
// and set without a lock.
#include <cstdlib>
#include <cstring>

#include "segment.h"
#include "vzcomms.h"
#include "vznetbios.h"
#include "xcs.h"

extern "C" {
// Carries conversations over NetBIOS by filling a control block for each command and handing it to
// Netbios. An outgoing conversation prepares the adapter if ResetIssued is still 0 and then calls
// the partner; an accepted one takes over a session whose number is in the connection parameters.
// Both leave session, adapter and segment limit in the ConversationRecord, which send, receive and
// hang-up read back, so one of the two must come first. NetBIOS return codes are turned into error
// numbers by cciNetbError, and failures are reported before they are returned.
__attribute__((visibility("default"))) std::int32_t ResetIssued = 0;
}

namespace {

constexpr const char* kProtocol = "NetBIOS";
constexpr int kCallTries = 6;
constexpr std::int32_t kCallRetrySleep = 3;
constexpr std::uint32_t kIdAllocConv = 0x203F, kIdAcceptConv = 0x2040, kIdFreeConv = 0x2041,
                        kIdSend = 0x2042, kIdReceive = 0x2043, kIdGetUniversalAddress = 0x2044,
                        kIdSetBuffers = 0x2045, kIdLoadDLLs = 0x204C;
constexpr std::int32_t kFunctionReceive = 0x43;

// 16 blanks, then the first 16 characters of the name.
void setName(unsigned char field[16], const char* name, std::size_t limit = 16) {
  std::memset(field, ' ', 16);
  // The count stops at limit, so a name that fills its field without a NUL is not read past the
  // end. A name of 2 characters keeps 14 blanks behind it.
  std::size_t n = name ? strnlen(name, limit) : 0;
  std::memcpy(field, name, n < 16 ? n : 16);
}

// Callers fill the other fields first and read results, such as the new session number, from the
// same block afterwards.
unsigned char command(NetworkControlBlock* b, unsigned char code, int adapter) {
  b->command = code;
  b->adapter = static_cast<unsigned char>(adapter);
  return Netbios(b);
}

unsigned char transfer(unsigned char code, int adapter, unsigned char session, unsigned char* buffer,
                       std::uint16_t length, std::uint16_t* done = nullptr) {
  NetworkControlBlock b{};
  b.localSession = session;
  b.buffer = buffer;
  b.length = length;
  unsigned char rc = command(&b, code, adapter);
  // The block's length now tells how much was received. It is copied whatever rc says, because
  // receiveInTwo needs it for an incomplete message too.
  if (done) *done = b.length;
  return rc;
}

void report(const ConversationRecord* c, std::int32_t number, std::int32_t i1, std::int32_t i2,
            const char* text) {
  cciReportError(c, number, i1, i2, text, kProtocol, nullptr);
}

std::int32_t fail(std::int32_t* flag, std::int32_t error) {
  // The flag is optional: with a null pointer the error number is still handed back.
  if (flag) *flag = 1;
  return error;
}

unsigned char session(const ConversationRecord* c) {
  // The record keeps the session number in socket, while the control block has one byte for it.
  return static_cast<unsigned char>(c->socket & 0xFF);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) std::int32_t cciNetbError(std::int32_t rc,
                                                                std::int32_t direction,
                                                                std::int32_t* flag) {
  // A code not listed below keeps these values. For example 0x08 gives kCciNetworkUnreachable with
  // flag 0, 0x12 gives kCciPartnerRefused with flag 1.
  std::int32_t error = kCciCallFailed, failed = 1;
  switch (rc) {
    case 0x01: error = kCciNetbReturnCode1; failed = 0; break;
    case 0x03: case 0x08: case 0x0B: case 0x0F: case 0x17: case 0x36: case 0x37:
      error = kCciNetworkUnreachable; failed = 0; break;
    case 0x05: case 0x09: case 0x12: case 0x14: case 0x21: case 0x22:
      error = kCciPartnerRefused; break;
    case 0x06: case 0x07: case 0x18:
      // These codes can end either kind of transfer, so direction decides: nonzero for sending, 0
      // for receiving.
      error = direction ? kCciSendFailed : kCciReceiveFailed; break;
    case 0x0D: case 0x15: case 0x16: case 0x30: error = kCciNetbiosName; failed = 0; break;
    case 0x0E: case 0x11: error = kCciNetbiosName; break;
    case 0xFB: error = kCciNetbiosUnavailable; failed = 0; break;
    default: break;
  }
  if (flag) *flag = failed;
  return error;
}

__attribute__((visibility("default"))) unsigned char ciiNetbReset(NetworkControlBlock* b,
                                                                  std::int32_t adapter,
                                                                  std::int32_t sessions,
                                                                  std::int32_t /*unused*/,
                                                                  std::int32_t names) {
  std::memset(b, 0, sizeof *b);
  // Session 0 makes the reset free the old resources and allocate new ones; another value would
  // only free them.
  b->localSession = 0;
  // A reset takes its limits from the call name field, byte 0 for sessions and byte 2 for names,
  // so each must fit in eight bits.
  b->callName[0] = static_cast<unsigned char>(sessions);
  b->callName[2] = static_cast<unsigned char>(names);
  return command(b, kNcbReset, adapter);
}

__attribute__((visibility("default"))) unsigned char ciiNetbAddName(NetworkControlBlock* b,
                                                                    std::int32_t adapter,
                                                                    const char* localName) {
  // cciNetbAllocConv passes the block it used for the reset, so the limits left in it are wiped
  // first.
  std::memset(b, 0, sizeof *b);
  setName(b->name, localName);
  return command(b, kNcbAddName, adapter);
}

__attribute__((visibility("default"))) unsigned char ciiNetbListen(
    NetworkControlBlock* b, std::int32_t adapter, const char* localName, const char* partnerName,
    std::int32_t receiveTimeout, std::int32_t sendTimeout) {
  std::memset(b, 0, sizeof *b);
  setName(b->callName, partnerName);
  setName(b->name, localName);
  // NetBIOS counts these timeouts in half seconds: 30 seconds are stored as 60. The field is one
  // byte, so 127 seconds is the most it can hold.
  b->receiveTimeout = static_cast<unsigned char>(receiveTimeout * 2);
  b->sendTimeout = static_cast<unsigned char>(sendTimeout * 2);
  return command(b, kNcbListen, adapter);
}

__attribute__((visibility("default"))) std::int32_t cciNetbLoadDLLs(ConnectionParameters*) {
  comms::Traced trace(kIdLoadDLLs, false);
  return trace.result(0);
}

__attribute__((visibility("default"))) std::int32_t cciNetbAllocConv(ConnectionParameters* p,
                                                                     ConversationRecord* c,
                                                                     std::int32_t* flag) {
  comms::Traced trace(kIdAllocConv);
  const char* name = reinterpret_cast<const char*>(p->bytes + kCpConnectionName);
  comms::setPartnerText(c, name);
  // A first byte of 0xFF marks a missing local name; the conversation is refused before the
  // adapter is touched.
  if (p->bytes[kCpNetbLocalName] == 0xFF) {
    cciReportError(c, kCciNoLocalName, 0, 0, kProtocol, nullptr, nullptr);
    return trace.result(fail(flag, kCciNoLocalName));
  }
  const char* local = reinterpret_cast<const char*>(p->bytes + kCpNetbLocalName);
  int adapter = cpInt32(*p, kCpNetbAdapter);
  NetworkControlBlock b{};
  // A reset drops the sessions and names the process already has, so doing it again would end
  // conversations that are still running.
  if (!ResetIssued) {
    unsigned char rc = ciiNetbReset(&b, adapter, cpInt32(*p, kCpNetbSessions),
                                    cpInt32(*p, kCpNetbResetUnused), cpInt32(*p, kCpNetbNames));
    if (rc != kNrcOk) {
      std::int32_t e = cciNetbError(rc, 1, flag);
      if (e == kCciNetbiosUnavailable) {
        report(c, e, rc, 0, nullptr);
      } else {
        report(c, kCciCallFailed, rc, rc, " (Reset)");
        // The number returned is made the same as the one just reported.
        e = kCciCallFailed;
      }
      return trace.result(fail(flag, e));
    }
    // The name takes up to 16 bytes and may lack a terminator, while ciiNetbAddName expects a
    // string; the zeroed 17th byte supplies the NUL.
    char localText[17] = {};
    std::memcpy(localText, local, 16);
    rc = ciiNetbAddName(&b, adapter, localText);
    // Two codes are let through besides success: a name that is already in the table, for one, can
    // be used for the call as it stands.
    if (rc != kNrcOk && rc != kNrcDuplicateName && rc != kNrcNoReset) {
      std::int32_t e = cciNetbError(rc, 1, flag);
      if (e == kCciNetbiosName)
        report(c, e, rc, rc, name);
      else
        report(c, kCciCallFailed, rc, rc, " (AddName)");
      return trace.result(fail(flag, e));
    }
    // Set only when both steps are through, so after a failure in either one the next conversation
    // starts again with the reset.
    ResetIssued = 1;
  }
  unsigned char rc = kNrcOk;
  // At most six calls with five sleeps between them, and none after the last. Only kNrcNameError
  // is tried again; any other code ends the loop at once.
  for (int attempt = 1; attempt <= kCallTries; ++attempt) {
    // A finished command leaves its results in the block, so each attempt starts from a cleared
    // one.
    std::memset(&b, 0, sizeof b);
    setName(b.callName, name, kCpConnectionNameLength);
    setName(b.name, local, 16);
    rc = command(&b, kNcbCall, adapter);
    if (rc != kNrcNameError || attempt == kCallTries) break;
    xcsSleep(kCallRetrySleep);
  }
  if (rc != kNrcOk) {
    std::int32_t e = cciNetbError(rc, 1, flag);
    // These two errors are reported with the partner's name; for the rest the report names the
    // failing step, while e is still what the caller gets.
    if (e == kCciNetworkUnreachable || e == kCciPartnerRefused)
      report(c, e, rc, rc, name);
    else
      report(c, kCciCallFailed, rc, rc, " (Call)");
    if (rc == kNrcNameError) xtr_text("NetBIOS Call Retries expired");
    return trace.result(fail(flag, e));
  }
  // The call has put the new session number into the block, and each later command on this
  // conversation needs it.
  c->socket = b.localSession;
  c->maximumSegmentLength = kNetbMaximumSegment;
  c->adapter = adapter;
  return trace.result(0);
}

__attribute__((visibility("default"))) std::int32_t cciNetbAcceptConv(ConnectionParameters* p,
                                                                      ConversationRecord* c) {
  comms::Traced trace(kIdAcceptConv);
  // The session exists already, so no NetBIOS command is issued here; its number is only taken
  // over.
  c->socket = p->bytes[kCpNetbSession];
  c->adapter = cpInt32(*p, kCpNetbAdapter);
  c->maximumSegmentLength = kNetbMaximumSegment;
  comms::setPartnerText(c, reinterpret_cast<const char*>(p->bytes + kCpConnectionName));
  return trace.result(0);
}

__attribute__((visibility("default"))) std::int32_t cciNetbSend(ConversationRecord* c,
                                                                std::int32_t length,
                                                                const void* data,
                                                                std::int32_t* flag) {
  comms::Traced trace(kIdSend);
  // The block's length field has 16 bits: without this check 65536 would go out as a send of 0
  // bytes.
  if (length < 0 || length > 0xFFFF) {
    report(c, kCciCallFailed, length, length, " (Send)");
    return trace.result(fail(flag, kCciCallFailed));
  }
  // The block has one non-const buffer pointer for both directions, hence the cast; a send only
  // reads from it.
  unsigned char rc = transfer(kNcbSend, c->adapter, session(c),
                              static_cast<unsigned char*>(const_cast<void*>(data)),
                              static_cast<std::uint16_t>(length));
  if (rc != kNrcOk) {
    std::int32_t e = cciNetbError(rc, 1, flag);
    if (e == kCciSendFailed) {
      report(c, e, rc, rc, c->partnerText);
    } else {
      report(c, kCciCallFailed, rc, rc, " (Send)");
    }
    return trace.result(fail(flag, e));
  }
  xtr_comm(comms::kTraceSent, data, length);
  return trace.result(0);
}

}  // extern "C"

namespace {

// Reports a failed receive command; the error number answered.
std::int32_t receiveFailed(ConversationRecord* c, unsigned char rc, std::int32_t* flag) {
  // Direction 0 makes the shared transfer codes come out as kCciReceiveFailed, the one error
  // reported here with the partner's name.
  std::int32_t e = cciNetbError(rc, 0, flag);
  if (e == kCciReceiveFailed)
    report(c, e, rc, rc, c->partnerText);
  else
    report(c, kCciCallFailed, rc, rc, " (Receive)");
  return e;
}

std::int32_t badHeader(ConversationRecord* c, const unsigned char* buffer, std::int32_t received,
                       std::int32_t probe) {
  xtr_comm(comms::kTraceReceived, buffer, received);
  report(c, kCciBadHeader, 0, 0, c->partnerText);
  // The trace gets all that arrived, the report at most 8 bytes: 5 received show 5, 300 show 8.
  std::int32_t shown = received < 8 ? received : 8;
  comms::reportBadHeader(c, kFunctionReceive, probe, buffer, shown);
  return kCciBadHeader;
}

// Whole-segment mode: one receive command takes the segment.
std::int32_t receiveWhole(ConversationRecord* c, unsigned char* buffer, std::int32_t* length,
                          std::int32_t* flag) {
  std::uint16_t got = 0;
  // The buffer must have room for kNetbMaximumSegment bytes, which is what cciNetbReceive
  // allocates in this mode.
  unsigned char rc = transfer(kNcbReceive, c->adapter, session(c), buffer,
                              static_cast<std::uint16_t>(kNetbMaximumSegment), &got);
  // An incomplete message is a failure here, unlike in receiveInTwo, because no second receive
  // follows.
  if (rc != kNrcOk) return receiveFailed(c, rc, flag);
  comms::SegmentHeader h = comms::readSegmentHeader(buffer, got);
  // One message must be exactly one segment. A total of 100 with 90 bytes received is refused with
  // probe 2; probe 1 means the lengths agree but the eye-catcher or the minimum length does not.
  if (!h.eyeCatcher || h.total != got || h.total < kSegmentHeaderLength)
    return badHeader(c, buffer, got, h.total == got ? 1 : 2);
  xtr_comm(comms::kTraceReceived, buffer, got);
  *length = static_cast<std::int32_t>(h.total);
  return 0;
}

// Normal mode: the header, then the rest in one more receive. *buffer may be
// replaced by a larger one.
std::int32_t receiveInTwo(ConversationRecord* c, unsigned char** buffer, std::int32_t* length,
                          std::int32_t* flag) {
  std::uint16_t got = 0;
  unsigned char rc = transfer(kNcbReceive, c->adapter, session(c), *buffer,
                              static_cast<std::uint16_t>(kSegmentHeaderLength), &got);
  if (rc != kNrcOk && rc != kNrcIncomplete) return receiveFailed(c, rc, flag);
  comms::SegmentHeader h = comms::readSegmentHeader(*buffer, got);
  // A message shorter than a header, or a segment of a header alone whose
  // message goes on, is a bad header. The body of a longer segment may follow
  // in the same message or arrive as the next one: the receive below takes it
  // either way and checks that all of it came.
  bool more = rc == kNrcIncomplete;
  if (!comms::acceptable(h, c->maximumSegmentLength) ||
      (h.total == kSegmentHeaderLength && more))
    return badHeader(c, *buffer, got, 0);
  if (h.total > static_cast<std::uint32_t>(kFirstReceiveBuffer)) {
    void* bigger = nullptr;
    std::int32_t e = ccxAllocMem(c, 0, static_cast<std::int32_t>(h.total), &bigger);
    if (e != 0) {
      xtr_comm(comms::kTraceReceived, *buffer, got);
      return e;
    }
    std::memcpy(bigger, *buffer, kSegmentHeaderLength);
    comms::discardBuffer(c, *buffer);
    *buffer = static_cast<unsigned char*>(bigger);
  }
  if (h.total > kSegmentHeaderLength) {
    std::uint16_t rest = 0;
    std::uint16_t want = static_cast<std::uint16_t>(h.total - kSegmentHeaderLength);
    rc = transfer(kNcbReceive, c->adapter, session(c), *buffer + kSegmentHeaderLength, want, &rest);
    if (rc != kNrcOk) return receiveFailed(c, rc, flag);
    if (rest != want) return badHeader(c, *buffer, kSegmentHeaderLength + rest, 2);
  }
  xtr_comm(comms::kTraceReceived, *buffer, static_cast<std::int32_t>(h.total));
  *length = static_cast<std::int32_t>(h.total);
  return 0;
}

}  // namespace

extern "C" {

// On success the caller receives the buffer through *out; on failure *out stays null and the
// buffer is discarded here.
__attribute__((visibility("default"))) std::int32_t cciNetbReceive(ConversationRecord* c,
                                                                   std::int32_t* length,
                                                                   unsigned char** out,
                                                                   std::int32_t* flag) {
  comms::Traced trace(kIdReceive);
  *out = nullptr;
  // Only the variable's presence counts, even with an empty value, and it is looked up again on
  // each receive.
  bool whole = std::getenv("VZNBBIGBUFF") != nullptr;
  void* first = nullptr;
  std::int32_t rc = ccxAllocMem(c, 0, whole ? kNetbMaximumSegment : kFirstReceiveBuffer, &first);
  if (rc != 0) return trace.result(fail(flag, rc));
  auto* buffer = static_cast<unsigned char*>(first);
  // receiveInTwo gets the address of buffer because it may exchange it; the code below must hand
  // out or discard the current one.
  rc = whole ? receiveWhole(c, buffer, length, flag) : receiveInTwo(c, &buffer, length, flag);
  if (rc == 0) {
    *out = buffer;
    return trace.result(0);
  }
  comms::discardBuffer(c, buffer);
  return trace.result(fail(flag, rc));
}

__attribute__((visibility("default"))) std::int32_t cciNetbFreeConv(ConversationRecord* c) {
  comms::Traced trace(kIdFreeConv);
  NetworkControlBlock b{};
  b.localSession = session(c);
  // The result of the hang-up is ignored, so a session that has already ended is freed with the
  // same answer of 0.
  command(&b, kNcbHangUp, c->adapter);
  return trace.result(0);
}

// This entry point and the four after it have no NetBIOS work to do and answer 0.
__attribute__((visibility("default"))) std::int32_t cciNetbGetUniversalAddress(ConversationRecord*) {
  comms::Traced trace(kIdGetUniversalAddress);
  return trace.result(0);
}
__attribute__((visibility("default"))) std::int32_t cciNetbSetBuffers(ConversationRecord*) {
  comms::Traced trace(kIdSetBuffers);
  return trace.result(0);
}
__attribute__((visibility("default"))) std::int32_t cciNetbGetNameandAddress(ConversationRecord*) {
  return 0;
}
__attribute__((visibility("default"))) std::int32_t cciNetbCheckComms() { return 0; }
__attribute__((visibility("default"))) std::int32_t cciNetbCheckConfig() { return 0; }

// Memory does not depend on the transport, so this and cciNetbFreeMem pass straight through and
// return the common routine's result unchanged.
__attribute__((visibility("default"))) std::int32_t cciNetbAllocMem(void* c, std::int32_t flags,
                                                                   std::int32_t size, void** address) {
  return cciAllocMem(c, flags, size, address);
}

__attribute__((visibility("default"))) std::int32_t cciNetbFreeMem(void* c, void* address) {
  return cciFreeMem(c, address);
}

}  // extern "C"
