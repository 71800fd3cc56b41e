// status.cpp - channel status files (see status.h).
#include "status.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "vzaccess.h"
#include "vzregistry.h"

namespace chl {

namespace {

std::string directory() { return vzreg::workPath() + "/channels"; }

// strftime's %z gives the zone without a colon, so one is inserted two characters from the end:
// "+0200" becomes "+02:00".
std::string iso(std::time_t t) {
  char text[40];
  std::tm tm{};
  localtime_r(&t, &tm);
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &tm);
  std::string s = text;  // +hhmm -> +hh:mm
  if (s.size() >= 5) s.insert(s.size() - 2, ":");
  return s;
}

// Steady clock, so that setting the system time neither blocks nor hurries the write limit in
// writeLocked. The value is no time of day; only differences count.
std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The value of "key": in our own files (a number, a string or null).
std::string field(const std::string& json, const std::string& key) {
  // A plain text search, not a parser: the first match wins, at whatever depth. Quotes inside
  // values that went through jsonEscape are preceded by a backslash, so such a value cannot
  // contain this pattern. A missing key gives "".
  std::string k = "\"" + key + "\":";
  auto at = json.find(k);
  if (at == std::string::npos) return "";
  at += k.size();
  if (at < json.size() && json[at] == '"') {
    std::string out;
    for (std::size_t i = at + 1; i < json.size() && json[i] != '"'; ++i) {
      // Steps over the backslash, so that an escaped quote is kept as a character and does not end
      // the string.
      if (json[i] == '\\' && i + 1 < json.size()) ++i;
      out += json[i];
    }
    return out;
  }
  auto end = json.find_first_of(",}", at);
  // An object such as {"reason":2085,"text":"x"} would otherwise end at its first comma. Taken
  // with its brace, it can be handed to field again, as showStatus does for lastError.
  if (json.compare(at, 1, "{") == 0) end = json.find('}', at) + 1;
  return json.substr(at, end - at);
}

}  // namespace

std::string jsonEscape(const std::string& text) {
  std::string out;
  // Unsigned, because with a signed char the bytes of UTF-8 text from 0x80 up would be negative
  // and fall into the control character branch.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char u[8];
      std::snprintf(u, sizeof u, "\\u%04x", c);
      out += u;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

ChannelStatus::ChannelStatus(const std::string& channel, const std::string& role,
                             const std::string& qmgr, const std::string& module, bool tls)
    : path_(directory() + "/" + channel + ".json"), channel_(channel), role_(role), qmgr_(qmgr),
      module_(module), tls_(tls), started_(std::time(nullptr)) {}

// Call this before anything that writes: the constructor leaves the old file alone, but the first
// write replaces it with this object's counts. A missing file reads as empty text, its role does
// not match and the counts stay 0. The role is compared because the path holds only the channel
// name, so a sender and a receiver of one name share it. Retries, the last batch time and the last
// error start afresh.
void ChannelStatus::resume() {
  std::ifstream in(path_);
  std::stringstream text;
  text << in.rdbuf();
  std::string json = text.str();
  if (field(json, "role") != role_) return;
  std::lock_guard<std::mutex> hold(lock_);
  messages_ = std::strtoull(field(json, "messages").c_str(), nullptr, 10);
  batches_ = std::strtoull(field(json, "batches").c_str(), nullptr, 10);
  bytes_ = std::strtoull(field(json, "bytes").c_str(), nullptr, 10);
}

void ChannelStatus::state(const char* s) {
  std::lock_guard<std::mutex> hold(lock_);
  state_ = s;
  writeLocked(true);
}
void ChannelStatus::partner(const std::string& address, const std::string& subject) {
  std::lock_guard<std::mutex> hold(lock_);
  partner_ = address;
  subject_ = subject;
  writeLocked(true);
}
// Takes the amounts of one batch, not totals. The write is not forced, so it may be skipped; the
// totals stay in memory and reach the file with the next write that goes through.
void ChannelStatus::batch(std::uint64_t messages, std::uint64_t bytes) {
  std::lock_guard<std::mutex> hold(lock_);
  messages_ += messages;
  bytes_ += bytes;
  ++batches_;
  lastBatch_ = std::time(nullptr);
  // Also ends the "retrying" state that retry() set.
  state_ = "running";
  writeLocked(false);
}
// Changes memory only; the file shows the new value after the next write.
void ChannelStatus::inDoubt(std::optional<std::uint64_t> sequence) {
  std::lock_guard<std::mutex> hold(lock_);
  inDoubt_ = sequence;
}
void ChannelStatus::error(std::int32_t reason, const std::string& text) {
  std::lock_guard<std::mutex> hold(lock_);
  // A flag of its own, so that reason 0 can be told from no error. It is not reset here, so the
  // error stays in the file after the channel recovers.
  hasError_ = true;
  errorReason_ = reason;
  errorText_ = text;
  writeLocked(true);
}
void ChannelStatus::retry() {
  std::lock_guard<std::mutex> hold(lock_);
  ++retries_;
  state_ = "retrying";
  writeLocked(true);
}
void ChannelStatus::write() {
  std::lock_guard<std::mutex> hold(lock_);
  writeLocked(true);
}

// The caller holds lock_. Failures are silent: the previous file stays and the channel goes on.
void ChannelStatus::writeLocked(bool force) {
  std::int64_t now = nowMs();
  // After a write at 1000 ms, an unforced one at 1200 is skipped and one at 1250 goes through.
  // Forced writes restart the interval too.
  if (!force && now - lastWriteMs_ < 250) return;
  lastWriteMs_ = now;
  std::error_code ec;
  std::filesystem::create_directories(directory(), ec);
  std::ostringstream j;
  j << "{\"channel\":\"" << jsonEscape(channel_) << "\",\"role\":\"" << role_ << "\",\"qmgr\":\""
    << jsonEscape(qmgr_) << "\",\"module\":\"" << jsonEscape(module_) << "\",\"state\":\"" << state_
    << "\",\"pid\":" << getpid() << ",\"partner\":\"" << jsonEscape(partner_)
    << "\",\"partnerSubject\":\"" << jsonEscape(subject_) << "\",\"tls\":" << (tls_ ? "true" : "false")
    << ",\"messages\":" << messages_ << ",\"batches\":" << batches_ << ",\"bytes\":" << bytes_
    << ",\"retries\":" << retries_ << ",\"inDoubtBatch\":";
  if (inDoubt_) j << *inDoubt_; else j << "null";
  j << ",\"lastBatchTime\":";
  if (lastBatch_) j << "\"" << iso(lastBatch_) << "\""; else j << "null";
  j << ",\"lastError\":";
  if (hasError_) j << "{\"reason\":" << errorReason_ << ",\"text\":\"" << jsonEscape(errorText_) << "\"}";
  else j << "null";
  j << ",\"started\":\"" << iso(started_) << "\",\"updated\":\"" << iso(std::time(nullptr)) << "\"}\n";
  // In the same directory, so that the rename stays within one file system and readers see the old
  // or the new file whole. The ".tmp" ending keeps it out of showStatus's listing.
  std::string temp = path_ + "." + std::to_string(getpid()) + ".tmp";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
  if (fd < 0) return;
  vzaccess::secure(fd, 0640);
  std::string text = j.str();
  // A short write counts as a failure, so a truncated document never replaces a complete one.
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (!ok || std::rename(temp.c_str(), path_.c_str()) != 0) ::unlink(temp.c_str());
}

int showStatus(const std::string& channel, bool json) {
  std::vector<std::string> files;
  if (!channel.empty()) {
    files.push_back(directory() + "/" + channel + ".json");
  } else if (DIR* d = opendir(directory().c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 5 && n.compare(n.size() - 5, 5, ".json") == 0) files.push_back(directory() + "/" + n);
    }
    closedir(d);
    // readdir gives no particular order.
    std::sort(files.begin(), files.end());
  }
  std::vector<std::string> docs;
  for (const auto& f : files) {
    std::ifstream in(f);
    if (!in) {
      std::fprintf(stderr, "vzchl: channel %s has no status (it has not run here)\n", channel.c_str());
      return 2;
    }
    std::stringstream text;
    text << in.rdbuf();
    std::string doc = text.str();
    while (!doc.empty() && doc.back() == '\n') doc.pop_back();
    // A file whose process no longer runs belongs to a stopped channel.
    long pid = std::strtol(field(doc, "pid").c_str(), nullptr, 10);
    // Signal 0 only tests whether the process exists, and EPERM means it does but under another
    // user. The test for pid > 0 comes first because kill takes 0 and negative numbers as process
    // groups; a missing pid reads as 0.
    bool alive = pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
    if (!alive) {
      auto at = doc.find("\"state\":\"");
      if (at != std::string::npos) {
        auto end = doc.find('"', at + 9);
        // 9 is the length of "state":" with its quotes, so only the value is replaced. This alters
        // the copy in memory, not the file.
        doc.replace(at + 9, end - at - 9, "stopped");
      }
    }
    docs.push_back(doc);
  }
  if (json) {
    if (!channel.empty()) {
      std::printf("%s\n", docs.empty() ? "null" : docs[0].c_str());
    } else {
      std::printf("[");
      // The documents are JSON already and are joined as they are; with none the result is [].
      for (std::size_t i = 0; i < docs.size(); ++i) std::printf("%s%s", i ? "," : "", docs[i].c_str());
      std::printf("]\n");
    }
    return 0;
  }
  if (docs.empty()) std::printf("no channel has run here\n");
  for (const auto& d : docs) {
    std::string err = field(d, "lastError");
    std::printf("%s (%s of %s, %s%s): %s\n", field(d, "channel").c_str(), field(d, "role").c_str(),
                field(d, "qmgr").c_str(), field(d, "module").c_str(),
                field(d, "tls") == "true" ? ", TLS" : ", clear text", field(d, "state").c_str());
    std::printf("  partner: %s%s%s\n", field(d, "partner").empty() ? "-" : field(d, "partner").c_str(),
                field(d, "partnerSubject").empty() ? "" : "  certificate: ",
                field(d, "partnerSubject").c_str());
    std::printf("  moved: %s messages, %s batches, %s bytes; retries %s\n", field(d, "messages").c_str(),
                field(d, "batches").c_str(), field(d, "bytes").c_str(), field(d, "retries").c_str());
    std::printf("  batch in doubt: %s; last batch: %s\n",
                field(d, "inDoubtBatch") == "null" ? "none" : field(d, "inDoubtBatch").c_str(),
                field(d, "lastBatchTime") == "null" ? "none" : field(d, "lastBatchTime").c_str());
    if (err != "null" && !err.empty())
      std::printf("  last error: %s (reason %s)\n", field(err, "text").c_str(), field(err, "reason").c_str());
  }
  return 0;
}

}  // namespace chl
