// messages.cpp - the console message sink and the report of skipped steps.
#include "messages.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>

#include "vzregistry.h"
#include "xcs.h"

namespace pkgremove {

// Prints messages to standard error and records skipped steps in three places: memory, standard
// error and a log opened in append mode for each entry.
void ConsoleMessages::ShowMessage(const std::string& text, const std::string& caption,
                                  MessageIcon) {
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
}

std::string Report::LogFile() { return vzreg::platformRoot() + "/pkgremove.log"; }

void Report::Skipped(const std::string& what) {
  {
    // The lock covers only the kept lines; console and file output happen after it is released.
    std::lock_guard lock(mutex_);
    lines_.push_back(what);
  }
  std::fprintf(stderr, "pkgremove: %s\n", what.c_str());
  std::ofstream log(LogFile(), std::ios::app);
  std::time_t now = std::time(nullptr);
  char stamp[32] = "";
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", std::gmtime(&now));
  log << stamp << " " << what << "\n";
}

std::vector<std::string> Report::Lines() const {
  // Callers get a copy, so they can walk it while other threads add lines.
  std::lock_guard lock(mutex_);
  return lines_;
}

}  // namespace pkgremove

namespace pkgremove {

std::string NumberedMessage(std::uint32_t number, const std::string& insert) {
  MessageInserts inserts{};
  inserts.textInsert1 = insert.c_str();
  char buf[1024];
  xcsGetMessage(number, kXcsPartLogLine, inserts, buf, sizeof buf, 0, 0);
  return buf;
}

}  // namespace pkgremove
