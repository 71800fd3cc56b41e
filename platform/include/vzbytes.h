// vzbytes.h - integers read from and written into byte buffers: in a stated
// byte order (little-endian records of files and images, big-endian wire
// formats), and in the machine's own order for blocks shared only between
// processes of one machine.
//
// Every helper reads or writes through bytes, so a buffer needs no alignment
// and the helpers never read it through a pointer of another type (no
// aliasing faults). Bounds are the caller's: a helper reads or writes exactly
// sizeof(T) bytes at the pointer it is given, and nothing else.
//
// The byte pointer may be to char, signed char, unsigned char or std::byte.
// The ordered helpers are constexpr; at run time they copy with memcpy and
// swap when the machine's order is not the one asked for, which compilers
// turn into one load or store.
//
//   getLe16/32/64(p)      value at p, least significant byte first
//   getBe16/32/64(p)      value at p, most significant byte first
//   putLe16/32/64(p, v)   writes v at p, least significant byte first
//   putBe16/32/64(p, v)   writes v at p, most significant byte first
//   appendLe/appendBe(c, v)  pushes the bytes of v onto a byte container
//   load<T>(base, offset), store(base, offset, v)  a value of trivially
//                         copyable T in the machine's order, at any alignment
//
// Threads: no state; the caller orders accesses to a shared buffer.
#pragma once

#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace vzbytes {

// A pointer to single bytes: char, signed char, unsigned char or std::byte.
template <class B>
concept Byte = sizeof(B) == 1 && (std::is_integral_v<B> || std::is_same_v<B, std::byte>);

namespace detail {

template <std::unsigned_integral T>
constexpr T swapped(T v) {
  if constexpr (sizeof(T) == 1) {
    return v;
  } else {
    T out = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
      out = static_cast<T>((out << 8) | (v & 0xFF));
      v = static_cast<T>(v >> 8);
    }
    return out;
  }
}

template <std::unsigned_integral T, std::endian order, Byte B>
constexpr T get(const B* p) {
  if (std::is_constant_evaluated()) {
    T v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
      std::size_t at = order == std::endian::little ? sizeof(T) - 1 - i : i;
      v = static_cast<T>((v << 8) | static_cast<unsigned char>(p[at]));
    }
    return v;
  }
  T v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native != order) v = swapped(v);
  return v;
}

template <std::unsigned_integral T, std::endian order, Byte B>
constexpr void put(B* p, T v) {
  if (std::is_constant_evaluated()) {
    for (std::size_t i = 0; i < sizeof(T); ++i) {
      std::size_t at = order == std::endian::little ? i : sizeof(T) - 1 - i;
      p[at] = static_cast<B>(static_cast<unsigned char>(v >> (8 * i)));
    }
    return;
  }
  if constexpr (std::endian::native != order) v = swapped(v);
  std::memcpy(p, &v, sizeof v);
}

template <std::unsigned_integral T, std::endian order, class Container>
void append(Container& c, T v) {
  using B = typename Container::value_type;
  static_assert(Byte<B>, "a container of single bytes");
  B bytes[sizeof(T)];
  put<T, order>(bytes, v);
  c.insert(c.end(), bytes, bytes + sizeof(T));
}

}  // namespace detail

template <Byte B> constexpr std::uint16_t getLe16(const B* p) { return detail::get<std::uint16_t, std::endian::little>(p); }
template <Byte B> constexpr std::uint32_t getLe32(const B* p) { return detail::get<std::uint32_t, std::endian::little>(p); }
template <Byte B> constexpr std::uint64_t getLe64(const B* p) { return detail::get<std::uint64_t, std::endian::little>(p); }
template <Byte B> constexpr std::uint16_t getBe16(const B* p) { return detail::get<std::uint16_t, std::endian::big>(p); }
template <Byte B> constexpr std::uint32_t getBe32(const B* p) { return detail::get<std::uint32_t, std::endian::big>(p); }
template <Byte B> constexpr std::uint64_t getBe64(const B* p) { return detail::get<std::uint64_t, std::endian::big>(p); }

template <Byte B> constexpr void putLe16(B* p, std::uint16_t v) { detail::put<std::uint16_t, std::endian::little>(p, v); }
template <Byte B> constexpr void putLe32(B* p, std::uint32_t v) { detail::put<std::uint32_t, std::endian::little>(p, v); }
template <Byte B> constexpr void putLe64(B* p, std::uint64_t v) { detail::put<std::uint64_t, std::endian::little>(p, v); }
template <Byte B> constexpr void putBe16(B* p, std::uint16_t v) { detail::put<std::uint16_t, std::endian::big>(p, v); }
template <Byte B> constexpr void putBe32(B* p, std::uint32_t v) { detail::put<std::uint32_t, std::endian::big>(p, v); }
template <Byte B> constexpr void putBe64(B* p, std::uint64_t v) { detail::put<std::uint64_t, std::endian::big>(p, v); }

// Pushes the bytes of v onto the end of a container of bytes (std::string,
// std::vector<unsigned char>, ...). T is named by the caller, so that the
// width written is never the width of whatever expression was passed.
template <std::unsigned_integral T, class Container>
void appendLe(Container& c, std::type_identity_t<T> v) { detail::append<T, std::endian::little>(c, v); }
template <std::unsigned_integral T, class Container>
void appendBe(Container& c, std::type_identity_t<T> v) { detail::append<T, std::endian::big>(c, v); }

// A value in the machine's own order, at any alignment: for blocks and
// handles that only processes of this machine read.
template <class T>
  requires std::is_trivially_copyable_v<T>
inline T load(const void* base, std::size_t offset = 0) {
  T v;
  std::memcpy(&v, static_cast<const unsigned char*>(base) + offset, sizeof v);
  return v;
}
template <class T>
  requires std::is_trivially_copyable_v<T>
inline void store(void* base, std::size_t offset, const T& value) {
  std::memcpy(static_cast<unsigned char*>(base) + offset, &value, sizeof value);
}

}  // namespace vzbytes
