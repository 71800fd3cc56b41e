// A socket library that lacks every function but socket: loading it must
// fail on the first required function that is missing.
#include <cstdint>

extern "C" __attribute__((visibility("default"))) std::uint32_t socket(int, int, int) {
  return 0xFFFFFFFFu;
}
