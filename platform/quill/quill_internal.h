// quill_internal.h - shared pieces of the Quill stand-in: the handle table,
// documents in memory, the store and fault injection.
//
// A document's items live in memory from open to close; QuillNoteUpdate
// writes them whole in one transaction. The store of one database:
//
//   notes(id INTEGER PRIMARY KEY AUTOINCREMENT, unid BLOB(16) UNIQUE,
//         class INTEGER, modified INTEGER microseconds)
//   items(note, seq, name COLLATE NOCASE, kind, value BLOB)
//
// Item values by kind (ItemKind, stored; never renumber):
//   text   the bytes of the text
//   list   each entry as a 2-byte little-endian length and its bytes
//   number an 8-byte IEEE double, little-endian
//   time   an 8-byte signed microsecond count, little-endian
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "quill.h"

namespace quilli {

enum class ItemKind : std::uint16_t {  // stored in items.kind; never renumber
  kText = 1,
  kTextList = 2,
  kNumber = 3,
  kTime = 4,
};

struct Item {
  std::string name;
  ItemKind kind = ItemKind::kText;
  std::string text;                // kText
  std::vector<std::string> list;   // kTextList
  double number = 0;               // kNumber
  std::int64_t time = 0;           // kTime
};

struct Database {
  sqlite3* db = nullptr;
  std::string file;
  // Prepared statements not in use, by their SQL text (a string literal of
  // the store's code), kept for the next call that runs the same text: a
  // task that stores a document per mail or per reply prepares each
  // statement once. A statement is reset and its bindings cleared before it
  // goes back here, so that none holds a read of the file open.
  std::map<const char*, std::vector<sqlite3_stmt*>> idle;
  ~Database();
};

struct Note {
  std::shared_ptr<Database> database;
  QNOTEID id = 0;  // 0: not stored yet
  unsigned char unid[16] = {};
  std::uint16_t noteClass = kQuillClassDocument;
  std::vector<Item> items;

  Item* find(const std::string& name);
  const Item* find(const std::string& name) const;
  Item& set(const std::string& name, ItemKind kind);
};

struct TextList {
  std::vector<std::string> entries;
  bool prefix = false;
};

struct Body {
  std::vector<std::string> lines;
};

// The handle table. Every lookup takes the table's lock only for the lookup.
std::shared_ptr<Database> database(QHANDLE handle);
std::shared_ptr<Note> note(QHANDLE handle);
std::shared_ptr<TextList> textList(QHANDLE handle);
std::shared_ptr<Body> body(QHANDLE handle);
QHANDLE addHandle(std::shared_ptr<Database> d);
QHANDLE addHandle(std::shared_ptr<Note> n);
QHANDLE addHandle(std::shared_ptr<TextList> l);
QHANDLE addHandle(std::shared_ptr<Body> b);
bool removeHandle(QHANDLE handle);

// $VZ_ROOT/quill (or /var/lib/norvane/quill).
std::string quillDirectory();
// Makes `dir` and its missing parents; those from the quill folder down
// with the product group's mode (2770).
bool makeDirectories(const std::string& dir);
// The file a database path names, or "" when the name is not allowed.
std::string mapPath(const std::string& path);
// Opens (create: making the folder and schema) a database file.
QSTATUS openFile(const std::string& file, bool create, std::shared_ptr<Database>* out);
// Stores a note (new or changed) in one transaction.
QSTATUS storeNote(Note& n);
// Loads a note by id or unid.
QSTATUS loadNote(const std::shared_ptr<Database>& d, const QNOTEID* id,
                 const unsigned char* unid, std::shared_ptr<Note>* out);
void newUnid(unsigned char unid[16]);
std::int64_t nowMicros();

// True once, at the N-th counted call, when the test fault list names
// quill.call:N (vzfault.h).
bool injectFault();

// The item a mail header code names ("" for an unknown code).
const char* headerItemName(std::uint16_t code);

}  // namespace quilli
