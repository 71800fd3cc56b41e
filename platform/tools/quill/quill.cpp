// quill - administration of the Quill server stand-in: databases and their
// documents, mail into mail-in databases, the memos users received, and the
// add-in tasks (load one, show its status and log, ask it to quit).
//
// Exit status: 0 done, 1 wrong command line, 2 failed (the reason is printed
// on standard error), 3 nothing to get (show or memo of a document that is
// not there); load ends with the status of the task it ran.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "quill.h"
#include "quill_json.h"
#include "vzaccess.h"
#include "xcs.h"
#include "suggest.h"
#include "toolkit.h"

// One run carries out one command: main looks the first argument up in a table and hands the rest
// to that command's function. Document commands open a database in a Db, open or create a note in
// a Doc, and work on it through the Quill calls; both close their handles on leaving scope, also
// when an error is thrown, the note before its database. Errors travel to main as a thrown
// Failure, while a returned kExitUsage makes main print the command's usage line. The task
// commands use files in the quill folder instead: a status file to read, a request file to create
// and the log to filter.
extern char** environ;

namespace {

constexpr int kExitOk = vztools::kExitOk;
constexpr int kExitUsage = vztools::kExitUsage;
constexpr int kExitFailed = vztools::kExitFailed;
constexpr int kExitNothing = vztools::kExitNothing;

// usageOf reads this text too, so its layout matters: a command's line starts with two spaces, the
// name and another space, and a run of three spaces ends the part that is quoted back.
const char kUsage[] =
    "Usage: quill COMMAND ...\n"
    "  create DB...                        make databases\n"
    "  add DB ITEM... | add DB --json OBJ  add a document; ITEM is name=text,\n"
    "                                      name+=entry (a text list, repeated) or\n"
    "                                      name#=number; prints its note id and unid\n"
    "  list DB [--json]                    note id, unid and form of every document\n"
    "  show DB ID|UNID [--json]            the items of one document\n"
    "  set DB ID|UNID ITEM...              change items of one document\n"
    "  delete DB ID|UNID                   delete one document\n"
    "  send DB --from USER [--subject S] [--body FILE]\n"
    "                                      mail into a mail-in database (body from\n"
    "                                      FILE or standard input)\n"
    "  memos USER                          the memos a user received\n"
    "  memo USER N [--json]                one memo (N from 'memos')\n"
    "  load PROGRAM [ARGS...]              run an add-in task in $VZ_ROOT/quill until it ends\n"
    "  status TASK [--json]                the task's status line\n"
    "  log [TASK]                          the server log (one task's lines)\n"
    "  tell TASK quit                      ask a task to end\n"
    "Databases are named as the tasks name them (MAILINDB, users/app) and live\n"
    "under $VZ_ROOT/quill.\n";

// Thrown by the helpers and commands and caught in main by this type, apart from vztools::Failure,
// which has its own handler there. A status of kExitUsage makes main add the pointer to --help.
struct Failure {
  std::string text;
  int status = kExitFailed;
};

// The library's wording followed by the raw code, padded to at least four hex digits: 0x204 ends
// in "(status 0x0204)".
std::string statusText(QSTATUS s) {
  char buf[128];
  QuillErrorText(0, s, buf, sizeof buf);
  char code[24];
  std::snprintf(code, sizeof code, " (status 0x%04X)", s);
  return std::string(buf) + code;
}

// Whatever differs from kQuillOk is thrown, so a caller that treats some code specially, as
// openDocument does, must look at the status before calling this.
void check(QSTATUS s, const std::string& what) {
  if (s != kQuillOk) throw Failure{what + ": " + statusText(s)};
}

// Makes a folder of the Quill server with the product group's mode (2770),
// as the library makes its own.
void makeGroupDirectory(const std::string& dir) {
  // The mode is set again after mkdir because the umask cuts bits from the one mkdir is given. A
  // folder that already exists makes mkdir fail and is left as it is; other failures are not
  // reported here but show up when the caller uses the folder.
  if (::mkdir(dir.c_str(), vzaccess::kDataDirectoryMode) == 0)
    vzaccess::securePath(dir, vzaccess::kDataDirectoryMode);
}

std::string quillDirectory() {
  // An empty VZ_ROOT counts as unset. With VZ_ROOT=/srv/a the result is /srv/a/quill.
  const char* root = std::getenv("VZ_ROOT");
  return std::string(root && *root ? root : "/var/lib/norvane") + "/quill";
}

// A task name as the host makes it; anything else is refused so that a name
// never becomes another path.
std::string taskName(const std::string& text) {
  if (text.empty()) throw Failure{"a task name is empty"};
  // The characters are taken as unsigned char because isalnum and tolower are undefined for
  // negative values. Dots and slashes fail the test, so the result can be put straight into a file
  // name.
  for (unsigned char c : text)
    if (!(std::isalnum(c) || c == '_' || c == '-')) throw Failure{"not a task name: " + text};
  // Lower case makes MailIn and mailin lead to the same status and request files and to the same
  // log lines.
  std::string lower;
  for (unsigned char c : text) lower += static_cast<char>(std::tolower(c));
  return lower;
}

// A database named on the command line: a name below $VZ_ROOT/quill, never
// an absolute path (which would let the command make or change files
// anywhere its user may write). Names the library refuses (".." parts and
// the like) are refused by the library with its own status.
const std::string& databaseName(const std::string& text) {
  // The inserts hold a pointer into text, which stays valid during the call. The usage status
  // makes main treat this as a wrong command line. An empty name passes on to the library.
  if (!text.empty() && text[0] == '/') {
    MessageInserts inserts{};
    inserts.textInsert1 = text.c_str();
    char message[512];
    xcsGetMessage(0x20007973, kXcsPartLogLine, inserts, message, sizeof message, 0, 0);
    throw Failure{message, kExitUsage};
  }
  // This is the caller's own string, not a copy, so it must outlive the use; the commands pass
  // elements of their argument list.
  return text;
}

// Owns one database handle. If opening fails, the constructor throws and the destructor does not
// run, so nothing is closed that was not opened. Pass it by reference: a copy would hold the same
// handle and close it again.
class Db {
 public:
  explicit Db(const std::string& path) : path_(path) { check(QuillDbOpen(path.c_str(), &h_), path); }
  ~Db() { QuillDbClose(h_); }
  QHANDLE handle() const { return h_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  QHANDLE h_ = 0;
};

// Owns at most one note, with 0 meaning none. out() hands the handle's address to an open or
// create call and does not close a note already held, so use each Doc for one such call.
class Doc {
 public:
  Doc() = default;
  ~Doc() {
    if (h_) QuillNoteClose(h_);
  }
  QHANDLE* out() { return &h_; }
  QHANDLE handle() const { return h_; }

 private:
  QHANDLE h_ = 0;
};

// A document named by note id (decimal) or unid (32 hex digits).
// Opens a document by note id or unid; a document that is not there fails
// with `missingStatus`.
void openDocument(const Db& db, const std::string& id, Doc& doc, int missingStatus = kExitFailed) {
  QSTATUS st;
  // The length alone decides: 32 characters are read as a unid, anything else as a decimal note
  // id. The largest note id, 4294967295, has only ten digits.
  if (id.size() == 32) {
    unsigned char unid[16];
    check(QuillUnidFromText(id.c_str(), unid), "not a universal id: " + id);
    st = QuillNoteOpenByUnid(db.handle(), unid, 0, doc.out());
  } else {
    char* end = nullptr;
    unsigned long n = std::strtoul(id.c_str(), &end, 10);
    // The whole text must be a number, so "12x" is refused because parsing stops at the x. Zero is
    // refused, and so is a value above 32 bits, which the cast below would otherwise cut to some
    // other note's id.
    if (id.empty() || *end || n == 0 || n > 0xFFFFFFFFul) throw Failure{"not a note id: " + id};
    st = QuillNoteOpen(db.handle(), static_cast<QNOTEID>(n), 0, doc.out());
  }
  // The mask leaves the error code alone for the comparison. Absent and deleted documents are
  // treated alike and end with the caller's missingStatus; other errors go through check and end
  // with kExitFailed.
  const QSTATUS code = st & kQuillErrorMask;
  if (code == kQuillErrNoNote || code == kQuillErrDeleted)
    throw Failure{db.path() + " " + id + ": " + statusText(st), missingStatus};
  check(st, db.path() + " " + id);
}

std::string unidText(QHANDLE note, QNOTEID* id = nullptr) {
  unsigned char unid[16];
  QuillNoteGetIds(note, id, unid);
  // Room for 32 hex digits and the closing NUL.
  char text[33];
  QuillUnidToText(unid, text);
  return text;
}

// Sets the items given as name=text, name+=entry, name#=number.
void setItems(QHANDLE note, const std::vector<std::string>& items) {
  // List entries are gathered over the whole command line and written after the loop, so that
  // To+=ann and To+=bob become one call with two entries. Text and number items are set at once,
  // hence before the lists. listOrder keeps the order in which names first appear, which the
  // sorted map would lose.
  std::map<std::string, std::vector<std::string>> lists;
  std::vector<std::string> listOrder;
  for (const auto& item : items) {
    // The first '=' splits the item, so a=b=c sets a to "b=c". The value may be empty for text,
    // the name may not.
    std::size_t eq = item.find('=');
    if (eq == std::string::npos || eq == 0) throw Failure{"not an item: " + item};
    // The character before '=' selects the type, so a name that itself ends in + or # cannot be
    // given as plain text.
    char mark = item[eq - 1];
    std::string value = item.substr(eq + 1);
    if (mark == '+' || mark == '#') {
      std::string name = item.substr(0, eq - 1);
      if (name.empty()) throw Failure{"not an item: " + item};
      if (mark == '+') {
        if (!lists.count(name)) listOrder.push_back(name);
        lists[name].push_back(value);
      } else {
        char* end = nullptr;
        double v = std::strtod(value.c_str(), &end);
        // An empty value is tested on its own because strtod then stops at the terminating NUL,
        // just as it does after a complete number.
        if (value.empty() || *end) throw Failure{"not a number: " + item};
        check(QuillItemSetNumber(note, name.c_str(), &v), name);
      }
    } else {
      std::string name = item.substr(0, eq);
      // The length is passed on in 16 bits. The longest text accepted is 65534 bytes.
      if (value.size() >= 0xFFFF) throw Failure{"text too long: " + name};
      check(QuillItemSetText(note, name.c_str(), value.c_str(),
                             static_cast<std::uint16_t>(value.size())),
            name);
    }
  }
  for (const auto& name : listOrder) {
    // These pointers refer to the strings held in lists, which must not change until the call
    // below has returned.
    std::vector<const char*> entries;
    for (const auto& e : lists[name]) entries.push_back(e.c_str());
    check(QuillItemSetTextList(note, name.c_str(), entries.data(),
                               static_cast<std::uint16_t>(entries.size())),
          name);
  }
}

void setItemsFromJson(QHANDLE note, const std::string& json) {
  std::vector<quilljson::Member> members;
  std::string error;
  // The whole object is parsed before the first item is set, so malformed JSON changes nothing in
  // the note.
  if (!quilljson::parseObject(json, &members, &error)) throw Failure{"JSON: " + error};
  for (const auto& m : members) {
    if (m.kind == quilljson::Member::kText) {
      check(QuillItemSetText(note, m.name.c_str(), m.text.c_str(),
                             static_cast<std::uint16_t>(m.text.size())),
            m.name);
    } else if (m.kind == quilljson::Member::kNumber) {
      check(QuillItemSetNumber(note, m.name.c_str(), &m.number), m.name);
    } else {
      std::vector<const char*> entries;
      for (const auto& e : m.list) entries.push_back(e.c_str());
      check(QuillItemSetTextList(note, m.name.c_str(), entries.data(),
                                 static_cast<std::uint16_t>(entries.size())),
            m.name);
    }
  }
}

std::string timeText(std::int64_t micros) {
  // Input is microseconds since the Unix epoch, output is UTC, and the fraction of a second is
  // dropped: 1700000000500000 gives 2023-11-14T22:13:20Z.
  std::time_t t = static_cast<std::time_t>(micros / 1000000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::vector<std::string> itemNames(QHANDLE note) {
  std::vector<char> buf(65536);
  std::uint16_t count = QuillItemNames(note, buf.data(), buf.size());
  std::vector<std::string> names;
  const char* p = buf.data();
  // The names lie one after another, each closed by a NUL, so after "Form" the pointer moves on by
  // 5. The loop ends at the count, at the end of the buffer or at an empty name, whichever comes
  // first.
  for (std::uint16_t i = 0; i < count && p < buf.data() + buf.size() && *p; ++i) {
    names.emplace_back(p);
    p += names.back().size() + 1;
  }
  return names;
}

std::string getText(QHANDLE note, const std::string& name) {
  std::vector<char> buf(65536);
  std::uint16_t n = QuillItemGetText(note, name.c_str(), buf.data(),
                                     static_cast<std::uint16_t>(buf.size() - 1));
  // The returned length bounds the string, not a NUL.
  return std::string(buf.data(), n);
}

void printDocument(QHANDLE note, bool json) {
  QNOTEID id = 0;
  std::string unid = unidText(note, &id);
  std::vector<char> buf(65536);
  if (json) {
    // The ids open the object, so that every item after them can start with a comma.
    std::cout << "{\"$noteid\": " << id << ", \"$unid\": \"" << unid << "\"";
  } else {
    std::cout << "note id " << id << "\nunid " << unid << "\n";
  }
  for (const auto& name : itemNames(note)) {
    std::uint16_t kind = 0;
    std::uint32_t size = 0;
    QuillItemInfo(note, name.c_str(), 0, &kind, &size, nullptr, nullptr);
    std::string value;
    if (kind == kQuillItemTextList) {
      std::uint16_t n = QuillItemGetTextListCount(note, name.c_str());
      if (json) {
        value = "[";
        for (std::uint16_t i = 0; i < n; ++i) {
          std::uint16_t k = QuillItemGetTextListEntry(note, name.c_str(), i, buf.data(), 65535);
          value += (i ? ", " : "") + quilljson::quote(std::string(buf.data(), k));
        }
        value += "]";
      } else {
        // Text output marks the type as setItems reads it: += for list entries, one per line, #=
        // for numbers and = for the rest. Lists and numbers are printed here, and continue skips
        // the shared output at the end of the loop.
        for (std::uint16_t i = 0; i < n; ++i) {
          std::uint16_t k = QuillItemGetTextListEntry(note, name.c_str(), i, buf.data(), 65535);
          std::cout << name << "+= " << std::string(buf.data(), k) << "\n";
        }
        // An empty list still gets a line, so the item does not vanish from the output.
        if (n == 0) std::cout << name << "+=\n";
        continue;
      }
    } else if (kind == kQuillItemNumber) {
      value = getText(note, name);
      if (!json) {
        std::cout << name << "#= " << value << "\n";
        continue;
      }
    } else if (kind == kQuillItemTime) {
      // A time item's text is its microsecond count in decimal, which is turned into a readable
      // UTC time.
      value = timeText(std::strtoll(getText(note, name).c_str(), nullptr, 10));
      if (json) value = quilljson::quote(value);
    } else {
      value = getText(note, name);
      if (json) value = quilljson::quote(value);
    }
    if (json)
      std::cout << ", " << quilljson::quote(name) << ": " << value;
    else
      std::cout << name << "= " << value << "\n";
  }
  if (json) std::cout << "}\n";
}

// ---- Commands ----------------------------------------------------------------
using Args = std::vector<std::string>;

int cmdCreate(const Args& a) {
  if (a.empty()) return kExitUsage;
  for (const auto& db : a) databaseName(db);  // all refused before any is made
  // Databases are made in the order given. The first failure ends the command and leaves the ones
  // made before it in place.
  for (const auto& db : a) check(QuillDbCreate(db.c_str()), db);
  return kExitOk;
}

int cmdAdd(const Args& a) {
  if (a.size() < 2) return kExitUsage;
  Db db(databaseName(a[0]));
  Doc doc;
  check(QuillNoteCreate(db.handle(), doc.out()), a[0]);
  if (a[1] == "--json") {
    // With --json exactly one object must follow; further items are not mixed with it.
    if (a.size() != 3) return kExitUsage;
    setItemsFromJson(doc.handle(), a[2]);
  } else {
    setItems(doc.handle(), Args(a.begin() + 1, a.end()));
  }
  // The items all come before this single update, so one that is refused ends the command before
  // the document is written.
  check(QuillNoteUpdate(doc.handle(), 0), a[0]);
  QNOTEID id = 0;
  std::string unid = unidText(doc.handle(), &id);
  std::cout << id << " " << unid << "\n";
  return kExitOk;
}

// Travels through QuillSearch as its untyped parameter. Rows are gathered only for JSON, where the
// array is printed whole after the search; text lines go out as matches arrive.
struct Listing {
  Db* db;
  bool json;
  vztools::Json rows = vztools::Json::array();
};

// Called by QuillSearch for a match. A note that cannot be opened is still listed, with an empty
// form, and the result is kQuillOk either way, so one such document does not fail the listing.
QSTATUS listOne(void* parameter, const QuillSearchMatch* match, const void*) {
  auto* listing = static_cast<Listing*>(parameter);
  Doc doc;
  char unid[33];
  QuillUnidToText(match->unid, unid);
  std::string form;
  if (QuillNoteOpen(listing->db->handle(), match->noteId, 0, doc.out()) == kQuillOk)
    form = getText(doc.handle(), "Form");
  if (listing->json)
    listing->rows.push_back({{"noteId", match->noteId}, {"unid", unid}, {"form", form}});
  else
    std::cout << match->noteId << " " << unid << " " << form << "\n";
  return kQuillOk;
}

int cmdList(const Args& a) {
  if (a.empty() || a.size() > 2 || (a.size() == 2 && a[1] != "--json")) return kExitUsage;
  Db db(databaseName(a[0]));
  Listing listing{&db, a.size() == 2};
  check(QuillSearch(db.handle(), nullptr, nullptr, 0, kQuillClassDocument, nullptr, listOne,
                    &listing, nullptr),
        a[0]);
  if (listing.json) vztools::printJson(listing.rows, std::cout);
  return kExitOk;
}

int cmdShow(const Args& a) {
  if (a.size() < 2 || a.size() > 3 || (a.size() == 3 && a[2] != "--json")) return kExitUsage;
  Db db(databaseName(a[0]));
  Doc doc;
  openDocument(db, a[1], doc, kExitNothing);
  printDocument(doc.handle(), a.size() == 3);
  return kExitOk;
}

int cmdSet(const Args& a) {
  if (a.size() < 3) return kExitUsage;
  Db db(databaseName(a[0]));
  Doc doc;
  openDocument(db, a[1], doc);
  // Only ITEM arguments are understood here: --json has no '=' and is refused as not an item.
  setItems(doc.handle(), Args(a.begin() + 2, a.end()));
  check(QuillNoteUpdate(doc.handle(), 0), a[0]);
  return kExitOk;
}

int cmdDelete(const Args& a) {
  if (a.size() != 2) return kExitUsage;
  Db db(databaseName(a[0]));
  QNOTEID id = 0;
  {
    Doc doc;
    openDocument(db, a[1], doc);
    unidText(doc.handle(), &id);
  }
  check(QuillNoteDelete(db.handle(), id, 0), a[0] + " " + a[1]);
  return kExitOk;
}

int cmdSend(const Args& a) {
  if (a.empty()) return kExitUsage;
  std::string from, subject, bodyFile;
  bool haveBody = false;
  for (std::size_t i = 1; i < a.size(); ++i) {
    // Every option takes a value, so one standing last is a usage error. When an option is
    // repeated, the last value counts.
    if (i + 1 >= a.size()) return kExitUsage;
    if (a[i] == "--from") from = a[++i];
    else if (a[i] == "--subject") subject = a[++i];
    else if (a[i] == "--body") bodyFile = a[++i], haveBody = true;
    else return kExitUsage;
  }
  if (from.empty()) throw Failure{"send needs --from USER", kExitUsage};
  std::string body;
  // The flag, not an empty file name, decides the source: --body "" fails to open instead of
  // waiting on standard input.
  if (haveBody) {
    std::ifstream in(bodyFile, std::ios::binary);
    if (!in) throw Failure{"cannot read " + bodyFile + ": " + std::strerror(errno)};
    body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } else {
    body.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  }
  // The body is read and measured before the database is opened, so an unreadable file or an
  // overlong body leaves no half-made memo.
  if (body.size() >= 0xFFFF) throw Failure{"the body is longer than 65534 bytes"};
  Db db(databaseName(a[0]));
  Doc doc;
  check(QuillNoteCreate(db.handle(), doc.out()), a[0]);
  const char* sendTo[] = {a[0].c_str()};
  QuillTime now;
  QuillTimeNow(&now);
  check(QuillItemSetText(doc.handle(), "Form", "Memo", kQuillLengthToNul), "Form");
  check(QuillItemSetText(doc.handle(), "From", from.c_str(), kQuillLengthToNul), "From");
  check(QuillItemSetTextList(doc.handle(), "SendTo", sendTo, 1), "SendTo");
  check(QuillItemSetText(doc.handle(), "Subject", subject.c_str(), kQuillLengthToNul), "Subject");
  // The body is passed with its byte count rather than kQuillLengthToNul, since a NUL byte in the
  // input would otherwise end it early.
  check(QuillItemSetText(doc.handle(), "Body", body.c_str(), static_cast<std::uint16_t>(body.size())),
        "Body");
  check(QuillNoteUpdate(doc.handle(), 0), a[0]);
  QNOTEID id = 0;
  std::string unid = unidText(doc.handle(), &id);
  std::cout << id << " " << unid << "\n";
  return kExitOk;
}

std::string mailFile(const std::string& user) {
  char path[4096];
  check(QuillMailFilePath(user.c_str(), path, sizeof path), "user " + user);
  return path;
}

struct MemoList {
  Db* db;
  std::vector<QNOTEID> ids;
};

// Only the ids are kept, so the notes are opened after the search has ended.
QSTATUS collect(void* parameter, const QuillSearchMatch* match, const void*) {
  static_cast<MemoList*>(parameter)->ids.push_back(match->noteId);
  return kQuillOk;
}

// Ids come in the order the search reports them. Both memos and memo number them by it, which is
// what makes N from one usable in the other; sorting in only one of them would break that.
std::vector<QNOTEID> memoIds(Db& db) {
  MemoList list{&db, {}};
  check(QuillSearch(db.handle(), nullptr, nullptr, 0, kQuillClassDocument, nullptr, collect, &list,
                    nullptr),
        db.path());
  return list.ids;
}

int cmdMemos(const Args& a) {
  if (a.size() != 1) return kExitUsage;
  struct stat st;
  std::string file = mailFile(a[0]);
  if (::stat(file.c_str(), &st) != 0) return kExitOk;  // no mail yet
  // The path comes from the library and not from the command line, so it does not pass through
  // databaseName.
  Db db(file);
  int n = 0;
  for (QNOTEID id : memoIds(db)) {
    Doc doc;
    check(QuillNoteOpen(db.handle(), id, 0, doc.out()), file);
    std::string when = getText(doc.handle(), "PostedDate");
    std::cout << ++n << " " << (when.empty() ? "-" : timeText(std::strtoll(when.c_str(), nullptr, 10)))
              << " " << getText(doc.handle(), "From") << " | "
              << getText(doc.handle(), "Subject") << "\n";
  }
  return kExitOk;
}

int cmdMemo(const Args& a) {
  if (a.size() < 2 || a.size() > 3 || (a.size() == 3 && a[2] != "--json")) return kExitUsage;
  struct stat st;
  std::string file = mailFile(a[0]);
  if (::stat(file.c_str(), &st) != 0) throw Failure{a[0] + " has received no mail", kExitNothing};
  Db db(file);
  std::vector<QNOTEID> ids = memoIds(db);
  char* end = nullptr;
  unsigned long n = std::strtoul(a[1].c_str(), &end, 10);
  // N counts from 1: with three memos, "3" opens ids[2], while "0", "4" and "2x" all end with
  // kExitNothing.
  if (a[1].empty() || *end || n == 0 || n > ids.size())
    throw Failure{"no memo " + a[1] + " for " + a[0], kExitNothing};
  Doc doc;
  check(QuillNoteOpen(db.handle(), ids[n - 1], 0, doc.out()), file);
  printDocument(doc.handle(), a.size() == 3);
  return kExitOk;
}

std::string binDirectoryOfSelf() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  // readlink writes no closing NUL, so the string is built from the returned length.
  // /usr/bin/quill gives /usr/bin.
  std::string self(buf, static_cast<std::size_t>(n));
  return self.substr(0, self.rfind('/'));
}

// A signal handler receives only the signal number, so the task's pid has to be global. The test
// for a positive value matters: kill with -1 would signal every process the user may signal.
pid_t child = -1;
void forward(int sig) {
  if (child > 0) ::kill(child, sig);
}

int cmdLoad(const Args& a) {
  if (a.empty()) return kExitUsage;
  std::string program = a[0];
  // A bare name is tried first beside the quill program and is otherwise left to the PATH search
  // of posix_spawnp. A relative path with a slash is resolved after the chdir below, so it counts
  // from the server's folder.
  if (program.find('/') == std::string::npos) {
    std::string beside = binDirectoryOfSelf() + "/" + program;
    if (::access(beside.c_str(), X_OK) == 0) program = beside;
  }
  // argv needs writable strings, so they point into this copy, which must live until the spawn.
  // argv[0] stays as typed even when the program was found beside quill.
  std::vector<std::string> args = a;
  std::vector<char*> argv;
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);
  // A task runs in the server's folder: files it makes there (a mail body
  // written out, for instance) never meet those of another server.
  std::string dir = quillDirectory();
  makeGroupDirectory(dir);
  if (::chdir(dir.c_str()) != 0) throw Failure{"cannot enter " + dir + ": " + std::strerror(errno)};
  struct sigaction sa{};
  // SIGTERM and SIGINT are passed on to the task so that quill stays to collect its status instead
  // of ending first. The task does not inherit the handler, as exec resets caught signals to their
  // default.
  sa.sa_handler = forward;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  pid_t pid = 0;
  int rc = program.find('/') == std::string::npos
               ? posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ)
               : posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  // posix_spawn returns the error number itself and need not set errno.
  if (rc != 0) throw Failure{"cannot start " + program + ": " + std::strerror(rc)};
  child = pid;
  int status = 0;
  // The handlers are set without SA_RESTART, so a forwarded signal can interrupt waitpid with
  // EINTR; the wait then goes on.
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) throw Failure{std::string("waitpid: ") + std::strerror(errno)};
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A task ended by a signal is reported in the shell's way: signal 9 gives 137.
  return 128 + WTERMSIG(status);
}

int cmdStatus(const Args& a) {
  if (a.empty() || a.size() > 2 || (a.size() == 2 && a[1] != "--json")) return kExitUsage;
  std::string path = quillDirectory() + "/tasks/" + taskName(a[0]) + ".status";
  std::ifstream in(path);
  if (!in) throw Failure{"no task " + a[0] + " has run"};
  std::string pidLine, text;
  // The status file holds the pid on its first line and the status text on its second.
  std::getline(in, pidLine);
  std::getline(in, text);
  long pid = std::strtol(pidLine.c_str(), nullptr, 10);
  // Signal 0 sends nothing and only tests that the process exists; EPERM means it exists under
  // another user. The pid must be positive because 0 and negative values address groups, and an
  // unreadable first line gives 0, hence "ended".
  bool alive = pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
  if (a.size() == 2) {
    vztools::printJson({{"task", taskName(a[0])},
                        {"state", alive ? "running" : "ended"},
                        {"pid", pid},
                        {"status", text}},
                       std::cout);
    return kExitOk;
  }
  std::cout << taskName(a[0]) << " " << (alive ? "running" : "ended") << " (pid " << pid
            << "): " << text << "\n";
  return kExitOk;
}

int cmdLog(const Args& a) {
  if (a.size() > 1) return kExitUsage;
  // The space before and the colon after make the name match whole: " in: " is not found in "
  // mailin: ". A missing log file prints nothing and still ends with 0.
  std::string filter = a.empty() ? "" : " " + taskName(a[0]) + ": ";
  std::ifstream in(quillDirectory() + "/server.log");
  std::string line;
  while (std::getline(in, line))
    if (filter.empty() || line.find(filter) != std::string::npos) std::cout << line << "\n";
  return kExitOk;
}

int cmdTell(const Args& a) {
  if (a.size() != 2) return kExitUsage;
  if (a[1] != "quit") throw Failure{"a task understands only: quit"};
  std::string dir = quillDirectory() + "/tasks";
  // mkdir makes one level only, so the server's folder comes before its tasks folder.
  makeGroupDirectory(quillDirectory());
  makeGroupDirectory(dir);
  const std::string request = dir + "/" + taskName(a[0]) + ".quit";
  // The file's existence is the request and nothing is written into it. Without O_EXCL a second
  // request succeeds too, and O_NOFOLLOW refuses a symbolic link under that name. The command
  // returns without waiting for the task to end.
  int fd = ::open(request.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                  vzaccess::kDataFileMode);
  if (fd < 0) throw Failure{"cannot write the request for " + a[0]};
  vzaccess::secure(fd, vzaccess::kDataFileMode);
  ::close(fd);
  return kExitOk;
}

}  // namespace

// The usage line of one command, from the usage text.
std::string usageOf(const std::string& command) {
  std::istringstream in(kUsage);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("  " + command + " ", 0) == 0) {
      // The search starts after the indent, so load gives "quill load PROGRAM [ARGS...]". The
      // space after the command in the test above keeps memo from matching the line of memos.
      std::size_t end = line.find("   ", 2);
      return "quill " + line.substr(2, end == std::string::npos ? end : end - 2);
    }
  return "quill " + command;
}

// A wrong command line: the problem and one line saying where the usage is.
int wrongCommandLine(const std::string& problem) {
  std::cerr << "quill: " << problem << "\nsee 'quill --help' for the usage\n";
  return kExitUsage;
}

// Help, version and unknown commands are settled before the platform root is required, so they
// work without one.
int main(int argc, char** argv) {
  static const std::map<std::string, std::function<int(const Args&)>> commands = {
      {"create", cmdCreate}, {"add", cmdAdd},       {"list", cmdList},     {"show", cmdShow},
      {"set", cmdSet},       {"delete", cmdDelete}, {"send", cmdSend},     {"memos", cmdMemos},
      {"memo", cmdMemo},     {"load", cmdLoad},     {"status", cmdStatus}, {"log", cmdLog},
      {"tell", cmdTell},
  };
  if (argc < 2) return wrongCommandLine("command missing");
  const std::string command = argv[1];
  // Help for quill, or for a command given --help as its first argument
  // (later arguments of load belong to the task).
  if (command == "--help" || command == "-h" || command == "help" ||
      (argc > 2 && (std::strcmp(argv[2], "--help") == 0 || std::strcmp(argv[2], "-h") == 0))) {
    std::cout << kUsage;
    return kExitOk;
  }
  if (command == "--version") {
    std::cout << "quill " VZ_TOOLS_VERSION "\n";
    return kExitOk;
  }
  auto it = commands.find(command);
  if (it == commands.end()) {
    // The candidates come from the table itself, so a new entry there is suggested as well.
    std::vector<std::string> names;
    for (const auto& c : commands) names.push_back(c.first);
    return wrongCommandLine("unknown command '" + command + "'" +
                            vztools::didYouMean(command, names, ""));
  }
  // Everything lives under the platform root: a root that is not there is
  // said (the commands that make databases, mail or tasks may make one whose
  // parent exists).
  try {
    vztools::requirePlatformRoot(command == "create" || command == "add" || command == "send" ||
                                 command == "load" || command == "tell");
  } catch (const vztools::Failure& f) {
    std::cerr << "quill: " << f.what() << "\n";
    return f.status;
  }
  // load passes on the status of its task, whatever it is.
  if (command == "load" && argc < 3)
    return wrongCommandLine("wrong arguments for load; usage: " + usageOf(command));
  try {
    int rc = it->second(Args(argv + 2, argv + argc));
    // A task may itself end with the value of kExitUsage, which must not be taken for a wrong
    // command line. That is why load is left out here and its missing program is caught before the
    // call.
    if (rc == kExitUsage && command != "load")
      return wrongCommandLine("wrong arguments for " + command + "; usage: " + usageOf(command));
    return rc;
  } catch (const Failure& f) {
    if (f.status == kExitUsage) return wrongCommandLine(f.text);
    std::cerr << "quill: " << f.text << "\n";
    return f.status;
  }
}
