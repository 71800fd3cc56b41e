// maillink.h - the mail link's operations, shared by the task and its tests.
//
// The mail link is an add-in task of a Quill mail server: it turns mail that
// arrives in a mail-in database into request messages on queues, and writes
// the replies to those requests into the requesting users' documents. One
// thread; nothing is locked; all state is the process-wide settings below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

#include "maillink_records.h"
#include "quill.h"
#include "vzcalls.h"
#include "xcs.h"

namespace maillink {

// ---- Message numbers -----------------------------------------------------------
inline constexpr std::uint32_t kMsgConnected = 0x5700;
inline constexpr std::uint32_t kMsgReadingMailIn = 0x5701;
inline constexpr std::uint32_t kMsgProcessingReplies = 0x5702;
inline constexpr std::uint32_t kMsgEnded = 0x5703;
inline constexpr std::uint32_t kMsgEnding = 0x5704;
inline constexpr std::uint32_t kMsgStarting = 0x5705;
inline constexpr std::uint32_t kMsgSettings = 0x5706;
inline constexpr std::uint32_t kMsgMetaLoaded = 0x5707;
inline constexpr std::uint32_t kMsgBadOption = 0x5708;
inline constexpr std::uint32_t kMsgExtra = 0x5710;
inline constexpr std::uint32_t kMsgMetaRowUnused = 0x5709;
inline constexpr std::uint32_t kMsgMetaNotLoaded = 0x5711;
inline constexpr std::uint32_t kMsgValueNotSet = 0x5712;
inline constexpr std::uint32_t kMsgMetaValueTooLong = 0x5713;
inline constexpr std::uint32_t kMsgMetaItemMissing = 0x5714;
inline constexpr std::uint32_t kMsgUnknownFormat = 0x5715;
inline constexpr std::uint32_t kMsgConnectFailed = 0x5716;
inline constexpr std::uint32_t kMsgDisconnectFailed = 0x5717;
inline constexpr std::uint32_t kMsgRequestNotMade = 0x5718;
inline constexpr std::uint32_t kMsgNotDeadLettered = 0x5719;
inline constexpr std::uint32_t kMsgErrorCondition = 0x5720;
inline constexpr std::uint32_t kMsgBodyFileNotOpened = 0x5721;
inline constexpr std::uint32_t kMsgNoStorage = 0x5723;
inline constexpr std::uint32_t kMsgWorkUnreadable = 0x5724;
inline constexpr std::uint32_t kMsgEmptyBody = 0x5725;
inline constexpr std::uint32_t kMsgBodyHoldsNul = 0x5726;
inline constexpr std::uint32_t kMsgNoMetaEntry = 0x5727;
inline constexpr std::uint32_t kMsgErrorMark = 0x5729;
inline constexpr std::uint32_t kMsgMemoSubject = 0x5730;
inline constexpr std::uint32_t kMsgIdle = 0x5731;
inline constexpr std::uint32_t kMsgUsage = 0x5732;
inline constexpr std::uint32_t kMsgFirstLine = 0x5733;
inline constexpr std::uint32_t kMsgDatabaseNotOpened = 0x20005734;
inline constexpr std::uint32_t kMsgMessageFileNotOpened = 0x20005735;
inline constexpr std::uint32_t kMsgSearchFailed = 0x20005736;
inline constexpr std::uint32_t kMsgMailNotDeleted = 0x20005737;
inline constexpr std::uint32_t kMsgBodyNotWritten = 0x20005738;
inline constexpr std::uint32_t kMsgMailNotOpened = 0x20005739;
inline constexpr std::uint32_t kMsgMetaDocNotOpened = 0x20005740;
inline constexpr std::uint32_t kMsgMemoCallFailed = 0x20005741;
inline constexpr std::uint32_t kMsgMemoNotTransferred = 0x20005742;
inline constexpr std::uint32_t kMsgUserDocNotOpened = 0x20005743;
inline constexpr std::uint32_t kMsgUserDocNotUpdated = 0x20005744;
inline constexpr std::uint32_t kMsgQueueNotOpened = 0x20005745;
inline constexpr std::uint32_t kMsgPutFailed = 0x20005746;
inline constexpr std::uint32_t kMsgGetFailed = 0x20005747;
inline constexpr std::uint32_t kMsgMetaEmpty = 0x20005748;

// ---- Trace identifiers (component 9) ---------------------------------------------
inline constexpr std::uint32_t kFnMain = 0x2400;
inline constexpr std::uint32_t kFnProcessMailIn = 0x2401;
inline constexpr std::uint32_t kFnMailDocument = 0x2402;
inline constexpr std::uint32_t kFnProcessWorkQueue = 0x2403;
inline constexpr std::uint32_t kFnCountMetaDocument = 0x2404;
inline constexpr std::uint32_t kFnReadMetaDocument = 0x2405;
inline constexpr std::uint32_t kFnFindMetaEntry = 0x2406;
inline constexpr std::uint32_t kFnConvertMail = 0x2407;
inline constexpr std::uint32_t kFnSendErrorMemo = 0x2408;
inline constexpr std::uint32_t kFnReadMetaDatabase = 0x2409;
inline constexpr std::uint32_t kFnUpdateUserDocument = 0x240A;
inline constexpr std::uint32_t kFnOpenUserDatabase = 0x240B;
inline constexpr std::uint32_t kFnCheckErrorCondition = 0x240C;
inline constexpr std::uint32_t kFnIntegerPower = 0x240E;
inline constexpr std::uint32_t kFnParseOptions = 0x240F;
inline constexpr std::uint32_t kFnHexDigit = 0x2410;
inline constexpr std::uint32_t kFnBigEndian = 0x2411;
inline constexpr std::uint32_t kFnCloseLinkQueue = 0x2412;
inline constexpr std::uint32_t kFnConnect = 0x2413;
inline constexpr std::uint32_t kFnDisconnect = 0x2414;
inline constexpr std::uint32_t kFnGetLinkMessage = 0x2415;
inline constexpr std::uint32_t kFnOpenLinkQueue = 0x2416;
inline constexpr std::uint32_t kFnPutLinkMessage = 0x2417;
inline constexpr std::uint32_t kFnGetToken = 0x2418;
inline constexpr std::uint32_t kFnNextSegment = 0x241B;
inline constexpr std::uint32_t kFnDeadLetterPair = 0x241D;

inline constexpr std::int32_t kComponent = 9;

// Traces entry and result of one operation under its identifier.
class Traced {
 public:
  explicit Traced(std::uint32_t id) : id_(id) { xtr_FNC_entry(0xF0000000u | id, 0); }
  ~Traced() { xtr_FNC_retcode(id_, result_); }
  template <typename T>
  T ret(T result) {
    if constexpr (std::is_pointer_v<T>)
      result_ = result ? 0 : -1;
    else
      result_ = static_cast<std::int32_t>(result);
    return result;
  }

 private:
  std::uint32_t id_;
  std::int32_t result_ = 0;
};

// ---- Settings ------------------------------------------------------------------------
inline constexpr std::size_t kNameWidth = 48;
inline constexpr std::size_t kPathWidth = 128;
inline constexpr std::size_t kGetDescriptorLength = 364;

struct MailLinkSettings {
  char queueManagerName[49];
  char workQueueName[49];
  char mailInDatabase[kPathWidth];
  char metaDatabase[kPathWidth];
  std::int32_t pollInterval;
  std::int32_t retryLimit;
  unsigned char separator;
  unsigned char pad;
  bool metaTrace;
  char deadLetterQueueName[49];
  vz::ConnectionHandle connection;
  vz::ObjectHandle workQueue;
  xcsHSUBPOOL queueManagerSubpool;
  xcsHSUBPOOL ownSubpool;
  MetaInfo* meta;
  vz::MessageDescriptor getDescriptor;
};

extern MailLinkSettings settings;

// The defaults, before the options.
void ResetSettings();

// What option parsing found.
struct OptionOutcome {
  bool usage = false;       // asked for, or an unknown option
  char badOption = 0;       // an option whose value was refused (0: none)
  const char* badValue = nullptr;
};
// Parses the command line into the settings.
OptionOutcome ParseOptions(int argc, char* argv[]);
// The value of one hexadecimal digit in either case; 0 for any other character.
int HexDigitValue(char c);

// Adds one to a counter of the link's status file ("requests", "replies",
// "errors"), which the console reports; nothing before the link has
// connected (task.cpp).
void CountStatus(const char* counter);

// ---- Reports (error reports and memos) ---------------------------------------------
// Reports one failure: server log, first-failure report (probe > 0), the
// queue manager's error log, a memo to the recipient and the extra line.
void ReportError(std::uint32_t number, std::int32_t status, const char* insert2 = nullptr,
                 const char* recipient = nullptr, const char* extra = nullptr,
                 const char* insert3 = nullptr, std::int32_t probe = 0);
// Mails the text to the recipient. 0, or -1 when the memo was not sent.
std::int32_t SendErrorMemo(const char* recipient, const char* text, std::size_t length);
// Fetches a message text (part 6 or 7) with no inserts.
void MessageText(std::uint32_t number, std::int32_t part, char* buffer, std::int32_t length);
// Writes one message into the server's log.
void LogMessage(std::uint32_t number, std::int32_t part, const MessageInserts& inserts);

// ---- Meta database ------------------------------------------------------------------
MetaInfo* ReadMetaDatabase(const char* path);
MetaSlot* FindMetaEntry(MetaInfo* meta, const char* name);
// The n-th blank-separated token (from 1) of text into destination (size
// bytes with the terminator). 1 found, 0 not there (destination empty), -1
// longer than the destination (destination empty).
int GetToken(char* destination, std::size_t size, const char* text, int n);
// Fills a row from the text of one list entry. false when a token does not fit.
bool ParseLayoutRow(const char* text, LayoutRow* row);
// Releases a meta database read by ReadMetaDatabase.
void FreeMetaInfo(MetaInfo* meta);

// ---- Queue operations -------------------------------------------------------------
std::int32_t OpenLinkQueue(const char* queueName, std::int32_t options, MetaEntry* entry,
                           std::int32_t* flag, vz::ObjectHandle* object);
vz::ReasonCode GetLinkMessage(void* buffer, std::int32_t bufferLength, vz::ObjectHandle object,
                              const char* queueName, const unsigned char* correlationId,
                              MetaEntry* entry, std::int32_t options, std::int32_t* dataLength);
// syncpoint: the put takes part in the unit of work (Commit, BackOut).
std::int32_t PutLinkMessage(const void* data, std::int32_t length, const char* queueName,
                            MetaEntry* entry, bool syncpoint = false);
// The unit of work's end: the reason code of VZCMIT or VZBACK (0 done).
vz::ReasonCode Commit();
vz::ReasonCode BackOut();
std::int32_t CloseLinkQueue(vz::ObjectHandle* object);
// The reason of the last open or put of OpenLinkQueue / PutLinkMessage that
// failed (0 before any).
vz::ReasonCode LastLinkQueueFailure();
// True for a reason that says the queue manager itself could not do the call
// now (its store failed, it ran out of storage, it is ending or the unit of
// work was backed out), as opposed to one about the queue or the message.
bool QueueManagerTrouble(vz::ReasonCode reason);

// ---- Requests from the mail-in database ------------------------------------------------
std::int32_t ProcessMailInDatabase(const char* path, MetaInfo* meta);
// Reads a body file written as lines: the key from the first line (into 101
// bytes) and the other lines joined into *body (to free with xcsFreeMem;
// NUL-terminated, *bodyLength bytes, NUL bytes of the lines kept). false when
// no memory could be got.
bool ReadMailBody(std::FILE* file, char* key, char** body, std::size_t* bodyLength);
// The segment at the cursor, up to the separator byte (overwritten with a
// NUL) or the end; the cursor moves past it.
void NextSegment(char** segment, char** cursor, char* end, std::size_t* length);
std::int32_t IntegerPower(std::int32_t base, std::int32_t exponent);
// The value whose little-endian bytes are those of `value` high byte first.
std::uint16_t BigEndian16(std::uint16_t value);
// Builds the request of one mail body (the text after the key line) and puts
// it with its work record. 0 when both were put; *entry is the entry found
// (null when none was, or the document id was too long); the caller frees
// *request with xcsFreeMem.
std::int32_t ConvertMailToRequest(MetaInfo* meta, const char* key, char* body,
                                  std::size_t bodyLength, MetaSlot** entry,
                                  unsigned char** request);
// Fills the entry's request (requestLength bytes) with the pad byte and then
// each request row's value from the next segment at the cursor.
void FillRequest(const MetaSlot* slot, char** cursor, char* end, unsigned char* request);
// Puts a request and, when the entry expects a reply, its work record, in
// one unit of work. 0, or -1 (reported; nothing was put).
std::int32_t PutRequestPair(MetaSlot* slot, const unsigned char* request);

// ---- Files kept beside the mail-in database --------------------------------------------
// Their records hold bytes as upper-case hexadecimal, two digits a byte.
// HexToBytes: false when the 2*n characters are not all such digits.
bool HexToBytes(const char* text, unsigned char* out, std::size_t n);
void AppendHex(const unsigned char* bytes, std::size_t n, std::string* out);

// A small file of the link's own beside the mail-in database (its file name
// and a suffix), read whole at open and rewritten in place: the records of
// the requests made (PendingRequests) and of the replies written
// (ReplyMemory). Made private to the task (0600); a link in its place is
// refused.
class SideFile {
 public:
  SideFile() = default;
  ~SideFile();
  SideFile(const SideFile&) = delete;
  SideFile& operator=(const SideFile&) = delete;
  // Opens (making it) the file named by the database's file and suffix and
  // reads at most readMax bytes of it into *text. false when it cannot be
  // opened or is not a plain file.
  bool open(const char* mailInPath, const char* suffix, std::size_t readMax, std::string* text);
  void close();
  bool isOpen() const { return fd_ >= 0; }
  // Makes text the file's whole content (one write, not flushed: like a
  // document write it survives the process being killed). false on failure.
  bool rewrite(const std::string& text);

 private:
  int fd_ = -1;
  std::size_t size_ = 0;  // of the file's content
};

// The requests made for mails that are not deleted yet (pending.cpp): a
// record per mail, written before the unit of work that puts its request is
// committed and forgotten once the mail is deleted, so that a pass after a
// link that died in between only deletes the mail. One per mail-in pass.
struct PendingRequest {
  unsigned char unid[16];       // the mail's universal id
  unsigned char requestId[24];  // the request's message id
};
// The records of a file's text (lines not of the file's form are skipped).
void ParsePendingRequests(const char* text, std::size_t length, std::vector<PendingRequest>* out);
// The file's text for the records.
std::string FormatPendingRequests(const std::vector<PendingRequest>& records);
class PendingRequests {
 public:
  PendingRequests() = default;
  PendingRequests(const PendingRequests&) = delete;
  PendingRequests& operator=(const PendingRequests&) = delete;
  // Opens the file kept beside the mail-in database (making it) and reads
  // its records. false when it cannot be opened; record then fails.
  bool open(const char* mailInPath);
  // The request recorded for the mail (null: none); the record counts as met.
  const unsigned char* find(const unsigned char unid[16]);
  // Records the mail's request and writes the file through. false when the
  // file could not be written: the request must then not be committed.
  bool record(const unsigned char unid[16], const unsigned char requestId[24]);
  // The mail is deleted: its record is dropped (from the file at finish or
  // at the next record).
  void forget(const unsigned char unid[16]);
  // The pass's end. After a search over every mail, records not met belong
  // to mails that are gone and are dropped. Writes what changed; closes.
  void finish(bool searchedAll);

 private:
  struct Entry {
    PendingRequest request;
    bool met;
  };
  bool write();
  SideFile file_;
  bool changed_ = false;  // entries differ from the file
  std::vector<Entry> entries_;
};

// ---- Replies into user documents -------------------------------------------------------
inline constexpr std::int32_t kUpdateReply = 0;
inline constexpr std::int32_t kUpdateErrorMark = 7;
inline constexpr std::int32_t kUpdated = 10101;
inline constexpr std::size_t kErrorTextMax = 4096;
std::int32_t ProcessWorkQueue();
// 0 no error, 6 the condition holds (*text, when not null, is the error text
// to free with xcsFreeMem), -1 the condition could not be tested.
std::int32_t CheckErrorCondition(const MetaEntry* entry, const LayoutRow* errorRows,
                                 const unsigned char* reply, char** text, std::size_t* textLength,
                                 std::int32_t dataLength);
// Opens the entry's user database and updates the document its document id
// names. The result of UpdateUserDocument, or -1 when the database could not
// be opened.
// reply: dataLength bytes of data in a zeroed buffer of bufferSize bytes
// (null and 0 for the error mark).
std::int32_t WriteUserDocument(const MetaEntry* entry, const LayoutRow* replyRows,
                               const unsigned char* reply, std::int32_t dataLength,
                               std::int32_t bufferSize, const char* recipient, std::int32_t kind);
std::int32_t UpdateUserDocument(QHANDLE database, const MetaEntry* entry,
                                const LayoutRow* replyRows, const unsigned char* reply,
                                std::int32_t dataLength, std::int32_t bufferSize,
                                const char* recipient, std::int32_t kind);
// A work record as read from the work queue: its entry with every text
// terminated within its width, and its rows (copied, texts terminated).
struct WorkRecordView {
  MetaEntry entry;
  std::vector<LayoutRow> rows;
  const LayoutRow* requestRows = nullptr;
  const LayoutRow* replyRows = nullptr;
  const LayoutRow* errorRows = nullptr;
};
// false for a record that is not a version-1 work record whose rows all lie
// inside its `length` bytes; *why (when given) then says what it is instead,
// and *otherVersion whether it is a work record of another version.
bool ParseWorkRecord(const unsigned char* data, std::int32_t length, WorkRecordView* out,
                     std::string* why = nullptr, bool* otherVersion = nullptr);
// The 16-byte universal id a document id text names.
void DocumentIdToUnid(const char* text, unsigned char unid[16]);
// Moves the work record and the reply to the dead-letter queue as a pair.
vz::ReasonCode DeadLetterPair(const void* work, std::int32_t workLength, const void* reply,
                              std::int32_t replyLength);

// What the work queue pass remembers of the work records it met
// (reply_memory.cpp): per 24-byte id, notes of a kind and a value.
inline constexpr char kNoteMemo = 'M';              // value: NoteHash of recipient and text
inline constexpr char kNoteNotDeadLettered = 'D';   // value: the reason of the failed move
inline constexpr char kNoteUnreadable = 'B';        // value: NoteHash of the report's text
struct ReplyNote {
  unsigned char id[24];
  char kind;
  std::uint64_t value;
};
std::uint64_t NoteHash(const std::string& text);
// The notes of a file's text (lines not of the file's form are skipped).
void ParseReplyNotes(const char* text, std::size_t length, std::vector<ReplyNote>* out);
// The file's text for the notes.
std::string FormatReplyNotes(const std::vector<ReplyNote>& notes);
class ReplyMemory {
 public:
  ReplyMemory() = default;
  ReplyMemory(const ReplyMemory&) = delete;
  ReplyMemory& operator=(const ReplyMemory&) = delete;
  // Opens the file kept beside the mail-in database (making it) and reads its
  // notes, once. false when it cannot be opened: the notes then last only as
  // long as the process.
  bool open(const char* mailInPath);
  // A pass begins: no record is met yet.
  void startPass();
  // The record (or message) with this id is on the work queue.
  void met(const unsigned char id[24]);
  bool has(const unsigned char id[24], char kind, std::uint64_t value) const;
  // The value of the id's note of this kind; false when it has none.
  bool find(const unsigned char id[24], char kind, std::uint64_t* value) const;
  // Adds a note (with `only`, in place of the id's notes of that kind) and
  // writes the file through. false when the file could not be written.
  bool note(const unsigned char id[24], char kind, std::uint64_t value, bool only = false);
  // The record left the work queue: its notes go.
  void forget(const unsigned char id[24]);
  // The pass's end. After a pass over the whole queue, notes of records not
  // met are dropped. Writes what changed.
  void finishPass(bool searchedAll);

 private:
  struct Entry {
    ReplyNote note;
    bool met;
  };
  bool write();
  SideFile file_;
  bool changed_ = false;
  std::vector<Entry> notes_;
};
// While a work record is handled, the memos that reports send for it go
// through this check: a memo already sent for the record is not sent again.
// Null outside the handling of a record.
extern bool (*MemoAllowed)(const char* recipient, const char* text);

// ---- The task ---------------------------------------------------------------------
QSTATUS MailLinkMain(QHANDLE module, int argc, char* argv[]);

}  // namespace maillink
