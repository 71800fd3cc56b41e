// libFuzzer target for the parser of the test fault list (VZ_FAULTS).
//
// The input is the variable's value. A list that is refused must say why in
// printable text and leave no rules; a list that is taken must hold only
// rules that stand by themselves (a known point, a count in range, no point
// twice), and those rules written out again must read back as the same rules.
//
// Build (clang only):  cmake -S . -B build-fuzz -G Ninja -DVZ_FUZZ=ON \
//                        -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang
//                      cmake --build build-fuzz --target fuzz_faults
// Run:                 scripts/fuzz.sh 300 fuzz_faults
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vzfault.h"

namespace {

std::string written(const std::vector<vzfault::Rule>& rules) {
  std::string out;
  for (const vzfault::Rule& r : rules) {
    if (!out.empty()) out += ',';
    out += r.point;
    if (r.nth) out += ':' + std::to_string(r.nth);
    switch (r.action.effect) {
      case vzfault::Effect::kDefault: break;
      case vzfault::Effect::kIo: out += "=io"; break;
      case vzfault::Effect::kFull: out += "=full"; break;
      case vzfault::Effect::kBusy: out += "=busy"; break;
      case vzfault::Effect::kCode: out += "=" + std::to_string(r.action.code); break;
    }
  }
  return out;
}

bool same(const std::vector<vzfault::Rule>& a, const std::vector<vzfault::Rule>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].point != b[i].point || a[i].nth != b[i].nth ||
        a[i].action.effect != b[i].action.effect || a[i].action.code != b[i].action.code)
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<vzfault::Rule> rules(1);  // something for a refusal to clear
  std::string why;
  if (!vzfault::parse(text, &rules, &why)) {
    if (!rules.empty() || why.empty()) std::abort();
    for (char c : why)
      if (c < 0x20 || c >= 0x7F) std::abort();  // a message never carries control bytes
    return 0;
  }
  std::set<std::string> points;
  for (const vzfault::Rule& r : rules) {
    if (r.nth < 0 || r.nth > 999999999) std::abort();
    if (!points.insert(r.point).second) std::abort();  // a point twice
  }
  std::vector<vzfault::Rule> again;
  if (!vzfault::parse(written(rules), &again, &why)) std::abort();  // our own text is refused
  if (!same(rules, again)) std::abort();                            // or reads differently
  return 0;
}
