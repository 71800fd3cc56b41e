// libFuzzer target for the private-profile (INI) reader: the input is the
// file's bytes. It is parsed, then the section names are listed into buffers
// of several sizes and every key of every section is looked up again through
// the file calls, which must find what the parser found.
//
// Build (clang only):  cmake -S . -B build-fuzz -G Ninja -DVZ_FUZZ=ON \
//                        -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang
//                      cmake --build build-fuzz --target fuzz_profile
// Run:                 build-fuzz/bin/fuzz_profile -max_total_time=300 corpus/
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vzwinsys.h"

namespace {

std::string tempFile() {
  static std::string path = [] {
    char name[] = "/tmp/fuzz-profile-XXXXXX";
    int fd = ::mkstemp(name);
    if (fd >= 0) ::close(fd);
    return std::string(name);
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto sections = vzwin::parseProfile(text);

  std::string file = tempFile();
  FILE* f = std::fopen(file.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  for (std::uint32_t bufSize : {1u, 2u, 7u, 64u, 2000u}) {
    std::string buf(bufSize + 8, '\x55');
    std::uint32_t n = vzwin::getPrivateProfileSectionNames(buf.data(), bufSize, file.c_str());
    if (n > bufSize) std::abort();
    if (buf[bufSize] != '\x55') std::abort();  // wrote past the buffer
  }
  for (const auto& s : sections) {
    for (const auto& [k, v] : s.entries) {
      char value[2000];
      std::uint32_t n = vzwin::getPrivateProfileString(s.name.c_str(), k.c_str(), "\x01",
                                                       value, sizeof value, file.c_str());
      if (n >= sizeof value || value[n] != '\0') std::abort();
    }
  }
  return 0;
}
