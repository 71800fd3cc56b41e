// report.cpp - ReportError, the one way the mail link reports a failure, and
// SendErrorMemo, which mails a report to the user concerned.
#include <cstdio>
#include <cstring>

#include "maillink.h"
#include "vzbytes.h"

namespace maillink {

namespace {

constexpr std::int32_t kFfstFunction = 13;
constexpr std::int32_t kFfstFlags = 0x3100;
constexpr std::uint32_t kDisplayNewEntry = 0xF0000008;
constexpr std::uint32_t kDisplayContinue = 0xF0000002;
// Both ends count, so 16 message numbers fall in this range. For these, ReportError reads its
// status as a Quill status and adds the Quill text to the dump.
constexpr std::uint32_t kQuillRangeFirst = 0x20005735;
constexpr std::uint32_t kQuillRangeLast = 0x20005744;
constexpr std::int32_t kQuillTextLength = 128;
constexpr std::uint16_t kMemoSaveFlags = 4;

// A first word of zero in the subpool bytes means there is no subpool to write to, so nothing goes
// to the queue manager's log.
bool haveSubpool() {
  return vzbytes::load<std::uint32_t>(settings.queueManagerSubpool.bytes) != 0;
}

// Reports for these reasons would only repeat that the queue manager is gone.
bool toQueueManagerLog(std::int32_t status) {
  // Only the low 16 bits are compared, the same part of the status that ReportError prints.
  std::int32_t low = static_cast<std::int32_t>(static_cast<std::uint32_t>(status) & 0xFFFF);
  return haveSubpool() && low != vz::kRcConnectionBroken &&
         low != vz::kRcQueueManagerStopping && low != vz::kRcUnexpectedError;
}

}  // namespace

// While this is null every recipient may get a memo. Once set, it is asked before each memo with
// the recipient and the finished log line, and false stops the memo only, not the log entries.
bool (*MemoAllowed)(const char* recipient, const char* text) = nullptr;

void MessageText(std::uint32_t number, std::int32_t part, char* buffer, std::int32_t length) {
  MessageInserts inserts{};
  xcsGetMessage(number, part, inserts, buffer, length, 0, 0);
}

void LogMessage(std::uint32_t number, std::int32_t part, const MessageInserts& inserts) {
  char text[256];
  xcsGetMessage(number, part, inserts, text, sizeof text, 0, 0);
  QuillAddInLog(text, 0);
}

// Insert 1 is always the status, so callers supply only inserts 2 and 3. A null recipient means no
// memo, a null extra no second line, and a probe of 0 or less no FFST.
void ReportError(std::uint32_t number, std::int32_t status, const char* insert2,
                 const char* recipient, const char* extra, const char* insert3,
                 std::int32_t probe) {
  CountStatus("errors");
  xtr_text("MAILLINK - ErrorMessage");
  xtr_data(kComponent, 13, &status, 4);

  // The masked status is at most 65535, so it fits easily; a status of -1 is shown as 65535.
  char statusText[16];
  std::snprintf(statusText, sizeof statusText, "%ld",
                static_cast<long>(static_cast<std::uint32_t>(status) & 0xFFFF));
  MessageInserts inserts{};
  inserts.textInsert1 = statusText;
  inserts.textInsert2 = insert2;
  inserts.textInsert3 = insert3;

  char text[256];
  xcsGetMessage(number, kXcsPartLogLine, inserts, text, sizeof text, 0, 0);
  QuillAddInLog(text, 0);

  if (probe > 0) {
    xcsDUMPPTR dump{};
    // Stays null for numbers outside the Quill range, and the FFST is then written without a dump
    // area.
    xcsDUMPPTR* dumpArg = nullptr;
    char quillText[kQuillTextLength] = {};
    if (number >= kQuillRangeFirst && number <= kQuillRangeLast) {
      QuillErrorText(0, static_cast<QSTATUS>(status & kQuillErrorMask), quillText,
                     kQuillTextLength);
      xcsBuildDumpPtr(&dump, 1, "Quill Msg.", quillText, kQuillTextLength);
      dumpArg = &dump;
    }
    xcsFFST(kComponent, kFfstFunction, probe, number, inserts, dumpArg, kFfstFlags, 0);
  }

  // Decided once, so that the extra line below goes to the queue manager's log exactly when the
  // main entry did.
  bool display = toQueueManagerLog(status);
  if (display) xcsDisplayMessageForSubpool(settings.queueManagerSubpool, number, inserts,
                                           kDisplayNewEntry);

  // Only null means no recipient here; an empty string would pass, which is why callers turn an
  // empty originator into null first.
  if (recipient && (!MemoAllowed || MemoAllowed(recipient, text)))
    SendErrorMemo(recipient, text, std::strlen(text));

  if (extra) {
    MessageInserts extraInserts{};
    extraInserts.textInsert1 = extra;
    LogMessage(kMsgExtra, kXcsPartLogLine, extraInserts);
    // Written as a continuation, so it must follow the new entry made above for the same report.
    if (display)
      xcsDisplayMessageForSubpool(settings.queueManagerSubpool, kMsgExtra, extraInserts,
                                  kDisplayContinue);
  }
}

namespace {

// The handles a memo holds while it is built; whatever still belongs to the
// link is released at the end, whichever step failed.
struct MemoHandles {
  QHANDLE file = 0;
  QHANDLE message = 0;
  QHANDLE recipients = 0;
  QHANDLE sendTo = 0;
  QHANDLE body = 0;

  // Zero marks a handle as not held, so a handle that was never obtained or was given away must be
  // 0 by the time this runs. The file is closed last because the message was created in it.
  ~MemoHandles() {
    if (recipients) QuillMemFree(recipients);
    if (sendTo) QuillMemFree(sendTo);
    if (message) QuillNoteClose(message);
    if (body) QuillMemFree(body);
    if (file) QuillMsgFileClose(file);
  }
};

// Reports a failed call while a memo is built; never with a memo of its own.
std::int32_t memoFailed(QSTATUS status, const char* call, std::int32_t probe) {
  // The null recipient keeps ReportError from calling SendErrorMemo again, which could otherwise
  // recurse for as long as the mail calls fail. Each caller passes its own probe, which tells
  // apart repeated calls such as the MailAddHeaderItem for the sender (0x15) and the subject
  // (0x16).
  ReportError(kMsgMemoCallFailed, status, nullptr, nullptr, nullptr, call, probe);
  return -1;
}

}  // namespace

std::int32_t SendErrorMemo(const char* recipient, const char* text, std::size_t length) {
  Traced t(kFnSendErrorMemo);
  MemoHandles h;
  QSTATUS s;
  if ((s = QuillMsgFileOpen("Mail.box", &h.file)) != kQuillOk) {
    // Cleared after a failed call so that the destructor does not close it; the other handles
    // below are treated the same way.
    h.file = 0;
    ReportError(kMsgMessageFileNotOpened, s, "Mail.box");
    return t.ret(-1);
  }
  if ((s = MailCreateMessage(h.file, &h.message)) != kQuillOk) {
    h.message = 0;
    return t.ret(memoFailed(s, "MailCreateMessage", 0x0D));
  }
  std::uint16_t recipientsSize = 0, sendToSize = 0;
  void* locked = nullptr;
  if ((s = ListAllocate(0, 0, 1, &h.recipients, &locked, &recipientsSize)) != kQuillOk) {
    h.recipients = 0;
    return t.ret(memoFailed(s, "ListAllocate", 0x0E));
  }
  // From here on the list is used through its handle only, so the locked address is not kept.
  QuillMemUnlock(h.recipients);
  if ((s = ListAllocate(0, 0, 1, &h.sendTo, &locked, &sendToSize)) != kQuillOk) {
    h.sendTo = 0;
    return t.ret(memoFailed(s, "ListAllocate", 0x0F));
  }
  QuillMemUnlock(h.sendTo);

  auto recipientLength = static_cast<std::uint16_t>(std::strlen(recipient));
  if ((s = ListAddEntry(h.sendTo, 1, &sendToSize, 1, recipient, recipientLength)) != kQuillOk)
    return t.ret(memoFailed(s, "ListAddEntry", 0x11));
  if ((s = MailAddHeaderItemByHandle(h.message, kMailItemSendTo, h.sendTo, sendToSize, 0)) !=
      kQuillOk)
    return t.ret(memoFailed(s, "MailAddHeaderItemByHandle", 0x12));
  h.sendTo = 0;  // belongs to the memo now

  // The one address goes into two separate lists: the send-to item above and the recipients item
  // here.
  if ((s = ListAddEntry(h.recipients, 1, &recipientsSize, 1, recipient, recipientLength)) !=
      kQuillOk)
    return t.ret(memoFailed(s, "ListAddEntry", 0x13));
  if ((s = MailAddRecipientsItem(h.message, h.recipients, recipientsSize)) != kQuillOk)
    return t.ret(memoFailed(s, "MailAddRecipientsItem", 0x14));
  // Handed over like the send-to list; without this the destructor would free it as well.
  h.recipients = 0;

  static const char kFrom[] = "Norvane add-in task";
  if ((s = MailAddHeaderItem(h.message, kMailItemFrom, kFrom, sizeof kFrom - 1)) != kQuillOk)
    return t.ret(memoFailed(s, "MailAddHeaderItem", 0x15));
  char subject[200];
  MessageText(kMsgMemoSubject, kXcsPartLogLine, subject, sizeof subject);
  if ((s = MailAddHeaderItem(h.message, kMailItemSubject, subject,
                             static_cast<std::uint16_t>(std::strlen(subject)))) != kQuillOk)
    return t.ret(memoFailed(s, "MailAddHeaderItem", 0x16));
  if ((s = MailAddHeaderItem(h.message, kMailItemImportance, "N", 1)) != kQuillOk)
    return t.ret(memoFailed(s, "MailAddHeaderItem", 0x17));
  if ((s = MailAddHeaderItem(h.message, kMailItemReceipt, "B", 1)) != kQuillOk)
    return t.ret(memoFailed(s, "MailAddHeaderItem", 0x18));
  QuillTime now;
  QuillTimeNow(&now);
  if ((s = MailAddHeaderItem(h.message, kMailItemComposedDate, &now, sizeof now)) != kQuillOk)
    return t.ret(memoFailed(s, "MailAddHeaderItem", 0x1A));

  std::uint32_t bodySize = 0;
  if ((s = MailCreateBodyItem(&h.body, &bodySize)) != kQuillOk) {
    h.body = 0;
    return t.ret(memoFailed(s, "MailCreateBodyItem", 0x1B));
  }
  // Capped before narrowing, since a plain cast would wrap: 70000 would become 4464, but here
  // becomes 65534. ReportError's own text comes from a 256-byte buffer and never reaches the cap.
  std::uint16_t textLength = static_cast<std::uint16_t>(length > 0xFFFE ? 0xFFFE : length);
  if ((s = MailAppendBodyItemLine(h.body, &bodySize, text, textLength)) != kQuillOk)
    return t.ret(memoFailed(s, "MailAppendBodyItemLine", 0x1C));
  if ((s = MailAddBodyItem(h.message, h.body, bodySize, nullptr)) != kQuillOk)
    return t.ret(memoFailed(s, "MailAddBodyItem", 0x1D));
  // The time is taken again, so the posted date is later than or equal to the composed date set
  // before the body was built.
  QuillTimeNow(&now);
  if ((s = MailAddHeaderItem(h.message, kMailItemPostedDate, &now, sizeof now)) != kQuillOk)
    return t.ret(memoFailed(s, "MailAddHeaderItem", 0x1E));

  if ((s = QuillMailTransfer(h.message)) != kQuillOk) {
    // The recipient is passed as insert 2, to be named in the message, while the recipient
    // argument stays null so that no further memo is tried.
    ReportError(kMsgMemoNotTransferred, s, recipient, nullptr, nullptr, nullptr, 0x1F);
    return t.ret(-1);
  }
  // Reached only after the transfer succeeded; every earlier failure returns without updating the
  // note.
  QuillNoteUpdate(h.message, kMemoSaveFlags);
  return t.ret(0);
}

}  // namespace maillink
