// profile.cpp - private-profile (INI) files: parsing and the two look-ups
// the system needs, with the platform's rules for names, blanks, quotes and
// cut buffers. The file is outside bytes: any content parses.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "vzwinsys.h"

namespace vzwin {

namespace {

// Carriage return counts as blank, so trim() also removes the end of CRLF lines. Line feed is
// absent because parseProfile() has already split on it.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && isBlank(s[b])) ++b;
  while (e > b && isBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Folds only A to Z, whatever the locale; other bytes must match exactly. b is measured with
// strlen(), so an a that holds a NUL never matches.
bool equalNoCase(const std::string& a, const char* b) {
  std::size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// A name ends at its first NUL: it is handed on as a C string.
std::string cutAtNul(std::string s) {
  std::size_t nul = s.find('\0');
  if (nul != std::string::npos) s.resize(nul);
  return s;
}

// False means that no file name was given or the file could not be opened, and *sections is then
// unchanged. Binary mode keeps the bytes as they are, leaving line ends to the parser.
bool readProfile(const char* fileName, std::vector<ProfileSection>* sections) {
  if (!fileName) return false;
  std::ifstream in(fileName, std::ios::binary);
  if (!in) return false;
  std::stringstream text;
  text << in.rdbuf();
  *sections = parseProfile(text.str());
  return true;
}

// Copies at most size - 1 bytes and always terminates, returning the length without the NUL.
// "hello" into a buffer of 4 gives "hel" and 3. A null buffer or size 0 returns 0, and that test
// also keeps size - 1 from wrapping.
std::uint32_t copyCut(const std::string& value, char* buffer, std::uint32_t size) {
  if (!buffer || size == 0) return 0;
  std::size_t n = std::min<std::size_t>(value.size(), size - 1);
  std::memcpy(buffer, value.data(), n);
  buffer[n] = '\0';
  return static_cast<std::uint32_t>(n);
}

}  // namespace

// Keeps sections and entries in file order, duplicates included; choosing between them is left to
// the look-ups. Malformed lines are skipped, so there is no error result.
std::vector<ProfileSection> parseProfile(const std::string& text) {
  std::vector<ProfileSection> sections;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = trim(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      std::size_t close = line.find(']');
      if (close == std::string::npos) continue;
      // Text after the first "]" is ignored. A repeated name opens another section and is not
      // merged with the earlier one.
      sections.push_back({cutAtNul(trim(line.substr(1, close - 1))), {}});
      continue;
    }
    std::size_t eq = line.find('=');
    // Entries before the first section have no place to go and are dropped.
    if (eq == std::string::npos || sections.empty()) continue;
    std::string key = cutAtNul(trim(line.substr(0, eq)));
    std::string value = cutAtNul(trim(line.substr(eq + 1)));
    // One matching pair of quotes is removed after trimming, so blanks inside the quotes survive.
    // The length test keeps a lone quote from counting as both ends.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    sections.back().entries.emplace_back(std::move(key), std::move(value));
  }
  return sections;
}

// Fills the buffer with names that each end in a NUL, plus one more NUL to close the list. The
// returned count leaves out that last NUL.
std::uint32_t getPrivateProfileSectionNames(char* buffer, std::uint32_t size,
                                            const char* fileName) {
  if (!buffer || size == 0) return 0;
  std::vector<ProfileSection> sections;
  if (!readProfile(fileName, &sections)) {
    buffer[0] = '\0';
    if (size > 1) buffer[1] = '\0';
    return 0;
  }
  // Each name once (the first section of a name is the one found), empty
  // names left out since they would end the list.
  std::string list;
  std::vector<std::string> seen;
  for (const auto& s : sections) {
    if (s.name.empty()) continue;
    bool dup = std::any_of(seen.begin(), seen.end(),
                           [&](const std::string& n) { return equalNoCase(n, s.name.c_str()); });
    if (dup) continue;
    seen.push_back(s.name);
    list += s.name;
    list += '\0';
  }
  // Sections "a" and "bc" make a list of 5 bytes and need a buffer of 6. With 5, the code below
  // copies 3 bytes, "a", NUL and "b", then writes two NULs and returns 3.
  if (list.size() + 1 <= size) {
    std::memcpy(buffer, list.data(), list.size());
    buffer[list.size()] = '\0';
    // An empty list also gets two NULs where there is room, so a reader looking for the double NUL
    // stops.
    if (list.empty() && size > 1) buffer[1] = '\0';
    return static_cast<std::uint32_t>(list.size());
  }
  if (size < 2) {
    buffer[0] = '\0';
    return 0;
  }
  std::memcpy(buffer, list.data(), size - 2);
  buffer[size - 2] = '\0';
  buffer[size - 1] = '\0';
  return size - 2;
}

// A missing file, section or key, or a null section or key, ends in the default value, which is
// cut to the buffer like a found one. The file is read and parsed again on each call.
std::uint32_t getPrivateProfileString(const char* section, const char* key,
                                      const char* defaultValue, char* buffer,
                                      std::uint32_t size, const char* fileName) {
  std::string fallback = defaultValue ? defaultValue : "";
  std::vector<ProfileSection> sections;
  if (!section || !key || !readProfile(fileName, &sections)) return copyCut(fallback, buffer, size);
  // Stored names were trimmed while parsing, so the wanted ones must be trimmed too in order to
  // match.
  std::string wantedSection = trim(section), wantedKey = trim(key);
  for (const auto& s : sections) {
    if (!equalNoCase(s.name, wantedSection.c_str())) continue;
    // The first entry with a matching key wins. One with an empty value counts as found and does
    // not bring in the default.
    for (const auto& [k, v] : s.entries)
      if (equalNoCase(k, wantedKey.c_str())) return copyCut(v, buffer, size);
    break;  // only the first section of a name is searched
  }
  return copyCut(fallback, buffer, size);
}

}  // namespace vzwin
