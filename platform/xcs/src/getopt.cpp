// getopt.cpp - xugGetOpt: POSIX getopt over an option string.
//
// The scan position inside a group of options ("-abc") is kept beside
// xugoptind; it counts only while xugoptind, the argument vector and the
// argument there are the ones it was taken for, so a caller that moves
// xugoptind or passes another vector starts at the beginning of an argument.
#include <cstring>

#include "xcs.h"

char* xugoptarg = nullptr;
int xugoptind = 1;
int xugoptopt = 0;

namespace {
char* const* scanVector = nullptr;  // vector, index and argument that `scanPos` belongs to
int scanIndex = -1;
const char* scanArg = nullptr;
int scanPos = 0;  // 0: at the start of argv[xugoptind]

// Moves past the current argument.
void nextArgument() {
  ++xugoptind;
  scanPos = 0;
}

int scan(int argc, char* const argv[], const char* optionString) {
  if (!argv || argc <= 0 || xugoptind >= argc || !argv[xugoptind]) return -1;
  const char* arg = argv[xugoptind];
  if (scanPos == 0) {
    if (arg[0] != '-' || arg[1] == '\0') return -1;
    if (std::strcmp(arg, "--") == 0) {
      nextArgument();
      return -1;
    }
    scanPos = 1;
  }
  const char* options = optionString ? optionString : "";
  bool colonMode = options[0] == ':';
  if (colonMode) ++options;
  char letter = arg[scanPos++];
  const char* declared = letter != ':' ? std::strchr(options, letter) : nullptr;
  if (!declared) {
    xugoptopt = static_cast<unsigned char>(letter);
    if (arg[scanPos] == '\0') nextArgument();
    return '?';
  }
  if (declared[1] == ':') {
    if (arg[scanPos] != '\0') {  // value attached: -mQM1
      xugoptarg = const_cast<char*>(arg + scanPos);
      nextArgument();
    } else if (xugoptind + 1 < argc && argv[xugoptind + 1]) {  // value next: -m QM1
      xugoptarg = argv[xugoptind + 1];
      nextArgument();
      ++xugoptind;
    } else {
      xugoptopt = static_cast<unsigned char>(letter);
      nextArgument();
      return colonMode ? ':' : '?';
    }
  } else if (arg[scanPos] == '\0') {
    nextArgument();
  }
  return static_cast<unsigned char>(letter);
}
}  // namespace

extern "C" int xugGetOpt(int argc, char* const argv[], const char* optionString) {
  xugoptarg = nullptr;
  if (xugoptind <= 0) {
    xugoptind = 1;
    scanPos = 0;
  }
  if (!argv || argv != scanVector || xugoptind != scanIndex || xugoptind >= argc ||
      argv[xugoptind] != scanArg ||
      (scanPos > 0 && std::strlen(scanArg) < static_cast<std::size_t>(scanPos)))
    scanPos = 0;
  scanVector = argv;
  int result = scan(argc, argv, optionString);
  scanIndex = xugoptind;
  scanArg = argv && xugoptind >= 0 && xugoptind < argc ? argv[xugoptind] : nullptr;
  return result;
}

