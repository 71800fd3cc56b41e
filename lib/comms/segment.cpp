// segment.cpp - the parts of a receive that both transport modules share.
#include "segment.h"

#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "vzbytes.h"
#include "xcs.h"

namespace comms {

SegmentHeader readSegmentHeader(const unsigned char* bytes, std::size_t available) {
  SegmentHeader h;
  if (!bytes || available < kSegmentHeaderLength) return h;
  bool ascii = std::memcmp(bytes, kEyeCatcherAscii, 4) == 0;
  h.ebcdic = std::memcmp(bytes, kEyeCatcherEbcdic, 4) == 0;
  h.eyeCatcher = ascii || h.ebcdic;
  h.total = vzbytes::getBe32(bytes + 4);
  return h;
}

bool acceptable(const SegmentHeader& h, std::int32_t maximum) {
  return h.eyeCatcher && h.total >= kSegmentHeaderLength &&
         h.total <= static_cast<std::uint32_t>(maximum);
}

namespace {

// A text field of the caller record: at most kCallerTextLength bytes, cut at
// the first NUL, only when readable.
void callerText(const unsigned char* record, std::size_t at, char* out) {
  out[0] = 0;
  const unsigned char* p = record + at;
  if (xcsCheckPointer(p, kCallerTextLength, 1) != 0) return;
  std::size_t n = 0;
  while (n < kCallerTextLength - 1 && p[n]) ++n;
  std::memcpy(out, p, n);
  out[n] = 0;
}

// Bad segments come from outside: a stream of them must not fill the disk
// with reports. At most one report per partner a minute; the next one after
// that says, in the error log, how many were left out meanwhile.
constexpr auto kReportInterval = std::chrono::minutes(1);
constexpr std::uint32_t kMsgReportsLeftOut = 0x20009264;

bool reportDue(const ConversationRecord* conversation) {
  static std::mutex lock;
  static std::map<std::string, std::pair<std::chrono::steady_clock::time_point, int>> last;
  std::string partner;
  if (conversation)
    partner.assign(conversation->partnerText,
                   strnlen(conversation->partnerText, sizeof conversation->partnerText));
  std::lock_guard<std::mutex> hold(lock);
  auto now = std::chrono::steady_clock::now();
  if (last.size() > 1024) last.clear();  // bounded too
  auto it = last.find(partner);
  if (it != last.end() && now - it->second.first < kReportInterval) {
    ++it->second.second;
    return false;
  }
  if (it != last.end() && it->second.second > 0) {
    MessageInserts in{};
    in.integerInsert1 = it->second.second;
    in.textInsert1 = partner.c_str();
    xcsDisplayMessageForSubpool(xcsIC_NULL_SUBPOOL, kMsgReportsLeftOut, in, kXcsOutLog);
  }
  last[partner] = {now, 0};
  return true;
}

}  // namespace

void reportBadHeader(const ConversationRecord* conversation, std::int32_t function,
                     std::int32_t probe, const unsigned char* bytes, std::int32_t count) {
  if (!reportDue(conversation)) return;
  MessageInserts inserts{};
  char texts[3][kCallerTextLength];
  texts[0][0] = texts[1][0] = texts[2][0] = 0;
  const auto* record = static_cast<const unsigned char*>(conversation ? conversation->callerRecord
                                                                      : nullptr);
  if (record && xcsCheckPointer(record, kCallerText1, 1) == 0) {
    std::memcpy(&inserts.integerInsert1, record + kCallerInt1, 4);
    std::memcpy(&inserts.integerInsert2, record + kCallerInt2, 4);
    callerText(record, kCallerText1, texts[0]);
    callerText(record, kCallerText2, texts[1]);
    callerText(record, kCallerText3, texts[2]);
    inserts.textInsert1 = texts[0];
    inserts.textInsert2 = texts[1];
    inserts.textInsert3 = texts[2];
  }
  xcsDUMPPTR dump;
  xcsBuildDumpPtr(&dump, 1, "Dump of Transmission Segment Header", bytes, count);
  xcsFFST(kComponentComms, function, probe, static_cast<std::uint32_t>(kCciBadHeader), inserts,
          &dump, kFfstFlags, 0);
}

void discardBuffer(ConversationRecord* conversation, unsigned char* buffer) {
  if (!buffer) return;
  buffer[0] = '?';
  ccxFreeMem(conversation, buffer);
}

void setPartnerText(ConversationRecord* conversation, const char* text) {
  std::memset(conversation->partnerText, 0, sizeof conversation->partnerText);
  std::size_t n = text ? strnlen(text, kCpConnectionNameLength) : 0;
  if (n > 0) std::memcpy(conversation->partnerText, text, n);  // text may be null
}

Traced::Traced(std::uint32_t identifier, bool entry) : identifier_(identifier) {
  if (entry) xtr_FNC_entry(0xF0000000u | identifier, 0);
}

std::int32_t Traced::result(std::int32_t value) {
  xtr_FNC_retcode(identifier_, value);
  return value;
}

}  // namespace comms
