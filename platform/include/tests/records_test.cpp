// The records' defaults and the fixed-width field rules, checked against bytes
// written out from the layout tables, not from our own encoder.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "vzrecords.h"

using namespace vz;

namespace {

// Expected bytes are assembled field by field from the table: offset, then
// either a little-endian integer or raw bytes.
class Bytes {
 public:
  // Starting from zeros means a test lists just its non-zero fields, and a stray non-zero byte
  // anywhere else in the record, padding included, breaks the comparison.
  explicit Bytes(std::size_t n) : b_(n, 0) {}
  Bytes& i32(std::size_t off, std::int32_t v) {
    // Shifting an unsigned copy keeps negative values well defined and the result independent of
    // the machine's byte order: -1 gives FF FF FF FF, 546 (0x222) gives 22 02 00 00.
    auto u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i) b_.at(off + i) = static_cast<unsigned char>(u >> (8 * i));
    return *this;
  }
  // Writes no terminator or padding, so blanks that belong to a field must be spelled out in the
  // text; at() throws if the text runs past the record.
  Bytes& chars(std::size_t off, const std::string& s) {
    for (std::size_t i = 0; i < s.size(); ++i) b_.at(off + i) = static_cast<unsigned char>(s[i]);
    return *this;
  }
  const std::vector<unsigned char>& v() const { return b_; }

 private:
  std::vector<unsigned char> b_;
};

// Copies the object's memory as it lies, so n must not exceed sizeof(T). Comparing the vectors
// also compares their lengths, which pins the record's size when n is left out.
template <typename T>
std::vector<unsigned char> raw(const T& record, std::size_t n = sizeof(T)) {
  const auto* p = reinterpret_cast<const unsigned char*>(&record);
  return std::vector<unsigned char>(p, p + n);
}

TEST(Records, MessageDescriptorDefaults) {
  Bytes want(364);
  want.chars(0, "MD  ").i32(4, 2).i32(12, 8).i32(16, -1).i32(24, 546).chars(32, "        ")
      .i32(40, -1).i32(44, 2).i32(348, 1).i32(360, -1);
  EXPECT_EQ(raw(MessageDescriptor{}), want.v());
}

TEST(Records, GetMessageOptionsDefaults) {
  Bytes want(80);
  want.chars(0, "GMO ").i32(4, 2).i32(72, 3).chars(76, "    ");
  EXPECT_EQ(raw(GetMessageOptions{}), want.v());
}

TEST(Records, ObjectDescriptorDefaultsUpToPointers) {
  // The comparison stops at byte 192, ahead of the pointers, which are checked by value below.
  Bytes want(192);
  want.chars(0, "OD  ").i32(4, 1).i32(8, 1).chars(108, "AVZ.*");
  EXPECT_EQ(raw(ObjectDescriptor{}, 192), want.v());
  EXPECT_EQ(ObjectDescriptor{}.objectRecordPointer, nullptr);
  EXPECT_EQ(ObjectDescriptor{}.responseRecordPointer, nullptr);
}

TEST(Records, PutMessageOptionsDefaultsUpToPointers) {
  Bytes want(144);
  want.chars(0, "PMO ").i32(4, 1).i32(12, -1);
  EXPECT_EQ(raw(PutMessageOptions{}, 144), want.v());
}

TEST(Records, TriggerDeadLetterAndOptionRecordDefaults) {
  EXPECT_EQ(raw(TriggerMessage{}), Bytes(684).chars(0, "TM  ").i32(4, 1).v());
  EXPECT_EQ(raw(DeadLetterRecord{}),
            Bytes(172).chars(0, "DLH ").i32(4, 1).i32(108, 546).chars(116, "        ").v());
  EXPECT_EQ(raw(ConnectOptions{}), Bytes(12).chars(0, "CNO ").i32(4, 1).v());
  EXPECT_EQ(raw(BeginOptions{}), Bytes(12).chars(0, "BO  ").i32(4, 1).v());
}

TEST(Records, PutMessageRecordLengths) {
  // The lengths add up per bit: 0x1 and 0x2 give 24 each, 0x8 gives 4 and 0x10 gives 32; 0x1f
  // totals 108, which leaves 24 for 0x4.
  struct Case { Int32 fields; std::size_t length; } cases[] = {
      {0, 0}, {0x1, 24}, {0x3, 48}, {0x8, 4}, {0x10, 32}, {0x1f, 108}, {0x9, 28}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fields);
    EXPECT_EQ(putMessageRecordLength(c.fields), c.length);
  }
}

TEST(FixedFields, ReadRules) {
  // The explicit length 4 keeps bytes after an embedded NUL, where a plain literal would end.
  struct Case { std::string bytes; std::string want; } cases[] = {
      {std::string("ABCD", 4), "ABCD"},               // exactly the width, read whole
      {std::string("AB\0D", 4), "AB"},                // NUL in the middle ends it
      {std::string("AB  ", 4), "AB"},                 // trailing blanks removed
      {std::string(" A  ", 4), " A"},                 // leading blanks kept
      {std::string("A \0 ", 4), "A"},                 // blanks before the NUL removed
      {std::string("    ", 4), ""},
      {std::string("\0\0\0\0", 4), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(readField(c.bytes.data(), 4), c.want);
  }
}

TEST(FixedFields, WriteTruncatesAndPads) {
  struct Case { std::string text; char pad; std::string want; } cases[] = {
      {"QUEUE", '\0', std::string("QUEUE\0\0\0", 8)},
      {"VZSTR", ' ', "VZSTR   "},
      {"TOOLONGNAME", ' ', "TOOLONGN"},
      {"", ' ', "        "},
      {"EXACTLY8", '\0', "EXACTLY8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    char field[8];
    // The filler exposes any byte that writeField leaves untouched, such as the three pad bytes
    // after QUEUE.
    std::memset(field, 'x', sizeof field);
    writeField(field, c.text, c.pad);
    EXPECT_EQ(std::string(field, 8), c.want);
    // Reading back drops either kind of padding, so just the cut to 8 characters remains:
    // TOOLONGNAME returns as TOOLONGN.
    EXPECT_EQ(readField(field), c.text.substr(0, 8));
  }
}

}  // namespace
