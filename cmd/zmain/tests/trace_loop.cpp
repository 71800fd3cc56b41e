// trace_loop - a running process that traces, for the traceoff tests: after
// xcsInitialize it writes a trace text line "tick N" every few milliseconds
// and prints N on standard output after each, until it is killed.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "xcs.h"

int main() {
  xcsHSUBPOOL pool;
  xcsInitialize(0x30, 0, nullptr, 0, &pool);
  for (long i = 0;; ++i) {
    xtr_text(("tick " + std::to_string(i)).c_str());
    std::printf("%ld\n", i);
    std::fflush(stdout);
    ::usleep(2000);
  }
}
