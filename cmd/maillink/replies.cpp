// replies.cpp - the work queue pass: for each pending request on the work
// queue, the reply whose correlation id is the request's message id is
// tested against the entry's error condition and written into the user's
// document (or the document gets an error mark and the user a memo). The work
// record and the reply leave their queues together in one unit of work; a
// reply that cannot be handled is backed out and retried up to the retry
// limit, then moved with its work record to the dead-letter queue.
//
// Work records and replies are outside bytes: every count, offset and length
// read from them is checked against the bytes that are there.
#include <cstdlib>
#include <cstring>
#include <string>

#include "maillink.h"
#include "vzbytes.h"

using namespace vz;

namespace maillink {

namespace {

constexpr std::size_t kWorkBufferStart = 16643;
// Each work record starts with a reply buffer of this size; it grows only when a reply is reported
// as truncated.
constexpr std::size_t kReplyBufferStart = 1024;
constexpr Int32 kReplyOpenOptions = kOpenInputAsDefined;
constexpr Int32 kTakeUnderCursor = kGetSyncpoint | kGetMessageUnderCursor;  // 0x102
constexpr Int32 kGetReply = kGetSyncpoint | kGetConvert;                    // 0x4002
constexpr Int32 kDeadLetterPutOptions = kPutSetIdentityContext | kPutSyncpoint;
constexpr std::size_t kMarkTextLength = 200;

// The reply as read: its data and the zeroed buffer around it.
struct Reply {
  // Two limits apply: `dataLength` is what the reply really holds, `bufferSize` what may be read.
  // CHAR and number rows are checked against the buffer, the text measured by a LENGTH row against
  // the data.
  const unsigned char* data;
  std::int32_t dataLength;
  std::int32_t bufferSize;
};

bool startsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// A field [start, end] that lies inside `size` bytes.
bool fieldInside(std::int32_t start, std::int32_t end, std::int32_t size) {
  // `end` is inclusive, hence the strict comparison: in 1024 bytes a field 1020 to 1023 fits, and
  // one that ends at 1024 does not.
  return start >= 0 && end >= start && end < size;
}

void setErrorMark(QHANDLE note) {
  char text[kMarkTextLength];
  MessageText(kMsgErrorMark, kXcsPartLogLine, text, sizeof text);
  QuillItemSetText(note, "error_field_msg", text, kQuillLengthToNul);
}

// Appends up to the text's room (4,095 characters and the terminator).
void append(char* text, std::size_t* length, const char* bytes, std::size_t n) {
  // `*length` never passes kErrorTextMax - 1, so the subtraction cannot wrap. With 4,090
  // characters present there is room for 5 more; the rest is cut off without an error.
  std::size_t room = kErrorTextMax - 1 - *length;
  if (n > room) n = room;
  std::memcpy(text + *length, bytes, n);
  *length += n;
  text[*length] = '\0';
}

// One reply row into the document. 0, or the status (or -1) of the failure.
std::int32_t setRow(QHANDLE note, const LayoutRow& row, const LayoutRow* next, const Reply& r) {
  if (startsWith(row.name, "LENGTH")) {
    // The length of the next row's text, bounded by the reply's data. A row
    // list that ends with a LENGTH row has nothing to measure.
    if (!next) return 0;
    if (!fieldInside(row.start, row.start + 3, r.bufferSize)) return -1;
    std::uint32_t n = vzbytes::getLe32(r.data + row.start);
    n &= 0xFFFF;
    if (next->start < 0) return -1;
    std::uint32_t available =
        next->start < r.dataLength ? static_cast<std::uint32_t>(r.dataLength - next->start) : 0;
    if (n > available) n = available;
    const char* text = reinterpret_cast<const char*>(r.data) + (n ? next->start : 0);
    return QuillItemSetText(note, next->name, text, static_cast<std::uint16_t>(n));
  }
  if (startsWith(row.format, "CHAR")) {
    if (!fieldInside(row.start, row.end, r.bufferSize)) return -1;
    std::int32_t n = row.end - row.start + 1;
    const char* text = reinterpret_cast<const char*>(r.data) + row.start;
    while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\0')) --n;
    if (n > 0xFFFE) n = 0xFFFE;
    QSTATUS s = QuillItemInfo(note, row.name, 0, nullptr, nullptr, nullptr, nullptr);
    if (s != kQuillOk) return s;
    return QuillItemSetText(note, row.name, text, static_cast<std::uint16_t>(n));
  }
  if (!fieldInside(row.start, row.start + 1, r.bufferSize)) return -1;
  std::uint16_t value = vzbytes::getLe16(r.data + row.start);
  if (std::strcmp(row.format, "K4T9-BINARY") == 0) value = BigEndian16(value);
  double number = value;
  return QuillItemSetNumber(note, row.name, &number);
}

template <std::size_t N>
void terminate(char (&field)[N]) {
  field[N - 1] = '\0';
}

}  // namespace

bool ParseWorkRecord(const unsigned char* data, std::int32_t length, WorkRecordView* out,
                     std::string* why, bool* otherVersion) {
  auto refuse = [&](const std::string& text) {
    if (why) *why = text;
    return false;
  };
  if (otherVersion) *otherVersion = false;
  if (!data || length < static_cast<std::int32_t>(sizeof(MetaEntry)))
    return refuse(std::to_string(length < 0 ? 0 : length) +
                  " bytes, shorter than the 1043 bytes of a work record's head");
  MetaEntry& e = out->entry;
  std::memcpy(&e, data, sizeof e);
  if (std::memcmp(e.eyeCatcher, "EMet", 4) != 0)
    return refuse("it does not begin with the eye-catcher EMet");
  if (e.version != 1) {
    if (otherVersion) *otherVersion = true;
    return refuse("a work record of version " + std::to_string(e.version));
  }
  std::string counts = std::to_string(e.requestRowCount) + ", " + std::to_string(e.replyRowCount) +
                       " and " + std::to_string(e.errorRowCount);
  if (e.requestRowCount < 0 || e.replyRowCount < 0 || e.errorRowCount < 0)
    return refuse("its row counts " + counts + " include a negative one");
  std::int64_t rows = static_cast<std::int64_t>(e.requestRowCount) + e.replyRowCount +
                      e.errorRowCount;
  std::int64_t needed =
      static_cast<std::int64_t>(sizeof(MetaEntry)) + rows * static_cast<std::int64_t>(sizeof(LayoutRow));
  if (needed > length)
    return refuse("its row counts " + counts + " need " + std::to_string(needed) +
                  " bytes, it holds " + std::to_string(length));
  terminate(e.entryName);
  terminate(e.userDatabase);
  terminate(e.formName);
  terminate(e.documentId);
  terminate(e.outputQueue);
  terminate(e.replyQueue);
  terminate(e.conditionValue);
  terminate(e.conditionFormat);
  terminate(e.originator);
  // The rows are copied out of the message bytes (never read through a
  // record pointer laid over them). Row texts are read as NUL-terminated;
  // rows whose texts are not are terminated.
  out->rows.resize(static_cast<std::size_t>(rows));
  if (rows > 0)
    std::memcpy(out->rows.data(), data + sizeof(MetaEntry),
                static_cast<std::size_t>(rows) * sizeof(LayoutRow));
  for (auto& row : out->rows) {
    row.name[sizeof row.name - 1] = '\0';
    row.format[sizeof row.format - 1] = '\0';
  }
  out->requestRows = out->rows.data();
  out->replyRows = out->rows.data() + e.requestRowCount;
  out->errorRows = out->rows.data() + e.requestRowCount + e.replyRowCount;
  return true;
}

void DocumentIdToUnid(const char* text, unsigned char unid[16]) {
  static const int order[4] = {4, 0, 12, 8};
  std::size_t n = strnlen(text, 32);
  for (int g = 0; g < 4; ++g) {
    std::uint32_t word = 0;
    for (int i = 0; i < 8; ++i) {
      std::size_t at = static_cast<std::size_t>(8 * g + i);
      char c = at < n ? text[at] : '0';
      std::uint32_t v = 0;
      if (c >= '0' && c <= '9') v = static_cast<std::uint32_t>(c - '0');
      else if (c >= 'A' && c <= 'F') v = static_cast<std::uint32_t>(c - 'A' + 10);
      word = (word << 4) | v;
    }
    vzbytes::store(unid, order[g], word);
  }
}

// Returns 0 when the reply is to be written into the document, 6 when the document is to get the
// error mark, and -1 when the test could not be made. With 6, `*text` is normally a block from
// xcsGetMem that the caller must free, but it is null if that memory was not available.
std::int32_t CheckErrorCondition(const MetaEntry* e, const LayoutRow* errorRows,
                                 const unsigned char* reply, char** text, std::size_t* textLength,
                                 std::int32_t dataLength) {
  Traced t(kFnCheckErrorCondition);
  *text = nullptr;
  *textLength = 0;
  if (e->conditionValue[0] == '\0') return t.ret(0);
  // Offsets that do not fit this reply give 6 rather than -1, so the request ends with a mark and
  // a memo instead of going through the retries.
  if (dataLength < e->conditionStart || dataLength < e->conditionEnd || e->conditionStart < 0 ||
      e->conditionEnd < e->conditionStart) {
    void* memory = nullptr;
    xcsGetMem(kComponent, 0, 100, 0, &memory);
    if (memory) {
      static const char kInvalid[] = "Invalid error condition in the Meta DB ";
      std::memcpy(memory, kInvalid, sizeof kInvalid);
      *text = static_cast<char*>(memory);
      *textLength = sizeof kInvalid - 1;
    }
    return t.ret(6);
  }
  const char* field = reinterpret_cast<const char*>(reply) + e->conditionStart;
  std::size_t width = static_cast<std::size_t>(e->conditionEnd - e->conditionStart + 1);
  bool holds;
  if (startsWith(e->conditionFormat, "CHAR")) {
    // A leading '!' turns the test round: "!OK" holds when the field does not match "OK".
    if (e->conditionValue[0] == '!') {
      void* copy = nullptr;
      xcsGetMem(kComponent, 0, kErrorTextMax, 0, &copy);
      if (!copy) {
        ReportError(kMsgNoStorage, 0, nullptr, e->originator, e->documentId);
        return t.ret(-1);
      }
      std::strncpy(static_cast<char*>(copy), e->conditionValue + 1, kErrorTextMax - 1);
      holds = strncmp(field, static_cast<char*>(copy), width) != 0;
      xcsFreeMem(kComponent, copy);
    } else {
      // At most `width` characters are compared. With a width of 3 the value "ERROR" matches the
      // field "ERR", while with a width of 5 the value "ERR" does not match "ERR" followed by two
      // blanks: trailing blanks count.
      holds = strncmp(field, e->conditionValue, width) == 0;
    }
  } else if (std::strcmp(e->conditionFormat, "INTEL-BINARY") == 0 ||
             std::strcmp(e->conditionFormat, "K4T9-BINARY") == 0) {
    return t.ret(0);
  } else {
    // The -1 reaches failedReply through ProcessWorkQueue, so an unknown format is retried and in
    // the end dead-lettered.
    ReportError(kMsgUnknownFormat, 0, e->conditionFormat, e->originator, e->documentId);
    return t.ret(-1);
  }
  if (!holds) return t.ret(0);

  void* memory = nullptr;
  xcsGetMem(kComponent, 0, kErrorTextMax, 0, &memory);
  if (!memory) {
    ReportError(kMsgErrorCondition, 0, nullptr, e->originator, e->documentId);
    return t.ret(6);
  }
  char* out = static_cast<char*>(memory);
  std::memset(out, 0, kErrorTextMax);
  std::size_t length = 0;
  for (std::int32_t i = 0; i < e->errorRowCount; ++i) {
    const LayoutRow& row = errorRows[i];
    // The memo text is built from the CHAR error rows alone, each as name, "=", value and ";", for
    // example "CODE=12;TEXT=No stock;". A row with bad offsets keeps its name and gets a notice as
    // its value, so the other rows are still shown.
    if (!startsWith(row.format, "CHAR")) continue;
    append(out, &length, row.name, std::strlen(row.name));
    append(out, &length, "=", 1);
    if (dataLength >= row.end && dataLength >= row.start && row.start >= 0 && row.end >= row.start) {
      const char* bytes = reinterpret_cast<const char*>(reply) + row.start;
      std::size_t n = strnlen(bytes, static_cast<std::size_t>(row.end - row.start + 1));
      append(out, &length, bytes, n);
    } else {
      static const char kOffset[] = "Invalid offset in Meta DB";
      append(out, &length, kOffset, sizeof kOffset - 1);
    }
    append(out, &length, ";", 1);
  }
  *text = out;
  *textLength = length;
  return t.ret(6);
}

// Returns kUpdated when the reply was written, 0 when only the error mark was set, and otherwise a
// failure status. ProcessWorkQueue commits on the first two and treats the rest as a failed reply.
std::int32_t UpdateUserDocument(QHANDLE database, const MetaEntry* e, const LayoutRow* replyRows,
                                const unsigned char* reply, std::int32_t dataLength,
                                std::int32_t bufferSize, const char* recipient,
                                std::int32_t kind) {
  Traced t(kFnUpdateUserDocument);
  unsigned char unid[16];
  DocumentIdToUnid(e->documentId, unid);
  QHANDLE note = 0;
  QSTATUS s = QuillNoteOpenByUnid(database, unid, 0, &note);
  if (s != kQuillOk) {
    // The shared descriptor still describes the reply here, as no other get has come in between.
    // The probe is therefore passed only on the reply's first delivery, not on its retries.
    std::int32_t probe = settings.getDescriptor.backoutCount == 0 ? 0x24 : 0;
    ReportError(kMsgUserDocNotOpened, s, e->userDatabase, recipient, e->documentId,
                e->documentId, probe);
    return t.ret(static_cast<std::int32_t>(s));
  }
  // No reply row is written in this case. The 0 lets the caller commit, so the reply leaves its
  // queue and is not retried.
  if (kind == kUpdateErrorMark) {
    setErrorMark(note);
    QuillNoteUpdate(note, 0);
    QuillNoteClose(note);
    ReportError(kMsgUserDocNotUpdated, 0, e->userDatabase, recipient);
    return t.ret(0);
  }
  s = QuillItemSetText(note, "Form", e->formName, kQuillLengthToNul);
  if (s != kQuillOk) {
    ReportError(kMsgUserDocNotUpdated, s, e->userDatabase, recipient, e->documentId);
    QuillNoteClose(note);
    return t.ret(static_cast<std::int32_t>(s));
  }
  // This must come before the rows: a row that fails below sets the mark again, and clearing it
  // afterwards would wipe that out.
  QuillItemSetText(note, "error_field_msg", "", 0);
  Reply r{reply, dataLength, bufferSize};
  for (std::int32_t i = 0; i < e->replyRowCount; ++i) {
    const LayoutRow& row = replyRows[i];
    if (settings.metaTrace) {
      xtr_text(row.name);
      xtr_data(kComponent, 10, &row, sizeof row);
    }
    const LayoutRow* next = i + 1 < e->replyRowCount ? &replyRows[i + 1] : nullptr;
    // A failing row does not end the loop. It is reported and the document marked, while the other
    // rows are still written and the result can still be kUpdated.
    std::int32_t rc = setRow(note, row, next, r);
    if (rc != 0) {
      ReportError(kMsgValueNotSet, rc, e->entryName, recipient, e->documentId, row.name);
      setErrorMark(note);
    }
    // For the rows LENGTH, BODY, CODE the first turn handles BODY as well, and the next turn
    // starts at CODE. Without the skip BODY would be set a second time by its own format.
    if (startsWith(row.name, "LENGTH")) ++i;  // the next row was taken with it
  }
  std::int32_t result = kUpdated;
  // Decides the result: if the document cannot be stored, its status sends the reply to
  // failedReply, whatever the rows gave.
  s = QuillNoteUpdate(note, 0);
  if (s != kQuillOk) {
    ReportError(kMsgUserDocNotUpdated, s, e->userDatabase, recipient, e->documentId);
    result = s;
  }
  QuillNoteClose(note);
  return t.ret(result);
}

// Opens the database for this one reply and closes it again on each path after a successful open.
// A database that does not open gives -1, which counts as a failed reply and is retried.
std::int32_t WriteUserDocument(const MetaEntry* e, const LayoutRow* replyRows,
                               const unsigned char* reply, std::int32_t dataLength,
                               std::int32_t bufferSize, const char* recipient, std::int32_t kind) {
  Traced t(kFnOpenUserDatabase);
  QHANDLE db = 0;
  QSTATUS s = QuillDbOpen(e->userDatabase, &db);
  if (s != kQuillOk) {
    ReportError(kMsgDatabaseNotOpened, s, e->userDatabase, recipient, e->documentId, nullptr,
                0x27);
    return t.ret(-1);
  }
  std::int32_t result =
      UpdateUserDocument(db, e, replyRows, reply, dataLength, bufferSize, recipient, kind);
  QuillDbClose(db);
  return t.ret(result);
}

ReasonCode DeadLetterPair(const void* work, std::int32_t workLength, const void* reply,
                          std::int32_t replyLength) {
  Traced t(kFnDeadLetterPair);
  if (settings.deadLetterQueueName[0] == '\0') return t.ret(-1);
  std::int32_t longer = workLength > replyLength ? workLength : replyLength;
  void* memory = nullptr;
  xcsGetMem(kComponent, 0, sizeof(DeadLetterRecord) + static_cast<std::size_t>(longer), 0,
            &memory);
  if (!memory) return t.ret(-2);
  auto* buffer = static_cast<unsigned char*>(memory);
  DeadLetterRecord dlh;
  dlh.encoding = 0;
  std::memcpy(buffer, &dlh, sizeof dlh);

  ObjectDescriptor od;
  writeField(od.objectName, settings.deadLetterQueueName);
  writeField(od.objectQueueManagerName, settings.queueManagerName);
  MessageDescriptor md;
  md.version = 1;
  std::memcpy(md.format, kFormatDeadLetter, sizeof md.format);
  md.persistence = kPersistent;
  writeField(md.applicationIdData, "Work");
  PutMessageOptions pmo;
  pmo.options = kDeadLetterPutOptions;
  CompletionCode cc;
  ReasonCode reason;
  std::memcpy(buffer + sizeof dlh, work, static_cast<std::size_t>(workLength));
  VZPUT1(settings.connection, &od, &md, &pmo, static_cast<Int32>(sizeof dlh) + workLength, buffer,
         &cc, &reason);
  if (cc != kCompFailed && reply) {
    // The second message keeps the descriptor of the first, its message id too.
    writeField(md.applicationIdData, "Reply");
    std::memcpy(buffer + sizeof dlh, reply, static_cast<std::size_t>(replyLength));
    VZPUT1(settings.connection, &od, &md, &pmo, static_cast<Int32>(sizeof dlh) + replyLength,
           buffer, &cc, &reason);
  }
  xcsFreeMem(kComponent, buffer);
  return t.ret(reason);
}

namespace {

// What the pass remembers of the records it met; process-wide, so that the
// notes outlive one pass also when their file cannot be used.
ReplyMemory memory;
const unsigned char* memoRecord = nullptr;  // the record being handled

// A memo goes out once per work record: noted before it is sent.
bool memoOnce(const char* recipient, const char* text) {
  std::string key = std::string(recipient) + '\n' + text;
  std::uint64_t hash = NoteHash(key);
  if (memory.has(memoRecord, kNoteMemo, hash)) return false;
  memory.note(memoRecord, kNoteMemo, hash);
  return true;
}

// The memos of reports made while one work record is handled.
class MemoScope {
 public:
  explicit MemoScope(const unsigned char* id) {
    memoRecord = id;
    MemoAllowed = memoOnce;
  }
  ~MemoScope() {
    MemoAllowed = nullptr;
    memoRecord = nullptr;
  }
  MemoScope(const MemoScope&) = delete;
  MemoScope& operator=(const MemoScope&) = delete;
};

const char* deadLetterQueueShown() {
  return settings.deadLetterQueueName[0] ? settings.deadLetterQueueName : "(none)";
}

// Commits the record's unit of work; a record that left the work queue needs
// no notes any more.
ReasonCode commitRecord(const unsigned char id[24]) {
  ReasonCode c = Commit();
  if (c == kRcNone) memory.forget(id);
  return c;
}

// Moves the record and its reply to the dead-letter queue. When that is not
// possible both are backed out and stay on their queues; the record is
// remembered, so that later passes only try the move again (its reply is not
// handled a second time) and report only when the move fails for another
// reason.
ReasonCode deadLetterOrKeep(const WorkRecordView& work, const void* workData,
                            std::int32_t workLength, const void* reply, std::int32_t replyLength) {
  const unsigned char* id = work.entry.messageId;
  ReasonCode d = DeadLetterPair(workData, workLength, reply, replyLength);
  if (d == 0) return commitRecord(id);
  std::uint64_t value = static_cast<std::uint32_t>(d);
  std::uint64_t known = 0;
  if (!memory.find(id, kNoteNotDeadLettered, &known) || known != value) {
    memory.note(id, kNoteNotDeadLettered, value, true);
    ReportError(kMsgNotDeadLettered, d, work.entry.documentId, nullptr, nullptr,
                deadLetterQueueShown());
  }
  return BackOut();
}

// What becomes of a reply that failed: backed out while its backout count is
// below the retry limit, else moved with its work record to the dead-letter
// queue. The reason code of the commit or backout.
ReasonCode failedReply(const WorkRecordView& work, const void* workData, std::int32_t workLength,
                       const void* reply, std::int32_t replyLength, std::int32_t backoutCount) {
  if (backoutCount < settings.retryLimit) return BackOut();
  return deadLetterOrKeep(work, workData, workLength, reply, replyLength);
}

// A message of the work queue that is no work record this link can read. A
// work record of another version is left alone, as a link of that version
// may read it; anything else would wait on the work queue for ever, and is
// moved to the dead-letter queue. Either way it is reported, once. The
// reason code of the commit that moved it (0 otherwise).
ReasonCode unreadableMessage(void* buffer, std::int32_t bufferSize, std::int32_t length,
                             std::string detail, bool otherVersion) {
  unsigned char id[24];
  std::memcpy(id, settings.getDescriptor.messageId, sizeof id);
  memory.met(id);
  if (otherVersion) {
    detail += "; it stays on the work queue";
  } else {
    std::int32_t discard = 0;
    if (GetLinkMessage(buffer, bufferSize, settings.workQueue, settings.workQueueName, nullptr,
                       nullptr, kTakeUnderCursor, &discard) != kRcNone) {
      BackOut();
      return kRcNone;  // gone meanwhile, or the next pass sees it again
    }
    ReasonCode d = DeadLetterPair(buffer, length, nullptr, 0);
    if (d == 0) {
      ReasonCode c = Commit();
      if (c != kRcNone) return c;
      memory.forget(id);
      detail += "; it was moved to the dead-letter queue ";
      detail += settings.deadLetterQueueName;
      ReportError(kMsgWorkUnreadable, 0, settings.workQueueName, nullptr, nullptr,
                  detail.c_str());
      return kRcNone;
    }
    BackOut();
    detail += "; it stays on the work queue, since it could not be moved to the dead-letter "
              "queue " + std::string(deadLetterQueueShown()) + " (reason " + std::to_string(d) +
              ")";
  }
  std::uint64_t hash = NoteHash(detail);
  if (!memory.has(id, kNoteUnreadable, hash)) {
    memory.note(id, kNoteUnreadable, hash, true);
    ReportError(kMsgWorkUnreadable, 0, settings.workQueueName, nullptr, nullptr, detail.c_str());
  }
  return kRcNone;
}

}  // namespace

std::int32_t ProcessWorkQueue() {
  Traced t(kFnProcessWorkQueue);
  std::size_t workSize = kWorkBufferStart;
  void* workMemory = nullptr;
  xcsGetMem(kComponent, 0, workSize, 0, &workMemory);
  if (!workMemory) {
    ReportError(kMsgNoStorage, 0);
    return t.ret(-1);
  }
  memory.open(settings.mailInDatabase);
  memory.startPass();
  Int32 browse = kGetBrowseFirst;
  std::int32_t result = 0;
  for (;;) {
    std::int32_t workLength = 0;
    ReasonCode reason = GetLinkMessage(workMemory, static_cast<Int32>(workSize), settings.workQueue,
                                       settings.workQueueName, nullptr, nullptr, browse, &workLength);
    if (reason == kRcConnectionBroken) {
      result = -1;
      break;
    }
    if (reason == kRcTruncatedMessageFailed) {
      workSize = static_cast<std::size_t>(workLength);
      xcsReallocMem(kComponent, 0, workSize, 0, &workMemory);
      if (!workMemory) {
        ReportError(kMsgNoStorage, 0);
        result = -1;
        break;
      }
      reason = GetLinkMessage(workMemory, static_cast<Int32>(workSize), settings.workQueue,
                              settings.workQueueName, nullptr, nullptr, browse, &workLength);
    }
    browse = kGetBrowseNext;
    if (reason != kRcNone) {
      result = reason;
      break;
    }
    WorkRecordView work;
    std::string why;
    bool otherVersion = false;
    if (!ParseWorkRecord(static_cast<unsigned char*>(workMemory), workLength, &work, &why,
                         &otherVersion)) {
      ReasonCode r = unreadableMessage(workMemory, static_cast<Int32>(workSize), workLength, why,
                                       otherVersion);
      if (r != kRcNone) {
        result = r;
        break;
      }
      continue;
    }
    const unsigned char* id = work.entry.messageId;
    memory.met(id);
    MetaSlot* s = FindMetaEntry(settings.meta, work.entry.entryName);
    MetaEntry* flagEntry = s ? &s->entry : nullptr;
    ObjectHandle replyQueue = 0;
    // The flag field of the packed entry goes through a local (see PutLinkMessage).
    std::int32_t flag = flagEntry ? flagEntry->replyQueueFlag : 0;
    std::int32_t opened = OpenLinkQueue(work.entry.replyQueue, kReplyOpenOptions, &work.entry,
                                        flagEntry ? &flag : nullptr, &replyQueue);
    if (flagEntry) flagEntry->replyQueueFlag = flag;
    if (opened != 0) continue;

    std::size_t replySize = kReplyBufferStart;
    void* replyMemory = nullptr;
    xcsGetMem(kComponent, 0, replySize + 1, 0, &replyMemory);
    if (!replyMemory) {
      ReportError(kMsgNoStorage, 0, nullptr, nullptr, nullptr, nullptr, 7);
      CloseLinkQueue(&replyQueue);
      result = -1;
      break;
    }
    std::int32_t discard = 0;
    ReasonCode taken = GetLinkMessage(workMemory, static_cast<Int32>(workSize), settings.workQueue,
                                      settings.workQueueName, nullptr, flagEntry, kTakeUnderCursor,
                                      &discard);
    if (taken != kRcNone) {
      // The record stays on the work queue, so its reply must stay too: were
      // the reply taken and committed alone, the record would wait for it
      // for ever. Nothing of this unit of work is kept; the next pass tries
      // again.
      BackOut();
      CloseLinkQueue(&replyQueue);
      xcsFreeMem(kComponent, replyMemory);
      result = taken == kRcConnectionBroken ? -1 : taken;
      break;
    }
    std::int32_t replyLength = 0;
    ReasonCode got = GetLinkMessage(replyMemory, static_cast<Int32>(replySize), replyQueue,
                                    work.entry.replyQueue, work.entry.messageId, flagEntry,
                                    kGetReply, &replyLength);
    bool failedMinusOne = false;
    if (got == kRcConnectionBroken) {
      result = -1;
    } else if (got == kRcTruncatedMessageFailed) {
      replySize = static_cast<std::size_t>(replyLength);
      xcsReallocMem(kComponent, 0, replySize + 1, 0, &replyMemory);
      if (!replyMemory) {
        ReportError(kMsgNoStorage, 0, nullptr, nullptr, nullptr, nullptr, 6);
        result = -1;
        got = kRcNone;  // counts as got; the backout returns it
      } else {
        std::memset(replyMemory, 0, replySize + 1);
        got = GetLinkMessage(replyMemory, static_cast<Int32>(replySize), replyQueue,
                             work.entry.replyQueue, work.entry.messageId, flagEntry, kGetReply,
                             &replyLength);
      }
    }
    std::int32_t backoutCount = settings.getDescriptor.backoutCount;
    std::uint64_t notMoved = 0;
    bool keptBack = memory.find(id, kNoteNotDeadLettered, &notMoved);
    MemoScope memos(id);
    if (got == kRcNone && result != -1 && !keptBack &&
        work.entry.replyLength > static_cast<std::int32_t>(replySize)) {
      ReportError(kMsgUserDocNotUpdated, 0xFFFF, work.entry.userDatabase);
      failedMinusOne = true;
    }
    auto* reply = static_cast<unsigned char*>(replyMemory);
    if (result == -1 || got != kRcNone) {
      BackOut();  // a missing reply (2033) ends here: the record waits for it
    } else if (keptBack) {
      // Handled before up to the retry limit: only the move is left.
      result = deadLetterOrKeep(work, workMemory, workLength, reply, replyLength);
    } else if (failedMinusOne) {
      result = failedReply(work, workMemory, workLength, reply, replyLength, backoutCount);
    } else {
      char* text = nullptr;
      std::size_t textLength = 0;
      std::int32_t c = CheckErrorCondition(&work.entry, work.errorRows, reply, &text, &textLength,
                                           replyLength);
      std::int32_t u;
      const Int32 bufferSize = static_cast<Int32>(replySize);
      if (c == 0) {
        u = WriteUserDocument(&work.entry, work.replyRows, reply, replyLength, bufferSize,
                              work.entry.originator, kUpdateReply);
      } else if (c == 6) {
        ReportError(kMsgErrorCondition, 0, text, work.entry.originator, work.entry.documentId);
        u = WriteUserDocument(&work.entry, work.replyRows, reply, replyLength, bufferSize,
                              work.entry.originator, kUpdateErrorMark);
      } else {
        u = c;
      }
      xcsFreeMem(kComponent, text);
      if (u == 0 || u == kUpdated) {
        result = commitRecord(id);
        if (result == 0) CountStatus("replies");
      } else
        result = failedReply(work, workMemory, workLength, reply, replyLength, backoutCount);
    }
    CloseLinkQueue(&replyQueue);
    xcsFreeMem(kComponent, replyMemory);
    if (result != 0) break;
  }
  memory.finishPass(result == kRcNoMessageAvailable);
  xcsFreeMem(kComponent, workMemory);
  return t.ret(result);
}

}  // namespace maillink
