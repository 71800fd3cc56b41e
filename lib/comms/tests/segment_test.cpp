// The segment header check, from bytes written out of the header's layout.
#include <gtest/gtest.h>

#include "segment.h"

namespace {

TEST(SegmentHeader, ReadsEyeCatchersAndBigEndianTotal) {
  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
    bool eye, ebcdic;
    std::uint32_t total;
    bool acceptable;  // with a maximum of 65534
  };
  // The total is the last four bytes, high byte first: 0x4E20 is 78 * 256 + 32 = 20000. The limits
  // are inclusive: 8 and 65534 pass, 7 and 70000 do not. In "lower case" the total is still read
  // though the eye catcher fails; in "short", five bytes leave every field false or 0.
  const Case cases[] = {
      {"ascii", {0x54, 0x53, 0x48, 0x20, 0x00, 0x00, 0x4E, 0x20}, true, false, 20000, true},
      {"ebcdic", {0xE3, 0xE2, 0xC8, 0x40, 0x00, 0x00, 0x00, 0x08}, true, true, 8, true},
      {"above maximum", {0x54, 0x53, 0x48, 0x20, 0x00, 0x01, 0x11, 0x70}, true, false, 70000, false},
      {"maximum", {0x54, 0x53, 0x48, 0x20, 0x00, 0x00, 0xFF, 0xFE}, true, false, 65534, true},
      {"below header", {0x54, 0x53, 0x48, 0x20, 0x00, 0x00, 0x00, 0x07}, true, false, 7, false},
      {"lower case", {0x74, 0x73, 0x68, 0x20, 0x00, 0x00, 0x00, 0x08}, false, false, 8, false},
      {"short", {0x54, 0x53, 0x48, 0x20, 0x00}, false, false, 0, false},
  };
  for (const auto& k : cases) {
    // EXPECT failures don't stop the loop, so each needs its row's name in the output.
    SCOPED_TRACE(k.name);
    auto h = comms::readSegmentHeader(k.bytes.data(), k.bytes.size());
    EXPECT_EQ(h.eyeCatcher, k.eye);
    EXPECT_EQ(h.ebcdic, k.ebcdic);
    EXPECT_EQ(h.total, k.total);
    EXPECT_EQ(comms::acceptable(h, kSpxMaximumSegment), k.acceptable);
  }
}

}  // namespace
