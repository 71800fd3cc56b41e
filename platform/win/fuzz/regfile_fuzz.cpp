// libFuzzer target for the registry text reader.
//
// The input is registry text. It is read twice, once as the registry file
// and once as an import file (which may delete keys and values); whatever
// tree a read leaves is written out, and that text must read back into a
// tree that writes out the same text again, so reading and writing agree.
//
// Build (clang only):  cmake -S . -B build-fuzz -G Ninja -DVZ_FUZZ=ON \
//                        -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang
//                      cmake --build build-fuzz --target fuzz_regfile
// Run:                 sh platform/win/fuzz/run-fuzz.sh regfile [SECONDS]
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "regfile.h"

using vzreg::file::Key;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (bool allowDeletes : {false, true}) {
    Key tree;
    vzreg::file::parse(text, &tree, allowDeletes);
    std::string written = vzreg::file::format(tree, "", true);
    Key again;
    if (vzreg::file::parse(written, &again, false)) std::abort();  // our own text is refused
    if (vzreg::file::format(again, "", true) != written) std::abort();  // and reads differently
  }
  return 0;
}
