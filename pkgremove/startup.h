// startup.h - from process start to process end: the command line, the
// checks that may refuse to run, the choice of route and the self-removal.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "messages.h"
#include "routes.h"

namespace pkgremove {

inline constexpr int kRemoveTypeNotSet = -1;
inline constexpr int kExitRefused = 1;
inline constexpr int kExitNoDisplay = 2;

struct CRemoverCmdLine {
  int unattended = 0;          // option n
  std::string productDir;      // option b
  std::string dataDir;         // option d
  std::string scriptFile;      // the last argument that is not an option
  int removeType = kRemoveTypeNotSet;  // option f: 0, option p: 1
};

// Arguments after the program name. An option begins with "-" or "/"; its
// letter is the next character (lower case only, others ignored); the value
// of b and d is the text after the letter and one separator character.
CRemoverCmdLine ParseCommandLine(const std::vector<std::string>& args);

bool IsAdministrator();
// True when <installDir>/bin/avzxcs2.dll is in use by some process. False
// for an unusable installation directory (nothing is looked for outside it).
bool IsProductRunning(const std::string& installDir);

// Writes <installDir>/DelVZNT.sh and starts it suspended at idle priority:
// once process `waitFor` has ended (0: none), it removes `programPath`
// until that is gone, giving up after `maxTries` rounds a second apart with
// a line in the log, then the program's directory when empty, then itself.
// The program is removed only when it lies inside installDir; nothing is
// written for an unusable installDir. The script's path, or "" when none
// was started.
std::string WriteSelfRemoval(const std::string& installDir, const std::string& programPath,
                             pid_t waitFor, Report& report, int maxTries = 300);

// The user interface of a run: message boxes and the component dialog.
class StartupUi : public MessageSink {
 public:
  // Shows the dialog route's dialog modally and returns when it closed:
  // the exit status (0, or kExitNoDisplay when no dialog can be shown).
  virtual int RunComponentDialog(const RemovalContext& ctx) = 0;
};

// The whole run of the program; the exit status. Every end passes the exit
// check, which arranges the self-removal when the product key is gone.
//   0 a route ran (or the dialog was closed), 1 refused (not an
//   administrator, or the product is running), 2 the dialog route was
//   chosen but there is no display to show it on.
int RunUninstaller(const std::string& programName, const std::vector<std::string>& args,
                   StartupUi& ui);

}  // namespace pkgremove
