// IvzBin: null values, copies into buffers, equality, storage failures and
// the binary value as an item.
#include "objbase_test.h"

using namespace objtest;

namespace {

// A value counts as null when it is empty or holds nothing but zero bytes, so "\0\1" is not null.
// The explicit length 2 is needed because a std::string built from the bare literal would stop at
// the first zero.
TEST(OBJBASE_T(Binary), IsNull) {
  const struct {
    const char* name;
    std::string bytes;
    bool null;
  } cases[] = {
      {"two zero bytes", std::string("\0\0", 2), true},
      {"empty", "", true},
      {"zero then one", std::string("\0\1", 2), false},
      {"letters", "ab", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IvzBin(c.bytes.data(), c.bytes.size()).isNull(), c.null);
  }
}

TEST(OBJBASE_T(Binary), CopyOutPadsTheRestOfTheBuffer) {
  const struct {
    const char* name;
    std::string data;
    std::size_t length;
    std::string expected;
  } cases[] = {
      {"3 bytes into 5", "abc", 5, "abc\xff\xff"},
      {"5 bytes into 3", "abcde", 3, "abc"},
      {"empty into 2", "", 2, "\xff\xff"},
      {"exact", "ab", 2, "ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IvzBin b(c.data.data(), c.data.size());
    // The longest case asks for 5 bytes, so the 8-byte buffer has room for the '#' checked just
    // past the requested length. That mark shows that neither the copy nor the padding overruns; 5
    // bytes into 3 are cut and still return true.
    char buffer[8];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_TRUE(b.copyOut(buffer, c.length, '\xff'));
    EXPECT_EQ(std::string(buffer, c.length), c.expected);
    EXPECT_EQ(buffer[c.length], '#');
  }
  IvzBin b("ab", 2);
  EXPECT_TRUE(b.copyOut(nullptr, 0));
  EXPECT_CODES(b, 0, 0);
  EXPECT_FALSE(b.copyOut(nullptr, 5));
  EXPECT_CODES(b, 2, 6110);
}

TEST(OBJBASE_T(Binary), Equality) {
  EXPECT_TRUE(IvzBin() == IvzBin());
  EXPECT_TRUE(IvzBin("ab", 2) == IvzBin("ab", 2));
  EXPECT_FALSE(IvzBin("ab", 2) == IvzBin("abc", 3));
  EXPECT_FALSE(IvzBin("ab", 2) == IvzBin("ac", 2));
  // Both sides are null by isNull(), yet they differ, because equality compares the lengths too.
  EXPECT_FALSE(IvzBin() == IvzBin("\0", 1));
}

TEST(OBJBASE_T(Binary), CopyAndAssignTakeLengthAndBytes) {
  IvzBin a("abc", 3);
  IvzBin b(a);
  IvzBin c("longer value", 12);
  c = a;
  EXPECT_TRUE(b == a);
  EXPECT_TRUE(c == a);
  c = IvzBin();
  EXPECT_EQ(c.dataLength(), 0u);
  EXPECT_EQ(c.dataPointer(), nullptr);
}

TEST(OBJBASE_T(Binary), SetChecksTheSource) {
  IvzBin b("ab", 2);
  EXPECT_FALSE(b.set(nullptr, 3));
  EXPECT_CODES(b, 2, 2004);
  // Length 0 makes a null source valid and empties the value.
  EXPECT_TRUE(b.set(nullptr, 0));
  EXPECT_EQ(b.dataLength(), 0u);
}

TEST(OBJBASE_T(Binary), OwnBytesAsSource) {
  IvzBin b("abcd", 4);
  // The source lies inside the value's own storage, so set must not lose those bytes before it has
  // copied them.
  EXPECT_TRUE(b.set(b.dataPointer() + 1, 2));
  EXPECT_TRUE(b == IvzBin("bc", 2));
}

TEST(OBJBASE_T(Binary), StorageNotAvailableLeavesItEmpty) {
  IvzBin b("ab", 2);
  // The old "ab" is gone after the failure, unlike IvzCac::resizeBuffer, which keeps its contents.
  EXPECT_FALSE(b.setDataLength(kHuge));
  EXPECT_CODES(b, 2, 2071);
  EXPECT_EQ(b.dataLength(), 0u);
  EXPECT_EQ(b.dataPointer(), nullptr);
}

TEST(OBJBASE_T(Binary), ItemRoundTrip) {
  IvzMsg message;
  const std::string bytes("\0\1\2abc\0", 7);
  IvzBin out(bytes.data(), bytes.size());
  EXPECT_TRUE(message.writeItem(out));
  EXPECT_TRUE(message.formatIs("        "));
  EXPECT_EQ(message.encoding(), 546);
  EXPECT_EQ(messageData(message), bytes);
  // Skipping 3 of the 7 bytes leaves "abc\0". The read takes everything from the offset to the
  // end, so the last zero belongs to the value and "old" is replaced.
  message.setDataOffset(3);
  IvzBin in("old", 3);
  EXPECT_TRUE(message.readItem(in));
  EXPECT_TRUE(in == IvzBin("abc\0", 4));
  EXPECT_EQ(message.dataOffset(), 7u);

  // The message is rewound so that data is available and only the blank format can make the string
  // read fail.
  message.setDataOffset(0);
  IvzStr s;
  EXPECT_FALSE(message.readItem(s));
  EXPECT_CODES(s, 2, 6119);
}

}  // namespace
