// fault_helper POINT... - reaches each point in turn, as the stand-ins do,
// and prints one word per point on one line: "-" when it did not fail, else
// the action it failed with ("default", "io", "full", "busy" or the code).
// With "--rule POINT" it prints the rule of a point instead ("-" or N=action).
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "vzfault.h"

namespace {

std::string word(const vzfault::Action& a) {
  switch (a.effect) {
    case vzfault::Effect::kDefault: return "default";
    case vzfault::Effect::kIo: return "io";
    case vzfault::Effect::kFull: return "full";
    case vzfault::Effect::kBusy: return "busy";
    case vzfault::Effect::kCode: return std::to_string(a.code);
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (!line.empty()) line += ' ';
    if (std::strcmp(argv[i], "--rule") == 0 && i + 1 < argc) {
      std::optional<vzfault::Rule> r = vzfault::rule(argv[++i]);
      line += r ? std::to_string(r->nth) + "=" + word(r->action) : "-";
      continue;
    }
    std::optional<vzfault::Action> a = vzfault::hit(argv[i]);
    line += a ? word(*a) : "-";
  }
  std::printf("%s\n", line.c_str());
  return 0;
}
