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
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "maillink.h"

namespace maillink {

namespace {

constexpr char kHeader[] = "VZMLPEND 1\n";
constexpr std::size_t kLineLength = 32 + 1 + 48 + 1;
constexpr std::size_t kReadMax = 1 << 20;  // far more than a link ever keeps

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool fromHex(const char* text, unsigned char* out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    int high = hexValue(text[2 * i]);
    int low = hexValue(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    out[i] = static_cast<unsigned char>(high * 16 + low);
  }
  return true;
}

void toHex(const unsigned char* bytes, std::size_t n, std::string* out) {
  static const char digits[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < n; ++i) {
    out->push_back(digits[bytes[i] >> 4]);
    out->push_back(digits[bytes[i] & 15]);
  }
}

}  // namespace

std::string FormatPendingRequests(const std::vector<PendingRequest>& records) {
  std::string text = kHeader;
  for (const PendingRequest& p : records) {
    toHex(p.unid, 16, &text);
    text.push_back(' ');
    toHex(p.requestId, 24, &text);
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
    if (end == line + kLineLength - 1 && line[32] == ' ' && fromHex(line, p.unid, 16) &&
        fromHex(line + 33, p.requestId, 24))
      out->push_back(p);
    at = next;
  }
}

PendingRequests::~PendingRequests() { close(); }

bool PendingRequests::open(const char* mailInPath) {
  close();
  entries_.clear();
  char file[4096];
  if (QuillDbFilePath(mailInPath, file, sizeof file - 16) != kQuillOk) return false;
  std::strcat(file, ".requests");
  fd_ = ::open(file, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ < 0) return false;
  struct stat st;
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    close();
    return false;
  }
  std::string text(static_cast<std::size_t>(st.st_size) < kReadMax
                       ? static_cast<std::size_t>(st.st_size)
                       : kReadMax,
                   '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    ssize_t n = ::pread(fd_, text.data() + got, text.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  std::vector<PendingRequest> read;
  ParsePendingRequests(text.data(), got, &read);
  for (const PendingRequest& p : read) entries_.push_back(Entry{p, false});
  size_ = static_cast<std::size_t>(st.st_size);
  changed_ = false;
  return true;
}

void PendingRequests::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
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
  if (fd_ < 0) return false;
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
  if (changed_ && fd_ >= 0) write();
  close();
}

bool PendingRequests::write() {
  std::vector<PendingRequest> records;
  for (const Entry& e : entries_) records.push_back(e.request);
  std::string text = FormatPendingRequests(records);
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::pwrite(fd_, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  // Lines left from a longer list would be read as records again.
  if (text.size() < size_ && ::ftruncate(fd_, static_cast<off_t>(text.size())) != 0) return false;
  size_ = text.size();
  changed_ = false;
  return true;
}

}  // namespace maillink
