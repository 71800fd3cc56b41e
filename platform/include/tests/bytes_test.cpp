// The byte helpers against bytes written out by hand, at every alignment,
// for every byte type, at compile time and at run time.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vzbytes.h"

namespace {

using namespace vzbytes;

// Compile-time evaluation takes the constexpr path of the helpers.
constexpr std::array<unsigned char, 8> kBytes = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
static_assert(getLe16(kBytes.data()) == 0x2301);
static_assert(getBe16(kBytes.data()) == 0x0123);
static_assert(getLe32(kBytes.data()) == 0x67452301u);
static_assert(getBe32(kBytes.data()) == 0x01234567u);
static_assert(getLe64(kBytes.data()) == 0xEFCDAB8967452301ull);
static_assert(getBe64(kBytes.data()) == 0x0123456789ABCDEFull);

constexpr std::array<unsigned char, 4> putAtCompileTime(bool big) {
  std::array<unsigned char, 4> b{};
  if (big) putBe32(b.data(), 0xA1B2C3D4u);
  else putLe32(b.data(), 0xA1B2C3D4u);
  return b;
}
static_assert(putAtCompileTime(true) == std::array<unsigned char, 4>{0xA1, 0xB2, 0xC3, 0xD4});
static_assert(putAtCompileTime(false) == std::array<unsigned char, 4>{0xD4, 0xC3, 0xB2, 0xA1});

// One row per width and order: the value and its bytes as they must lie in
// the buffer. The bytes have their top bits set, so a helper that widens a
// signed char before masking shows in the result.
struct Case {
  const char* name;
  int width;
  bool big;
  std::uint64_t value;
  std::vector<unsigned char> bytes;
};

const Case kCases[] = {
    {"le16", 2, false, 0xF1E2u, {0xE2, 0xF1}},
    {"be16", 2, true, 0xF1E2u, {0xF1, 0xE2}},
    {"le32", 4, false, 0xF1E2D3C4u, {0xC4, 0xD3, 0xE2, 0xF1}},
    {"be32", 4, true, 0xF1E2D3C4u, {0xF1, 0xE2, 0xD3, 0xC4}},
    {"le64", 8, false, 0xF1E2D3C4B5A69788ull, {0x88, 0x97, 0xA6, 0xB5, 0xC4, 0xD3, 0xE2, 0xF1}},
    {"be64", 8, true, 0xF1E2D3C4B5A69788ull, {0xF1, 0xE2, 0xD3, 0xC4, 0xB5, 0xA6, 0x97, 0x88}},
};

template <class B>
std::uint64_t getOf(const Case& c, const B* p) {
  switch (c.width) {
    case 2: return c.big ? getBe16(p) : getLe16(p);
    case 4: return c.big ? getBe32(p) : getLe32(p);
    default: return c.big ? getBe64(p) : getLe64(p);
  }
}

template <class B>
void putOf(const Case& c, B* p) {
  switch (c.width) {
    case 2: c.big ? putBe16(p, static_cast<std::uint16_t>(c.value)) : putLe16(p, static_cast<std::uint16_t>(c.value)); break;
    case 4: c.big ? putBe32(p, static_cast<std::uint32_t>(c.value)) : putLe32(p, static_cast<std::uint32_t>(c.value)); break;
    default: c.big ? putBe64(p, c.value) : putLe64(p, c.value); break;
  }
}

template <class B>
void checkByteType(const Case& c) {
  // Every offset within a word, so misaligned reads and writes are covered.
  for (std::size_t at = 0; at < 8; ++at) {
    SCOPED_TRACE("offset " + std::to_string(at));
    std::vector<B> buffer(24, static_cast<B>(0x5A));
    for (std::size_t i = 0; i < c.bytes.size(); ++i) buffer[at + i] = static_cast<B>(c.bytes[i]);
    EXPECT_EQ(getOf(c, buffer.data() + at), c.value);

    std::vector<B> written(24, static_cast<B>(0x5A));
    putOf(c, written.data() + at);
    EXPECT_EQ(written, buffer) << "wrote other bytes than its own, or in another order";
  }
}

TEST(Bytes, ReadAndWriteTheBytesOfTheTableAtAnyAlignment) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    checkByteType<unsigned char>(c);
    checkByteType<char>(c);
    checkByteType<signed char>(c);
    checkByteType<std::byte>(c);
  }
}

TEST(Bytes, AppendPushesTheBytesOfTheNamedWidth) {
  std::vector<unsigned char> v = {0x00};
  appendBe<std::uint32_t>(v, 0xF1E2D3C4u);
  appendLe<std::uint16_t>(v, 0xB5A6u);
  EXPECT_EQ(v, (std::vector<unsigned char>{0x00, 0xF1, 0xE2, 0xD3, 0xC4, 0xA6, 0xB5}));

  // The width is the one named, not the argument's: an int of 300 as 16 bits.
  std::string s;
  appendBe<std::uint64_t>(s, 1);
  appendLe<std::uint16_t>(s, 300);
  EXPECT_EQ(s, std::string("\0\0\0\0\0\0\0\x01\x2C\x01", 10));
}

TEST(Bytes, LoadAndStoreKeepAValueOfAnyTypeAtAnyOffset) {
  struct Pair {
    std::int32_t a;
    std::int16_t b;
  };
  unsigned char block[32] = {};
  for (std::size_t at = 0; at < 8; ++at) {
    SCOPED_TRACE("offset " + std::to_string(at));
    store(block, at, std::int32_t{-2});
    EXPECT_EQ(load<std::int32_t>(block, at), -2);
    store(block, at + 4, Pair{-7, 12});
    Pair p = load<Pair>(block, at + 4);
    EXPECT_EQ(p.a, -7);
    EXPECT_EQ(p.b, 12);
    EXPECT_EQ(load<std::int32_t>(block, at), -2) << "the store after it wrote over it";
  }
}

}  // namespace
