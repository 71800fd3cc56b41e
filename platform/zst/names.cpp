// names.cpp - queue-manager name fields and result codes of the internals
// library.
#include <cstring>

#include "avzzst.h"

namespace {

constexpr std::int32_t kInvalid = 1;

bool nameCharacter(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '.' || c == '_' || c == '/' || c == '%';
}

}  // namespace

extern "C" std::int32_t zutCvtVZNameFromStr(const char* text, char* field, std::int32_t length) {
  if (!text || !field || length <= 0) return kInvalid;
  auto width = static_cast<std::size_t>(length);
  std::size_t n = std::strlen(text);
  if (n > width) return kInvalid;
  std::memset(field, ' ', width);
  std::memcpy(field, text, n);
  return 0;
}

// A name is up to 48 of the characters A-Z a-z 0-9 . _ / %, then blanks or
// NULs to the end of the field; "." and ".." are not names. An all-blank
// field names the default queue manager and is valid.
extern "C" std::int32_t zutCheckValidName(const char* field, std::int32_t, std::int32_t,
                                          std::int32_t) {
  if (!field) return kInvalid;
  std::size_t end = 0;
  while (end < vz::kNameLength && nameCharacter(static_cast<unsigned char>(field[end]))) ++end;
  for (std::size_t i = end; i < vz::kNameLength; ++i)
    if (field[i] != ' ' && field[i] != '\0') return kInvalid;
  if ((end == 1 && field[0] == '.') || (end == 2 && field[0] == '.' && field[1] == '.'))
    return kInvalid;
  return 0;
}

// 0 stays 0; a warning (class 0x10 in the top byte) becomes 10; every other
// result, a failure, becomes 20. The message shown says which one it was.
extern "C" void zutMapRCTo8bit(std::int32_t* result) {
  if (!result || *result == 0) return;
  auto code = static_cast<std::uint32_t>(*result);
  *result = (code >> 24) == 0x10 ? kExitWarning : kExitFailed;
}
