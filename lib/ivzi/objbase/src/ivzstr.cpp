// ivzstr.cpp - IvzStr, the library's text value, and the static fixed-width
// field copy.
#include "ivzstr.h"

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ivzlib.h"
#include "ivzmsg.h"

namespace {

// The library-wide pair of codes written by IvzStr::copy, guarded by the
// library lock. copy() takes the lock itself, since the record setters call
// it from any thread; copyOut(char*, ...) holds it across the copy and the
// reading of the pair (the lock may be taken again by its holder).
std::int32_t copyCompletion = 0;
std::int32_t copyReason = 0;

// Whether `format` holds at most one conversion, a floating-point one that
// takes no further argument (flags, width and precision are digits), plus
// any number of "%%". Anything else could make the formatting read arguments
// that were never passed; a format without a conversion ignores the value.
bool isFloatFormat(const char* format) {
  if (format == nullptr) return false;
  int conversions = 0;
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == '%') continue;
    while (*p != '\0' && std::strchr("-+ #0", *p) != nullptr) ++p;
    while (*p >= '0' && *p <= '9') ++p;
    if (*p == '.') {
      ++p;
      while (*p >= '0' && *p <= '9') ++p;
    }
    if (*p == 'L') return false;  // long double: not what is passed
    if (*p == '\0' || std::strchr("fFeEgGaA", *p) == nullptr) return false;
    ++conversions;
  }
  return conversions <= 1;
}

// The steps of IvzStr::copy; the caller holds the library lock.
bool copyField(char* destination, std::size_t length, const char* text, char pad) {
  copyCompletion = 0;
  copyReason = 0;
  if (!ivz::canWrite(destination, length)) {
    ivz::trace("IvzString::copy (error): buffer error");
    copyCompletion = IVZ_CC_FAILED;
    copyReason = IVZ_RC_BUFFER_ERROR;
    return false;
  }
  auto noDestination = [] {
    ivz::trace("static IvzString::copy (error): no destination buffer");
    copyCompletion = IVZ_CC_FAILED;
    copyReason = IVZ_RC_NULL_POINTER;
    return false;
  };
  // Read the text no further than one byte past the field: enough to know
  // whether it was longer.
  std::size_t textLength =
      text == nullptr ? 0 : strnlen(text, length < SIZE_MAX ? length + 1 : length);
  std::size_t n = textLength < length ? textLength : length;
  if (n > 0) {
    if (destination == nullptr) return noDestination();
    std::memcpy(destination, text, n);
  }
  if (n < length) {
    if (destination == nullptr) return noDestination();
    std::memset(destination + n, pad, length - n);
  } else if (textLength > length) {
    ivz::trace("static IvzString::copy (warning): string truncated");
    copyCompletion = IVZ_CC_WARNING;
    copyReason = IVZ_RC_DATA_TRUNCATED;
  }
  return true;
}

}  // namespace

// ---- Construction -------------------------------------------------------------

IvzStr::IvzStr() = default;

IvzStr::IvzStr(const IvzStr& other) : IvzItm(other) {
  if (other.storage_ > 0 && replaceStorage(other.storage_)) {
    std::memcpy(text_, other.text_, storage_);
  }
}

IvzStr::IvzStr(char c) {
  text_ = static_cast<char*>(std::malloc(2));
  if (text_ == nullptr) {
    warn(IVZ_RC_STORAGE_NOT_AVAILABLE, "IvzString::IvzString (warning): storage not available");
    return;
  }
  storage_ = 2;
  text_[0] = c;
  text_[1] = '\0';
}

IvzStr::IvzStr(const char* text) {
  if (text == nullptr || text[0] == '\0') return;
  std::size_t n = std::strlen(text) + 1;
  text_ = static_cast<char*>(std::malloc(n));
  if (text_ == nullptr) {
    warn(IVZ_RC_STORAGE_NOT_AVAILABLE, "IvzString::IvzString (warning): storage not available");
    return;
  }
  storage_ = n;
  std::memcpy(text_, text, n);
}

IvzStr::IvzStr(const void* data, std::size_t length) { pasteIn(data, length); }

IvzStr& IvzStr::operator=(const IvzStr& other) {
  if (this == &other) return *this;
  IvzItm::operator=(other);
  if (other.storage_ == 0) {
    replaceStorage(0);
  } else if (replaceStorage(other.storage_)) {
    std::memcpy(text_, other.text_, storage_);
  }
  return *this;
}

IvzStr::~IvzStr() { std::free(text_); }

// Frees the storage and takes a new, uninitialised block of n bytes (none for
// n = 0). On failure the string is left without storage.
bool IvzStr::replaceStorage(std::size_t n) {
  if (n == storage_ && (n == 0 || text_ != nullptr)) return true;
  std::free(text_);
  text_ = nullptr;
  storage_ = 0;
  if (n == 0) return true;
  text_ = static_cast<char*>(std::malloc(n));
  if (text_ == nullptr) {
    return fail(IVZ_RC_STORAGE_NOT_AVAILABLE, "IvzString::setStorage (error): storage not available");
  }
  storage_ = n;
  return true;
}

// ---- Queries --------------------------------------------------------------------

std::size_t IvzStr::length() const {
  // Bounded by the storage: a string whose storage was shrunk below its
  // text holds no terminator.
  return text_ == nullptr ? 0 : strnlen(text_, storage_);
}

IvzStr::operator const char*() const { return text_ != nullptr ? text_ : ""; }

short IvzStr::compare(const IvzStr& other) const {
  std::size_t mine = length();
  std::size_t theirs = other.length();
  if (mine == 0) return theirs == 0 ? 0 : -1;
  if (theirs == 0) return 1;
  int c = std::memcmp(text_, other.text_, mine < theirs ? mine : theirs);
  if (c == 0) {
    if (mine == theirs) return 0;
    return mine < theirs ? -1 : 1;
  }
  return c < 0 ? -1 : 1;
}

IvzStr IvzStr::operator()(std::size_t offset, std::size_t length) const {
  std::size_t total = this->length();
  IvzStr result;
  if (offset > total) return result;
  std::size_t n;
  if (length == 0) {
    n = total - offset;
  } else {
    if (length > total - offset) return result;
    n = length;
  }
  if (n > 0) result.set(text_ + offset, n);
  return result;
}

bool IvzStr::find(const IvzStr& needle) const {
  std::size_t position = 0;
  return find(needle, position);
}

bool IvzStr::find(const IvzStr& needle, std::size_t& position) const {
  std::size_t n = needle.length();
  if (n == 0) return true;
  std::size_t total = length();
  if (position > total || n > total - position) return false;
  std::size_t last = total - n;  // last place a match could start
  for (std::size_t p = position; p <= last; ++p) {
    if (std::memcmp(text_ + p, needle.text_, n) == 0) {
      position = p;
      return true;
    }
  }
  position = last + 1;
  return false;
}

IvzStr IvzStr::upperCase() const {
  IvzStr result(*this);
  std::size_t n = result.length();
  for (std::size_t i = 0; i < n; ++i) {
    result.text_[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(result.text_[i])));
  }
  return result;
}

// ---- Changes --------------------------------------------------------------------

bool IvzStr::setStorage(std::size_t n) {
  if (n == storage_) return true;
  if (n == 0) {
    std::free(text_);
    text_ = nullptr;
    storage_ = 0;
    return true;
  }
  char* block = static_cast<char*>(std::malloc(n));
  if (block == nullptr) {
    std::free(text_);
    text_ = nullptr;
    storage_ = 0;
    return fail(IVZ_RC_STORAGE_NOT_AVAILABLE, "IvzString::setStorage (error): storage not available");
  }
  std::size_t kept = storage_ < n ? storage_ : n;
  if (kept > 0) std::memcpy(block, text_, kept);
  // Bytes beyond the old storage start as NUL, so that a string that grew
  // from nothing reads as the empty text.
  std::memset(block + kept, 0, n - kept);
  std::free(text_);
  text_ = block;
  storage_ = n;
  return true;
}

bool IvzStr::set(const char* data, std::size_t length) {
  if (length == 0) return setStorage(0);
  if (data == nullptr) return fail(IVZ_RC_NULL_POINTER, "IvzString::set (error): null pointer");
  if (!checkReadPointer(data, length)) return false;
  // The source may be this string's own text; keep a copy while the storage
  // is replaced.
  std::vector<char> own;
  if (ivz::overlaps(data, length, text_, storage_)) {
    own.assign(data, data + length);
    data = own.data();
  }
  bool hasNul = std::memchr(data, '\0', length) != nullptr;
  if (!replaceStorage(hasNul ? length : length + 1)) return false;
  std::memcpy(text_, data, length);
  if (!hasNul) text_[length] = '\0';
  return true;
}

bool IvzStr::pasteIn(const void* data, std::size_t length) {
  if (length == 0) return true;
  if (data == nullptr) return fail(IVZ_RC_NULL_POINTER, "IvzString::pasteIn (error): null pointer");
  if (!checkReadPointer(data, length)) return false;
  std::size_t current = this->length();
  if (length > SIZE_MAX - current - 1) {
    return fail(IVZ_RC_STORAGE_NOT_AVAILABLE, "IvzString::pasteIn (error): storage not available");
  }
  std::vector<char> own;
  if (ivz::overlaps(data, length, text_, storage_)) {
    const char* bytes = static_cast<const char*>(data);
    own.assign(bytes, bytes + length);
    data = own.data();
  }
  if (!setStorage(current + length + 1)) return false;
  const char* bytes = static_cast<const char*>(data);
  for (std::size_t i = 0; i < length; ++i) {
    text_[current + i] = bytes[i] == '\0' ? '.' : bytes[i];
  }
  text_[current + length] = '\0';
  return true;
}

bool IvzStr::pasteIn(long value) {
  // Large enough for any long; a 64-bit long needs 20 characters.
  char buffer[32];
  int n = std::snprintf(buffer, sizeof buffer, "%ld", value);
  if (n <= 0) {
    pasteIn("***", 3);
    return false;
  }
  return pasteIn(buffer, static_cast<std::size_t>(n));
}

bool IvzStr::pasteIn(double value, const char* format) {
  int n = isFloatFormat(format) ? std::snprintf(nullptr, 0, format, value) : -1;
  if (n <= 0) {
    pasteIn("***", 3);
    return false;
  }
  // The whole text, however long the format makes it.
  std::vector<char> buffer(static_cast<std::size_t>(n) + 1);
  std::snprintf(buffer.data(), buffer.size(), format, value);
  return pasteIn(buffer.data(), static_cast<std::size_t>(n));
}

// Builds in `result` this text followed by `text`, in storage of exactly the
// total length plus one (none for a total of 0). `result` starts as a copy of
// this string's codes; when the storage cannot be had it is empty and carries
// completion 1 and reason 2071.
bool IvzStr::concatenate(IvzStr& result, const char* text, std::size_t textLength) const {
  result.takeErrorCodes(*this);
  std::size_t mine = length();
  if (mine > SIZE_MAX - textLength - 1) {
    return result.warn(IVZ_RC_STORAGE_NOT_AVAILABLE,
                       "IvzString::concatenate (warning): storage not available");
  }
  std::size_t total = mine + textLength;
  if (total == 0) return true;
  char* block = static_cast<char*>(std::malloc(total + 1));
  if (block == nullptr) {
    return result.warn(IVZ_RC_STORAGE_NOT_AVAILABLE,
                       "IvzString::concatenate (warning): storage not available");
  }
  if (mine > 0) std::memcpy(block, text_, mine);
  if (textLength > 0) std::memcpy(block + mine, text, textLength);
  block[total] = '\0';
  std::free(result.text_);
  result.text_ = block;
  result.storage_ = total + 1;
  return true;
}

IvzStr IvzStr::operator+(const IvzStr& other) const {
  IvzStr result;
  concatenate(result, other.text_, other.length());
  return result;
}

IvzStr IvzStr::operator+(char c) const {
  IvzStr result;
  concatenate(result, &c, c == '\0' ? 0 : 1);
  return result;
}

IvzStr IvzStr::operator+(const char* text) const {
  IvzStr result;
  concatenate(result, text, text == nullptr ? 0 : std::strlen(text));
  return result;
}

IvzStr IvzStr::operator+(double value) const {
  IvzStr result(*this);
  result.pasteIn(value, "%f");
  return result;
}

IvzStr IvzStr::operator+(long value) const {
  IvzStr result(*this);
  result.pasteIn(value);
  return result;
}

IvzStr IvzStr::operator+(int value) const { return *this + static_cast<long>(value); }

IvzStr& IvzStr::operator+=(const IvzStr& other) { return *this = *this + other; }

IvzStr& IvzStr::operator+=(char c) { return *this = *this + c; }

IvzStr& IvzStr::operator+=(const char* text) { return *this = *this + text; }

IvzStr& IvzStr::operator+=(double value) {
  pasteIn(value, "%f");
  return *this;
}

IvzStr& IvzStr::operator+=(long value) {
  pasteIn(value);
  return *this;
}

IvzStr& IvzStr::operator+=(int value) { return *this += static_cast<long>(value); }

void IvzStr::removeFront(std::size_t n) {
  std::size_t total = length();
  if (n == 0 || total == 0) return;
  if (n > total) n = total;
  std::memmove(text_, text_ + n, total - n);
  text_[total - n] = '\0';
}

std::size_t IvzStr::stripLeading(char c) {
  if (c == '\0') {
    ivz::trace("IvzString::stripLeading (information): cannot strip nulls");
    return 0;
  }
  std::size_t total = length();
  std::size_t n = 0;
  while (n < total && text_[n] == c) ++n;
  removeFront(n);
  return n;
}

std::size_t IvzStr::stripTrailing(char c) {
  if (c == '\0') {
    ivz::trace("IvzString::stripTrailing (information): cannot strip nulls");
    return 0;
  }
  std::size_t total = length();
  std::size_t n = 0;
  while (n < total && text_[total - 1 - n] == c) ++n;
  if (n > 0) text_[total - n] = '\0';
  return n;
}

// ---- Extraction -----------------------------------------------------------------

std::size_t IvzStr::copyOut(long& value) const {
  std::size_t total = length();
  std::size_t i = 0;
  while (i < total && WhiteSpace(text_[i])) ++i;
  if (i < total && (text_[i] == '+' || text_[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < total && text_[i] >= '0' && text_[i] <= '9') {
    ++i;
    ++digits;
  }
  if (digits == 0) return 0;
  // The standard conversion of the whole text, as atol reads it; strtol
  // clamps a number too large for a long where atol would be undefined.
  std::string whole(text_, total);
  value = std::strtol(whole.c_str(), nullptr, 10);
  return i;
}

std::size_t IvzStr::copyOut(IvzStr& token, char delimiter) const {
  std::size_t total = length();
  std::size_t start = 0;
  std::size_t end;
  if (delimiter == '\0') {
    ivz::trace("IvzString::copyOut/cutOut (information): null string delimiter is not advised");
    end = total;
  } else {
    while (start < total && text_[start] == delimiter) ++start;
    end = start;
    while (end < total && text_[end] != delimiter) ++end;
  }
  if (end == start) return 0;
  token.set(text_ + start, end - start);
  return end;
}

std::size_t IvzStr::cutOut(long& value) {
  std::size_t n = copyOut(value);
  removeFront(n);
  return n;
}

std::size_t IvzStr::cutOut(IvzStr& token, char delimiter) {
  std::size_t n = copyOut(token, delimiter);
  if (n == 0) return 0;
  removeFront(n);
  if (delimiter != ' ' && delimiter != '\0') {
    std::size_t total = length();
    std::size_t more = 0;
    while (more < total && text_[more] == delimiter) ++more;
    removeFront(more);
    n += more;
  }
  return n;
}

bool IvzStr::copyOut(char* buffer, std::size_t length, char pad) {
  IvzSemLock hold(ivz::libraryLock());
  // The text may lack a terminator after setStorage shrank it; copy only
  // what lies within the storage.
  std::string text(text_ != nullptr ? text_ : "", this->length());
  bool result = copy(buffer, length, text.c_str(), pad);
  setCompletionCode(copyCompletion);
  setReasonCode(copyReason);
  return result;
}

bool IvzStr::copy(char* destination, std::size_t length, const char* text, char pad) {
  IvzSemLock hold(ivz::libraryLock());
  return copyField(destination, length, text, pad);
}

// ---- As a message item ------------------------------------------------------------

bool IvzStr::copyOut(IvzMsg& message) {
  std::size_t n = length();
  if (!message.clearMessage() || !message.moreBytes(n)) {
    takeErrorCodes(message);
    return false;
  }
  message.setEncoding(vz::kEncodingNative);
  message.setCharacterSet(0);
  message.setFormat(vz::kFormatString);
  if (!message.write(n, text_)) {
    takeErrorCodes(message);
    return false;
  }
  return true;
}

bool IvzStr::pasteIn(IvzMsg& message) {
  if (!message.formatIs(vz::kFormatString)) {
    return fail(IVZ_RC_FORMAT_ERROR, "IvzString::pasteIn (error): wrong message format");
  }
  std::size_t n = message.dataLength();
  if (n == 0) return setStorage(0);
  if (storage_ < n + 1 && !setStorage(n + 1)) return false;
  char* target = text_;
  if (!message.read(n, target)) {
    takeErrorCodes(message);
    return false;
  }
  text_[n] = '\0';
  return true;
}
