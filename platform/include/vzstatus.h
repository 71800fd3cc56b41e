// vzstatus.h - the status file of a long-running program (the trigger
// monitor, the mail link): its counters since it started, for the console.
//
// The file is <root>/data/status/<program>-<QM>.json (root: $VZ_ROOT, or
// /var/lib/norvane; a '/' of the queue manager's name written as '&'),
// written whole to a temporary file and renamed over the old one, so that a
// reader sees the old or the new one, never a mix; mode 0640, in the group of
// the directory (the product's group where the platform root has it):
//   {"program":"trigserv","qmgr":"QM1","pid":123,
//    "counters":{"started":4,"deadLettered":1},
//    "started":"2027-01-04T18:00:00Z","updated":"2027-01-04T18:05:00Z"}
// The console treats a file whose pid no longer runs as a program that is not
// running. Writing never fails the program: a file that cannot be written is
// simply not there.
//
// Threads: one ProgramStatus per program, used by one thread at a time.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>

namespace vzstatus {

class ProgramStatus {
 public:
  // Writes the file at once, every counter named in `counters` at 0.
  ProgramStatus(const std::string& program, const std::string& qm,
                std::initializer_list<const char*> counters)
      : program_(program), qm_(qm), started_(now()) {
    for (const char* c : counters) counters_[c] = 0;
    const char* root = std::getenv("VZ_ROOT");
    std::string dir = std::string(root && *root ? root : "/var/lib/norvane") + "/data/status";
    ::mkdir(dir.c_str(), 02770);
    std::string file = qm;
    for (char& ch : file)
      if (ch == '/') ch = '&';
    path_ = dir + "/" + program + "-" + file + ".json";
    write();
  }
  ProgramStatus(const ProgramStatus&) = delete;
  ProgramStatus& operator=(const ProgramStatus&) = delete;

  // Adds n to a counter and writes the file.
  void count(const char* counter, std::int64_t n = 1) {
    counters_[counter] += n;
    write();
  }

 private:
  static std::string now() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char b[32];
    std::strftime(b, sizeof b, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return b;
  }
  // Names here are queue manager names and our own counter names: letters,
  // digits and . _ / % only, so nothing needs escaping but the rule is kept.
  static std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
      if (c == '"' || c == '\\') out += '\\';
      if (c < 0x20) continue;
      out += static_cast<char>(c);
    }
    return out + "\"";
  }
  void write() {
    std::string text = "{\"program\":" + quoted(program_) + ",\"qmgr\":" + quoted(qm_) +
                       ",\"pid\":" + std::to_string(::getpid()) + ",\"counters\":{";
    bool first = true;
    for (const auto& [k, v] : counters_) {
      text += (first ? "" : ",") + quoted(k) + ":" + std::to_string(v);
      first = false;
    }
    text += "},\"started\":" + quoted(started_) + ",\"updated\":" + quoted(now()) + "}\n";
    std::string tmp = path_ + ".tmp" + std::to_string(::getpid());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
    if (fd < 0) return;
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::fchmod(fd, 0640);
    ::close(fd);
    if (!ok || std::rename(tmp.c_str(), path_.c_str()) != 0) ::unlink(tmp.c_str());
  }

  std::string program_, qm_, started_, path_;
  std::map<std::string, std::int64_t> counters_;
};

}  // namespace vzstatus
