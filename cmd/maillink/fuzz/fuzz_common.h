// Shared set-up of the mail link's fuzz targets: a throw-away platform root
// for the reports a parser may write.
#pragma once

#include <cstdlib>
#include <string>

#include "maillink.h"

inline void fuzzSetUp() {
  static bool done = [] {
    char pattern[] = "/tmp/maillink-fuzz-XXXXXX";
    const char* dir = mkdtemp(pattern);
    setenv("VZ_ROOT", dir ? dir : "/tmp", 1);
    maillink::ResetSettings();
    return true;
  }();
  (void)done;
}
