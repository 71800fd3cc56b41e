// vztrace - turns the product's trace on and off for every process that uses
// the data directory, and shows its state.
//
//   vztrace on [--flags N] [--max-size BYTES]
//   vztrace off
//   vztrace status
//
// The switches are the common services' shared trace variables; a running
// process sees the change at its next trace call. Exit status: 0 done,
// 1 usage error, 2 the trace state could not be read or changed.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>

#include "suggest.h"
#include "xcs.h"
#include "xcs_internal.h"

namespace {

// Reads or changes three shared variables: the trace switch, the event flags and the file size
// limit. They may be used only after xcsi::attachTraceControl has succeeded, so each command
// attaches first and gives up with status 2 if that fails. turnOn checks all its options before
// attaching, then stores the settings and finally the switch. turnOff and status first ask
// neverTurnedOn and finish there when no trace state exists. printState ends each successful path
// that attached, showing the values as they then stand.
constexpr char kUsage[] =
    "Usage: vztrace on [--flags N] [--max-size BYTES]\n"
    "       vztrace off\n"
    "       vztrace status\n"
    "\n"
    "  on        start tracing in every process of the data directory\n"
    "  off       stop tracing\n"
    "  status    show whether trace is on, its flags and file size limit\n"
    "  --flags N       events to trace (0x1 function entry and result, 0x2 text,\n"
    "                  0x4 data, 0x8 communications); 0, the default, means all\n"
    "  --max-size BYTES  size at which a trace file is set aside and begun again;\n"
    "                  0 means the default of 8388608\n"
    "\n"
    "Trace files: <data>/trace/AVZ<pid>.TRC (the one before: AVZ<pid>.TRS).\n";

// A wrong command line: the problem and one line saying where the usage is.
int usage(const std::string& problem) {
  std::fprintf(stderr, "vztrace: %s\nsee 'vztrace --help' for the usage\n", problem.c_str());
  return 1;
}

// Both bounds are inclusive, and base 0 lets strtoll recognise the 0x prefix, so "0x10" is 16. out
// is written only on success, which lets callers preset it with a default.
bool parseNumber(const char* text, long long low, long long high, long long* out) {
  if (!text || !*text) return false;
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text, &end, 0);
  // errno catches numbers too large for long long, and the test of *end refuses trailing text such
  // as "12k".
  if (errno != 0 || *end != '\0' || v < low || v > high) return false;
  *out = v;
  return true;
}

std::string flagsText(std::int32_t flags) {
  // Zero selects all events rather than none, so it is spelled out before the bits are tested.
  if (flags == 0) return "0x00000000 (all events)";
  std::string names;
  auto add = [&](std::int32_t bit, const char* name) {
    if (flags & bit) names += names.empty() ? name : std::string(", ") + name;
  };
  add(kXtrFlagFunctions, "functions");
  add(kXtrFlagText, "text");
  add(kXtrFlagData, "data");
  add(kXtrFlagComm, "communications");
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<std::uint32_t>(flags));
  // With the bit values given in the usage text, flags 3 reads "0x00000003 (functions, text)".
  // Bits outside the four known ones show only in the hex number.
  return std::string(hex) + " (" + (names.empty() ? "no known events" : names) + ")";
}

void printState() {
  // Relaxed loads are enough because each value is only displayed and none is used to decide
  // whether another is valid.
  std::int32_t on = __atomic_load_n(&xtrTraceIsOn, __ATOMIC_RELAXED);
  std::int32_t flags = __atomic_load_n(&xtrTraceFlags, __ATOMIC_RELAXED);
  std::int32_t max = __atomic_load_n(&xtrTraceMaxFileSize, __ATOMIC_RELAXED);
  std::printf("Trace is %s.\n", on ? "on" : "off");
  std::printf("Flags: %s\n", flagsText(flags).c_str());
  // Zero or a negative limit is shown as the default size.
  if (max > 0)
    std::printf("Maximum file size: %d bytes\n", max);
  else
    std::printf("Maximum file size: default (%d bytes)\n", kXtrDefaultMaxFileSize);
  std::printf("Control file: %s\n", xcsi::attachedTraceControl().c_str());
  std::printf("Trace files: %s/trace/AVZ<pid>.TRC\n", xcsi::dataDirectory().c_str());
}

int turnOn(int argc, char** argv) {
  // Options left out are not taken over from an earlier run: these defaults are stored, so a plain
  // "vztrace on" resets flags and size limit.
  long long flags = 0;
  long long maxSize = kXtrDefaultMaxFileSize;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    const char* value = nullptr;
    std::string name = arg;
    // Only arguments that begin with "--" are split at "=". For "--flags=0x3" the sign is at index
    // 7 and value points to "0x3" inside argv, so it outlives the local strings.
    if (auto eq = arg.find('='); eq != std::string::npos && arg.rfind("--", 0) == 0) {
      name = arg.substr(0, eq);
      value = argv[i] + eq + 1;
    }
    if (name != "--flags" && name != "--max-size")
      return usage("unknown option \"" + name + "\"" +
                   vztools::didYouMean(name, {"--flags", "--max-size", "--help"}, ""));
    // value stays null only when there was no "="; then the next argument is used up as the value.
    // "--flags=" gives an empty value instead, which parseNumber refuses.
    if (!value) {
      if (i + 1 >= argc) return usage("option " + name + " needs a value");
      value = argv[++i];
    }
    if (name == "--flags") {
      // The range spans signed and unsigned 32-bit numbers, so -1 and 0xFFFFFFFF are both accepted
      // and end up as the same bits after the casts below.
      if (!parseNumber(value, INT32_MIN, UINT32_MAX, &flags))
        return usage("--flags needs a number (decimal, or hexadecimal after 0x), not \"" +
                     std::string(value) + "\"");
    } else {
      if (!parseNumber(value, 0, INT32_MAX, &maxSize))
        return usage("--max-size needs a number of bytes from 0 to 2147483647, not \"" +
                     std::string(value) + "\"");
      // The real default is stored in place of 0, so the shared limit is always positive after
      // this command.
      if (maxSize == 0) maxSize = kXtrDefaultMaxFileSize;
    }
  }
  std::string error;
  // This is the one call that passes true; off and status pass false, having first looked for the
  // control file.
  if (!xcsi::attachTraceControl(true, &error)) {
    std::fprintf(stderr, "vztrace: cannot change the trace state: %s\n", error.c_str());
    return 2;
  }
  // Settings first, the switch last, so that no process traces with old ones.
  __atomic_store_n(&xtrTraceFlags, static_cast<std::int32_t>(static_cast<std::uint32_t>(flags)),
                   __ATOMIC_SEQ_CST);
  __atomic_store_n(&xtrTraceMaxFileSize, static_cast<std::int32_t>(maxSize), __ATOMIC_SEQ_CST);
  __atomic_store_n(&xtrTraceIsOn, 1, __ATOMIC_SEQ_CST);
  printState();
  return 0;
}

// True (after saying so) when the data directory has no trace state yet,
// which means trace was never turned on there.
bool neverTurnedOn() {
  struct stat st {};
  // Only ENOENT proves that there is no state. After another error, such as a refused directory,
  // the caller goes on to attach and reports the failure from there.
  if (::stat(xcsi::traceControlPath().c_str(), &st) == 0 || errno != ENOENT) return false;
  std::printf("Trace is off (it was never turned on in %s).\n", xcsi::dataDirectory().c_str());
  return true;
}

int turnOff() {
  if (neverTurnedOn()) return 0;
  std::string error;
  if (!xcsi::attachTraceControl(false, &error)) {
    std::fprintf(stderr, "vztrace: cannot change the trace state: %s\n", error.c_str());
    return 2;
  }
  // Flags and size limit stay as they were, so the state printed next still shows them.
  __atomic_store_n(&xtrTraceIsOn, 0, __ATOMIC_SEQ_CST);
  printState();
  return 0;
}

int status() {
  if (neverTurnedOn()) return 0;
  std::string error;
  if (!xcsi::attachTraceControl(false, &error)) {
    std::fprintf(stderr, "vztrace: cannot read the trace state: %s\n", error.c_str());
    return 2;
  }
  printState();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage("command missing");
  std::string command = argv[1];
  if (command == "--version") {
    std::puts("vztrace " VZ_TOOLS_VERSION);
    return 0;
  }
  bool help = command == "-h" || command == "--help" || command == "help";
  // Help anywhere on the line wins before a command runs, so "vztrace on --help" changes nothing.
  for (int i = 2; i < argc; ++i)
    help = help || std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0;
  if (help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (command == "on") return turnOn(argc, argv);
  // "on" has been handled above because it alone takes options; anything else with extra arguments
  // stops here.
  if (argc > 2) return usage("\"" + command + "\" takes no further arguments");
  if (command == "off") return turnOff();
  if (command == "status") return status();
  return usage("unknown command \"" + command + "\"" +
               vztools::didYouMean(command, {"on", "off", "status"}, ""));
}
