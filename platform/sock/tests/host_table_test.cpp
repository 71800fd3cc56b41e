// Tests of the table of hosts that maps nodes onto the machines of a network.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "sock_impl.h"
#include "vztest.h"

namespace {

struct Case {
  const char* text;
  int entries;        // lines read
  unsigned lastByte;  // last byte of the first entry's address
};

TEST(HostTable, ReadsLinesOfNodeAndAddressAndIgnoresTheRest) {
  const Case cases[] = {
      {"0A0000000001 10.231.0.1\n", 1, 1},
      {"  0a0000000002\t10.231.0.2   # app2\n", 1, 2},
      {"# only a comment\n\n", 0, 0},
      {"0A0000000001 10.231.0.300\n", 0, 0},     // a part above 255
      {"0A00000001 10.231.0.1\n", 0, 0},         // a node of five bytes
      {"0A000000000G 10.231.0.1\n", 0, 0},       // not hexadecimal
      {"0A0000000001 10.231.0\n", 0, 0},         // three parts
      {"0A0000000001 10.231.0.1 extra\n", 0, 0}, // a third word
      {"0A0000000001 10.231.0.1.\n", 0, 0},
      {"0A0000000001 10.231.0.1\r\n0A0000000002 10.231.0.2", 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto table = vzsock::parseHostTable(c.text);
    ASSERT_EQ(static_cast<int>(table.size()), c.entries);
    if (c.entries > 0) {
      EXPECT_EQ(table[0].ipv4 & 0xFF, c.lastByte);
    }
  }
}

class HostTableRoot : public vztest::RootTest {};

TEST_F(HostTableRoot, ANodeWithALineReachesItsAddressAndAnyOtherStaysOnLoopback) {
  std::filesystem::create_directories(root() + "/network");
  std::ofstream(root() + "/network/hosts") << "0A0000000001 10.231.0.1\n";
  const unsigned char listed[6] = {0x0A, 0, 0, 0, 0, 1};
  const unsigned char other[6] = {0, 0, 0, 0, 0, 7};
  EXPECT_EQ(vzsock::ipv4For(listed), 0x0AE70001u);
  EXPECT_EQ(vzsock::ipv4For(other), 0x7F000007u);
}

TEST_F(HostTableRoot, WithoutATableEveryNodeIsOnLoopback) {
  const unsigned char node[6] = {0x0A, 0, 0, 0x01, 0x02, 0x03};
  EXPECT_EQ(vzsock::ipv4For(node), 0x7F010203u);
}

}  // namespace
