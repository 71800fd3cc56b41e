// libFuzzer target for the version-resource reader.
//
// The first input byte chooses what the rest is:
//   odd   a whole image (seed it with the fixtures' .exe and .dll files), so
//         the PE headers and the resource tree are mutated;
//   even  the version resource alone, placed into a small well-formed PE32
//         image, so mutations reach the version block walker directly.
// Every query a report makes is then run on the information found.
//
// Build (clang only):  cmake -S . -B build-fuzz -G Ninja -DVZ_FUZZ=ON \
//                        -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang
//                      cmake --build build-fuzz --target fuzz_version
// Run:                 build-fuzz/bin/fuzz_version -max_total_time=300 \
//                        corpus/ platform/win/tests/fixtures/
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "vzversion.h"

namespace {

void put16(std::vector<unsigned char>& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<unsigned char>(v);
  b[at + 1] = static_cast<unsigned char>(v >> 8);
}
void put32(std::vector<unsigned char>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

// A PE32 image with one section at RVA 0x1000 (file offset 0x200) holding a
// resource tree type 16 / name 1 / language 0x409 whose data is `resource`.
std::vector<unsigned char> wrap(const std::uint8_t* resource, std::size_t size) {
  const std::size_t fileOffset = 0x200, rva = 0x1000, tree = 3 * 24 + 16, dataAt = tree;
  std::vector<unsigned char> img(fileOffset + tree + size, 0);
  img[0] = 'M';
  img[1] = 'Z';
  put32(img, 0x3C, 0x40);
  std::memcpy(&img[0x40], "PE\0\0", 4);
  put16(img, 0x44, 0x14C);  // machine i386
  put16(img, 0x46, 1);      // one section
  put16(img, 0x54, 224);    // optional header size
  std::size_t opt = 0x58;
  put16(img, opt, 0x10B);
  put32(img, opt + 92, 16);  // data directories
  put32(img, opt + 96 + 16, static_cast<std::uint32_t>(rva));
  put32(img, opt + 96 + 20, static_cast<std::uint32_t>(tree + size));
  std::size_t sec = opt + 224;
  std::memcpy(&img[sec], ".rsrc\0\0\0", 8);
  put32(img, sec + 8, static_cast<std::uint32_t>(tree + size));
  put32(img, sec + 12, static_cast<std::uint32_t>(rva));
  put32(img, sec + 16, static_cast<std::uint32_t>(tree + size));
  put32(img, sec + 20, static_cast<std::uint32_t>(fileOffset));
  // Three directories of one entry each, then the data entry.
  std::size_t r = fileOffset;
  put16(img, r + 14, 1);
  put32(img, r + 16, 16);
  put32(img, r + 20, 0x80000000u | 24);
  put16(img, r + 24 + 14, 1);
  put32(img, r + 24 + 16, 1);
  put32(img, r + 24 + 20, 0x80000000u | 48);
  put16(img, r + 48 + 14, 1);
  put32(img, r + 48 + 16, 0x409);
  put32(img, r + 48 + 20, 72);
  put32(img, r + 72, static_cast<std::uint32_t>(rva + dataAt));
  put32(img, r + 76, static_cast<std::uint32_t>(size));
  if (size) std::memcpy(&img[fileOffset + dataAt], resource, size);
  return img;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::vector<unsigned char> image;
  if (data[0] & 1) {
    image.assign(data + 1, data + size);
  } else {
    image = wrap(data + 1, size - 1);
  }
  std::vector<unsigned char> info;
  if (!vzver::versionInfoFromImage(image.data(), image.size(), &info)) return 0;
  const void* p = nullptr;
  std::uint32_t len = 0;
  std::string translation = "040904B0";
  if (vzver::verQueryValue(info.data(), "\\VarFileInfo\\Translation", &p, &len) && len >= 4) {
    const auto* t = static_cast<const unsigned char*>(p);
    static const char hex[] = "0123456789ABCDEF";
    const unsigned char order[4] = {t[1], t[0], t[3], t[2]};
    translation.clear();
    for (unsigned char c : order) {
      translation.push_back(hex[c >> 4]);
      translation.push_back(hex[c & 15]);
    }
  }
  vzver::verQueryValue(info.data(), "\\", &p, &len);
  for (const char* name : {"FileDescription", "CompanyName", "FileVersion", "Level", "ProductName"}) {
    std::string path = "\\StringFileInfo\\" + translation + "\\" + name;
    if (vzver::verQueryValue(info.data(), path.c_str(), &p, &len)) {
      if (std::strlen(static_cast<const char*>(p)) + 1 != len) __builtin_trap();
    }
  }
  return 0;
}
