// objbase_test.h - helpers shared by the tests of the object interface base
// library. The same tests run against both builds (with and without the
// common services); suite names carry the build so that CTest keeps them
// apart: OBJBASE_T(Cache) is ObjbaseCache or ObjbaseNtCache.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "objbase.h"

#ifdef IVZ_NO_COMMON_SERVICES
#define OBJBASE_T(name) ObjbaseNt##name
inline constexpr bool kTracedBuild = false;
#else
#define OBJBASE_T(name) Objbase##name
inline constexpr bool kTracedBuild = true;
#endif

namespace objtest {

// More than any allocation can get: malloc fails at once.
inline constexpr std::size_t kHuge = std::size_t{1} << 60;

// Expected bytes assembled from a layout table: little-endian integers and
// raw characters at their offsets, zero elsewhere.
class Bytes {
 public:
  explicit Bytes(std::size_t n) : b_(n, 0) {}
  Bytes& i32(std::size_t off, std::int32_t v) {
    auto u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i) b_.at(off + i) = static_cast<unsigned char>(u >> (8 * i));
    return *this;
  }
  Bytes& chars(std::size_t off, const std::string& s) {
    for (std::size_t i = 0; i < s.size(); ++i) b_.at(off + i) = static_cast<unsigned char>(s[i]);
    return *this;
  }
  Bytes& fill(std::size_t off, std::size_t n, unsigned char c) {
    for (std::size_t i = 0; i < n; ++i) b_.at(off + i) = c;
    return *this;
  }
  const std::vector<unsigned char>& v() const { return b_; }

 private:
  std::vector<unsigned char> b_;
};

inline std::vector<unsigned char> raw(const void* p, std::size_t n) {
  const auto* b = static_cast<const unsigned char*>(p);
  return std::vector<unsigned char>(b, b + n);
}

// A message's data from the start of its buffer.
inline std::string messageData(const IvzCac& cache) {
  return std::string(cache.bufferPointer() == nullptr ? "" : cache.bufferPointer(),
                     cache.messageLength());
}

inline std::string text(const IvzStr& s) { return std::string(static_cast<const char*>(s), s.length()); }

// The protected operations a queue class uses, opened for the tests.
struct MsgAccess : IvzMsg {
  using IvzMsg::descriptor;
  using IvzMsg::setTotalMessageLength;
  using IvzMsg::setVersionSupported;
};
struct GmoAccess : IvzGmo {
  using IvzGmo::record;
  using IvzGmo::setVersionSupported;
};
struct ErrAccess : IvzErr {
  using IvzErr::checkReadPointer;
  using IvzErr::checkWritePointer;
  using IvzErr::setCompletionCode;
  using IvzErr::setReasonCode;
};

inline std::vector<unsigned char> descriptorBytes(MsgAccess& m) {
  return raw(&m.descriptor(), sizeof(vz::MessageDescriptor));
}

// Writes `data` as the whole message with the given format.
inline void setMessageData(IvzMsg& m, const std::string& data, const char* format) {
  m.clearMessage();
  m.write(data.size(), data.data());
  m.setDataOffset(0);
  m.setFormat(format);
}

}  // namespace objtest

#define EXPECT_CODES(object, cc, rc)             \
  do {                                           \
    EXPECT_EQ((object).completionCode(), (cc));  \
    EXPECT_EQ((object).reasonCode(), (rc));      \
  } while (0)
