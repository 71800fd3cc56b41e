// Fuzz target: the file of pending requests as a link reads it after a
// restart (it may be damaged). The records read must be written back as a
// text that reads as the same records.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_common.h"

using namespace maillink;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  fuzzSetUp();
  std::vector<PendingRequest> records;
  ParsePendingRequests(reinterpret_cast<const char*>(data), size, &records);
  if (records.size() > size / 82) __builtin_trap();
  std::string text = FormatPendingRequests(records);
  std::vector<PendingRequest> again;
  ParsePendingRequests(text.data(), text.size(), &again);
  if (again.size() != records.size()) __builtin_trap();
  for (std::size_t i = 0; i < records.size(); ++i)
    if (std::memcmp(&again[i], &records[i], sizeof records[i]) != 0) __builtin_trap();
  return 0;
}
