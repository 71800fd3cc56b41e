// libFuzzer target for the transmission segment header check and the
// bad-header report that describes what arrived.
//
// The first input byte picks the maximum segment length (even: SPX's 65534,
// odd: NetBIOS's 65518); the rest is what a receive got. The check must never
// read past what arrived, must accept exactly the headers whose eye-catcher
// is ASCII or EBCDIC "TSH " and whose total lies between 8 and the maximum,
// and the report of a refused one must take any bytes and any caller record.
//
// Build (clang only):  cmake -S . -B build-fuzz -G Ninja -DVZ_FUZZ=ON \
//                        -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang
//                      cmake --build build-fuzz --target fuzz_segment
// Run:                 VZ_ROOT=$(mktemp -d) build-fuzz/bin/fuzz_segment -max_total_time=300 corpus/
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "segment.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::int32_t maximum = data[0] & 1 ? kNetbMaximumSegment : kSpxMaximumSegment;
  // An exact-size copy, so the sanitizer sees any read past the end.
  std::vector<unsigned char> bytes(data + 1, data + size);
  comms::SegmentHeader h = comms::readSegmentHeader(bytes.data(), bytes.size());
  bool ok = comms::acceptable(h, maximum);
  if (bytes.size() >= 8) {
    bool eye = std::memcmp(bytes.data(), kEyeCatcherAscii, 4) == 0 ||
               std::memcmp(bytes.data(), kEyeCatcherEbcdic, 4) == 0;
    std::uint32_t total = std::uint32_t(bytes[4]) << 24 | std::uint32_t(bytes[5]) << 16 |
                          std::uint32_t(bytes[6]) << 8 | bytes[7];
    if (ok != (eye && total >= 8 && total <= static_cast<std::uint32_t>(maximum))) std::abort();
  } else if (ok) {
    std::abort();
  }
  // Now and then the refused header's report, with the input as caller
  // record (texts without terminators, integers anywhere).
  if (!ok && data[0] == 0x80) {
    std::vector<unsigned char> record(kCallerRecordLength, 'r');
    // An input of the selector byte alone has no bytes to copy (and no
    // buffer: memcpy from a null pointer is undefined even for 0 bytes).
    if (!bytes.empty())
      std::memcpy(record.data(), bytes.data(),
                  bytes.size() < record.size() ? bytes.size() : record.size());
    ConversationRecord c{};
    c.callerRecord = record.data();
    comms::reportBadHeader(&c, 0x7B, 0, bytes.data(), static_cast<std::int32_t>(bytes.size() < 8 ? bytes.size() : 8));
  }
  return 0;
}
