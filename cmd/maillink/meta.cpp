// meta.cpp - the meta database: one Quill document per kind of request, read
// once at start into a MetaInfo, and looked up by the key a mail names.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "maillink.h"

namespace maillink {

namespace {

// Loads the meta database in two searches and answers lookups on the result. The first search
// counts the documents so that one table of zeroed slots can be allocated. The second opens each
// note and turns its items into a MetaEntry plus row arrays that the slot owns, splitting list and
// condition texts with GetToken. A refused document hands an error status back to the search, and
// a failed search releases everything read so far. The finished MetaInfo no longer needs the
// database open, and FindMetaEntry returns pointers into its table until FreeMetaInfo runs.
constexpr std::size_t kItemBuffer = 512;
constexpr std::uint16_t kListEntryBuffer = 511;
constexpr std::size_t kTokenCopy = 512;

// What the counting search keeps: the count as decimal text.
struct CountState {
  // Must start as "0", because countDocument parses the text, adds one and prints it back. 24
  // bytes hold any signed 64-bit number with its terminator.
  char count[24];
};

QSTATUS countDocument(void* parameter, const QuillSearchMatch*, const void*) {
  Traced t(kFnCountMetaDocument);
  auto* state = static_cast<CountState*>(parameter);
  std::snprintf(state->count, sizeof state->count, "%ld", std::atol(state->count) + 1);
  return t.ret(kQuillOk);
}

// A value of an item is longer than its field allows: the item is there, so
// the report says how long the value is and how long it may be.
void reportTooLong(const char* item, const char* what, std::size_t length, std::size_t most) {
  char detail[200];
  std::snprintf(detail, sizeof detail, "%s%zu characters, at most %zu are allowed", what, length,
                most);
  ReportError(kMsgMetaValueTooLong, 0, item, nullptr, nullptr, detail);
}

// Which token (1 name or value, 4 format) of a row or condition text is too
// long for a field of `width` bytes, reported for the item.
void reportLongToken(const char* item, const char* text, std::size_t width, const char* row) {
  char token[kTokenCopy];
  GetToken(token, sizeof token, text, 1);
  bool first = std::strlen(token) >= width;
  if (!first) GetToken(token, sizeof token, text, 4);
  char what[64];
  std::snprintf(what, sizeof what, "%s%s of ", row, first ? (*row ? "a name" : "the value")
                                                          : (*row ? "a format" : "the format"));
  reportTooLong(item, what, std::strlen(token), width - 1);
}

struct ReadState {
  MetaInfo* meta;
  const char* path;
};

bool hasItem(QHANDLE note, const char* name) {
  return QuillItemInfo(note, name, static_cast<std::uint16_t>(std::strlen(name)), nullptr,
                       nullptr, nullptr, nullptr) == kQuillOk;
}

// A text item into its field. An item that is missing, or whose text does not
// fit the field, refuses the document.
bool readText(QHANDLE note, const char* item, char* field, std::size_t width,
              bool terminated = true) {
  char buffer[kItemBuffer];
  std::uint32_t size = 0;
  if (QuillItemInfo(note, item, static_cast<std::uint16_t>(std::strlen(item)), nullptr, &size,
                    nullptr, nullptr) == kQuillOk) {
    std::uint16_t n = QuillItemGetText(note, item, buffer, kItemBuffer);
    std::size_t room = terminated ? width - 1 : width;
    // A text read shorter than the item holds was not read whole.
    if (n <= room && n == size) {
      std::memset(field, 0, width);
      std::memcpy(field, buffer, n);
      return true;
    }
    if (size > room) {
      reportTooLong(item, "", size, room);
      return false;
    }
  }
  ReportError(kMsgMetaItemMissing, 0, item);
  return false;
}

// A list item into rows. The rows are the caller's to free also on failure.
// A request row whose value can never be written into a request (it starts
// before the request's first byte, or a character field ends before it
// starts) is kept, as the layout says, but reported once, when it is read.
void warnUnusedRequestRow(const char* item, const LayoutRow& row) {
  char detail[240];
  if (row.start < 0)
    std::snprintf(detail, sizeof detail, "%s starts at %d, before the request's first byte",
                  row.name, row.start);
  else if (std::strncmp(row.format, "CHAR", 4) == 0 && row.end < row.start)
    std::snprintf(detail, sizeof detail, "%s ends at %d, before its start %d", row.name, row.end,
                  row.start);
  else
    return;
  ReportError(kMsgMetaRowUnused, 0, item, nullptr, nullptr, detail);
}

bool readList(QHANDLE note, const char* item, std::int32_t* count, LayoutRow** rows,
              std::int32_t* length, std::int32_t probe, bool requestList = false) {
  std::uint32_t entries = 0;
  if (QuillItemInfo(note, item, static_cast<std::uint16_t>(std::strlen(item)), nullptr, &entries,
                    nullptr, nullptr) != kQuillOk) {
    ReportError(kMsgMetaItemMissing, 0, item);
    return false;
  }
  std::int32_t n = QuillItemGetTextListCount(note, item);
  if (static_cast<std::uint32_t>(n) != entries) {  // the count was not read
    ReportError(kMsgMetaItemMissing, 0, item);
    return false;
  }
  *count = n;
  void* memory = nullptr;
  xcsGetMem(kComponent, probe, static_cast<std::size_t>(n > 0 ? n : 1) * sizeof(LayoutRow), 0,
            &memory);
  if (!memory) {
    ReportError(kMsgNoStorage, 0, nullptr, nullptr, nullptr, nullptr, probe);
    return false;
  }
  *rows = static_cast<LayoutRow*>(memory);
  std::int32_t highest = 0;
  for (std::int32_t i = 0; i < n; ++i) {
    char entry[kListEntryBuffer + 1];
    std::uint16_t k = QuillItemGetTextListEntry(note, item, static_cast<std::uint16_t>(i), entry,
                                                kListEntryBuffer);
    if (k == 0) {
      *count = 0;
      break;
    }
    if (!ParseLayoutRow(entry, &(*rows)[i])) {
      char row[32];
      std::snprintf(row, sizeof row, "row %d, ", i + 1);
      reportLongToken(item, entry, sizeof(LayoutRow::name), row);
      return false;
    }
    if (requestList) warnUnusedRequestRow(item, (*rows)[i]);
    if ((*rows)[i].end + 1 > highest) highest = (*rows)[i].end + 1;
  }
  if (length) *length = highest;
  return true;
}

bool readCondition(QHANDLE note, MetaEntry* e) {
  static const char kItem[] = "error_condition";
  char text[kItemBuffer];
  if (!hasItem(note, kItem)) {
    ReportError(kMsgMetaItemMissing, 0, kItem);
    return false;
  }
  QuillItemGetText(note, kItem, text, kItemBuffer);
  char start[kTokenCopy], end[kTokenCopy];
  if (GetToken(e->conditionValue, sizeof e->conditionValue, text, 1) < 0 ||
      GetToken(start, sizeof start, text, 2) < 0 || GetToken(end, sizeof end, text, 3) < 0 ||
      GetToken(e->conditionFormat, sizeof e->conditionFormat, text, 4) < 0) {
    reportLongToken(kItem, text, sizeof e->conditionValue, "");
    return false;
  }
  e->conditionStart = static_cast<std::int32_t>(std::atol(start));
  e->conditionEnd = static_cast<std::int32_t>(std::atol(end));
  return true;
}

void releaseRows(MetaSlot* slot) {
  xcsFreeMem(kComponent, slot->requestRows);
  xcsFreeMem(kComponent, slot->replyRows);
  xcsFreeMem(kComponent, slot->errorRows);
  slot->requestRows = slot->replyRows = slot->errorRows = nullptr;
}

// The integer fields of the packed entry may lie at any address (the entry
// sits at offset 0 of its slot, but its fields at offsets such as 481), so
// the lists are read into locals and the fields assigned by name: a store
// through an int32_t pointer into a packed record is undefined behaviour.
bool readEntry(QHANDLE note, MetaSlot* slot) {
  MetaEntry* e = &slot->entry;
  std::memcpy(e->eyeCatcher, "EMet", 4);
  e->version = 1;
  std::int32_t requestRows = 0, requestLength = 0, replyRows = 0, replyLength = 0,
               errorRows = 0;
  bool ok = readText(note, "entry", e->entryName, sizeof e->entryName) &&
            readText(note, "udbname", e->userDatabase, sizeof e->userDatabase) &&
            readText(note, "fname", e->formName, sizeof e->formName) &&
            readList(note, "bsi_bei", &requestRows, &slot->requestRows, &requestLength, 8,
                     true) &&
            readList(note, "fno_bso_beo", &replyRows, &slot->replyRows, &replyLength, 9) &&
            readText(note, "oqn", e->outputQueue, sizeof e->outputQueue) &&
            readText(note, "rqn", e->replyQueue, sizeof e->replyQueue) &&
            readText(note, "vzFormat", e->format, sizeof e->format, false) &&
            readCondition(note, e) &&
            readList(note, "frfd_frs_fre_dt", &errorRows, &slot->errorRows, nullptr, 10);
  e->requestRowCount = requestRows;
  e->requestLength = requestLength;
  e->replyRowCount = replyRows;
  e->replyLength = replyLength;
  e->errorRowCount = errorRows;
  return ok;
}

QSTATUS readDocument(void* parameter, const QuillSearchMatch* match, const void*) {
  Traced t(kFnReadMetaDocument);
  auto* state = static_cast<ReadState*>(parameter);
  MetaInfo* meta = state->meta;
  if (meta->header.entryCount >= meta->tableCapacity) return t.ret(kQuillOk);  // added meanwhile
  // The slot after the last accepted entry. entryCount grows only once a document is read
  // completely, so lookups cannot see a half-filled slot.
  MetaSlot* slot = &meta->table[meta->header.entryCount];
  std::memset(slot, 0, sizeof *slot);
  QHANDLE note = 0;
  QSTATUS s = QuillNoteOpen(meta->database, match->noteId, 0, &note);
  if (s != kQuillOk) {
    ReportError(kMsgMetaDocNotOpened, s, state->path);
    return t.ret(s);
  }
  bool ok = readEntry(note, slot);
  // Closed before the result is tested, so that the note is released on both paths.
  QuillNoteClose(note);
  if (!ok) {
    releaseRows(slot);
    // FreeMetaInfo visits this slot too, since it walks the whole capacity; the zeroed slot gives
    // it no stale pointers.
    std::memset(slot, 0, sizeof *slot);
    return t.ret(static_cast<QSTATUS>(0xFFFF));
  }
  ++meta->header.entryCount;
  return t.ret(kQuillOk);
}

void traceMeta(const MetaInfo* meta) {
  xtr_text("MAILLINK - METAINFO - " __DATE__ "-" __TIME__);
  xtr_data(kComponent, 28, &meta->header, sizeof meta->header);
  for (std::int32_t i = 0; i < meta->header.entryCount; ++i) {
    const MetaSlot& s = meta->table[i];
    xtr_data(kComponent, 28, &s.entry, sizeof s.entry);
    xtr_data(kComponent, 28, s.requestRows,
             s.entry.requestRowCount * static_cast<std::int32_t>(sizeof(LayoutRow)));
    xtr_data(kComponent, 28, s.replyRows,
             s.entry.replyRowCount * static_cast<std::int32_t>(sizeof(LayoutRow)));
  }
}

}  // namespace

// Works on a copy cut to 511 characters and counts tokens until the n-th. For "A 0 3 CHAR" and n =
// 2 the first round passes A and the second copies "0". Only blanks separate tokens, and runs of
// them count as one.
int GetToken(char* destination, std::size_t size, const char* text, int n) {
  Traced t(kFnGetToken);
  char copy[kTokenCopy];
  std::strncpy(copy, text ? text : "", kTokenCopy - 1);
  copy[kTokenCopy - 1] = '\0';
  destination[0] = '\0';
  const char* p = copy;
  for (int i = 1;; ++i) {
    while (*p == ' ') ++p;
    if (!*p) return t.ret(0);
    const char* start = p;
    while (*p && *p != ' ') ++p;
    if (i == n) {
      std::size_t len = static_cast<std::size_t>(p - start);
      // The terminator must fit as well: a 100-byte destination takes a token of 99 characters and
      // refuses one of 100.
      if (len + 1 > size) return t.ret(-1);
      std::memcpy(destination, start, len);
      destination[len] = '\0';
      return t.ret(1);
    }
  }
}

// "C 6 7 INTEL-BINARY" gives name C, start 6, end 7 and that format. Missing tokens are not an
// error: the texts stay empty and the numbers become 0.
bool ParseLayoutRow(const char* text, LayoutRow* row) {
  std::memset(row, 0, sizeof *row);
  // As large as GetToken's own copy, so a number token can never be too long; only the name or the
  // format can make the row fail.
  char start[kTokenCopy], end[kTokenCopy];
  if (GetToken(row->name, sizeof row->name, text, 1) < 0 ||
      GetToken(start, sizeof start, text, 2) < 0 || GetToken(end, sizeof end, text, 3) < 0 ||
      GetToken(row->format, sizeof row->format, text, 4) < 0) {
    std::memset(row, 0, sizeof *row);
    return false;
  }
  row->start = static_cast<std::int32_t>(std::atol(start));
  row->end = static_cast<std::int32_t>(std::atol(end));
  return true;
}

MetaInfo* ReadMetaDatabase(const char* path) {
  Traced t(kFnReadMetaDatabase);
  void* memory = nullptr;
  xcsGetMem(kComponent, 0x23, sizeof(MetaInfo), 0, &memory);
  if (!memory) {
    ReportError(kMsgNoStorage, 0, nullptr, nullptr, nullptr, nullptr, 0x23);
    return t.ret(static_cast<MetaInfo*>(nullptr));
  }
  auto* meta = static_cast<MetaInfo*>(memory);
  QSTATUS s = QuillDbOpen(path, &meta->database);
  if (s != kQuillOk) {
    ReportError(kMsgDatabaseNotOpened, s, path, nullptr, nullptr, nullptr, 0x22);
    xcsFreeMem(kComponent, meta);
    return t.ret(static_cast<MetaInfo*>(nullptr));
  }
  // For failures once the database is open. The handle is stored inside meta, so it must be closed
  // before meta is freed.
  auto fail = [&]() {
    QuillDbClose(meta->database);
    FreeMetaInfo(meta);
    return t.ret(static_cast<MetaInfo*>(nullptr));
  };
  CountState count{"0"};
  s = QuillSearch(meta->database, nullptr, nullptr, 0, kQuillClassDocument, nullptr,
                  countDocument, &count, nullptr);
  if (s != kQuillOk) {
    ReportError(kMsgSearchFailed, s, path, nullptr, nullptr, nullptr, 0x21);
    return fail();
  }
  meta->header.entryCount = 0;
  long documents = std::atol(count.count);
  std::size_t tableSize = static_cast<std::size_t>(documents) * sizeof(MetaSlot);
  // No documents means a table of zero bytes, which is reported as an empty meta database.
  if (tableSize == 0) {
    ReportError(kMsgMetaEmpty, 0, path, nullptr, nullptr, nullptr, 0x21);
    return fail();
  }
  void* table = nullptr;
  xcsGetMem(kComponent, 0x28, tableSize, 0, &table);
  if (!table) {
    ReportError(kMsgNoStorage, 0, nullptr, nullptr, nullptr, nullptr, 0x28);
    return fail();
  }
  // FreeMetaInfo relies on unused slots holding null row pointers.
  std::memset(table, 0, tableSize);
  meta->table = static_cast<MetaSlot*>(table);
  meta->tableCapacity = static_cast<std::int32_t>(documents);
  ReadState state{meta, path};
  s = QuillSearch(meta->database, nullptr, nullptr, 0, kQuillClassDocument, nullptr,
                  readDocument, &state, nullptr);
  if (s != kQuillOk) {
    ReportError(kMsgSearchFailed, s, path, nullptr, nullptr, nullptr, 0x20);
    return fail();
  }
  QuillDbClose(meta->database);
  meta->database = 0;
  if (settings.metaTrace) traceMeta(meta);
  return t.ret(meta);
}

void FreeMetaInfo(MetaInfo* meta) {
  if (!meta) return;
  // Goes up to the capacity rather than entryCount, so slots that were never counted are covered
  // as well.
  for (std::int32_t i = 0; meta->table && i < meta->tableCapacity; ++i)
    releaseRows(&meta->table[i]);
  xcsFreeMem(kComponent, meta->table);
  xcsFreeMem(kComponent, meta);
}

// Compares names exactly, including case. With duplicate names the entry read first wins. A null
// meta finds nothing.
MetaSlot* FindMetaEntry(MetaInfo* meta, const char* name) {
  Traced t(kFnFindMetaEntry);
  for (std::int32_t i = 0; meta && i < meta->header.entryCount; ++i)
    if (std::strcmp(meta->table[i].entry.entryName, name) == 0) return t.ret(&meta->table[i]);
  return t.ret(static_cast<MetaSlot*>(nullptr));
}

}  // namespace maillink
