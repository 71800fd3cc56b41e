// Fuzz target: a mail body as the mail-in pass reads it. Byte 0 is the
// separator, byte 1 the pad byte; the rest is the body file, read line by
// line into the key and the joined body, which then fills a request of a
// fixed layout (character, big-endian and little-endian rows, one reaching
// past the request's end).
//   cmake -S . -B build-fuzz -G Ninja -DVZ_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang
//   cmake --build build-fuzz --target fuzz_maillink_body && build-fuzz/bin/fuzz_maillink_body
#include <cstdio>
#include <cstring>

#include "fuzz_common.h"

using namespace maillink;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  fuzzSetUp();
  if (size < 2) return 0;
  settings.separator = data[0] ? data[0] : 0xFF;
  settings.pad = data[1];
  std::FILE* file = fmemopen(const_cast<unsigned char*>(data + 2), size - 2, "r");
  if (!file && size > 2) return 0;
  if (!file) file = std::fopen("/dev/null", "r");
  char key[101];
  char* body = nullptr;
  std::size_t length = 0;
  if (ReadMailBody(file, key, &body, &length)) {
    if (std::strlen(key) > 100) __builtin_trap();
    static LayoutRow rows[5];
    static bool made = [] {
      ParseLayoutRow("A 0 3 CHAR", &rows[0]);
      ParseLayoutRow("B 4 5 K4T9-BINARY", &rows[1]);
      ParseLayoutRow("C 6 7 INTEL-BINARY", &rows[2]);
      ParseLayoutRow("D 9 9 K4T9-BINARY", &rows[3]);
      ParseLayoutRow("E 8 30 CHAR", &rows[4]);
      return true;
    }();
    (void)made;
    MetaSlot slot{};
    slot.entry.requestRowCount = 5;
    slot.entry.requestLength = 10;
    slot.requestRows = rows;
    unsigned char request[10];
    char* cursor = body;
    FillRequest(&slot, &cursor, body + length, request);
  }
  xcsFreeMem(kComponent, body);
  std::fclose(file);
  return 0;
}
