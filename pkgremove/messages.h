// messages.h - how the uninstaller talks to its user: message boxes through
// one seam (a console, a dialog toolkit or a test answers them), and the
// report of steps it skipped for safety.
//
// Threads: the sink is called from the thread that runs a removal; an
// implementation that shows windows must hand the call to its own thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace pkgremove {

enum class MessageIcon { Stop, Information };

class MessageSink {
 public:
  virtual ~MessageSink() = default;
  // Shows the message and returns when the user has closed it.
  virtual void ShowMessage(const std::string& text, const std::string& caption,
                           MessageIcon icon) = 0;
};

// Writes "caption: text" to standard error.
class ConsoleMessages : public MessageSink {
 public:
  void ShowMessage(const std::string& text, const std::string& caption,
                   MessageIcon icon) override;
};

// Steps left out because a path or value would have reached outside the
// product's own directories, and other things the user should know. Each
// line goes to standard error and to $VZ_ROOT/pkgremove.log; the lines are
// kept for callers and tests.
class Report {
 public:
  void Skipped(const std::string& what);
  std::vector<std::string> Lines() const;
  // $VZ_ROOT/pkgremove.log
  static std::string LogFile();

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace pkgremove

namespace pkgremove {

// Numbers of the uninstaller's refusals in the message catalogue.
inline constexpr std::uint32_t kMsgSystemDirectory = 0x20007970;
inline constexpr std::uint32_t kMsgNotProductDirectory = 0x20007971;
inline constexpr std::uint32_t kMsgUntrustedRegistry = 0x20007972;

// "AVZnnnn: " and the catalogue text of `number` with `insert` as its first
// text insert.
std::string NumberedMessage(std::uint32_t number, const std::string& insert);

}  // namespace pkgremove
