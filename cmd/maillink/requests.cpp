// requests.cpp - the mail-in pass: every mail document of the mail-in
// database becomes a request message on its entry's output queue and, when a
// reply is expected, a work record on the work queue; the mail is deleted.
//
// A mail body: line 1 names the request kind; lines 2 onward are joined
// without separators and cut at the separator byte into segments: the
// document id first, then one value per request row.
#include <cstdio>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "maillink.h"
#include "vzbytes.h"

using namespace vz;

namespace maillink {

namespace {

constexpr char kBodyFile[] = "bodyfile.tmp";
constexpr std::size_t kFirstLineBuffer = 101;  // traced whole
constexpr int kFirstLineRead = 80;             // at most 79 characters
constexpr int kBodyLineRead = 100;             // at most 99 characters
constexpr std::size_t kBodyStart = 4096;
constexpr std::size_t kDocumentIdMax = 99;
constexpr std::uint16_t kOriginatorBuffer = 256;

const char* mailInPath = "";

// The mail document being converted. Its request's message id is recorded
// (in the pending requests, or where their file cannot be used, in the mail
// document itself as item kMarkItem) before the unit of work that puts the
// request is committed, so that a link that dies between that commit and the
// mail's deletion finds out at its next pass that the request was made
// already. Marks in mail documents are read also when the file is used:
// older links wrote them.
QHANDLE markNote = 0;
const unsigned char* markUnid = nullptr;
PendingRequests* pending = nullptr;  // null: the file could not be used
constexpr char kMarkItem[] = "$MailLinkRequest";
constexpr std::int32_t kRetryLater = -3;

std::string hexText(const unsigned char* bytes, std::size_t n) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

bool markMail(const unsigned char requestId[24]) {
  if (!markNote) return true;
  if (pending) return pending->record(markUnid, requestId);
  std::string text = hexText(requestId, 24);
  if (QuillItemSetText(markNote, kMarkItem, text.c_str(), static_cast<std::uint16_t>(text.size())) !=
      kQuillOk)
    return false;
  return QuillNoteUpdate(markNote, 0) == kQuillOk;
}

// Whether the request a mail was marked with was committed: its work record
// is on the work queue (kinds with a reply; the work queue pass, which alone
// removes records, has not run since), or the request itself is still on
// the output queue (one-way kinds; a request already taken by its server
// cannot be told from one never committed, and is then made again).
// kUnknown when the queue manager could not tell (it failed to look).
enum class Committed { kNo, kYes, kUnknown };

Committed requestCommitted(MetaSlot* slot, const unsigned char requestId[24]) {
  MetaEntry* e = &slot->entry;
  CompletionCode cc;
  ReasonCode reason;
  if (e->replyQueue[0] != '\0') {
    std::vector<unsigned char> buffer(16643);
    Int32 options = kGetBrowseFirst;
    for (;;) {
      std::int32_t length = 0;
      reason = GetLinkMessage(buffer.data(), static_cast<Int32>(buffer.size()), settings.workQueue,
                              settings.workQueueName, nullptr, nullptr, options, &length);
      if (reason == kRcTruncatedMessageFailed) {
        buffer.resize(static_cast<std::size_t>(length));
        reason = GetLinkMessage(buffer.data(), static_cast<Int32>(buffer.size()), settings.workQueue,
                                settings.workQueueName, nullptr, nullptr, options, &length);
      }
      if (reason != kRcNone)
        return QueueManagerTrouble(reason) ? Committed::kUnknown : Committed::kNo;
      options = kGetBrowseNext;
      if (length >= static_cast<std::int32_t>(sizeof(MetaEntry)) &&
          std::memcmp(buffer.data() + offsetof(MetaEntry, messageId), requestId, 24) == 0)
        return Committed::kYes;
    }
  }
  ObjectHandle queue = 0;
  // The flag field of the packed entry goes through a local (see PutLinkMessage).
  std::int32_t flag = e->outputQueueFlag;
  std::int32_t opened = OpenLinkQueue(e->outputQueue, kOpenBrowse, e, &flag, &queue);
  e->outputQueueFlag = flag;
  if (opened != 0)
    return QueueManagerTrouble(LastLinkQueueFailure()) ? Committed::kUnknown : Committed::kNo;
  MessageDescriptor md;
  md.version = 1;
  std::memcpy(md.messageId, requestId, sizeof md.messageId);
  GetMessageOptions gmo;
  gmo.version = 1;
  gmo.options = kGetBrowseFirst | kGetAcceptTruncated;
  char byte;
  Int32 length = 0;
  VZGET(settings.connection, queue, &md, &gmo, 1, &byte, &length, &cc, &reason);
  CloseLinkQueue(&queue);
  if (cc != kCompFailed) return Committed::kYes;
  return QueueManagerTrouble(reason) ? Committed::kUnknown : Committed::kNo;
}

bool readMark(QHANDLE note, unsigned char requestId[24]) {
  char text[64];
  std::uint16_t n = QuillItemGetText(note, kMarkItem, text, sizeof text);
  if (n != 48) return false;
  for (int i = 0; i < 24; ++i) {
    unsigned v = 0;
    for (int k = 0; k < 2; ++k) {
      char c = text[2 * i + k];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= static_cast<unsigned>(c - '0');
      else if (c >= 'A' && c <= 'F') v |= static_cast<unsigned>(c - 'A' + 10);
      else return false;
    }
    requestId[i] = static_cast<unsigned char>(v);
  }
  return true;
}

// The originator as a memo recipient: none while it is empty.
const char* recipientOf(const char* originator) {
  return originator && originator[0] ? originator : nullptr;
}

// One line end removed: a line feed or carriage return, then a carriage
// return before it when the line had at least 2 characters.
void chopLineEnd(char* line) {
  std::size_t n = std::strlen(line);
  if (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) {
    line[--n] = '\0';
    if (n >= 1 && line[n - 1] == '\r') line[--n] = '\0';
  }
}

// One line as fgets reads it (up to and with a line feed, at most size - 1
// bytes), but with its length, so that a NUL byte in it does not cut it.
// -1 at the end of the file.
long readLine(std::FILE* file, char* buffer, int size) {
  long n = 0;
  int c = EOF;
  while (n < size - 1 && (c = std::getc(file)) != EOF) {
    buffer[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buffer[n] = '\0';
  return n == 0 && c == EOF ? -1 : n;
}

// chopLineEnd for a line of n bytes; the length left.
std::size_t chopLineEnd(char* line, std::size_t n) {
  if (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) {
    line[--n] = '\0';
    if (n >= 1 && line[n - 1] == '\r') line[--n] = '\0';
  }
  return n;
}

bool isWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

}  // namespace

bool ReadMailBody(std::FILE* file, char* key, char** body, std::size_t* bodyLength) {
  char line[kFirstLineBuffer] = {};
  if (!std::fgets(line, kFirstLineRead, file)) line[0] = '\0';
  chopLineEnd(line);
  xtr_data(kComponent, 2, line, kFirstLineBuffer);
  std::size_t n = std::strlen(line);
  while (n > 1 && isWhite(line[n - 1])) line[--n] = '\0';
  std::memcpy(key, line, n + 1);

  std::size_t size = kBodyStart;
  void* memory = nullptr;
  xcsGetMem(kComponent, 0, size, 0, &memory);
  if (!memory) {
    ReportError(kMsgNoStorage, 0);
    return false;
  }
  char* text = static_cast<char*>(memory);
  std::size_t length = 0;
  text[0] = '\0';
  char part[kBodyLineRead + 1];
  for (long got; (got = readLine(file, part, kBodyLineRead)) >= 0;) {
    std::size_t k = chopLineEnd(part, static_cast<std::size_t>(got));
    while (length + k >= size) {
      size *= 2;
      xcsReallocMem(kComponent, 0, size, 0, &memory);
      if (!memory) {
        ReportError(kMsgNoStorage, 0);
        return false;
      }
      text = static_cast<char*>(memory);
    }
    std::memcpy(text + length, part, k + 1);
    length += k;
  }
  *body = text;
  *bodyLength = length;
  return true;
}

namespace {

// Writes a 16-bit value into the request: high byte first for "K4T9-BINARY",
// low byte first otherwise. Bytes that would fall outside the request are not
// written (a row narrower than 2 bytes at the request's end).
void writeBinary(unsigned char* request, std::int32_t length, std::int32_t at, std::uint16_t value,
                 bool bigEndian) {
  std::uint16_t stored = bigEndian ? BigEndian16(value) : value;
  unsigned char bytes[2];
  vzbytes::putLe16(bytes, stored);
  for (int i = 0; i < 2; ++i)
    if (at + i >= 0 && at + i < length) request[at + i] = bytes[i];
}

}  // namespace

std::int32_t IntegerPower(std::int32_t base, std::int32_t exponent) {
  Traced t(kFnIntegerPower);
  std::int32_t result = 1;
  for (std::int32_t i = 0; i < exponent; ++i) result *= base;
  return t.ret(result);
}

std::uint16_t BigEndian16(std::uint16_t value) {
  Traced t(kFnBigEndian);
  // Stored little-endian, the swapped value puts the high byte first.
  return t.ret(static_cast<std::uint16_t>((value >> 8) | (value << 8)));
}

void NextSegment(char** segment, char** cursor, char* end, std::size_t* length) {
  Traced t(kFnNextSegment);
  char* start = *cursor;
  *segment = start;
  auto* found = static_cast<char*>(std::memchr(start, settings.separator,
                                               static_cast<std::size_t>(end - start)));
  if (found) {
    *found = '\0';
    *length = static_cast<std::size_t>(found - start);
    *cursor = found + 1;
  } else {
    *length = static_cast<std::size_t>(end - start);
    *cursor = end;
  }
  t.ret(static_cast<std::int32_t>(*length));
}

void FillRequest(const MetaSlot* slot, char** cursor, char* end, unsigned char* bytes) {
  const MetaEntry* e = &slot->entry;
  std::memset(bytes, settings.pad, static_cast<std::size_t>(e->requestLength > 0 ? e->requestLength : 0));
  for (std::int32_t i = 0; i < e->requestRowCount; ++i) {
    const LayoutRow& row = slot->requestRows[i];
    char* segment;
    std::size_t length;
    NextSegment(&segment, cursor, end, &length);
    if (length == 0 || row.start < 0 || row.start >= e->requestLength) continue;  // pad stays
    if (std::strncmp(row.format, "CHAR", 4) == 0) {
      std::int64_t width = static_cast<std::int64_t>(row.end) - row.start + 1;
      if (width <= 0) continue;
      std::size_t room = static_cast<std::size_t>(e->requestLength - row.start);
      std::size_t n = length < static_cast<std::size_t>(width) ? length
                                                               : static_cast<std::size_t>(width);
      if (n > room) n = room;
      std::memcpy(bytes + row.start, segment, n);
    } else {
      std::int32_t value = std::atoi(segment);
      auto kept = static_cast<std::uint16_t>(
          static_cast<std::uint32_t>(value) % static_cast<std::uint32_t>(IntegerPower(2, 16)));
      writeBinary(bytes, e->requestLength, row.start, kept,
                  std::strcmp(row.format, "K4T9-BINARY") == 0);
    }
  }
}

std::int32_t ConvertMailToRequest(MetaInfo* meta, const char* key, char* body,
                                  std::size_t bodyLength, MetaSlot** outEntry,
                                  unsigned char** outRequest) {
  Traced t(kFnConvertMail);
  *outEntry = nullptr;
  *outRequest = nullptr;
  const char* originator = meta->header.originator;
  MetaSlot* slot = FindMetaEntry(meta, key);
  if (!slot) {
    ReportError(kMsgNoMetaEntry, 0, key, recipientOf(originator), nullptr, key);
    return t.ret(-1);
  }
  MetaEntry* e = &slot->entry;
  if (settings.metaTrace) {
    xtr_data(kComponent, 7, e, sizeof *e);
    xtr_data(kComponent, 7, body, static_cast<std::int32_t>(bodyLength < 128 ? bodyLength : 128));
  }
  // Where the body holds a NUL byte (before segments are cut, which turns
  // separators into NULs): such a body is not text, and is refused below.
  const char* nul = static_cast<const char*>(std::memchr(body, '\0', bodyLength));
  char* cursor = body;
  char* end = body + bodyLength;
  char* segment;
  std::size_t length;
  NextSegment(&segment, &cursor, end, &length);
  if (length > kDocumentIdMax) {
    char detail[120];
    std::snprintf(detail, sizeof detail,
                  "the document id is %zu bytes long, at most %zu are allowed", length,
                  kDocumentIdMax);
    ReportError(kMsgValueNotSet, 0, key, recipientOf(originator), nullptr, detail);
    return t.ret(-1);
  }
  std::memset(e->documentId, 0, sizeof e->documentId);
  std::memcpy(e->documentId, segment, length);
  *outEntry = slot;
  if (nul) {
    // Values are cut at a NUL byte, so no request is made from such a body;
    // with the entry known the mail ends with the error mark, reported once.
    char at[32];
    std::snprintf(at, sizeof at, "%zu", static_cast<std::size_t>(nul - body) + 1);
    ReportError(kMsgBodyHoldsNul, 0, at, recipientOf(originator), e->documentId);
    return t.ret(-1);
  }

  void* request = nullptr;
  char documentId[100];
  std::memcpy(documentId, e->documentId, sizeof documentId);
  xcsGetMem(kComponent, 0x0C, static_cast<std::size_t>(e->requestLength > 0 ? e->requestLength : 1),
            0, &request);
  if (!request) {
    ReportError(kMsgNoStorage, 0, nullptr, recipientOf(originator), documentId, nullptr, 0x0C);
    return t.ret(-1);
  }
  auto* bytes = static_cast<unsigned char*>(request);
  *outRequest = bytes;
  FillRequest(slot, &cursor, end, bytes);

  std::memcpy(e->originator, originator, sizeof e->originator);
  std::int32_t result = PutRequestPair(slot, bytes);
  return t.ret(result);
}

namespace {

// A put of the pair failed: the unit of work is backed out. When the queue
// manager itself was in trouble (its store failed, say) the mail stays for
// the next pass; a failure that is the request's own (no such queue, put
// inhibited, too long...) ends the mail with the error mark in the user's
// document, since trying again would fail again.
std::int32_t putFailed() {
  BackOut();
  return QueueManagerTrouble(LastLinkQueueFailure()) ? kRetryLater : -1;
}

// A commit that failed was backed out by the queue manager: no request was
// made, and the mail stays for the next pass. (Should the commit have been
// made after all, the mark finds its work record then.)
std::int32_t commitPair() {
  if (Commit() != kRcNone) return kRetryLater;
  CountStatus("requests");
  return 0;
}

}  // namespace

std::int32_t PutRequestPair(MetaSlot* slot, const unsigned char* request) {
  MetaEntry* e = &slot->entry;
  // The request and its work record go in one unit of work, so that a
  // request is never left without the record that brings its reply back.
  if (PutLinkMessage(request, e->requestLength, e->outputQueue, e, true) != 0) return putFailed();
  unsigned char requestId[24];
  std::memcpy(requestId, e->messageId, sizeof requestId);
  if (e->replyQueue[0] == '\0') {
    if (markMail(requestId)) return commitPair();
    BackOut();
    return kRetryLater;
  }
  std::size_t rows = static_cast<std::size_t>(e->requestRowCount + e->replyRowCount +
                                              e->errorRowCount);
  std::size_t size = sizeof(MetaEntry) + rows * sizeof(LayoutRow);
  void* memory = nullptr;
  xcsGetMem(kComponent, 0x0B, size, 0, &memory);
  if (!memory) {
    ReportError(kMsgNoStorage, 0, nullptr, recipientOf(e->originator), e->documentId, nullptr,
                0x0B);
    BackOut();
    return -1;
  }
  auto* record = static_cast<unsigned char*>(memory);
  std::memcpy(record, e, sizeof *e);  // its address fields are 0
  std::size_t at = sizeof *e;
  auto copyRows = [&](const LayoutRow* r, std::int32_t n) {
    if (n > 0) std::memcpy(record + at, r, static_cast<std::size_t>(n) * sizeof(LayoutRow));
    at += static_cast<std::size_t>(n > 0 ? n : 0) * sizeof(LayoutRow);
  };
  copyRows(slot->requestRows, e->requestRowCount);
  copyRows(slot->replyRows, e->replyRowCount);
  copyRows(slot->errorRows, e->errorRowCount);
  std::int32_t result = PutLinkMessage(record, static_cast<std::int32_t>(size),
                                       settings.workQueueName, e, true);
  xcsFreeMem(kComponent, record);
  if (result != 0) return putFailed();
  if (!markMail(requestId)) {
    BackOut();
    return kRetryLater;
  }
  return commitPair();
}

namespace {

// One mail document. The answer ends the pass when it is not 0.
QSTATUS mailDocument(void* parameter, const QuillSearchMatch* match, const void*) {
  Traced t(kFnMailDocument);
  auto* meta = static_cast<MetaInfo*>(parameter);
  char* originator = meta->header.originator;
  QHANDLE note = 0;
  QSTATUS s = QuillNoteOpen(meta->database, match->noteId, 0, &note);
  if (s != kQuillOk) {
    ReportError(kMsgMailNotOpened, s, mailInPath, recipientOf(originator));
    return t.ret(s);
  }
  char from[kOriginatorBuffer] = {};
  std::uint16_t fromLength = 0;
  MailGetMessageItem(note, kMailItemFrom, from, kOriginatorBuffer, &fromLength);
  std::memset(originator, 0, sizeof meta->header.originator);
  std::memcpy(originator, from, fromLength < kOriginatorBuffer ? fromLength : kOriginatorBuffer - 1);

  // Looked up first, so that the record of every mail met counts as met
  // (whatever becomes of the mail in this pass).
  const unsigned char* recorded = pending ? pending->find(match->unid) : nullptr;
  bool failed = false;
  MetaSlot* slot = nullptr;
  unsigned char* request = nullptr;
  char* body = nullptr;
  std::FILE* file = nullptr;
  std::uint32_t written = 0;
  s = MailGetBodyToFile(note, nullptr, "\r\n", 80, 1, kBodyFile, &written);
  if (s != kQuillOk) {
    ReportError(kMsgBodyNotWritten, s, kBodyFile, recipientOf(originator), nullptr, mailInPath, 4);
    failed = true;
  } else if (!(file = std::fopen(kBodyFile, "r"))) {
    ReportError(kMsgBodyFileNotOpened, 0, kBodyFile, recipientOf(originator), nullptr, nullptr,
                0x29);
    failed = true;
  } else {
    char key[kFirstLineBuffer];
    std::size_t bodyLength = 0;
    if (!ReadMailBody(file, key, &body, &bodyLength)) {
      failed = true;
    } else if (bodyLength > 0) {
      unsigned char marked[24];
      MetaSlot* known = FindMetaEntry(meta, key);
      std::int32_t converted;
      if (recorded) std::memcpy(marked, recorded, sizeof marked);
      Committed earlier = known && (recorded || readMark(note, marked))
                              ? requestCommitted(known, marked)
                              : Committed::kNo;
      if (earlier == Committed::kYes) {
        converted = 0;  // made by an earlier pass that did not get to delete the mail
      } else if (earlier == Committed::kUnknown) {
        converted = kRetryLater;  // making it again might make it twice
      } else {
        markNote = note;
        markUnid = match->unid;
        converted = ConvertMailToRequest(meta, key, body, bodyLength, &slot, &request);
        markNote = 0;
        markUnid = nullptr;
      }
      if (converted == kRetryLater) {
        ReportError(kMsgRequestNotMade, 0);  // the mail stays for the next pass
        slot = nullptr;
      } else if (converted == 0) {
        s = QuillNoteDelete(meta->database, match->noteId, 0);
        if (s != kQuillOk) {
          ReportError(kMsgMailNotDeleted, s, mailInPath, recipientOf(originator), nullptr, nullptr,
                      3);
          failed = true;
        } else if (pending) {
          pending->forget(match->unid);
        }
      } else {
        ReportError(kMsgRequestNotMade, 0);
        failed = true;
      }
    } else {
      ReportError(kMsgEmptyBody, 0, nullptr, recipientOf(originator));
      failed = true;
    }
  }
  if (file) std::fclose(file);
  QSTATUS answer = QuillNoteClose(note);
  if (failed && slot) {
    WriteUserDocument(&slot->entry, slot->replyRows, nullptr, 0, 0, nullptr, kUpdateErrorMark);
    answer = QuillNoteDelete(meta->database, match->noteId, 0);
    if (answer != kQuillOk)
      ReportError(kMsgMailNotDeleted, answer, mailInPath, recipientOf(originator), nullptr,
                  nullptr, 5);
    else if (pending)
      pending->forget(match->unid);
  }
  xcsFreeMem(kComponent, request);
  xcsFreeMem(kComponent, body);
  return t.ret(answer);
}

}  // namespace

std::int32_t ProcessMailInDatabase(const char* path, MetaInfo* meta) {
  Traced t(kFnProcessMailIn);
  QHANDLE db = 0;
  QSTATUS s = QuillDbOpen(path, &db);
  if (s != kQuillOk) {
    ReportError(kMsgDatabaseNotOpened, s, path, nullptr, nullptr, nullptr, 2);
    return t.ret(-2);
  }
  mailInPath = path;
  meta->database = db;
  std::int32_t result = 0;
  PendingRequests requests;
  pending = requests.open(path) ? &requests : nullptr;
  s = QuillSearch(db, nullptr, nullptr, 0, kQuillClassDocument, nullptr, mailDocument, meta,
                  nullptr);
  if (s != kQuillOk) {
    ReportError(kMsgSearchFailed, s, path, nullptr, nullptr, nullptr, 1);
    result = -1;
  }
  if (pending) requests.finish(s == kQuillOk);
  pending = nullptr;
  QuillDbClose(db);
  meta->database = 0;
  return t.ret(result);
}

}  // namespace maillink
