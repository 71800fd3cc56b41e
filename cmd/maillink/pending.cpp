// pending.cpp - the requests made for mails that are not deleted yet.
//
// A mail's request and work record are committed before the mail is
// deleted. A link that dies between the two finds the mail again at its
// next pass; the record kept here (written before the commit) names the
// request that was made for it, so that the pass checks the queues and only
// deletes the mail instead of making the request a second time.
//
// The records live in a small file beside the mail-in database (its file
// name and ".requests"), rewritten in place by one write before each commit:
// cheaper than writing a mark into the mail document, which is a
// transaction of the mail-in database. The write is not flushed; like a
// document write it survives the process being killed, which is what the
// record is for.
//
// File layout (text, lines ending in "\n"):
//   line 1          "VZMLPEND 1"
//   then per mail   32 hexadecimal digits (the mail's 16-byte universal id,
//                   byte by byte), one blank, 48 hexadecimal digits (the
//                   request's 24-byte message id)
// Lines that are not of this form are skipped when reading: the file is
// read as outside bytes, and a damaged one costs at most a request made
// twice, never a request lost.

#include <cstring>
#include <string>

#include "maillink.h"

namespace maillink {

namespace {

constexpr char kHeader[] = "VZMLPEND 1\n";
constexpr std::size_t kLineLength = 32 + 1 + 48 + 1;
constexpr std::size_t kReadMax = 1 << 20;  // far more than a link ever keeps

}  // namespace

std::string FormatPendingRequests(const std::vector<PendingRequest>& records) {
  std::string text = kHeader;
  for (const PendingRequest& p : records) {
    AppendHex(p.unid, 16, &text);
    text.push_back(' ');
    AppendHex(p.requestId, 24, &text);
    text.push_back('\n');
  }
  return text;
}

void ParsePendingRequests(const char* text, std::size_t length,
                          std::vector<PendingRequest>* out) {
  out->clear();
  std::size_t header = sizeof kHeader - 1;
  if (length < header || std::memcmp(text, kHeader, header) != 0) return;
  for (std::size_t at = header; at + kLineLength <= length;) {
    const char* line = text + at;
    const char* end = static_cast<const char*>(std::memchr(line, '\n', length - at));
    std::size_t next = end ? static_cast<std::size_t>(end - text) + 1 : length;
    PendingRequest p{};
    if (end == line + kLineLength - 1 && line[32] == ' ' && HexToBytes(line, p.unid, 16) &&
        HexToBytes(line + 33, p.requestId, 24))
      out->push_back(p);
    at = next;
  }
}

bool PendingRequests::open(const char* mailInPath) {
  entries_.clear();
  std::string text;
  if (!file_.open(mailInPath, ".requests", kReadMax, &text)) return false;
  std::vector<PendingRequest> read;
  ParsePendingRequests(text.data(), text.size(), &read);
  for (const PendingRequest& p : read) entries_.push_back(Entry{p, false});
  changed_ = false;
  return true;
}

const unsigned char* PendingRequests::find(const unsigned char unid[16]) {
  for (Entry& e : entries_) {
    if (std::memcmp(e.request.unid, unid, 16) == 0) {
      e.met = true;
      return e.request.requestId;
    }
  }
  return nullptr;
}

bool PendingRequests::record(const unsigned char unid[16], const unsigned char requestId[24]) {
  if (!file_.isOpen()) return false;
  forget(unid);
  PendingRequest p{};
  std::memcpy(p.unid, unid, 16);
  std::memcpy(p.requestId, requestId, 24);
  entries_.push_back(Entry{p, true});
  return write();
}

void PendingRequests::forget(const unsigned char unid[16]) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (std::memcmp(it->request.unid, unid, 16) == 0) {
      entries_.erase(it);
      changed_ = true;
      return;
    }
  }
}

void PendingRequests::finish(bool searchedAll) {
  if (searchedAll) {
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (it->met) {
        ++it;
      } else {
        it = entries_.erase(it);
        changed_ = true;
      }
    }
  }
  if (changed_ && file_.isOpen()) write();
  file_.close();
}

bool PendingRequests::write() {
  std::vector<PendingRequest> records;
  for (const Entry& e : entries_) records.push_back(e.request);
  if (!file_.rewrite(FormatPendingRequests(records))) return false;
  changed_ = false;
  return true;
}

}  // namespace maillink
