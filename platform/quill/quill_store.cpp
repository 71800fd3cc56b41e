// quill_store.cpp - databases, documents, items and searches of the Quill
// stand-in, on one SQLite file per database.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <variant>

#include "quill_internal.h"
#include "vzaccess.h"
#include "vzbytes.h"
#include "vzfault.h"

namespace quilli {
namespace {

using Entry = std::variant<std::shared_ptr<Database>, std::shared_ptr<Note>,
                           std::shared_ptr<TextList>, std::shared_ptr<Body>>;
// Guards the table and nextHandle, not the objects behind the handles: two threads working on the
// same note must agree between themselves.
std::mutex tableLock;
std::map<QHANDLE, Entry>& table() {
  static auto* t = new std::map<QHANDLE, Entry>;  // lives until exit
  return *t;
}
// 0 is never given out, so a handle variable set to 0 names nothing.
QHANDLE nextHandle = 1;

// Returns a share of the object, which therefore lives on when its handle is removed during a
// call. An unknown handle and one of another kind both give null, so callers need a single check.
template <typename T>
std::shared_ptr<T> lookup(QHANDLE handle) {
  std::lock_guard<std::mutex> guard(tableLock);
  auto it = table().find(handle);
  if (it == table().end()) return nullptr;
  auto* p = std::get_if<std::shared_ptr<T>>(&it->second);
  return p ? *p : nullptr;
}

// The four addHandle overloads end here; the variant remembers the kind, which lookup checks.
QHANDLE add(Entry e) {
  std::lock_guard<std::mutex> guard(tableLock);
  QHANDLE h = nextHandle++;
  if (nextHandle == 0) nextHandle = 1;
  table()[h] = std::move(e);
  return h;
}

}  // namespace

// Directories from the quill folder down belong to the product's group
// (2770), as the queue managers' data does: users' mail and documents are
// read by root and the group alone. Parents above the quill folder are made
// searchable (0755).
bool makeDirectories(const std::string& dir) {
  // Walks the path from the front and makes each folder where a part ends. Example:
  // "/srv/vz/quill/mail" tries "/srv", "/srv/vz", "/srv/vz/quill" and then the whole path.
  const std::string quill = quillDirectory();
  std::string partial;
  // One turn more than there are characters, so that the last part is made without a '/' after it.
  for (std::size_t i = 0; i <= dir.size(); ++i) {
    if (i == dir.size() || dir[i] == '/') {
      // The prefix must end at a part's border: with the quill folder "/srv/quill", the folder
      // "/srv/quillold" is not one of its data folders.
      const bool data = partial.size() >= quill.size() &&
                        partial.compare(0, quill.size(), quill) == 0 &&
                        (partial.size() == quill.size() || partial[quill.size()] == '/');
      const mode_t mode = data ? vzaccess::kDataDirectoryMode : 0755;
      // Empty at the leading '/' of an absolute path, where there is nothing to make.
      if (!partial.empty()) {
        // Only folders made here get a mode; one that exists keeps its own. EEXIST is also the
        // answer when another process made the folder a moment earlier, so it is no failure.
        if (::mkdir(partial.c_str(), mode) == 0) {
          if (data) vzaccess::securePath(partial, mode);
        } else if (errno != EEXIST) {
          return false;
        }
      }
    }
    if (i < dir.size()) partial += dir[i];
  }
  return true;
}

namespace {

// AUTOINCREMENT never gives a deleted document's id to a new one, so an old id finds nothing
// instead of a stranger. The key (note, name) with NOCASE allows a name once per document in
// whatever case, which Note::set observes in memory; seq keeps the items' order.
const char* kSchema =
    "CREATE TABLE IF NOT EXISTS notes(id INTEGER PRIMARY KEY AUTOINCREMENT, unid BLOB NOT NULL "
    "UNIQUE, class INTEGER NOT NULL, modified INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS items(note INTEGER NOT NULL, seq INTEGER NOT NULL, name TEXT NOT "
    "NULL COLLATE NOCASE, kind INTEGER NOT NULL, value BLOB, PRIMARY KEY(note, name));";

// One prepared statement of a database, taken from its idle statements (or
// prepared) and given back, reset, at scope end. A statement in use is never
// handed out twice: a search whose callback runs the same text again gets a
// second one.
struct Statement {
  // Null when preparing failed, so each user tests the object before binding. A null owner marks a
  // statement that does not go back to a pool.
  sqlite3_stmt* s = nullptr;
  Database* owner = nullptr;
  const char* sql = nullptr;
  // The pool is keyed by the pointer, not the characters, so `text` must be a string literal that
  // outlives the database. The Database must outlive this object too, since the destructor writes
  // to it.
  Statement(Database& d, const char* text) : owner(&d), sql(text) {
    auto it = d.idle.find(text);
    if (it != d.idle.end() && !it->second.empty()) {
      // Taken out of the pool for as long as it is in use.
      s = it->second.back();
      it->second.pop_back();
    } else if (sqlite3_prepare_v3(d.db, text, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) !=
               SQLITE_OK) {
      sqlite3_finalize(s);
      s = nullptr;
    }
  }
  // A statement of a connection without a pool, finalised at scope end.
  Statement(sqlite3* db, const char* text) {
    if (sqlite3_prepare_v2(db, text, -1, &s, nullptr) != SQLITE_OK) s = nullptr;
  }
  // A copy would give the same statement back twice, and two later users would share it.
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() {
    if (!s) return;
    if (!owner) {
      sqlite3_finalize(s);
      return;
    }
    // The reset ends the statement's read or write. Clearing the bindings drops pointers bound
    // with SQLITE_STATIC, such as a note's unid, which may be gone at the next use.
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    owner->idle[sql].push_back(s);
  }
  explicit operator bool() const { return s != nullptr; }
};

// Runs one statement without results (BEGIN, COMMIT, ROLLBACK) through the
// database's idle statements. The SQLite result.
int run(Database& d, const char* text) {
  Statement st(d, text);
  // SQLite's detailed code is lost here; callers only compare with SQLITE_OK.
  if (!st) return SQLITE_ERROR;
  int rc = sqlite3_step(st.s);
  return rc == SQLITE_DONE || rc == SQLITE_ROW ? SQLITE_OK : rc;
}

// Store failures become one status.
QSTATUS storeError() { return kQuillErrDatabaseIo; }

// Example: the list "ab", "c" becomes the bytes 02 00 'a' 'b' 01 00 'c'. decodeValue is the
// reverse, so a change of format has to be made in both.
std::string encodeValue(const Item& item) {
  std::string v;
  switch (item.kind) {
    case ItemKind::kText: return item.text;
    case ItemKind::kTextList:
      for (const auto& e : item.list) {
        // The stored length has two bytes, so an entry longer than 65535 bytes is cut to fit it;
        // otherwise the entries after it would be read from the wrong place.
        std::uint16_t n = static_cast<std::uint16_t>(e.size() > 0xFFFF ? 0xFFFF : e.size());
        vzbytes::appendLe<std::uint16_t>(v, n);
        v.append(e, 0, n);
      }
      return v;
    case ItemKind::kNumber: {
      vzbytes::appendLe<std::uint64_t>(v, std::bit_cast<std::uint64_t>(item.number));
      return v;
    }
    case ItemKind::kTime:
      // The cast keeps the bit pattern, so times before the epoch come back negative.
      vzbytes::appendLe<std::uint64_t>(v, static_cast<std::uint64_t>(item.time));
      return v;
  }
  return v;
}

// Decodes a stored value; a value that does not fit its kind is read as far
// as it goes (a damaged file never crashes a reader).
void decodeValue(Item& item, const unsigned char* p, std::size_t n) {
  switch (item.kind) {
    case ItemKind::kText: item.text.assign(reinterpret_cast<const char*>(p), n); break;
    case ItemKind::kTextList:
      // Goes on only while a whole length field is left; a single byte at the end is ignored.
      for (std::size_t i = 0; i + 2 <= n;) {
        std::size_t len = vzbytes::getLe16(p + i);
        i += 2;
        // Example: a length of 10 with 3 bytes left gives an entry of those 3 and ends the loop.
        // Comparing with n - i, not i + len with n, keeps the test free of overflow.
        if (len > n - i) len = n - i;
        item.list.emplace_back(reinterpret_cast<const char*>(p + i), len);
        i += len;
      }
      break;
    case ItemKind::kNumber:
      // A value of another size leaves the item at its default of 0.
      if (n == 8) {
        item.number = std::bit_cast<double>(vzbytes::getLe64(p));
      }
      break;
    case ItemKind::kTime:
      if (n == 8) item.time = static_cast<std::int64_t>(vzbytes::getLe64(p));
      break;
  }
}

}  // namespace

// Statements go first: sqlite3_close refuses to close a connection that still has unfinalised
// ones, and the file would stay open.
Database::~Database() {
  for (auto& [text, statements] : idle)
    for (sqlite3_stmt* st : statements) sqlite3_finalize(st);
  if (db) sqlite3_close(db);
}

// Compares without regard to case, like the NOCASE column in the store. The pointer is good only
// until an item is added or removed.
Item* Note::find(const std::string& name) {
  for (auto& i : items)
    if (strcasecmp(i.name.c_str(), name.c_str()) == 0) return &i;
  return nullptr;
}
const Item* Note::find(const std::string& name) const {
  return const_cast<Note*>(this)->find(name);
}
// Makes the item or reuses the one of that name at its old position, so a changed item keeps its
// place in the document. The reference is good until the next item is added.
Item& Note::set(const std::string& name, ItemKind kind) {
  Item* i = find(name);
  if (!i) {
    items.push_back(Item{});
    i = &items.back();
    i->name = name;
  }
  // All value fields are emptied, not just those of the new kind, so nothing of an earlier value
  // remains and list entries can simply be appended.
  i->kind = kind;
  i->text.clear();
  i->list.clear();
  i->number = 0;
  i->time = 0;
  return *i;
}

std::shared_ptr<Database> database(QHANDLE h) { return lookup<Database>(h); }
std::shared_ptr<Note> note(QHANDLE h) { return lookup<Note>(h); }
std::shared_ptr<TextList> textList(QHANDLE h) { return lookup<TextList>(h); }
std::shared_ptr<Body> body(QHANDLE h) { return lookup<Body>(h); }
QHANDLE addHandle(std::shared_ptr<Database> d) { return add(std::move(d)); }
QHANDLE addHandle(std::shared_ptr<Note> n) { return add(std::move(n)); }
QHANDLE addHandle(std::shared_ptr<TextList> l) { return add(std::move(l)); }
QHANDLE addHandle(std::shared_ptr<Body> b) { return add(std::move(b)); }
// Drops the table's share only. A note keeps its database alive through its own pointer, so the
// order in which the two handles are closed does not matter.
bool removeHandle(QHANDLE h) {
  std::lock_guard<std::mutex> guard(tableLock);
  return table().erase(h) > 0;
}

// Reads the environment at each call; an empty VZ_ROOT counts as not set.
std::string quillDirectory() {
  const char* root = std::getenv("VZ_ROOT");
  return std::string(root && *root ? root : "/var/lib/norvane") + "/quill";
}

// An absolute path is taken as it stands; a relative one is checked part by part and placed under
// the quill folder.
std::string mapPath(const std::string& path) {
  if (path.empty() || path.size() > 1024) return "";
  // The file calls stop at a NUL and would see a shorter name than the one checked here.
  if (path.find('\0') != std::string::npos) return "";
  std::string file;
  if (path[0] == '/') {
    file = path;
  } else {
    std::size_t start = 0;
    // `<=` makes a '/' at the end yield an empty part: "a/" is refused in the second turn.
    while (start <= path.size()) {
      std::size_t end = path.find('/', start);
      if (end == std::string::npos) end = path.size();
      std::string part = path.substr(start, end - start);
      // ".." could lead out of the quill folder; "." and empty parts would give one file several
      // names, and openFile's cache goes by name.
      if (part.empty() || part == "." || part == "..") return "";
      for (unsigned char c : part) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '_' || c == '-' || c == ' ';
        if (!ok) return "";
      }
      start = end + 1;
    }
    file = quillDirectory() + "/" + path;
  }
  auto endsWith = [&](const char* s) {
    std::size_t n = std::strlen(s);
    return file.size() >= n && strcasecmp(file.c_str() + file.size() - n, s) == 0;
  };
  // Example: "sales" becomes "sales.qdb" and "notes.db" becomes "notes.db.qdb", while "mail.box"
  // and "X.QDB" stay, as case does not matter.
  if (!endsWith(".qdb") && !endsWith(".box")) file += ".qdb";
  return file;
}

QSTATUS openUncached(const std::string& file, bool create, std::shared_ptr<Database>* out);

// Makes a new database file whole: the schema is written into a file of its
// own, which is then linked under the final name, so that no other process
// ever opens a file without its tables. A file made meanwhile by another
// process is kept.
QSTATUS makeFile(const std::string& file) {
  std::size_t slash = file.rfind('/');
  if (slash != std::string::npos && !makeDirectories(file.substr(0, slash)))
    return kQuillErrDatabaseIo;
  // The process id keeps two processes that make the same database at once from writing into one
  // temporary file. It lies in the same folder because a hard link cannot cross file systems.
  std::string tmp = file + ".new." + std::to_string(::getpid());
  sqlite3* db = nullptr;
  // The file is made first with the group's mode; the store keeps the mode
  // of the database for its journal, WAL and shared-memory files.
  int fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  vzaccess::kDataFileMode);
  if (fd < 0) return kQuillErrDatabaseIo;
  vzaccess::secure(fd, vzaccess::kDataFileMode);
  ::close(fd);
  // SQLite takes an empty file as a new database, so the file made above, with its mode, is the
  // one that gets the tables.
  int rc = sqlite3_open_v2(tmp.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr);
  // Closed before the link, so that the file is complete when it gets its final name. Closing null
  // after a failed open does nothing.
  sqlite3_close(db);
  QSTATUS status = kQuillOk;
  // link never replaces an existing file, as rename would. EEXIST means another process was first;
  // its file has its tables already and is used.
  if (rc != SQLITE_OK || (::link(tmp.c_str(), file.c_str()) != 0 && errno != EEXIST))
    status = kQuillErrDatabaseIo;
  ::unlink(tmp.c_str());
  return status;
}

// Connections of this process, kept open for the next open of the same file
// while the file stays the same (same device and inode), so that a task
// that opens a database at every poll or for every reply pays the store's
// set-up once.
std::mutex cacheLock;
// The share held here keeps the connection open after the last handle on it is closed.
struct Cached {
  std::shared_ptr<Database> database;
  dev_t device;
  ino_t inode;
};
std::map<std::string, Cached>& cache() {
  static auto* c = new std::map<std::string, Cached>;  // lives until exit
  return *c;
}

QSTATUS openFile(const std::string& file, bool create, std::shared_ptr<Database>* out) {
  struct stat st;
  {
    // Held for the lookup only, not while a file is opened, so a slow open does not hold up calls
    // for other files.
    std::lock_guard<std::mutex> guard(cacheLock);
    auto it = cache().find(file);
    if (it != cache().end()) {
      // A file deleted or replaced under the same name has another inode. The old connection would
      // go on reading and writing the file that is gone.
      if (::stat(file.c_str(), &st) == 0 && st.st_dev == it->second.device &&
          st.st_ino == it->second.inode) {
        *out = it->second.database;
        return kQuillOk;
      }
      // Handles that still use the old connection keep it; only new opens get the new file.
      cache().erase(it);
    }
  }
  QSTATUS status = openUncached(file, create, out);
  // Looked at after the open, because the file may just have been made. If this fails the database
  // is still returned, only not cached.
  if (status == kQuillOk && ::stat(file.c_str(), &st) == 0) {
    std::lock_guard<std::mutex> guard(cacheLock);
    cache()[file] = Cached{*out, st.st_dev, st.st_ino};
  }
  return status;
}

QSTATUS openUncached(const std::string& file, bool create, std::shared_ptr<Database>* out) {
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) {
    // Decides between QuillDbOpen, which reports a missing database, and the create and mail
    // calls, which make it.
    if (!create) return kQuillErrNoDatabase;
    if (QSTATUS s = makeFile(file)) return s;
  } else if (!S_ISREG(st.st_mode)) {
    return kQuillErrNoDatabase;
  }
  auto d = std::make_shared<Database>();
  d->file = file;
  // Without SQLITE_OPEN_CREATE, a file removed since the check gives an error and not an empty
  // database. With NOMUTEX, SQLite does not lock the connection itself, so two threads must not
  // use it at the same time.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  // SQLite usually sets the connection even when opening fails; ~Database closes it on this
  // return.
  if (sqlite3_open_v2(file.c_str(), &d->db, flags, nullptr) != SQLITE_OK) return storeError();
  // Waits up to 30 seconds for another process's lock before a call fails as busy.
  sqlite3_busy_timeout(d->db, 30000);
  // With WAL, readers go on while another process writes. NORMAL syncs less often: a power failure
  // may lose the latest commits but does not damage the file.
  if (sqlite3_exec(d->db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr,
                   nullptr) != SQLITE_OK)
    return storeError();
  // A file that is not a database of ours is refused here, not at first use.
  Statement check(d->db, "SELECT 1 FROM notes, items LIMIT 0");
  // Preparing is test enough, since it fails when a table is missing; the statement is never
  // stepped. On this return it is finalised before `d` closes the connection.
  if (!check) return kQuillErrNoDatabase;
  *out = std::move(d);
  return kQuillOk;
}

// Inserts the note or updates its row, then writes its items anew, all or nothing. A note whose id
// is 0 counts as new.
QSTATUS storeNote(Note& n) {
  Database& d = *n.database;
  sqlite3* db = d.db;
  // IMMEDIATE takes the write lock at the start, where the busy timeout applies. A plain BEGIN
  // would take it at the first write.
  if (run(d, "BEGIN IMMEDIATE") != SQLITE_OK) return storeError();
  auto fail = [&]() {
    run(d, "ROLLBACK");
    return storeError();
  };
  // Kept apart from n.id until the commit, so that after a failure the note still counts as new
  // and can be stored again.
  QNOTEID id = n.id;
  if (id == 0) {
    Statement ins(d, "INSERT INTO notes(unid, class, modified) VALUES(?, ?, ?)");
    if (!ins) return fail();
    // SQLITE_STATIC is enough here: the note outlives the statement, and its bindings are cleared
    // before it returns to the pool.
    sqlite3_bind_blob(ins.s, 1, n.unid, 16, SQLITE_STATIC);
    sqlite3_bind_int(ins.s, 2, n.noteClass);
    sqlite3_bind_int64(ins.s, 3, nowMicros());
    if (sqlite3_step(ins.s) != SQLITE_DONE) return fail();
    id = static_cast<QNOTEID>(sqlite3_last_insert_rowid(db));
  } else {
    Statement upd(d, "UPDATE notes SET modified = ? WHERE id = ?");
    if (!upd) return fail();
    sqlite3_bind_int64(upd.s, 1, nowMicros());
    sqlite3_bind_int64(upd.s, 2, id);
    if (sqlite3_step(upd.s) != SQLITE_DONE) return fail();
    // No row changed: the document was deleted after it was loaded. It is reported, not made again
    // under its old id.
    if (sqlite3_changes(db) == 0) {
      run(d, "ROLLBACK");
      return kQuillErrDeleted;
    }
    // The old items go first; otherwise items removed in memory would stay in the file, and the
    // others would meet their own key (note, name).
    Statement del(d, "DELETE FROM items WHERE note = ?");
    if (!del) return fail();
    sqlite3_bind_int64(del.s, 1, id);
    if (sqlite3_step(del.s) != SQLITE_DONE) return fail();
  }
  Statement put(d, "INSERT INTO items(note, seq, name, kind, value) VALUES(?, ?, ?, ?, ?)");
  if (!put) return fail();
  int seq = 0;
  for (const auto& item : n.items) {
    std::string value = encodeValue(item);
    // A statement that has been stepped must be reset before it can be bound again. On the first
    // turn this does nothing.
    sqlite3_reset(put.s);
    sqlite3_bind_int64(put.s, 1, id);
    sqlite3_bind_int(put.s, 2, seq++);
    sqlite3_bind_text(put.s, 3, item.name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(put.s, 4, static_cast<int>(item.kind));
    // `value` ends with this turn of the loop, so SQLite has to take a copy.
    sqlite3_bind_blob(put.s, 5, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(put.s) != SQLITE_DONE) return fail();
  }
  // A commit that fails as busy leaves the transaction open; fail() rolls it back so that the
  // shared connection is usable again.
  if (run(d, "COMMIT") != SQLITE_OK) return fail();
  n.id = id;
  return kQuillOk;
}

namespace {

// Reads a note's row and its items in one read of the file, so that both
// come from the same state of it (and the file's read lock is taken once).
class ReadTransaction {
 public:
  explicit ReadTransaction(Database& d) : d_(d) {
    // Autocommit is off inside a transaction. Then none is begun here, since SQLite does not nest
    // them, and the destructor leaves the commit to whoever began it.
    open_ = sqlite3_get_autocommit(d.db) && run(d, "BEGIN") == SQLITE_OK;
  }
  ~ReadTransaction() {
    if (open_) run(d_, "COMMIT");
  }

 private:
  Database& d_;
  bool open_;
};

}  // namespace

// Looks up by id when `id` is given and otherwise by `unid`, so one of them must be non-null.
// `out` is set only when the whole note was read.
QSTATUS loadNote(const std::shared_ptr<Database>& d, const QNOTEID* id, const unsigned char* unid,
                 std::shared_ptr<Note>* out) {
  // Declared first and so destroyed last: the statements below are reset before the COMMIT ends
  // the read.
  ReadTransaction read(*d);
  auto n = std::make_shared<Note>();
  n->database = d;
  {
    Statement q(*d, id ? "SELECT id, unid, class FROM notes WHERE id = ?"
                          : "SELECT id, unid, class FROM notes WHERE unid = ?");
    if (!q) return storeError();
    if (id)
      sqlite3_bind_int64(q.s, 1, *id);
    else
      sqlite3_bind_blob(q.s, 1, unid, 16, SQLITE_STATIC);
    int rc = sqlite3_step(q.s);
    if (rc == SQLITE_DONE) return kQuillErrNoNote;
    if (rc != SQLITE_ROW) return storeError();
    n->id = static_cast<QNOTEID>(sqlite3_column_int64(q.s, 0));
    const void* u = sqlite3_column_blob(q.s, 1);
    // A unid of another length is not copied; the note then keeps its zeros.
    if (u && sqlite3_column_bytes(q.s, 1) == 16) std::memcpy(n->unid, u, 16);
    n->noteClass = static_cast<std::uint16_t>(sqlite3_column_int(q.s, 2));
  }
  Statement items(*d, "SELECT name, kind, value FROM items WHERE note = ? ORDER BY seq");
  if (!items) return storeError();
  sqlite3_bind_int64(items.s, 1, n->id);
  int rc;
  while ((rc = sqlite3_step(items.s)) == SQLITE_ROW) {
    Item item;
    const unsigned char* name = sqlite3_column_text(items.s, 0);
    item.name = name ? reinterpret_cast<const char*>(name) : "";
    int kind = sqlite3_column_int(items.s, 1);
    if (kind < 1 || kind > 4) continue;  // a kind this library does not know
    item.kind = static_cast<ItemKind>(kind);
    const unsigned char* v = static_cast<const unsigned char*>(sqlite3_column_blob(items.s, 2));
    // SQLite returns null for an empty blob, so the size is asked for only with a non-null
    // pointer.
    decodeValue(item, v, v ? static_cast<std::size_t>(sqlite3_column_bytes(items.s, 2)) : 0);
    n->items.push_back(std::move(item));
  }
  // The loop also ends on an error. A note with part of its items must not get out, because the
  // next update would delete the rest from the file.
  if (rc != SQLITE_DONE) return storeError();
  *out = std::move(n);
  return kQuillOk;
}

// The generator is seeded once per process, from the random device mixed with the time and the
// process id, so processes started together still differ.
void newUnid(unsigned char unid[16]) {
  static std::mt19937_64 gen{std::random_device{}() ^
                             static_cast<std::uint64_t>(nowMicros()) ^
                             (static_cast<std::uint64_t>(::getpid()) << 32)};
  std::uint64_t a = gen(), b = gen();
  std::memcpy(unid, &a, 8);
  std::memcpy(unid + 8, &b, 8);
}

// The system clock, not a steady one, because the values are stored and compared between
// processes. It can step back when the clock is set.
std::int64_t nowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Callers ask before they change a document or a database, so an injected fault leaves both as
// they were.
bool injectFault() { return vzfault::hit("quill.call").has_value(); }

}  // namespace quilli

using namespace quilli;

extern "C" {

std::uint16_t QuillErrorText(std::uint16_t, QSTATUS status, char* buffer, std::uint16_t length) {
  const char* text;
  // Only the bits under the mask choose the text; others set in a status are ignored.
  switch (status & kQuillErrorMask) {
    case 0: text = "No error"; break;
    case kQuillErrBadPath: text = "The database name is not allowed"; break;
    case kQuillErrNoDatabase: text = "The database does not exist"; break;
    case kQuillErrDatabaseIo: text = "The database could not be read or written"; break;
    case kQuillErrBadHandle: text = "Invalid handle"; break;
    case kQuillErrNoNote: text = "The document does not exist"; break;
    case kQuillErrNoItem: text = "The document has no such item"; break;
    case kQuillErrWrongKind: text = "The item is of another kind"; break;
    case kQuillErrBadArgument: text = "An argument is not valid"; break;
    case kQuillErrNoMemory: text = "Insufficient memory"; break;
    case kQuillErrNoRecipients: text = "The memo has no recipients"; break;
    case kQuillErrFileIo: text = "The file could not be written"; break;
    case kQuillErrNotStarted: text = "The add-in task could not be started"; break;
    case kQuillErrDeleted: text = "The document has been deleted"; break;
    case kQuillErrInjected: text = "A fault was injected for a test"; break;
    default: text = "Unknown Quill status"; break;
  }
  // The result is the length without the NUL, so 0 here means that nothing was written, not even a
  // NUL.
  if (!buffer || length == 0) return 0;
  std::size_t n = std::strlen(text);
  if (n > static_cast<std::size_t>(length - 1)) n = length - 1;
  std::memcpy(buffer, text, n);
  buffer[n] = '\0';
  return static_cast<std::uint16_t>(n);
}

QSTATUS QuillDbFilePath(const char* path, char* buffer, std::size_t length) {
  if (!path || !buffer) return kQuillErrBadArgument;
  std::string file = mapPath(path);
  if (file.empty()) return kQuillErrBadPath;
  if (file.size() + 1 > length) return kQuillErrBadArgument;
  std::memcpy(buffer, file.c_str(), file.size() + 1);
  return kQuillOk;
}

// A database that exists already is kept and counts as success. No handle is given out, but the
// cache keeps the connection for a following QuillDbOpen.
QSTATUS QuillDbCreate(const char* path) {
  if (injectFault()) return kQuillErrInjected;
  if (!path) return kQuillErrBadArgument;
  std::string file = mapPath(path);
  if (file.empty()) return kQuillErrBadPath;
  std::shared_ptr<Database> d;
  return openFile(file, true, &d);
}

QSTATUS QuillDbOpen(const char* path, QHANDLE* handle) {
  if (injectFault()) return kQuillErrInjected;
  if (!path || !handle) return kQuillErrBadArgument;
  std::string file = mapPath(path);
  if (file.empty()) return kQuillErrBadPath;
  std::shared_ptr<Database> d;
  if (QSTATUS s = openFile(file, false, &d)) return s;
  *handle = addHandle(std::move(d));
  return kQuillOk;
}

QSTATUS QuillDbClose(QHANDLE handle) {
  if (injectFault()) return kQuillErrInjected;
  // Checked by kind, so that a note's or a list's handle is not closed by this call.
  if (!database(handle)) return kQuillErrBadHandle;
  removeHandle(handle);
  return kQuillOk;
}

// Calls back for each document of exactly the given class, in the order of their ids.
QSTATUS QuillSearch(QHANDLE handle, const void* formula, const void* view, std::uint32_t flags,
                    std::uint16_t noteClass, const QuillTime* since, QuillSearchCallback callback,
                    void* parameter, QuillTime* retSince) {
  if (injectFault()) return kQuillErrInjected;
  auto d = database(handle);
  if (!d) return kQuillErrBadHandle;
  // Formulas, views, flags and a start time are refused, as ignoring them would return documents
  // the caller meant to leave out.
  if (formula || view || flags || since || !callback) return kQuillErrBadArgument;
  // The ids are taken first, so that a callback may delete or add documents.
  std::vector<QuillSearchMatch> matches;
  {
    Statement q(*d, "SELECT id, unid FROM notes WHERE class = ? ORDER BY id");
    if (!q) return storeError();
    sqlite3_bind_int(q.s, 1, noteClass);
    int rc;
    while ((rc = sqlite3_step(q.s)) == SQLITE_ROW) {
      QuillSearchMatch m{};
      m.noteId = static_cast<QNOTEID>(sqlite3_column_int64(q.s, 0));
      const void* u = sqlite3_column_blob(q.s, 1);
      if (u && sqlite3_column_bytes(q.s, 1) == 16) std::memcpy(m.unid, u, 16);
      m.noteClass = noteClass;
      matches.push_back(m);
    }
    if (rc != SQLITE_DONE) return storeError();
  }
  if (retSince) retSince->microseconds = nowMicros();
  // An earlier callback may have deleted a document that is still on the list, so each one is
  // looked up again just before its turn.
  Statement exists(*d, "SELECT 1 FROM notes WHERE id = ?");
  if (!exists) return storeError();
  for (const auto& m : matches) {
    sqlite3_reset(exists.s);
    sqlite3_bind_int64(exists.s, 1, m.noteId);
    if (sqlite3_step(exists.s) != SQLITE_ROW) continue;
    // Ends the read before the callback runs, so that the connection is free for the callback's
    // own transactions.
    sqlite3_reset(exists.s);
    // A status other than 0 stops the search and becomes its result. The match belongs to this
    // call, so a callback that needs it later has to copy it.
    if (QSTATUS s = callback(parameter, &m, nullptr)) return s;
  }
  return kQuillOk;
}

// Exists only in memory, with id 0, until QuillNoteUpdate stores it; closing it before that loses
// it.
QSTATUS QuillNoteCreate(QHANDLE handle, QHANDLE* out) {
  if (injectFault()) return kQuillErrInjected;
  auto d = database(handle);
  if (!d) return kQuillErrBadHandle;
  if (!out) return kQuillErrBadArgument;
  auto n = std::make_shared<Note>();
  n->database = d;
  newUnid(n->unid);
  *out = addHandle(std::move(n));
  return kQuillOk;
}

// Every open loads its own copy. Two handles on one document do not see each other's changes, and
// the later update replaces the items of the earlier one.
QSTATUS QuillNoteOpen(QHANDLE handle, QNOTEID noteId, std::uint16_t, QHANDLE* out) {
  if (injectFault()) return kQuillErrInjected;
  auto d = database(handle);
  if (!d) return kQuillErrBadHandle;
  if (!out) return kQuillErrBadArgument;
  std::shared_ptr<Note> n;
  if (QSTATUS s = loadNote(d, &noteId, nullptr, &n)) return s;
  *out = addHandle(std::move(n));
  return kQuillOk;
}

QSTATUS QuillNoteOpenByUnid(QHANDLE handle, const unsigned char unid[16], std::uint16_t,
                            QHANDLE* out) {
  if (injectFault()) return kQuillErrInjected;
  auto d = database(handle);
  if (!d) return kQuillErrBadHandle;
  if (!out || !unid) return kQuillErrBadArgument;
  std::shared_ptr<Note> n;
  if (QSTATUS s = loadNote(d, nullptr, unid, &n)) return s;
  *out = addHandle(std::move(n));
  return kQuillOk;
}

QSTATUS QuillNoteUpdate(QHANDLE handle, std::uint16_t) {
  if (injectFault()) return kQuillErrInjected;
  auto n = note(handle);
  if (!n) return kQuillErrBadHandle;
  return storeNote(*n);
}

QSTATUS QuillNoteClose(QHANDLE handle) {
  if (injectFault()) return kQuillErrInjected;
  // Changes since the last QuillNoteUpdate are dropped here without an error.
  if (!note(handle)) return kQuillErrBadHandle;
  removeHandle(handle);
  return kQuillOk;
}

QSTATUS QuillNoteDelete(QHANDLE handle, QNOTEID noteId, std::uint16_t) {
  if (injectFault()) return kQuillErrInjected;
  auto d = database(handle);
  if (!d) return kQuillErrBadHandle;
  if (run(*d, "BEGIN IMMEDIATE") != SQLITE_OK) return storeError();
  Statement delItems(*d, "DELETE FROM items WHERE note = ?");
  Statement delNote(*d, "DELETE FROM notes WHERE id = ?");
  bool ok = delItems && delNote;
  if (ok) {
    sqlite3_bind_int64(delItems.s, 1, noteId);
    sqlite3_bind_int64(delNote.s, 1, noteId);
    // The order matters for the count below: sqlite3_changes reports the last DELETE only. The
    // other way round it would count items, and a document without items would seem not to exist.
    ok = sqlite3_step(delItems.s) == SQLITE_DONE && sqlite3_step(delNote.s) == SQLITE_DONE;
  }
  int changed = ok ? sqlite3_changes(d->db) : 0;
  if (!ok || run(*d, "COMMIT") != SQLITE_OK) {
    // Also needed when only preparing failed, since the transaction was begun before that.
    run(*d, "ROLLBACK");
    return storeError();
  }
  return changed ? kQuillOk : kQuillErrNoNote;
}

// The id is 0 for a note not stored yet, while the unid is there from its creation.
QSTATUS QuillNoteGetIds(QHANDLE handle, QNOTEID* noteId, unsigned char unid[16]) {
  auto n = note(handle);
  if (!n) return kQuillErrBadHandle;
  if (noteId) *noteId = n->id;
  if (unid) std::memcpy(unid, n->unid, 16);
  return kQuillOk;
}

void QuillUnidToText(const unsigned char unid[16], char text[33]) {
  // The four groups of eight digits come from the bytes 4-7, 0-3, 12-15 and 8-11.
  // QuillUnidFromText uses the same table, which makes the two functions inverses.
  static const int order[4] = {4, 0, 12, 8};
  for (int g = 0; g < 4; ++g) {
    std::uint32_t w = vzbytes::load<std::uint32_t>(unid, order[g]);
    // Writes eight digits and a NUL, which the next group overwrites; the last NUL falls on
    // text[32], the end of the array.
    std::snprintf(text + 8 * g, 9, "%08X", w);
  }
  text[32] = '\0';
}

QSTATUS QuillUnidFromText(const char* text, unsigned char unid[16]) {
  // Exactly 32 digits, upper or lower case. After a wrong digit in a later group, the groups
  // before it are already in `unid`, so it must not be used on an error.
  if (!text || std::strlen(text) != 32) return kQuillErrBadArgument;
  static const int order[4] = {4, 0, 12, 8};
  for (int g = 0; g < 4; ++g) {
    std::uint32_t w = 0;
    for (int i = 0; i < 8; ++i) {
      char c = text[8 * g + i];
      int v;
      if (c >= '0' && c <= '9') v = c - '0';
      else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
      else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
      else return kQuillErrBadArgument;
      // Each digit moves the earlier ones up four bits: "1A" gives 1, then 1 * 16 + 10 = 26.
      w = (w << 4) | static_cast<std::uint32_t>(v);
    }
    vzbytes::store(unid, order[g], w);
  }
  return kQuillOk;
}

QSTATUS QuillItemInfo(QHANDLE handle, const char* name, std::uint16_t nameLength,
                      std::uint16_t* kind, std::uint32_t* size, void*, void*) {
  if (injectFault()) return kQuillErrInjected;
  auto n = note(handle);
  if (!n) return kQuillErrBadHandle;
  if (!name) return kQuillErrBadArgument;
  // A length of 0 means the name runs to its NUL. With a length, a NUL inside it still ends the
  // name.
  std::string key = nameLength ? std::string(name, strnlen(name, nameLength)) : std::string(name);
  const Item* item = n->find(key);
  if (!item) return kQuillErrNoItem;
  if (kind) *kind = static_cast<std::uint16_t>(item->kind);
  // The unit depends on the kind: bytes for a text, the number of entries for a list, and 8 for a
  // number or a time.
  if (size) {
    switch (item->kind) {
      case ItemKind::kText: *size = static_cast<std::uint32_t>(item->text.size()); break;
      case ItemKind::kTextList: *size = static_cast<std::uint32_t>(item->list.size()); break;
      default: *size = 8; break;
    }
  }
  return kQuillOk;
}

namespace {
// Cuts the text to the buffer and always ends it with a NUL when there is a buffer. Example:
// length 4 and "Memo" give "Mem" and 3.
std::uint16_t copyOut(const std::string& text, char* buffer, std::uint16_t length) {
  if (!buffer || length == 0) return 0;
  std::size_t n = text.size() < static_cast<std::size_t>(length - 1) ? text.size() : length - 1;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return static_cast<std::uint16_t>(n);
}
std::string numberText(double v) {
  char buf[64];
  // Fifteen digits show 0.1 as "0.1", where seventeen would give 0.10000000000000001. A whole
  // number such as 3 comes out as "3".
  std::snprintf(buf, sizeof buf, "%.15g", v);
  return buf;
}
}  // namespace

std::uint16_t QuillItemGetText(QHANDLE handle, const char* name, char* buffer,
                               std::uint16_t length) {
  // Done before the first return, so that the buffer holds a valid empty text whatever fails.
  if (buffer && length) buffer[0] = '\0';
  if (injectFault()) return 0;
  auto n = note(handle);
  if (!n || !name) return 0;
  const Item* item = n->find(name);
  if (!item) return 0;
  switch (item->kind) {
    case ItemKind::kText: return copyOut(item->text, buffer, length);
    case ItemKind::kTextList:
      // A list is represented by its first entry; QuillItemGetTextListEntry gives the others.
      return item->list.empty() ? 0 : copyOut(item->list[0], buffer, length);
    case ItemKind::kNumber: return copyOut(numberText(item->number), buffer, length);
    case ItemKind::kTime: return copyOut(std::to_string(item->time), buffer, length);
  }
  return 0;
}

std::uint16_t QuillItemGetTextListCount(QHANDLE handle, const char* name) {
  if (injectFault()) return 0;
  auto n = note(handle);
  if (!n || !name) return 0;
  const Item* item = n->find(name);
  if (!item) return 0;
  if (item->kind == ItemKind::kTextList)
    return static_cast<std::uint16_t>(item->list.size() > 0xFFFF ? 0xFFFF : item->list.size());
  // A text counts as a list of one, as QuillItemGetTextListEntry returns it for index 0. Numbers
  // and times have no entries.
  return item->kind == ItemKind::kText ? 1 : 0;
}

std::uint16_t QuillItemGetTextListEntry(QHANDLE handle, const char* name, std::uint16_t index,
                                        char* buffer, std::uint16_t length) {
  if (buffer && length) buffer[0] = '\0';
  if (injectFault()) return 0;
  auto n = note(handle);
  if (!n || !name) return 0;
  const Item* item = n->find(name);
  if (!item) return 0;
  if (item->kind == ItemKind::kText) return index == 0 ? copyOut(item->text, buffer, length) : 0;
  // The index counts from 0. An empty entry gives 0 as well, so a caller goes by the count to find
  // the end.
  if (item->kind != ItemKind::kTextList || index >= item->list.size()) return 0;
  return copyOut(item->list[index], buffer, length);
}

QSTATUS QuillItemSetText(QHANDLE handle, const char* name, const char* text,
                         std::uint16_t length) {
  if (injectFault()) return kQuillErrInjected;
  auto n = note(handle);
  if (!n) return kQuillErrBadHandle;
  if (!name || !*name || (!text && length)) return kQuillErrBadArgument;
  std::string value;
  // kQuillLengthToNul stands for a text that ends at its NUL; another length is taken literally,
  // NUL bytes included. A null text with length 0 stores an empty text.
  if (text) value = length == kQuillLengthToNul ? std::string(text) : std::string(text, length);
  n->set(name, ItemKind::kText).text = std::move(value);
  return kQuillOk;
}

QSTATUS QuillItemSetTextList(QHANDLE handle, const char* name, const char* const* entries,
                             std::uint16_t count) {
  if (injectFault()) return kQuillErrInjected;
  auto n = note(handle);
  if (!n) return kQuillErrBadHandle;
  if (!name || !*name || (!entries && count)) return kQuillErrBadArgument;
  Item& item = n->set(name, ItemKind::kTextList);
  // A null entry becomes an empty one, so the entries after it keep their index.
  for (std::uint16_t i = 0; i < count; ++i) item.list.emplace_back(entries[i] ? entries[i] : "");
  return kQuillOk;
}

QSTATUS QuillItemSetNumber(QHANDLE handle, const char* name, const double* value) {
  if (injectFault()) return kQuillErrInjected;
  auto n = note(handle);
  if (!n) return kQuillErrBadHandle;
  if (!name || !*name || !value) return kQuillErrBadArgument;
  n->set(name, ItemKind::kNumber).number = *value;
  return kQuillOk;
}

QSTATUS QuillItemGetNumber(QHANDLE handle, const char* name, double* value) {
  if (injectFault()) return kQuillErrInjected;
  auto n = note(handle);
  if (!n) return kQuillErrBadHandle;
  if (!name || !value) return kQuillErrBadArgument;
  const Item* item = n->find(name);
  if (!item) return kQuillErrNoItem;
  // No conversion from text, unlike QuillItemGetText, which does turn a number into text.
  if (item->kind != ItemKind::kNumber) return kQuillErrWrongKind;
  *value = item->number;
  return kQuillOk;
}

QSTATUS QuillItemDelete(QHANDLE handle, const char* name) {
  if (injectFault()) return kQuillErrInjected;
  auto n = note(handle);
  if (!n) return kQuillErrBadHandle;
  if (!name) return kQuillErrBadArgument;
  for (auto it = n->items.begin(); it != n->items.end(); ++it) {
    // The first match is enough, since Note::set never adds a second item of the same name. The
    // file changes only with the next QuillNoteUpdate.
    if (strcasecmp(it->name.c_str(), name) == 0) {
      n->items.erase(it);
      return kQuillOk;
    }
  }
  return kQuillErrNoItem;
}

// Writes the names one after another, each with its NUL: "Form" and "Body" take 10 bytes.
std::uint16_t QuillItemNames(QHANDLE handle, char* buffer, std::size_t length) {
  auto n = note(handle);
  if (!n) return 0;
  std::size_t used = 0;
  std::uint16_t count = 0;
  for (const auto& item : n->items) {
    // A name that does not fit whole is left out but still counted, so a call with a null buffer
    // gives the number of items.
    if (buffer && used + item.name.size() + 1 <= length) {
      std::memcpy(buffer + used, item.name.c_str(), item.name.size() + 1);
      used += item.name.size() + 1;
    }
    ++count;
  }
  return count;
}

}  // extern "C"
