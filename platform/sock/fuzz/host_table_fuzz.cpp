// libFuzzer target for the reader of the table of hosts: any bytes give a
// list of entries, each of which must read back from its own line.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sock_impl.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const vzsock::HostEntry& e : vzsock::parseHostTable(text)) {
    char line[64];
    std::snprintf(line, sizeof line, "%02X%02X%02X%02X%02X%02X %u.%u.%u.%u", e.node[0], e.node[1],
                  e.node[2], e.node[3], e.node[4], e.node[5], e.ipv4 >> 24, e.ipv4 >> 16 & 255,
                  e.ipv4 >> 8 & 255, e.ipv4 & 255);
    auto again = vzsock::parseHostTable(line);
    if (again.size() != 1 || again[0].ipv4 != e.ipv4) std::abort();
  }
  return 0;
}
