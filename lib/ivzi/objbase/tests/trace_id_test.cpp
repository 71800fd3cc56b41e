// The identifiers IvzTrc hands to the common services' function trace. This
// program defines the two trace calls itself; the dynamic linker binds the
// library's calls to these definitions, which record the arguments.
#include <cstdint>
#include <vector>

#include "objbase_test.h"

namespace {
struct Call {
  std::uint32_t identifier;
  std::int32_t value;
};
std::vector<Call> entries, exits;
}  // namespace

extern "C" void xtr_FNC_entry(std::uint32_t identifier, std::int32_t reserved) {
  entries.push_back({identifier, reserved});
}
extern "C" void xtr_FNC_retcode(std::uint32_t identifier, std::int32_t result) {
  exits.push_back({identifier, result});
}

namespace {

TEST(OBJBASE_T(TraceIdentifier), EntryHasTheTopFourBitsSetExitDoesNot) {
  const struct {
    long component, function, result;
    std::uint32_t entry, exit;
  } cases[] = {
      {9, 1, 7, 0xF0002401u, 0x2401u},
      {9, 29, -1, 0xF000241Du, 0x241Du},
      {0, 0, 0, 0xF0000000u, 0x0u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    entries.clear();
    exits.clear();
    IvzTrc::traceEntry(c.component, c.function);
    IvzTrc::traceExit(c.component, c.function, c.result);
    ASSERT_EQ(entries.size(), 1u);
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_EQ(entries[0].identifier, c.entry);
    EXPECT_EQ(entries[0].value, 0);
    EXPECT_EQ(exits[0].identifier, c.exit);
    EXPECT_EQ(exits[0].value, c.result);
  }
}

}  // namespace
