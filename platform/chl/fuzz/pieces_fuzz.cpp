// libFuzzer target for the channel receiver's reassembly of message pieces.
//
// First input byte even: the rest is a stream of segment bodies, each a
// two-byte big-endian length and that many bytes (cut short at the end),
// fed to one reader as a partner would send them; the reader must never read
// past a body and must report broken pieces rather than take them.
// Odd: the rest is a message (a descriptor's worth of bytes, then its data)
// cut into pieces of a room size taken from the second byte, as a sender
// cuts them; the reader must give back exactly that descriptor and data.
//
// Build (clang only):  cmake -S . -B build-fuzz -G Ninja -DVZ_FUZZ=ON \
//                        -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang
//                      cmake --build build-fuzz --target fuzz_pieces
// Run:                 build-fuzz/bin/fuzz_pieces -max_total_time=300 corpus/
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pieces.h"

using chl::PieceReader;

namespace {

void partnerStream(const std::uint8_t* p, std::size_t n) {
  PieceReader reader;
  bool inMessage = false;
  while (n >= 2) {
    std::size_t length = std::min<std::size_t>(std::size_t(p[0]) << 8 | p[1], n - 2);
    std::vector<unsigned char> body(p + 2, p + 2 + length);  // exact size for the sanitizer
    p += 2 + length;
    n -= 2 + length;
    PieceReader::Step step = reader.add(body.data(), body.size());
    bool valid = body.size() >= chl::kPieceHeader && body[0] == 'M';
    bool first = valid && (body[chl::kPieceFlagsAt] & chl::kFirstPiece);
    if (first && body.size() < chl::kPieceHeader + sizeof(vz::MessageDescriptor)) valid = false;
    if (valid && !first && !inMessage) valid = false;
    if ((step == PieceReader::Step::kBroken) == valid) std::abort();
    if (!valid) continue;
    bool last = body[chl::kPieceFlagsAt] & chl::kLastPiece;
    if ((step == PieceReader::Step::kMessage) != last) std::abort();
    inMessage = !last;
  }
}

void senderCut(const std::uint8_t* p, std::size_t n) {
  if (n < 1 + sizeof(vz::MessageDescriptor)) return;
  std::size_t room = chl::kPieceHeader + sizeof(vz::MessageDescriptor) + 1 + p[0];
  const std::uint8_t* md = p + 1;
  std::vector<unsigned char> data(p + 1 + sizeof(vz::MessageDescriptor), p + n);
  const std::uint64_t sequence = 0x0102030405060708ull;
  PieceReader reader;
  std::size_t at = 0;
  bool first = true;
  PieceReader::Step step;
  do {
    std::size_t space = room - chl::kPieceHeader - (first ? sizeof(vz::MessageDescriptor) : 0);
    std::size_t take = std::min(space, data.size() - at);
    bool last = at + take == data.size();
    std::vector<unsigned char> body{'M', 1, 2, 3, 4, 5, 6, 7, 8};
    body.push_back(static_cast<unsigned char>((first ? chl::kFirstPiece : 0) |
                                              (last ? chl::kLastPiece : 0)));
    if (first) body.insert(body.end(), md, md + sizeof(vz::MessageDescriptor));
    body.insert(body.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                data.begin() + static_cast<std::ptrdiff_t>(at + take));
    step = reader.add(body.data(), body.size());
    if (step != (last ? PieceReader::Step::kMessage : PieceReader::Step::kMore)) std::abort();
    at += take;
    first = false;
  } while (at < data.size());
  if (reader.sequence() != sequence) std::abort();
  if (std::memcmp(&reader.message().md, md, sizeof(vz::MessageDescriptor)) != 0) std::abort();
  if (reader.message().data != data) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1) senderCut(data + 1, size - 1);
  else partnerStream(data + 1, size - 1);
  return 0;
}
