// xcs_trace_helper - the other process of the trace tests.
//   set ON FLAGS MAX  writes the three exported switches directly, in the
//                     order of the trace stopper, without xcsInitialize
//   show              prints "ON FLAGS MAX" as the process sees them at start
//   trace TEXT        xcsInitialize, then a function entry, TEXT and a result;
//                     prints the trace file's path ("" when nothing was written)
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "xcs.h"
#include "xcs_internal.h"

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "set") == 0) {
    xtrTraceIsOn = std::atoi(argv[2]);
    xtrTraceFlags = std::atoi(argv[3]);
    xtrTraceMaxFileSize = std::atoi(argv[4]);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "show") == 0) {
    std::printf("%d %d %d\n", xtrTraceIsOn, xtrTraceFlags, xtrTraceMaxFileSize);
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "trace") == 0) {
    xcsHSUBPOOL pool;
    xcsInitialize(0x30, 0, nullptr, 0, &pool);
    xtr_FNC_entry(0xF0002401u, 0);
    xtr_text(argv[2]);
    xtr_FNC_retcode(0x2401u, 0);
    std::printf("%s\n", xcsi::traceFilePath().c_str());
    xcsTerminate(pool, 7);
    return 0;
  }
  std::fprintf(stderr, "usage: xcs_trace_helper set ON FLAGS MAX | show | trace TEXT\n");
  return 1;
}
