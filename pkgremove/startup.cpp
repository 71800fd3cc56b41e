// startup.cpp - start-up, the route choice, the exit check and the
// self-removal script.
#include "startup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "paths.h"
#include "safe_fs.h"
#include "registry_key.h"
#include "vzregistry.h"
#include "vzwinsys.h"

namespace pkgremove {

namespace {

// Takes the program from its arguments to its exit status. RunUninstaller parses the options,
// reads the installation directory, refuses to go on without administrator rights or while the
// product runs, and then picks one removal route. Afterwards ExitCheck looks whether the product
// key is gone and, if so, has WriteSelfRemoval start a shell script that outlives this process and
// deletes the program file. The directory must be read before the route runs, because the route
// may delete the key that holds it.
bool isRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A script file that opens for reading as a file: a directory of that name
// (which the stream would open and then read nothing from) is one that
// can't be opened, and the dialog is shown instead.
bool isReadableFile(const std::string& path) {
  return isRegularFile(path) && std::ifstream(path).is_open();
}

// A text as one word of a POSIX shell script.
std::string shellQuote(const std::string& text) {
  std::string quoted = "'";
  // A single quote cannot be escaped inside single quotes, so the word is closed, a quoted quote
  // added and the word reopened: it's becomes 'it'\''s'.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// A text as one word of a command line (double quotes, backslashes doubled
// before a quote).
std::string commandLineQuote(const std::string& text) {
  std::string quoted = "\"";
  std::size_t slashes = 0;
  for (char c : text) {
    if (c == '\\') {
      ++slashes;
    } else if (c == '"') {
      // Backslashes matter only before a quote. For a\"b one slash has been copied already; two
      // more are added before the quote, giving a\\\"b.
      quoted.append(slashes + 1, '\\');
      slashes = 0;
    } else {
      slashes = 0;
    }
    quoted += c;
  }
  // Trailing backslashes are doubled, or the last one would escape the closing quote.
  quoted.append(slashes, '\\');
  return quoted + "\"";
}

// Compares text only and resolves no links. The slash added to the prefix keeps "/opt/vz2/x" from
// counting as inside "/opt/vz", and the directory itself does not count as inside.
bool isInside(const std::string& path, const std::string& dir) {
  std::string prefix = dir;
  while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
  prefix += '/';
  return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0;
}

// Arranges the self-removal when the product key is gone. A key that exists
// but can't be opened is not gone.
void ExitCheck(const std::string& installDir, Report& report) {
  vzreg::HKEY key = nullptr;
  vzreg::Result r =
      vzreg::regOpenKey(vzreg::localMachine(), vzreg::kProductKey, vzreg::kKeyAllAccess, &key);
  if (r == vzreg::kRegOk) {
    vzreg::regCloseKey(key);
    return;
  }
  // Any other failure leaves it open whether the product is still there, so the program stays.
  if (r != vzreg::kRegNotFound) return;
  WriteSelfRemoval(installDir, vzwin::moduleFileName(), ::getpid(), report);
}

}  // namespace

CRemoverCmdLine ParseCommandLine(const std::vector<std::string>& args) {
  CRemoverCmdLine cmd;
  for (const std::string& arg : args) {
    // A "/" begins an option as on the original platform, unless the
    // argument names an existing file: absolute paths begin with it here.
    bool option = !arg.empty() && (arg[0] == '-' || (arg[0] == '/' && !isRegularFile(arg)));
    if (!option) {
      cmd.scriptFile = arg;
      continue;
    }
    char letter = arg.size() > 1 ? arg[1] : '\0';
    // The value starts at the fourth character and the third is skipped, whatever it is:
    // "-b:/opt/vz" gives letter b and value "/opt/vz". A bare "-b" gives an empty value. When an
    // option is repeated, the last one counts.
    std::string value = arg.size() > 3 ? arg.substr(3) : "";
    switch (letter) {
      case 'n': cmd.unattended = 1; break;
      case 'b': cmd.productDir = value; break;
      case 'd': cmd.dataDir = value; break;
      case 'f': cmd.removeType = kRemoveExecutablesAndData; break;
      case 'p': cmd.removeType = kRemoveExecutablesOnly; break;
      default: break;  // other letters, upper case among them, are ignored
    }
  }
  return cmd;
}

bool IsAdministrator() { return vzwin::isAdministrator(); }

bool IsProductRunning(const std::string& installDir) {
  if (!UsableDirectory(installDir)) return false;
  // Only a sharing violation counts as running; a missing file or another error gives false.
  return vzwin::checkExclusiveOpen(installDir + "/bin/avzxcs2.dll") == vzwin::kSharingViolation;
}

std::string WriteSelfRemoval(const std::string& installDir, const std::string& programPath,
                             pid_t waitFor, Report& log, int maxTries) {
  if (!UsableDirectory(installDir)) {
    log.Skipped("self-removal not arranged: installation directory \"" + installDir +
                "\" is not usable");
    return "";
  }
  if (!PlainAbsolutePath(programPath) || !isInside(programPath, installDir)) {
    log.Skipped("self-removal not arranged: the program \"" + programPath +
                "\" is not inside the installation directory");
    return "";
  }
  const std::string script = installDir + "/DelVZNT.sh";
  const std::string programDir = programPath.substr(0, programPath.rfind('/'));
  {
    std::ostringstream out;
    out << "#!/bin/sh\n"
        << "# Removes the uninstaller once it has ended, then its directory when empty,\n"
        << "# then this script.\n"
        << "prog=" << shellQuote(programPath) << "\n"
        << "dir=" << shellQuote(programDir) << "\n"
        << "self=" << shellQuote(script) << "\n"
        << "log=" << shellQuote(Report::LogFile()) << "\n"
        << "pid=" << static_cast<long>(waitFor) << "\n"
        << "tries=0\n"
        << "while [ \"$pid\" -gt 0 ] && kill -0 \"$pid\" 2>/dev/null || "
           "[ -e \"$prog\" ] || [ -L \"$prog\" ]; do\n"
        << "  if ! { [ \"$pid\" -gt 0 ] && kill -0 \"$pid\" 2>/dev/null; }; then\n"
        << "    rm -f -- \"$prog\" 2>/dev/null\n"
        << "    [ -e \"$prog\" ] || [ -L \"$prog\" ] || break\n"
        << "  fi\n"
        << "  tries=$((tries + 1))\n"
        << "  if [ \"$tries\" -ge " << maxTries << " ]; then\n"
        << "    echo \"$(date -u '+%Y-%m-%d %H:%M:%S') self-removal gave up: $prog could not be "
           "removed\" >> \"$log\"\n"
        << "    break\n"
        << "  fi\n"
        << "  sleep 1\n"
        << "done\n"
        << "rmdir -- \"$dir\" 2>/dev/null\n"
        << "rm -f -- \"$self\"\n";
    // Written as a new file, never through a link someone put in its place.
    UnlinkFileNoFollow(script);
    UniqueFd fd(::open(script.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    const std::string text = out.str();
    if (!fd.valid() || ::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      return "";
  }
  vzwin::StartOptions options;
  options.hidden = true;
  options.suspended = true;
  options.priorityClass = vzwin::kIdlePriorityClass;
  options.currentDirectory = "/";
  vzwin::Process process;
  if (vzwin::createProcess("/bin/sh " + commandLineQuote(script), options, &process) != vzwin::kOk)
    return "";
  vzwin::setThreadPriority(process.pid, vzwin::kThreadPriorityIdle);
  vzwin::setThreadPriority(0, vzwin::kThreadPriorityTimeCritical);
  vzwin::setPriorityClass(0, vzwin::kHighPriorityClass);
  vzwin::resumeProcess(process);
  return script;
}

int RunUninstaller(const std::string& programName, const std::vector<std::string>& args,
                   StartupUi& ui) {
  const CRemoverCmdLine cmd = ParseCommandLine(args);
  std::string installDir;
  {
    CRegistryKey product;
    if (product.Open(vzreg::localMachine(), vzreg::kProductKey))
      product.QueryString("FilePath", &installDir, 260);
  }
  Report report;
  RemovalContext ctx;
  ctx.report = &report;
  ctx.caption = programName;

  int status = 0;
  if (!IsAdministrator()) {
    ui.ShowMessage(LoadText(LanguageBase(), kTextNotAdministrator), programName,
                   MessageIcon::Stop);
    status = kExitRefused;
  } else if (IsProductRunning(installDir)) {
    ui.ShowMessage(LoadText(LanguageBase(), kTextProductRunning), programName,
                   MessageIcon::Stop);
    status = kExitRefused;
  } else if (std::string why; !vzreg::regProtectedKeysTrusted(&why)) {
    // What the routes would remove is named by keys others could have set.
    ui.ShowMessage(NumberedMessage(kMsgUntrustedRegistry, why), programName, MessageIcon::Stop);
    status = kExitRefused;
  } else if (cmd.unattended == 1) {
    if (!cmd.productDir.empty() && !cmd.dataDir.empty()) {
      int type = cmd.removeType == kRemoveTypeNotSet ? kRemoveExecutablesOnly : cmd.removeType;
      RemovalContext shown = ctx;
      shown.messages = &ui;  // only a refusal is shown
      if (!RemoveByCommandLine(type, cmd.dataDir, cmd.productDir, shown)) status = kExitRefused;
    }
  } else if (!cmd.scriptFile.empty() && isReadableFile(cmd.scriptFile)) {
    RemovalContext shown = ctx;
    shown.messages = &ui;  // only a refusal is shown
    CScriptRemover remover(shown);
    if (!remover.RemoveByScript(cmd.scriptFile)) status = kExitRefused;
  } else {
    ctx.messages = &ui;
    status = ui.RunComponentDialog(ctx);
  }
  ExitCheck(installDir, report);
  return status;
}

}  // namespace pkgremove
