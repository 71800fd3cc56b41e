// quill.h - the Quill mail server's programming library (libnQUILL) as add-in
// tasks use it: document databases, mail, and the add-in task host.
//
// Every call answers a status: 0 on success, otherwise a 16-bit code whose
// low 14 bits (kQuillErrorMask) select a text that QuillErrorText gives. The
// top two bits are flags (0x8000: the text was already shown).
//
// Databases. A database path names one SQLite file under $VZ_ROOT/quill/:
// "MAILINDB" is $VZ_ROOT/quill/MAILINDB.qdb, "users/app" is
// $VZ_ROOT/quill/users/app.qdb; a name that already ends in ".qdb" or ".box"
// keeps its ending. An absolute path is used as it stands. A relative name
// may hold letters, digits, '.', '_', '-', blanks and '/' between parts; an
// empty part, a part "." or "..", or any other character gives
// kQuillErrBadPath, so a name can never reach outside the quill folder.
// QuillDbOpen opens an existing database only (kQuillErrNoDatabase);
// QuillDbCreate makes one.
//
// Documents (notes) have a note id (32-bit, unique in their database, never
// reused), a 16-byte universal id, a note class (kQuillClassDocument) and
// items. An item has a name (compared without regard to letter case) and one
// of three kinds: text, text list, number. A document opened for reading and
// writing is a copy in memory; QuillNoteUpdate stores it whole, in one
// transaction. The universal id's text form is 32 upper-case hexadecimal
// digits: the 32-bit words at byte offsets 4, 0, 12 and 8, each as 8 digits.
//
// Mail. The server's outgoing mail box is the database "Mail.box". A memo is
// built as a note of the mail box (MailCreateMessage and the calls after it),
// handed over with QuillMailTransfer, which delivers a copy into the mail file
// of every recipient ($VZ_ROOT/quill/mail/<user>.qdb, the user name escaped
// so that any name is one file name), and stored with QuillNoteUpdate.
// Mail arriving in a mail-in database is a document whose "Body" item holds
// the text; QuillMailGetBodyToFile writes it as lines of at most the given
// length, longer lines wrapped.
//
// The add-in host. QuillAddInRun starts the library for a task program: the
// task's name is the base name of argument 0 in lower case. Log lines go to
// $VZ_ROOT/quill/server.log and to standard error; the status line is the file
// $VZ_ROOT/quill/tasks/<task>.status; `quill tell <task> quit` writes
// $VZ_ROOT/quill/tasks/<task>.quit, which the stop poll sees (as it sees
// SIGTERM and SIGINT).
//
// Fault injection for tests: when the test fault list (vzfault.h) names
// quill.call:N, the N-th counted call of the process (every database,
// document, item, search, list and mail call; not the host calls) fails with
// kQuillErrInjected, once.
//
// Threads: the library is meant for one thread; its handle table is locked,
// so concurrent calls on distinct handles are safe.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

using QSTATUS = std::uint16_t;
using QHANDLE = std::uint32_t;  // databases, documents, lists, bodies, files
using QNOTEID = std::uint32_t;

inline constexpr QSTATUS kQuillErrorMask = 0x3FFF;
inline constexpr QHANDLE kQuillNullHandle = 0;

// Status codes.
inline constexpr QSTATUS kQuillOk = 0;
inline constexpr QSTATUS kQuillErrBadPath = 0x0101;       // database name not allowed
inline constexpr QSTATUS kQuillErrNoDatabase = 0x0102;    // no such database
inline constexpr QSTATUS kQuillErrDatabaseIo = 0x0103;    // the store failed
inline constexpr QSTATUS kQuillErrBadHandle = 0x0104;     // unknown or wrong kind of handle
inline constexpr QSTATUS kQuillErrNoNote = 0x0105;        // no document with that id
inline constexpr QSTATUS kQuillErrNoItem = 0x0106;        // the document has no such item
inline constexpr QSTATUS kQuillErrWrongKind = 0x0107;     // the item is of another kind
inline constexpr QSTATUS kQuillErrBadArgument = 0x0108;   // a null or out-of-range argument
inline constexpr QSTATUS kQuillErrNoMemory = 0x0109;
inline constexpr QSTATUS kQuillErrNoRecipients = 0x010A;  // a memo without a recipient
inline constexpr QSTATUS kQuillErrFileIo = 0x010B;        // a plain file could not be written
inline constexpr QSTATUS kQuillErrNotStarted = 0x010C;    // the add-in host could not start
inline constexpr QSTATUS kQuillErrDeleted = 0x010D;       // the document was deleted meanwhile
inline constexpr QSTATUS kQuillErrInjected = 0x010E;      // a fault injected for a test

// Note classes.
inline constexpr std::uint16_t kQuillClassDocument = 0x0001;

// Mail header item codes and the items they name.
//   0 SendTo (text list)   1 CopyTo     2 From       3 Subject
//   4 ComposedDate (time)  5 PostedDate (time)       14 Importance  15 Receipt
inline constexpr std::uint16_t kMailItemSendTo = 0;
inline constexpr std::uint16_t kMailItemCopyTo = 1;
inline constexpr std::uint16_t kMailItemFrom = 2;
inline constexpr std::uint16_t kMailItemSubject = 3;
inline constexpr std::uint16_t kMailItemComposedDate = 4;
inline constexpr std::uint16_t kMailItemPostedDate = 5;
inline constexpr std::uint16_t kMailItemImportance = 14;
inline constexpr std::uint16_t kMailItemReceipt = 15;

// Length value meaning "up to the terminating NUL".
inline constexpr std::uint16_t kQuillLengthToNul = 0xFFFF;

// Update flags. kQuillUpdateForce (4) stores the note even when nothing changed.
inline constexpr std::uint16_t kQuillUpdateForce = 0x0004;

// Host string numbers for QuillAddInSetStatusHost.
inline constexpr std::uint16_t kQuillHostStarting = 0x3302;

// A point in time: microseconds since 1970-01-01 UTC (8 bytes).
struct QuillTime {
  std::int64_t microseconds;
};
static_assert(sizeof(QuillTime) == 8);

// What a search hands its callback for each document.
//
//   OFFSET SIZE FIELD
//        0   16 universal id
//       16    4 note id
//       20    2 note class
//       22    2 reserved (0)
struct QuillSearchMatch {
  unsigned char unid[16];
  QNOTEID noteId;
  std::uint16_t noteClass;
  std::uint16_t reserved;
};
static_assert(sizeof(QuillSearchMatch) == 24);
static_assert(offsetof(QuillSearchMatch, noteId) == 16);

// A search callback: a non-zero answer stops the search, which answers it.
using QuillSearchCallback = QSTATUS (*)(void* parameter, const QuillSearchMatch* match,
                                        const void* summary);

// ---- Status texts ---------------------------------------------------------
// The text of a status's low 14 bits, NUL-terminated, cut to length - 1.
// reserved must be 0. Gives the text's length.
std::uint16_t QuillErrorText(std::uint16_t reserved, QSTATUS status, char* buffer,
                             std::uint16_t length);

// ---- Databases ------------------------------------------------------------
QSTATUS QuillDbCreate(const char* path);
QSTATUS QuillDbOpen(const char* path, QHANDLE* database);
QSTATUS QuillDbClose(QHANDLE database);
// The file a database path maps to, NUL-terminated (kQuillErrBadPath, or
// kQuillErrBadArgument when it does not fit).
QSTATUS QuillDbFilePath(const char* path, char* buffer, std::size_t length);

// Calls `callback` for every note of class noteClass, in note-id order, with
// the parameter, its match record and no summary (null). Notes deleted by an
// earlier callback of the same search are skipped. formula, view, flags and
// since must be null or 0; retSince may be null.
QSTATUS QuillSearch(QHANDLE database, const void* formula, const void* view,
                    std::uint32_t flags, std::uint16_t noteClass, const QuillTime* since,
                    QuillSearchCallback callback, void* parameter, QuillTime* retSince);

// ---- Documents -------------------------------------------------------------
QSTATUS QuillNoteCreate(QHANDLE database, QHANDLE* note);
QSTATUS QuillNoteOpen(QHANDLE database, QNOTEID noteId, std::uint16_t flags, QHANDLE* note);
QSTATUS QuillNoteOpenByUnid(QHANDLE database, const unsigned char unid[16], std::uint16_t flags,
                            QHANDLE* note);
QSTATUS QuillNoteUpdate(QHANDLE note, std::uint16_t flags);
QSTATUS QuillNoteClose(QHANDLE note);
QSTATUS QuillNoteDelete(QHANDLE database, QNOTEID noteId, std::uint16_t flags);
// The note id (0 before the first update of a new note) and universal id.
QSTATUS QuillNoteGetIds(QHANDLE note, QNOTEID* noteId, unsigned char unid[16]);

// Universal ids as text (33 bytes with the terminator) and back. FromText
// gives kQuillErrBadArgument unless the text is exactly 32 hex digits.
void QuillUnidToText(const unsigned char unid[16], char text[33]);
QSTATUS QuillUnidFromText(const char* text, unsigned char unid[16]);

// Items. A name length of 0 means up to the NUL. ItemInfo answers 0 when the
// note has the item; its out-arguments may each be null (kind: 1 text, 2
// text list, 3 number, 4 time; size: bytes of a text, entries of a list).
inline constexpr std::uint16_t kQuillItemText = 1;
inline constexpr std::uint16_t kQuillItemTextList = 2;
inline constexpr std::uint16_t kQuillItemNumber = 3;
inline constexpr std::uint16_t kQuillItemTime = 4;
QSTATUS QuillItemInfo(QHANDLE note, const char* name, std::uint16_t nameLength,
                      std::uint16_t* kind, std::uint32_t* size, void* reserved1,
                      void* reserved2);
// The text (or the first entry of a list, or a number's decimal form), cut to
// length - 1 bytes and NUL-terminated. Gives the length copied (0 also when
// the item is missing).
std::uint16_t QuillItemGetText(QHANDLE note, const char* name, char* buffer,
                               std::uint16_t length);
// Entries of a text list (1 for a text item, 0 when missing).
std::uint16_t QuillItemGetTextListCount(QHANDLE note, const char* name);
// Entry `index` (from 0), cut to length - 1 bytes and NUL-terminated; gives
// the length copied, 0 when there is no such entry.
std::uint16_t QuillItemGetTextListEntry(QHANDLE note, const char* name, std::uint16_t index,
                                        char* buffer, std::uint16_t length);
QSTATUS QuillItemSetText(QHANDLE note, const char* name, const char* text,
                         std::uint16_t length);
QSTATUS QuillItemSetTextList(QHANDLE note, const char* name, const char* const* entries,
                             std::uint16_t count);
QSTATUS QuillItemSetNumber(QHANDLE note, const char* name, const double* value);
QSTATUS QuillItemGetNumber(QHANDLE note, const char* name, double* value);
QSTATUS QuillItemDelete(QHANDLE note, const char* name);
// Item names of a note in the order they were first set, each NUL-terminated,
// one after another in buffer; gives the count (0 on a bad handle).
std::uint16_t QuillItemNames(QHANDLE note, char* buffer, std::size_t length);

// ---- Mail -------------------------------------------------------------------
// The text of header item `code`, cut to `length` - 1 bytes, NUL-terminated;
// *textLength its length.
QSTATUS MailGetMessageItem(QHANDLE note, std::uint16_t code, char* buffer,
                           std::uint16_t length, std::uint16_t* textLength);
// Writes the body item (bodyItem null: "Body") to fileName, each line of at
// most lineLength characters followed by delimiter; tabs become blanks up to
// the next multiple of 8 when convertTabs is 1. *size the bytes written. A
// relative file name is taken from the working directory.
QSTATUS MailGetBodyToFile(QHANDLE note, const char* bodyItem, const char* delimiter,
                          std::uint16_t lineLength, std::uint16_t convertTabs,
                          const char* fileName, std::uint32_t* size);

// The message file is a mail box database opened for building memos.
QSTATUS QuillMsgFileOpen(const char* path, QHANDLE* file);
QSTATUS QuillMsgFileClose(QHANDLE file);
QSTATUS MailCreateMessage(QHANDLE file, QHANDLE* message);
// A text list in memory: entries with or without a type prefix (only its size
// differs). *locked receives a pointer to the list, valid until unlocked.
QSTATUS ListAllocate(std::uint16_t entries, std::uint16_t textSize, std::uint16_t prefix,
                     QHANDLE* list, void** locked, std::uint16_t* listSize);
QSTATUS ListAddEntry(QHANDLE list, std::uint16_t prefix, std::uint16_t* listSize,
                     std::uint16_t entryNumber, const char* text, std::uint16_t textLength);
QSTATUS MailAddHeaderItemByHandle(QHANDLE message, std::uint16_t code, QHANDLE list,
                                  std::uint16_t listSize, std::uint16_t flags);
QSTATUS MailAddRecipientsItem(QHANDLE message, QHANDLE list, std::uint16_t listSize);
QSTATUS MailAddHeaderItem(QHANDLE message, std::uint16_t code, const void* value,
                          std::uint16_t valueLength);
QSTATUS MailCreateBodyItem(QHANDLE* body, std::uint32_t* bodySize);
QSTATUS MailAppendBodyItemLine(QHANDLE body, std::uint32_t* bodySize, const char* text,
                               std::uint16_t textLength);
QSTATUS MailAddBodyItem(QHANDLE message, QHANDLE body, std::uint32_t bodySize,
                        void* reserved);
// Delivers a copy of the memo into the mail file of each of its recipients.
QSTATUS QuillMailTransfer(QHANDLE message);
void QuillTimeNow(QuillTime* now);
// Releases the pointer ListAllocate locked; the handle stays.
void QuillMemUnlock(QHANDLE handle);
// Frees a list or body handle that still belongs to the caller.
QSTATUS QuillMemFree(QHANDLE handle);

// Mail file of a user (for reading the memos a user received).
QSTATUS QuillMailFilePath(const char* user, char* buffer, std::size_t length);

// ---- The add-in host --------------------------------------------------------
// A task's main routine: module handle, argument count and vector.
using QuillAddInMain = QSTATUS (*)(QHANDLE module, int argc, char* argv[]);
// Starts the library for the task named by argv[0] and calls main; gives its
// status. kQuillErrNotStarted when the quill folder cannot be made or the
// task is already running.
QSTATUS QuillAddInRun(int argc, char* argv[], QuillAddInMain main);
// A line into the server's log (flags must be 0).
void QuillAddInLog(const char* text, std::uint32_t flags);
void QuillAddInSetStatus(const char* text);
// The status text of a host string, followed by the text.
void QuillAddInSetStatusHost(std::uint16_t hostString, const char* text);
// Non-zero once the server wants the task to end. Returns at once.
int QuillAddInStopPoll(void);
// Non-zero once per interval of `seconds` that has passed since the task
// started (or since the last non-zero answer); waits up to 50 ms for that to
// happen, so a loop of the two polls does not spin. 0 seconds: always
// non-zero.
int QuillAddInIntervalPoll(std::uint32_t seconds);

}  // extern "C"
