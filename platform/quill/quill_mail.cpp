// quill_mail.cpp - memos, their delivery into users' mail files, and the
// mail items of documents that arrived in a mail-in database.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "quill_internal.h"
#include "vzaccess.h"

namespace quilli {

// The result is a string literal, so it stays valid without an owner. The setters test for "" and
// refuse the code, while MailGetMessageItem simply looks the name up.
const char* headerItemName(std::uint16_t code) {
  switch (code) {
    case kMailItemSendTo: return "SendTo";
    case kMailItemCopyTo: return "CopyTo";
    case kMailItemFrom: return "From";
    case kMailItemSubject: return "Subject";
    case kMailItemComposedDate: return "ComposedDate";
    case kMailItemPostedDate: return "PostedDate";
    case kMailItemImportance: return "Importance";
    case kMailItemReceipt: return "Receipt";
    default: return "";
  }
}

namespace {

// A user name as one file name: letters, digits, '_' and '-' stay, every
// other byte becomes %XX, so no name can name a folder or another file.
std::string escapeUser(const std::string& user) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : user) {
    // The ASCII ranges are spelt out because isalnum depends on the locale: the same user could
    // then get another file name in another process.
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '_' || c == '-';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      // '%' is escaped as well (%25), so two different users never get the same name. Example:
      // "a.b/c" becomes "a%2Eb%2Fc".
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// The result goes to openFile without passing through mapPath, so escapeUser alone keeps a user
// name inside the mail folder.
std::string mailFile(const std::string& user) {
  return quillDirectory() + "/mail/" + escapeUser(user) + ".qdb";
}

// A write may take only part of the text, so the loop goes on from `done`. An empty text writes
// nothing and succeeds.
bool writeAll(int fd, const std::string& s) {
  std::size_t done = 0;
  while (done < s.size()) {
    ssize_t w = ::write(fd, s.data() + done, s.size() - done);
    if (w < 0) {
      // Interrupted by a signal before a byte was taken: the same rest is tried again.
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(w);
  }
  return true;
}

// Writes the text as the whole content of the file. A file that is already
// there (a task reuses one name for every mail) is overwritten in place, and
// cut to the text's length when the old content was longer. Both other ways
// cost a disk write per mail: making a new file and removing the old one
// writes the folder and the file's metadata, and cutting the old file to
// nothing before writing it again makes the file system push the file to
// disk when it is closed. Anything but a plain file with one link (a link to
// another file, say) is replaced by a new file instead of being written
// through, and so is the file for an empty text.
bool writeBodyFile(const char* fileName, const std::string& text) {
  // There is no O_CREAT here, and a symbolic link makes the open fail. Whatever the cause of a
  // failure, the branch for a new file below takes over.
  int fd = ::open(fileName, O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  off_t before = 0;  // the old content's length
  if (fd >= 0) {
    struct stat st;
    // The check is made on the open descriptor, so it judges the very file that would be written,
    // even if the name is given to another one meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || text.empty()) {
      ::close(fd);
      fd = -1;
    } else {
      before = st.st_size;
    }
  }
  if (fd < 0) {
    // A missing file is the normal case on first use; any other failure would make the exclusive
    // create below fail too.
    if (::unlink(fileName) != 0 && errno != ENOENT) return false;
    // O_EXCL refuses a file or link that appeared under the name after the unlink.
    fd = ::open(fileName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, vzaccess::kDataFileMode);
    if (fd < 0) return false;
    vzaccess::secure(fd, vzaccess::kDataFileMode);  // a mail's body: the group's alone
  }
  const auto length = static_cast<off_t>(text.size());
  // Old content of 500 bytes and a new text of 300: the first 300 are overwritten, then the file
  // is cut to 300. With 300 old and 500 new bytes there is nothing to cut. For a new file `before`
  // is 0.
  bool ok = writeAll(fd, text) && (before <= length || ::ftruncate(fd, length) == 0);
  // Some file systems report a failed write only at close, so its result counts.
  if (::close(fd) != 0) ok = false;
  return ok;
}

// Tabs become blanks up to the next multiple of 8.
std::string expandTabs(const std::string& line) {
  // The column is the number of bytes written so far. Example: "ab" and a tab give two letters and
  // six blanks, so the next character stands at column 8.
  std::string out;
  for (char c : line) {
    if (c == '\t') {
      // The blank comes before the test: a tab that already stands on a multiple of 8 gives eight
      // blanks, not none.
      do out += ' ';
      while (out.size() % 8 != 0);
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace
}  // namespace quilli

using namespace quilli;

extern "C" {

// Only computes the path; the mail file need not exist and is not made.
QSTATUS QuillMailFilePath(const char* user, char* buffer, std::size_t length) {
  if (!user || !*user || !buffer) return kQuillErrBadArgument;
  std::string file = mailFile(user);
  // The path is refused rather than cut, since a shortened path would name another file. The 1 is
  // for the ending NUL.
  if (file.size() + 1 > length) return kQuillErrBadArgument;
  std::memcpy(buffer, file.c_str(), file.size() + 1);
  return kQuillOk;
}

// Gives a header item as text: a list by its first entry, a time as its microsecond count in
// decimal. An empty list or a number gives an empty text and still kQuillOk.
QSTATUS MailGetMessageItem(QHANDLE handle, std::uint16_t code, char* buffer,
                           std::uint16_t length, std::uint16_t* textLength) {
  if (injectFault()) return kQuillErrInjected;
  auto n = note(handle);
  if (!n) return kQuillErrBadHandle;
  if (!buffer || length == 0) return kQuillErrBadArgument;
  // Emptied before the lookup, so that a caller who ignores kQuillErrNoItem reads an empty text
  // and not what was in the buffer before.
  buffer[0] = '\0';
  if (textLength) *textLength = 0;
  const Item* item = n->find(headerItemName(code));
  if (!item) return kQuillErrNoItem;
  std::string text;
  if (item->kind == ItemKind::kText) text = item->text;
  else if (item->kind == ItemKind::kTextList && !item->list.empty()) text = item->list[0];
  else if (item->kind == ItemKind::kTime) text = std::to_string(item->time);
  // One byte is kept for the NUL, and a longer text is cut without an error. Example: length 5 and
  // "Subject" give "Subj" and a text length of 4.
  std::size_t k = text.size() < static_cast<std::size_t>(length - 1) ? text.size() : length - 1;
  std::memcpy(buffer, text.data(), k);
  buffer[k] = '\0';
  if (textLength) *textLength = static_cast<std::uint16_t>(k);
  return kQuillOk;
}

// Splits the body at line ends, rewrites each line with the caller's delimiter and hands the whole
// to writeBodyFile. The file is touched only after the item was found and its kind accepted.
QSTATUS MailGetBodyToFile(QHANDLE handle, const char* bodyItem, const char* delimiter,
                          std::uint16_t lineLength, std::uint16_t convertTabs,
                          const char* fileName, std::uint32_t* size) {
  if (injectFault()) return kQuillErrInjected;
  auto n = note(handle);
  if (!n) return kQuillErrBadHandle;
  if (!fileName || !*fileName) return kQuillErrBadArgument;
  const Item* item = n->find(bodyItem ? bodyItem : "Body");
  if (!item) return kQuillErrNoItem;
  std::string text;
  if (item->kind == ItemKind::kText) {
    text = item->text;
  } else if (item->kind == ItemKind::kTextList) {
    for (std::size_t i = 0; i < item->list.size(); ++i) text += (i ? "\n" : "") + item->list[i];
  } else {
    return kQuillErrWrongKind;
  }
  std::string delim = delimiter ? delimiter : "\r\n";
  std::string out;
  std::size_t start = 0;
  // `<=` lets the loop see the empty rest after a final line end. Example: "a\n" has size 2 and
  // the second turn starts at 2, where the line is last and empty and ends the loop.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    bool last = end == std::string::npos;
    if (last) end = text.size();
    std::string line = text.substr(start, end - start);
    // A stored "\r\n" counts as one line end; without this the '\r' would stay in front of the
    // delimiter.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (convertTabs == 1) line = expandTabs(line);
    if (last && line.empty()) break;  // a body ending in a line end has no empty last line
    // The length is in bytes, after tabs were expanded and without the delimiter. 0 means no
    // limit, and must not reach the loop below, whose step it is.
    if (lineLength == 0 || line.size() <= lineLength) {
      out += line + delim;
    } else {
      // Example: a line of 200 bytes with a limit of 80 becomes lines of 80, 80 and 40.
      for (std::size_t i = 0; i < line.size(); i += lineLength)
        out += line.substr(i, lineLength) + delim;
    }
    if (last) break;
    start = end + 1;
  }
  if (!writeBodyFile(fileName, out)) return kQuillErrFileIo;
  // Counts the bytes in the file, delimiters included, and is set only once the file is written.
  if (size) *size = static_cast<std::uint32_t>(out.size());
  return kQuillOk;
}

QSTATUS QuillMsgFileOpen(const char* path, QHANDLE* file) {
  if (injectFault()) return kQuillErrInjected;
  if (!path || !file) return kQuillErrBadArgument;
  std::string mapped = mapPath(path);
  if (mapped.empty()) return kQuillErrBadPath;
  // The server always has its mail box; it is made on first use.
  std::shared_ptr<Database> d;
  if (QSTATUS s = openFile(mapped, true, &d)) return s;
  *file = addHandle(std::move(d));
  return kQuillOk;
}

// Drops only the handle. Messages made from it hold the database themselves, and openFile's cache
// may keep the connection open.
QSTATUS QuillMsgFileClose(QHANDLE file) {
  if (injectFault()) return kQuillErrInjected;
  if (!database(file)) return kQuillErrBadHandle;
  removeHandle(file);
  return kQuillOk;
}

// The message is a note in memory. QuillMailTransfer stores copies of it in the mail files, never
// the note itself.
QSTATUS MailCreateMessage(QHANDLE file, QHANDLE* message) {
  if (injectFault()) return kQuillErrInjected;
  auto d = database(file);
  if (!d) return kQuillErrBadHandle;
  if (!message) return kQuillErrBadArgument;
  auto n = std::make_shared<Note>();
  n->database = d;
  newUnid(n->unid);
  n->set("Form", ItemKind::kText).text = "Memo";
  *message = addHandle(std::move(n));
  return kQuillOk;
}

// The list starts with `entries` empty places. ListAddEntry inserts in front of them instead of
// filling them, and attachList leaves out those that are still empty.
QSTATUS ListAllocate(std::uint16_t entries, std::uint16_t, std::uint16_t prefix, QHANDLE* list,
                     void** locked, std::uint16_t* listSize) {
  if (injectFault()) return kQuillErrInjected;
  if (!list) return kQuillErrBadArgument;
  auto l = std::make_shared<TextList>();
  l->prefix = prefix != 0;
  l->entries.resize(entries);
  TextList* raw = l.get();
  *list = addHandle(std::move(l));
  // A plain pointer to the object the handle table owns; it must not be used once the handle is
  // gone.
  if (locked) *locked = raw;
  // Two bytes for the count, two for each entry's length and two more with a prefix. Example: 3
  // entries with a prefix give 2 + 2 + 6 = 10.
  if (listSize) *listSize = static_cast<std::uint16_t>((prefix ? 2 : 0) + 2 + 2 * entries);
  return kQuillOk;
}

QSTATUS ListAddEntry(QHANDLE handle, std::uint16_t prefix, std::uint16_t* listSize,
                     std::uint16_t entryNumber, const char* text, std::uint16_t textLength) {
  if (injectFault()) return kQuillErrInjected;
  auto l = textList(handle);
  if (!l) return kQuillErrBadHandle;
  if (!text && textLength) return kQuillErrBadArgument;
  std::string entry = text ? std::string(text, textLength) : std::string();
  // A position beyond the end means append.
  std::size_t at = entryNumber < l->entries.size() ? entryNumber : l->entries.size();
  l->entries.insert(l->entries.begin() + static_cast<std::ptrdiff_t>(at), std::move(entry));
  if (listSize) {
    // Example: "ops" and "dev" without a prefix give 2 + (2 + 3) + (2 + 3) = 12. The sum is capped
    // at 65535, as the result has 16 bits.
    std::size_t total = (prefix ? 2 : 0) + 2;
    for (const auto& e : l->entries) total += 2 + e.size();
    *listSize = static_cast<std::uint16_t>(total > 0xFFFF ? 0xFFFF : total);
  }
  return kQuillOk;
}

namespace {
// Moves a list's entries into an item of the message, replacing what the item held. The list's
// handle ends only on success; after an error the caller still has to free it.
QSTATUS attachList(QHANDLE message, const char* item, QHANDLE list) {
  auto n = note(message);
  if (!n) return kQuillErrBadHandle;
  auto l = textList(list);
  if (!l) return kQuillErrBadHandle;
  Item& target = n->set(item, ItemKind::kTextList);
  for (const auto& e : l->entries)
    if (!e.empty()) target.list.push_back(e);
  removeHandle(list);  // the list belongs to the message from now on
  return kQuillOk;
}
}  // namespace

QSTATUS MailAddHeaderItemByHandle(QHANDLE message, std::uint16_t code, QHANDLE list,
                                  std::uint16_t, std::uint16_t) {
  if (injectFault()) return kQuillErrInjected;
  const char* name = headerItemName(code);
  if (!*name) return kQuillErrBadArgument;
  return attachList(message, name, list);
}

// Sets the item that QuillMailTransfer reads first; SendTo is used only when this one is missing,
// empty or no list.
QSTATUS MailAddRecipientsItem(QHANDLE message, QHANDLE list, std::uint16_t) {
  if (injectFault()) return kQuillErrInjected;
  return attachList(message, "Recipients", list);
}

QSTATUS MailAddHeaderItem(QHANDLE message, std::uint16_t code, const void* value,
                          std::uint16_t valueLength) {
  if (injectFault()) return kQuillErrInjected;
  auto n = note(message);
  if (!n) return kQuillErrBadHandle;
  const char* name = headerItemName(code);
  if (!*name || (!value && valueLength)) return kQuillErrBadArgument;
  bool isTime = code == kMailItemComposedDate || code == kMailItemPostedDate;
  if (isTime) {
    // The value comes without a type, so its size is the one check that it is a QuillTime.
    if (valueLength != sizeof(QuillTime)) return kQuillErrBadArgument;
    QuillTime t;
    // Copied, because the caller's pointer need not be aligned for a QuillTime.
    std::memcpy(&t, value, sizeof t);
    n->set(name, ItemKind::kTime).time = t.microseconds;
  } else {
    n->set(name, ItemKind::kText).text.assign(static_cast<const char*>(value), valueLength);
  }
  return kQuillOk;
}

QSTATUS MailCreateBodyItem(QHANDLE* handle, std::uint32_t* bodySize) {
  if (injectFault()) return kQuillErrInjected;
  if (!handle) return kQuillErrBadArgument;
  *handle = addHandle(std::make_shared<Body>());
  if (bodySize) *bodySize = 0;
  return kQuillOk;
}

QSTATUS MailAppendBodyItemLine(QHANDLE handle, std::uint32_t* bodySize, const char* text,
                               std::uint16_t textLength) {
  if (injectFault()) return kQuillErrInjected;
  auto b = body(handle);
  if (!b) return kQuillErrBadHandle;
  if (!text && textLength) return kQuillErrBadArgument;
  b->lines.emplace_back(text ? std::string(text, textLength) : std::string());
  // The running total is the caller's variable and is only added to, so it must start from the 0
  // that MailCreateBodyItem sets. The 2 stands for the line end.
  if (bodySize) *bodySize += textLength + 2u;
  return kQuillOk;
}

// Copies the lines into the message. Unlike a list, the body keeps its handle and the caller frees
// it with QuillMemFree.
QSTATUS MailAddBodyItem(QHANDLE message, QHANDLE handle, std::uint32_t, void*) {
  if (injectFault()) return kQuillErrInjected;
  auto n = note(message);
  if (!n) return kQuillErrBadHandle;
  auto b = body(handle);
  if (!b) return kQuillErrBadHandle;
  std::string text;
  // The '\n' goes between lines, not after the last: "a", "" and "b" become "a\n\nb", which
  // MailGetBodyToFile splits into the same three lines.
  for (std::size_t i = 0; i < b->lines.size(); ++i) text += (i ? "\n" : "") + b->lines[i];
  n->set("Body", ItemKind::kText).text = std::move(text);
  return kQuillOk;
}

// Delivers user by user, each copy in a transaction of its own. The first failure ends the call,
// and copies stored before it stay delivered.
QSTATUS QuillMailTransfer(QHANDLE message) {
  if (injectFault()) return kQuillErrInjected;
  auto n = note(message);
  if (!n) return kQuillErrBadHandle;
  const Item* to = n->find("Recipients");
  if (!to || to->kind != ItemKind::kTextList || to->list.empty()) to = n->find("SendTo");
  if (!to || to->kind != ItemKind::kTextList || to->list.empty()) return kQuillErrNoRecipients;
  for (const auto& user : to->list) {
    std::shared_ptr<Database> d;
    if (QSTATUS s = openFile(mailFile(user), true, &d)) return s;
    Note copy;
    copy.database = d;
    // The id stays 0, so storeNote inserts a new document. The new unid lets one mail file take
    // the memo twice, as when a user is listed twice; the sender's unid would break the UNIQUE
    // rule.
    newUnid(copy.unid);
    copy.items = n->items;
    // Set on the copy only; the sender's message stays as it was.
    copy.set("DeliveredDate", ItemKind::kTime).time = nowMicros();
    if (QSTATUS s = storeNote(copy)) return s;
  }
  return kQuillOk;
}

void QuillTimeNow(QuillTime* now) {
  if (now) now->microseconds = nowMicros();
}

// Nothing to do: the pointer ListAllocate gives out is not tied to a lock.
void QuillMemUnlock(QHANDLE) {}

// Takes lists and bodies only, so a database or note handle passed by mistake stays open. A list
// already attached to a message has lost its handle and is refused.
QSTATUS QuillMemFree(QHANDLE handle) {
  if (!textList(handle) && !body(handle)) return kQuillErrBadHandle;
  removeHandle(handle);
  return kQuillOk;
}

}  // extern "C"
