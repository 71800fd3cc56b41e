// libFuzzer target for the receiver's reading of a conversation's first
// bytes: the unit stream (lengths, types) and the start unit with its names.
//
// The input's first byte chooses the reader's limit (a start's length, as
// before a partner is admitted, or the largest unit); the rest is fed to a
// UnitReader in chunks whose sizes come from the input itself (as segments
// would cut it); each unit must lie inside what was fed and within the limit,
// and parseStart must accept a body only when encoding what it read gives
// the same bytes back (names are printable, NUL-padded, never empty).
//
// Build (clang only):  cmake -S . -B build-fuzz -G Ninja -DVZ_FUZZ=ON \
//                        -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang
//                      cmake --build build-fuzz --target fuzz_start
// Run:                 build-fuzz/bin/fuzz_start -max_total_time=300 corpus/
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  chl::UnitReader reader;
  const std::uint32_t limit = data[0] & 1 ? static_cast<std::uint32_t>(chl::kStartLength) : chl::kMaxUnit;
  reader.limit(limit);
  std::size_t at = 1, fed = 0, taken = 0;
  std::vector<unsigned char> body;
  while (at < size) {
    std::size_t chunk = 1 + data[at] % 64;
    ++at;
    if (chunk > size - at) chunk = size - at;
    reader.feed(data + at, chunk);
    at += chunk;
    fed += chunk;
    for (;;) {
      chl::UnitReader::Next n = reader.next(&body);
      if (n == chl::UnitReader::Next::kBroken) return 0;
      if (n == chl::UnitReader::Next::kMore) break;
      if (body.empty() || body.size() > limit) std::abort();
      taken += chl::kUnitHeader + body.size();
      if (taken > fed) std::abort();
      chl::Start s;
      if (chl::parseStart(body.data(), body.size(), &s)) {
        if (s.channel.empty() || s.senderQm.empty() || s.receiverQm.empty()) std::abort();
        if (chl::encodeStart(s) != body) std::abort();
      }
    }
  }
  return 0;
}
