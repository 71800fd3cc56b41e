// Fuzz target: the text of a meta row (a list entry or the error condition)
// as the meta database read splits it into tokens.
#include <cstring>
#include <string>

#include "fuzz_common.h"

using namespace maillink;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  fuzzSetUp();
  std::string text(reinterpret_cast<const char*>(data), size > 511 ? 511 : size);
  LayoutRow row;
  if (ParseLayoutRow(text.c_str(), &row)) {
    if (strnlen(row.name, sizeof row.name) == sizeof row.name) __builtin_trap();
    if (strnlen(row.format, sizeof row.format) == sizeof row.format) __builtin_trap();
  }
  char token[8];
  for (int n = 1; n <= 5; ++n)
    if (GetToken(token, sizeof token, text.c_str(), n) == 1 && std::strlen(token) >= sizeof token)
      __builtin_trap();
  return 0;
}
