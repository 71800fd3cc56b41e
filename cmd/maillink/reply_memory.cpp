// reply_memory.cpp - what the work queue pass remembers of the work records it
// met: the error memos it sent for each, the records it could not move to the
// dead-letter queue, and the messages of the work queue that are no work
// records it can read.
//
// A work record is handled again whenever its unit of work was backed out:
// after a failed reply below the retry limit, when its pair could not be
// dead-lettered, and after the link was killed before its commit. Remembering
// what was done for it keeps the user from getting the same memo again and
// the logs from getting the same report at every poll; a report is made
// again only when its text changes (another reason, say).
//
// A memo is noted before it is sent: a link killed between the two loses that
// one memo, never sends it twice.
//
// The notes live in a small file beside the mail-in database (its file name
// and ".replies"), rewritten in place by one write at each change, like the
// file of pending requests. Notes of records that a whole pass did not meet
// (they left the work queue) are dropped at the pass's end.
//
// File layout (text, lines ending in "\n"):
//   line 1          "VZMLREPL 1"
//   then per note   48 hexadecimal digits (the 24-byte id: a work record's
//                   request message id, or a work queue message's own id),
//                   one blank, the kind ("M" a memo sent, "D" a pair not
//                   dead-lettered, "B" a message that is no readable work
//                   record), one blank, 16 hexadecimal digits (the memo's
//                   hash, the reason, or the report's hash)
// Lines that are not of this form are skipped when reading: the file is read
// as outside bytes, and a damaged one costs at most a report or memo made
// again.

#include <cstring>
#include <string>

#include "maillink.h"
#include "vzbytes.h"

namespace maillink {

namespace {

constexpr char kHeader[] = "VZMLREPL 1\n";
constexpr std::size_t kLineLength = 48 + 1 + 1 + 1 + 16 + 1;
constexpr std::size_t kReadMax = 1 << 20;

bool validKind(char k) {
  return k == kNoteMemo || k == kNoteNotDeadLettered || k == kNoteUnreadable;
}

}  // namespace

std::uint64_t NoteHash(const std::string& text) {
  std::uint64_t h = 14695981039346656037ull;  // 64-bit FNV-1a
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

std::string FormatReplyNotes(const std::vector<ReplyNote>& notes) {
  std::string text = kHeader;
  for (const ReplyNote& n : notes) {
    AppendHex(n.id, 24, &text);
    text.push_back(' ');
    text.push_back(n.kind);
    text.push_back(' ');
    unsigned char value[8];
    vzbytes::putBe64(value, n.value);
    AppendHex(value, 8, &text);
    text.push_back('\n');
  }
  return text;
}

void ParseReplyNotes(const char* text, std::size_t length, std::vector<ReplyNote>* out) {
  out->clear();
  std::size_t header = sizeof kHeader - 1;
  if (length < header || std::memcmp(text, kHeader, header) != 0) return;
  for (std::size_t at = header; at + kLineLength <= length;) {
    const char* line = text + at;
    const char* end = static_cast<const char*>(std::memchr(line, '\n', length - at));
    std::size_t next = end ? static_cast<std::size_t>(end - text) + 1 : length;
    ReplyNote n{};
    unsigned char value[8];
    if (end == line + kLineLength - 1 && line[48] == ' ' && validKind(line[49]) &&
        line[50] == ' ' && HexToBytes(line, n.id, 24) && HexToBytes(line + 51, value, 8)) {
      n.kind = line[49];
      n.value = vzbytes::getBe64(value);
      out->push_back(n);
    }
    at = next;
  }
}

bool ReplyMemory::open(const char* mailInPath) {
  if (file_.isOpen()) return true;
  std::string text;
  if (!file_.open(mailInPath, ".replies", kReadMax, &text)) return false;
  // Notes read from the file count as met: only a whole pass decides which
  // records are gone.
  std::vector<ReplyNote> read;
  ParseReplyNotes(text.data(), text.size(), &read);
  notes_.clear();
  for (const ReplyNote& n : read) notes_.push_back(Entry{n, true});
  changed_ = false;
  return true;
}

void ReplyMemory::startPass() {
  for (Entry& e : notes_) e.met = false;
}

void ReplyMemory::met(const unsigned char id[24]) {
  for (Entry& e : notes_)
    if (std::memcmp(e.note.id, id, 24) == 0) e.met = true;
}

bool ReplyMemory::has(const unsigned char id[24], char kind, std::uint64_t value) const {
  for (const Entry& e : notes_)
    if (e.note.kind == kind && e.note.value == value && std::memcmp(e.note.id, id, 24) == 0)
      return true;
  return false;
}

bool ReplyMemory::find(const unsigned char id[24], char kind, std::uint64_t* value) const {
  for (const Entry& e : notes_) {
    if (e.note.kind == kind && std::memcmp(e.note.id, id, 24) == 0) {
      *value = e.note.value;
      return true;
    }
  }
  return false;
}

bool ReplyMemory::note(const unsigned char id[24], char kind, std::uint64_t value, bool only) {
  if (only) {
    for (auto it = notes_.begin(); it != notes_.end();) {
      if (it->note.kind == kind && std::memcmp(it->note.id, id, 24) == 0)
        it = notes_.erase(it);
      else
        ++it;
    }
  }
  ReplyNote n{};
  std::memcpy(n.id, id, 24);
  n.kind = kind;
  n.value = value;
  notes_.push_back(Entry{n, true});
  changed_ = true;
  return write();
}

void ReplyMemory::forget(const unsigned char id[24]) {
  for (auto it = notes_.begin(); it != notes_.end();) {
    if (std::memcmp(it->note.id, id, 24) == 0) {
      it = notes_.erase(it);
      changed_ = true;
    } else {
      ++it;
    }
  }
}

void ReplyMemory::finishPass(bool searchedAll) {
  if (searchedAll) {
    for (auto it = notes_.begin(); it != notes_.end();) {
      if (it->met) {
        ++it;
      } else {
        it = notes_.erase(it);
        changed_ = true;
      }
    }
  }
  if (changed_) write();
}

bool ReplyMemory::write() {
  std::vector<ReplyNote> records;
  for (const Entry& e : notes_) records.push_back(e.note);
  if (!file_.rewrite(FormatReplyNotes(records))) return false;
  changed_ = false;
  return true;
}

}  // namespace maillink
