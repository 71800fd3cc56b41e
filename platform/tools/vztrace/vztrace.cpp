// vztrace - turns the product's trace on and off for every process that uses
// the data directory, and shows its state.
//
//   vztrace on [--flags N] [--max-size BYTES]
//   vztrace off
//   vztrace status
//
// The switches are the common services' shared trace variables; a running
// process sees the change at its next trace call. Exit status: 0 done,
// 1 usage error, 2 the trace state could not be read or changed (or the
// platform root does not exist).
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>

#include <iostream>

#include "toolkit.h"
#include "xcs.h"
#include "xcs_internal.h"

namespace {

using vztools::Arguments;
using vztools::Failure;
using vztools::Json;
using vztools::UsageError;

bool parseNumber(const std::string& text, long long low, long long high, long long* out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || v < low || v > high) return false;
  *out = v;
  return true;
}

// The names of the events a flags word traces ("functions", "text", ...).
std::vector<std::string> flagNames(std::int32_t flags) {
  std::vector<std::string> names;
  auto add = [&](std::int32_t bit, const char* name) {
    if (flags & bit) names.push_back(name);
  };
  add(kXtrFlagFunctions, "functions");
  add(kXtrFlagText, "text");
  add(kXtrFlagData, "data");
  add(kXtrFlagComm, "communications");
  return names;
}

std::string flagsText(std::int32_t flags) {
  if (flags == 0) return "0x00000000 (all events)";
  std::string names;
  for (const auto& n : flagNames(flags)) names += names.empty() ? n : ", " + n;
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<std::uint32_t>(flags));
  return std::string(hex) + " (" + (names.empty() ? "no known events" : names) + ")";
}

// The trace state as JSON: on, flags with the events they name, the file
// size limit, where the switches and the files are.
Json stateJson(bool everOn) {
  std::int32_t on = everOn ? __atomic_load_n(&xtrTraceIsOn, __ATOMIC_RELAXED) : 0;
  std::int32_t flags = everOn ? __atomic_load_n(&xtrTraceFlags, __ATOMIC_RELAXED) : 0;
  std::int32_t max = everOn ? __atomic_load_n(&xtrTraceMaxFileSize, __ATOMIC_RELAXED) : 0;
  Json events = Json::array();
  if (flags == 0) events.push_back("all");
  for (const auto& n : flagNames(flags)) events.push_back(n);
  return Json{{"on", on != 0},
              {"flags", static_cast<std::uint32_t>(flags)},
              {"flagsText", events},
              {"maxFileSize", max > 0 ? max : kXtrDefaultMaxFileSize},
              {"controlFile", everOn ? Json(xcsi::attachedTraceControl()) : Json(nullptr)},
              {"traceFiles", xcsi::dataDirectory() + "/trace/AVZ<pid>.TRC"}};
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

void attach(bool create, const char* what) {
  std::string error;
  if (!xcsi::attachTraceControl(create, &error))
    throw Failure(std::string("cannot ") + what + " the trace state: " + error);
}

int turnOn(const Arguments& a) {
  if (!a.words.empty()) throw UsageError("on takes no further words");
  long long flags = 0;
  long long maxSize = kXtrDefaultMaxFileSize;
  if (a.has("flags") && !parseNumber(a.value("flags"), INT32_MIN, UINT32_MAX, &flags))
    throw UsageError("--flags needs a number (decimal, or hexadecimal after 0x), not \"" +
                     a.value("flags") + "\"");
  if (a.has("max-size")) {
    if (!parseNumber(a.value("max-size"), 0, INT32_MAX, &maxSize))
      throw UsageError("--max-size needs a number of bytes from 0 to 2147483647, not \"" +
                       a.value("max-size") + "\"");
    if (maxSize == 0) maxSize = kXtrDefaultMaxFileSize;
  }
  attach(true, "change");
  // Settings first, the switch last, so that no process traces with old ones.
  __atomic_store_n(&xtrTraceFlags, static_cast<std::int32_t>(static_cast<std::uint32_t>(flags)),
                   __ATOMIC_SEQ_CST);
  __atomic_store_n(&xtrTraceMaxFileSize, static_cast<std::int32_t>(maxSize), __ATOMIC_SEQ_CST);
  __atomic_store_n(&xtrTraceIsOn, 1, __ATOMIC_SEQ_CST);
  printState();
  return 0;
}

// True when the data directory has no trace state yet, which means trace
// was never turned on there.
bool neverTurnedOn() {
  struct stat st {};
  return ::stat(xcsi::traceControlPath().c_str(), &st) != 0 && errno == ENOENT;
}

int turnOff(const Arguments& a) {
  if (!a.words.empty()) throw UsageError("off takes no further words");
  if (neverTurnedOn()) {
    std::printf("Trace is off (it was never turned on in %s).\n", xcsi::dataDirectory().c_str());
    return 0;
  }
  attach(false, "change");
  __atomic_store_n(&xtrTraceIsOn, 0, __ATOMIC_SEQ_CST);
  printState();
  return 0;
}

int status(const Arguments& a) {
  if (!a.words.empty()) throw UsageError("status takes no further words");
  const bool never = neverTurnedOn();
  if (!never) attach(false, "read");
  if (a.has("json")) {
    vztools::printJson(stateJson(!never), std::cout);
    return 0;
  }
  if (never) {
    std::printf("Trace is off (it was never turned on in %s).\n", xcsi::dataDirectory().c_str());
    return 0;
  }
  printState();
  return 0;
}

const vztools::Tool kTool = {
    "vztrace",
    {
        {"on", turnOn, "flags max-size", "",
         "vztrace on [--flags N] [--max-size BYTES]\n"
         "  start tracing in every process of the data directory\n"
         "  --flags N         events to trace (0x1 function entry and result, 0x2 text,\n"
         "                    0x4 data, 0x8 communications); 0, the default, means all\n"
         "  --max-size BYTES  size at which a trace file is set aside and begun again;\n"
         "                    0 means the default of 8388608\n"},
        {"off", turnOff, "", "", "vztrace off\n  stop tracing\n"},
        {"status", status, "", "json",
         "vztrace status [--json]\n"
         "  whether trace is on, its flags and file size limit (--json: one object with\n"
         "  on, flags, flagsText, maxFileSize, controlFile, traceFiles)\n"},
    },
    "Trace files: <data>/trace/AVZ<pid>.TRC (the one before: AVZ<pid>.TRS).\n"
    "Exit status: 0 done, 1 wrong command line, 2 failed (the platform root missing).\n"};

}  // namespace

int main(int argc, char** argv) { return vztools::runTool(kTool, argc, argv); }
