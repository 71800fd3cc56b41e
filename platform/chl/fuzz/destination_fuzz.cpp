// libFuzzer target for the channel receiver's reading of where a message is
// meant for (the transmission header in front of its data).
//
// First input byte odd: the message's descriptor says it is a transmission
// message; the rest of the input is its data. A header read must leave the
// data without it and the message's own format, and name a queue; writing
// the names back into a header must give the bytes that were read (names
// end at their first NUL, so that holds for headers padded with NUL only).
// Anything else must leave the message as it came.
//
// Build (clang only):  cmake -S . -B build-fuzz -G Ninja -DVZ_FUZZ=ON \
//                        -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang
//                      cmake --build build-fuzz --target fuzz_destination
// Run:                 build-fuzz/bin/fuzz_destination -max_total_time=300 corpus/
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pieces.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  chl::ChannelMessage m;
  std::memcpy(m.md.format, (data[0] & 1) ? vz::kFormatTransmission : vz::kFormatString, 8);
  m.data.assign(data + 1, data + size);
  const chl::ChannelMessage before = m;
  chl::Destination to;
  chl::Addressing a = chl::readDestination(m, &to);
  if (a != chl::Addressing::kAddressed) {
    if (std::memcmp(&m.md, &before.md, sizeof m.md) != 0 || m.data != before.data) std::abort();
    if (!(data[0] & 1) && a != chl::Addressing::kNone) std::abort();
    return 0;
  }
  const std::size_t header = sizeof(vz::TransmissionHeader);
  if (!(data[0] & 1) || before.data.size() < header) std::abort();
  if (to.queue.empty() || to.queue.size() > 48 || to.queueManager.size() > 48) std::abort();
  if (m.data.size() != before.data.size() - header ||
      std::memcmp(m.data.data(), before.data.data() + header, m.data.size()) != 0)
    std::abort();
  if (std::memcmp(m.md.format, before.data.data() + 104, 8) != 0) std::abort();
  vz::TransmissionHeader again;
  vz::writeField(again.remoteQueueName, to.queue);
  vz::writeField(again.remoteQueueManagerName, to.queueManager);
  std::memcpy(again.format, m.md.format, 8);
  const auto* read = reinterpret_cast<const char*>(before.data.data());
  auto padded = [](const char* f) {  // the name, then NULs only
    std::size_t n = 0;
    while (n < 48 && f[n] != '\0') ++n;
    if (n > 0 && f[n - 1] == ' ') return false;
    for (std::size_t i = n; i < 48; ++i)
      if (f[i] != '\0') return false;
    return true;
  };
  if (padded(read + 8) && padded(read + 56) &&
      std::memcmp(&again, read, header) != 0)
    std::abort();
  return 0;
}
