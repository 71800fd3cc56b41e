// wizstart_launch.cpp - the guided-setup launcher's steps.
//
// The tool directory is <product path>/helvio/<selector>; the class path
// option "-cp <path>/helvio/avzxhv.zip:<path>/helvio/helvio.zip:" (this
// platform separates class path entries with ":" and path parts with "/").
// Each launcher gets the argument block: its name, a NUL, the argument text,
// two NULs. Launchers whose name begins with "jre" get the class path option
// before "Helvio <tool directory>"; the others get only "Helvio <tool
// directory>". The values grow to fit a long product path instead of being
// cut at fixed buffer sizes.
#include "wizstart_launch.h"

#include <cstring>
#include <string>

#include "vzbytes.h"
#include "xcs.h"
#include "xcsprocess.h"

namespace wizstart {
namespace {

constexpr std::uint32_t kMsgNoSelector = 0x20007965;
constexpr std::uint32_t kMsgNoProductPath = 0x20009518;
constexpr std::uint32_t kMsgNoLauncher = 0x20006190;
constexpr std::uint32_t kMsgLauncherFailed = 0x20006191;
constexpr std::size_t kSelectorLength = 39;
constexpr std::size_t kMessageLength = 200;
constexpr char kLastLauncher[] = "java.exe";
const char* const kLaunchers[] = {"jrew.exe", "javaw.exe", "jre.exe", "java.exe"};

// Trace identity of the launcher's lines.
constexpr std::int32_t kComponent = 23;
constexpr std::int32_t kFunction = 116;
constexpr std::size_t kControlTraceField = 524;
constexpr std::size_t kEntryComponent = 1040;
constexpr std::size_t kEntryFunction = 1044;
constexpr std::size_t kEntryReserved = 1048;

bool traceIsOn() {
  if (__atomic_load_n(&xtrTraceIsOn, __ATOMIC_RELAXED) != 0) return true;
  if (!CSCtrl) return false;
  return vzbytes::load<std::int32_t>(CSCtrl, kControlTraceField) != 0;
}

void trace(const char* format, const std::string& value) {
  if (!traceIsOn()) return;
  if (auto* entry = static_cast<unsigned char*>(xihQueryThreadEntry())) {
    const std::int32_t fields[3] = {kComponent, kFunction, 0};
    std::memcpy(entry + kEntryComponent, &fields[0], 4);
    std::memcpy(entry + kEntryFunction, &fields[1], 4);
    std::memcpy(entry + kEntryReserved, &fields[2], 4);
  }
  xtr_parms(format, value.c_str());
}

void showMessage(MessageBox& box, std::uint32_t number, const MessageInserts& inserts) {
  char text[kMessageLength] = {};
  xcsGetMessage(number, kXcsPartText, inserts, text, static_cast<std::int32_t>(sizeof text), 0, 0);
  box.show(kCaption, text);
}

// The argument block of one launcher.
std::string argumentBlock(const std::string& launcher, const std::string& classPath,
                          const std::string& toolDirectory) {
  std::string block = launcher;
  block += '\0';
  if (launcher.compare(0, 3, "jre") == 0) block += classPath + " ";
  block += "Helvio " + toolDirectory;
  block += '\0';
  block += '\0';
  return block;
}

}  // namespace

std::string setupSelector(const std::string& commandLine) {
  std::size_t start = commandLine.find_first_not_of(" \t");
  if (start == std::string::npos) return "";
  std::size_t end = commandLine.find_first_of(" \t", start);
  std::string word = commandLine.substr(start, end == std::string::npos ? end : end - start);
  return word.substr(0, kSelectorLength);
}

int run(const std::string& commandLine, MessageBox& box) {
  xcsHSUBPOOL pool{};
  xcsInitialize(0x30, 0, nullptr, 0, &pool);
  MessageInserts inserts{};

  std::string selector = setupSelector(commandLine);
  if (selector.empty()) {
    showMessage(box, kMsgNoSelector, inserts);
    xcsTerminate(pool, 7);
    return 0;
  }
  char productPath[kXcsFilePathLength] = {};
  if (xcsGetFilePath(productPath) != 0) {
    inserts.textInsert1 = "vzs.ini";
    showMessage(box, kMsgNoProductPath, inserts);
    xcsTerminate(pool, 7);
    return 0;
  }

  std::string path = productPath;
  std::string toolDirectory = path + "/helvio/" + selector;
  std::string classPath = "-cp " + path + "/helvio/avzxhv.zip:" + path + "/helvio/helvio.zip:";
  trace("szHelvio: %s", toolDirectory);
  trace("szClassPath: %s", classPath);

  std::int32_t result = kXcsProgramNotFound;
  for (const char* launcher : kLaunchers) {
    if (result != kXcsProgramNotFound) break;
    std::string block = argumentBlock(launcher, classPath, toolDirectory);
    trace("szProgram: %s", launcher);
    std::int32_t started = 0;
    result = xcsExecProgram(launcher, 3, block.data(), 0, 1, 0, &started);
  }

  if (result == kXcsProgramNotFound) {
    inserts.textInsert1 = kLastLauncher;
    showMessage(box, kMsgNoLauncher, inserts);
  } else if (result != 0) {
    inserts.integerInsert1 = result;
    inserts.textInsert1 = kLastLauncher;
    showMessage(box, kMsgLauncherFailed, inserts);
  }
  xcsTerminate(pool, 7);
  return 0;
}

}  // namespace wizstart
