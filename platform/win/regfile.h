// regfile.h - the in-memory tree of HKEY_LOCAL_MACHINE and its REGEDIT4 text
// form. Private to the registry stand-in.
//
// File form (one line each, "\r\n" or "\n" line ends accepted):
//
//   REGEDIT4                               first non-empty line
//   [HKEY_LOCAL_MACHINE\A\B]               a key; missing parents are created
//   [-HKEY_LOCAL_MACHINE\A\B]              import only: delete the key tree
//   "Name"="text"                          string (1); \\ and \" are escapes
//   @="text"                               the key's default value ("")
//   "Name"=dword:0000000a                  DWORD (4), 1 to 8 hex digits
//   "Name"=hex:01,02,ff                    binary (3)
//   "Name"=hex(2):25,50,00                 any other type by number, the raw
//                                          bytes; expandable strings (2) and
//                                          strings that cannot be quoted
//   "Name"=-                               import only: delete the value
//   ; text                                 comment
//
// A hex list may go on over several lines: a line ending in "\" continues
// on the next one (leading blanks of the continuation are skipped).
// String data is kept as the bytes given, with its terminating NUL.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vzreg::file {

inline constexpr char kRootName[] = "HKEY_LOCAL_MACHINE";
inline constexpr char kHeader[] = "REGEDIT4";

struct Value {
  std::string name;
  std::uint32_t type = 0;
  std::string data;  // raw bytes
};

// A key with its values and subkeys. Both are kept in creation order and are
// also indexed by their case-folded names, so finding, adding and setting take
// the same time however many siblings a key has; only the change functions
// below may add or remove entries (the vectors are for reading).
struct Key {
  std::string name;
  std::vector<Value> values;                 // in creation order
  std::vector<std::unique_ptr<Key>> subkeys;  // in creation order

  Key* findSubkey(std::string_view name) const;
  Key* addSubkey(std::string_view name);     // finds or appends
  bool removeSubkey(std::string_view name);  // true when it was there
  Value* findValue(std::string_view name);
  bool removeValue(std::string_view name);
  void setValue(std::string_view name, std::uint32_t type, std::string data);
  std::unique_ptr<Key> clone() const;

 private:
  std::unordered_map<std::string, Key*> subkeyIndex_;       // folded name -> subkey
  std::unordered_map<std::string, std::size_t> valueIndex_;  // folded name -> position
};

// ASCII case-insensitive comparison of key and value names.
bool sameName(std::string_view a, std::string_view b);

// Splits "A\B\C" into its parts. False when a part is empty, longer than 255
// bytes or holds a control character.
bool splitPath(std::string_view path, std::vector<std::string>* parts);

// A failure to read text: the line (1-based) and what is wrong with it.
struct ParseError {
  int line = 0;
  std::string message;
};

// Reads registry text and applies it to `root` (a HKEY_LOCAL_MACHINE tree).
// `allowDeletes` accepts the "[-key]" and "name"=- forms of an import file.
// On error `root` may be partly changed; callers parse into a copy.
std::optional<ParseError> parse(std::string_view text, Key* root, bool allowDeletes);

// The whole file text of the tree below `key`, whose full path (without the
// root name) is `path`; with `header` the REGEDIT4 line and a blank line come
// first. Keys are written parent before children, in creation order.
std::string format(const Key& key, const std::string& path, bool header, bool recursive = true);

// One value line, "\"Name\"=..." (possibly continued over several lines),
// ending with a line end.
std::string formatValue(const Value& value);

}  // namespace vzreg::file
