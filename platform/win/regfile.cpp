// regfile.cpp - the REGEDIT4 text form of the registry tree: reading a file
// (or an import file) into the tree, and writing the tree back out.
#include "regfile.h"

#include <algorithm>
#include <cstdio>

#include "vzbytes.h"
#include "vzregistry.h"

namespace vzreg::file {

namespace {

// Only A to Z change, whatever the locale. Bytes of 0x80 and above stay as they are, so names that
// differ in the case of a non-ASCII letter are different names.
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Also strips the "\r" that a "\r\n" file leaves at the end of each line, since splitLines cuts at
// "\n" alone. The result is a view into the same text.
std::string_view trimRight(std::string_view s) {
  while (!s.empty() && (isBlank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::string_view trimLeft(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  return s;
}

// Gives 0 to 15, or -1 for a character that is no hexadecimal digit; callers test for a negative
// result before they use the value.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a quoted text starting at s[0] == '"'; on success `out` holds the
// unescaped text and `s` is left after the closing quote.
bool readQuoted(std::string_view* s, std::string* out, std::string* why) {
  out->clear();
  // Index 0 is the opening quote, which the caller has already seen.
  std::size_t i = 1;
  while (i < s->size()) {
    char c = (*s)[i];
    if (c == '"') {
      s->remove_prefix(i + 1);
      return true;
    }
    if (c == '\\') {
      // A backslash as the last character has nothing to escape, so it is reported as a missing
      // closing quote.
      if (i + 1 >= s->size()) break;
      char e = (*s)[i + 1];
      if (e != '\\' && e != '"') {
        *why = std::string("unknown escape \"\\") + e + "\" in quoted text";
        return false;
      }
      out->push_back(e);
      i += 2;
      continue;
    }
    out->push_back(c);
    ++i;
  }
  *why = "quoted text has no closing quote";
  return false;
}

// The inverse of readQuoted: it escapes the same two characters that readQuoted accepts after a
// backslash, so a\b is written as "a\\b" and reads back as a\b.
std::string quote(std::string_view s) {
  std::string q = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') q.push_back('\\');
    q.push_back(c);
  }
  q.push_back('"');
  return q;
}

// Parses "xx,xx,..." (the part after "hex:" or "hex(n):").
bool parseHexList(std::string_view s, std::string* out, std::string* why) {
  out->clear();
  s = trimLeft(trimRight(s));
  // An empty list is valid and gives a value of zero bytes. An empty item between or after commas
  // is an error, so "01," fails.
  if (s.empty()) return true;
  std::size_t pos = 0;
  while (true) {
    std::size_t comma = s.find(',', pos);
    std::string_view item = trimLeft(trimRight(s.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos)));
    if (item.empty() || item.size() > 2 || hexDigit(item[0]) < 0 ||
        (item.size() == 2 && hexDigit(item[1]) < 0)) {
      *why = "bad byte \"" + std::string(item) + "\" in hex data";
      return false;
    }
    // One digit is enough for a byte: "a" gives 10 and "ff" gives 15 * 16 + 15 = 255.
    int v = hexDigit(item[0]);
    if (item.size() == 2) v = v * 16 + hexDigit(item[1]);
    out->push_back(static_cast<char>(v));
    if (comma == std::string_view::npos) return true;
    pos = comma + 1;
  }
}

// Splits the text into lines, keeping each line's 1-based number.
struct Line {
  // The text is a view into the string given to splitLines, which must outlive the lines.
  int number;
  std::string_view text;
};

std::vector<Line> splitLines(std::string_view text) {
  std::vector<Line> lines;
  int number = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back({++number, text.substr(pos, end - pos)});
    pos = end + 1;
  }
  return lines;
}

// The key path of a section line, without the root name; false when the
// path does not start at HKEY_LOCAL_MACHINE or a part of it is invalid.
bool sectionPath(std::string_view inner, std::vector<std::string>* parts, std::string* why) {
  std::string_view root(kRootName);
  std::size_t sep = inner.find('\\');
  // Without a separator, sep is npos and this takes the whole text, so the bare root name is
  // accepted and leaves `parts` empty.
  std::string_view first = inner.substr(0, sep);
  if (!sameName(first, root)) {
    *why = "key \"" + std::string(inner) + "\" is not under " + kRootName;
    return false;
  }
  parts->clear();
  if (sep == std::string_view::npos) return true;
  // A backslash at the end, as in "HKEY_LOCAL_MACHINE\", leaves an empty path here, which
  // splitPath refuses.
  if (!splitPath(inner.substr(sep + 1), parts)) {
    *why = "key \"" + std::string(inner) + "\" has an empty or invalid name";
    return false;
  }
  return true;
}

// The parser's steps return an empty optional for success, so a filled one both carries the
// message and stops the run.
std::optional<ParseError> fail(int line, std::string message) {
  return ParseError{line, std::move(message)};
}

}  // namespace

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  return true;
}

// An empty path is refused because its single part is empty; callers that mean the root must
// handle that case before calling. On failure `parts` may hold the parts read so far.
bool splitPath(std::string_view path, std::vector<std::string>* parts) {
  parts->clear();
  std::size_t pos = 0;
  while (true) {
    std::size_t sep = path.find('\\', pos);
    std::string_view part = path.substr(pos, sep == std::string_view::npos ? std::string_view::npos : sep - pos);
    if (part.empty() || part.size() > 255) return false;
    // The cast keeps bytes of 0x80 and above from comparing as negative numbers, so they are
    // allowed. Control characters are refused, and among them the line ends that would break a key
    // line in two.
    for (char c : part)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    parts->emplace_back(part);
    if (sep == std::string_view::npos) return true;
    pos = sep + 1;
  }
}

namespace {

// The index key of a name: names compare without regard to ASCII case.
std::string folded(std::string_view n) {
  std::string f(n);
  for (char& c : f) c = lowerAscii(c);
  return f;
}

}  // namespace

Key* Key::findSubkey(std::string_view n) const {
  auto it = subkeyIndex_.find(folded(n));
  return it == subkeyIndex_.end() ? nullptr : it->second;
}

Key* Key::addSubkey(std::string_view n) {
  // A single lookup both finds an existing key and reserves the index entry for a new one; the
  // null placeholder is filled in below. An existing key keeps the spelling it was created with.
  auto [it, added] = subkeyIndex_.try_emplace(folded(n), nullptr);
  if (!added) return it->second;
  // Each key is a heap object of its own, so the pointers in the index and those held by callers
  // stay valid when the vector grows.
  subkeys.push_back(std::make_unique<Key>());
  subkeys.back()->name = std::string(n);
  it->second = subkeys.back().get();
  return it->second;
}

bool Key::removeSubkey(std::string_view n) {
  auto it = subkeyIndex_.find(folded(n));
  if (it == subkeyIndex_.end()) return false;
  // The pointer is taken before the index entry goes, because erasing makes `it` unusable. Erasing
  // from the vector then destroys the key with its whole subtree, so pointers into it must not be
  // used afterwards.
  Key* gone = it->second;
  subkeyIndex_.erase(it);
  subkeys.erase(std::find_if(subkeys.begin(), subkeys.end(),
                             [&](const std::unique_ptr<Key>& k) { return k.get() == gone; }));
  return true;
}

Value* Key::findValue(std::string_view n) {
  auto it = valueIndex_.find(folded(n));
  // The pointer leads into the `values` vector, so adding or removing a value of this key can make
  // it invalid.
  return it == valueIndex_.end() ? nullptr : &values[it->second];
}

bool Key::removeValue(std::string_view n) {
  auto it = valueIndex_.find(folded(n));
  if (it == valueIndex_.end()) return false;
  std::size_t pos = it->second;
  valueIndex_.erase(it);
  values.erase(values.begin() + static_cast<std::ptrdiff_t>(pos));
  // Values behind the removed one have moved down by one, so their positions must follow. With a,
  // b, c at 0, 1, 2, removing b turns c's position from 2 into 1.
  for (auto& entry : valueIndex_)
    if (entry.second > pos) --entry.second;
  return true;
}

void Key::setValue(std::string_view n, std::uint32_t type, std::string data) {
  // The size before the append is the position the new value will get, so the entry is already
  // right when push_back runs below.
  auto [it, added] = valueIndex_.try_emplace(folded(n), values.size());
  if (!added) {
    // Setting an existing value changes type and data but keeps its place and the spelling of its
    // name.
    values[it->second].type = type;
    values[it->second].data = std::move(data);
    return;
  }
  values.push_back(Value{std::string(n), type, std::move(data)});
}

std::unique_ptr<Key> Key::clone() const {
  auto copy = std::make_unique<Key>();
  copy->name = name;
  copy->values = values;
  // Positions mean the same in the copied vector, so this index can be copied. The subkey index
  // holds pointers into this tree and has to be rebuilt with the addresses of the cloned keys.
  copy->valueIndex_ = valueIndex_;
  for (const auto& k : subkeys) {
    copy->subkeys.push_back(k->clone());
    copy->subkeyIndex_.emplace(folded(k->name), copy->subkeys.back().get());
  }
  return copy;
}

namespace {

// Typed data of one value line.
struct Data {
  std::uint32_t type = 0;
  std::string bytes;
};

// Hexadecimal digits of a dword or of a hex(n) type: 1 to 8 of them.
bool readHexNumber(std::string_view digits, std::uint32_t* v) {
  // Eight digits are at most 32 bits, so the sum below can't overflow. The type in "hex(n)" is
  // hexadecimal too: "hex(10)" means type 16.
  if (digits.empty() || digits.size() > 8 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return hexDigit(c) >= 0; }))
    return false;
  *v = 0;
  for (char c : digits) *v = *v * 16 + static_cast<std::uint32_t>(hexDigit(c));
  return true;
}

// "text": a string, kept with its terminating NUL.
bool readTextData(std::string_view rest, Data* out, std::string* why) {
  if (!readQuoted(&rest, &out->bytes, why)) {
    *why = "value data: " + *why;
    return false;
  }
  if (!trimLeft(rest).empty()) {
    *why = "text after the closing quote of the value data";
    return false;
  }
  // Even "" becomes one NUL byte, which lets formatValue tell an empty string from data of no
  // bytes and write it quoted again.
  out->bytes.push_back('\0');
  out->type = kRegSz;
  return true;
}

// dword:0000000a, kept little-endian.
bool readDwordData(std::string_view rest, Data* out, std::string* why) {
  std::uint32_t v = 0;
  if (!readHexNumber(rest.substr(6), &v)) {
    *why = "dword data must be 1 to 8 hexadecimal digits";
    return false;
  }
  out->bytes.clear();
  // For example, dword:0000000a is stored as the bytes 0a 00 00 00.
  vzbytes::appendLe<std::uint32_t>(out->bytes, v);
  out->type = kRegDword;
  return true;
}

// hex:xx,xx (binary) or hex(n):xx,xx (type n).
bool readHexData(std::string_view rest, Data* out, std::string* why) {
  out->type = kRegBinary;
  std::string_view r = rest.substr(3);
  if (!r.empty() && r.front() == '(') {
    std::size_t close = r.find(')');
    // A missing ")" gives empty digits, which readHexNumber refuses, so the remove_prefix below
    // runs with a real position.
    std::string_view digits = close == std::string_view::npos ? std::string_view() : r.substr(1, close - 1);
    if (!readHexNumber(digits, &out->type)) {
      *why = "bad type number in \"hex(...)\"";
      return false;
    }
    r.remove_prefix(close + 1);
  }
  if (r.empty() || r.front() != ':') {
    *why = "\"hex\" is not followed by \":\"";
    return false;
  }
  return parseHexList(r.substr(1), &out->bytes, why);
}

// Applies registry text line by line: the header, then key lines that choose
// the current key and value lines that change it.
class Parser {
 public:
  Parser(std::string_view text, Key* root, bool allowDeletes)
      : lines_(splitLines(text)), root_(root), allowDeletes_(allowDeletes) {}

  std::optional<ParseError> run() {
    if (!skipBlankLines()) return std::nullopt;  // no text at all: an empty registry
    if (auto err = header()) return err;
    // `i_` is shared with gatherContinuedHex, which moves it to the last continuation line it
    // used; the increment here then steps past that line.
    for (; i_ < lines_.size(); ++i_) {
      // Taken before the line is handled, so an error in a continued hex list names the line on
      // which the value starts.
      const int number = lines_[i_].number;
      std::string_view line = trimLeft(trimRight(lines_[i_].text));
      // A comment must have the line to itself. A ";" after a value is read as part of its data.
      if (line.empty() || line.front() == ';') continue;
      auto err = line.front() == '[' ? keyLine(number, line) : valueLine(number, line);
      if (err) return err;
    }
    return std::nullopt;
  }

 private:
  // Moves to the first line that is not blank; false when there is none.
  bool skipBlankLines() {
    while (i_ < lines_.size() && trimLeft(trimRight(lines_[i_].text)).empty()) ++i_;
    return i_ < lines_.size();
  }

  std::optional<ParseError> header() {
    // The match is exact, including case. Blank lines before the header have been skipped, but a
    // comment there is an error.
    if (trimLeft(trimRight(lines_[i_].text)) != kHeader)
      return fail(lines_[i_].number, std::string("the first line is not \"") + kHeader + "\"");
    ++i_;
    return std::nullopt;
  }

  // "[path]" makes the key current (creating it and its parents);
  // "[-path]" deletes the key tree.
  std::optional<ParseError> keyLine(int number, std::string_view line) {
    // Searching from the end lets a key name contain "]" itself.
    std::size_t close = line.rfind(']');
    if (close == std::string_view::npos || close != line.size() - 1)
      return fail(number, "key line does not end with \"]\"");
    std::string_view inner = line.substr(1, close - 1);
    bool remove = !inner.empty() && inner.front() == '-';
    if (remove) {
      if (!allowDeletes_) return fail(number, "key deletion \"[-...]\" is only allowed in an import file");
      inner.remove_prefix(1);
    }
    std::vector<std::string> parts;
    std::string why;
    if (!sectionPath(inner, &parts, &why)) return fail(number, why);
    if (remove) return deleteKey(number, parts);
    // With no parts, the loop below does nothing and the root itself becomes the current key,
    // which is how values of the root are read.
    current_ = root_;
    for (const auto& part : parts) current_ = current_->addSubkey(part);
    inDeleted_ = false;
    return std::nullopt;
  }

  std::optional<ParseError> deleteKey(int number, const std::vector<std::string>& parts) {
    if (parts.empty()) return fail(number, std::string("the root ") + kRootName + " cannot be deleted");
    Key* parent = root_;
    // Walks to the parent of the last part: for A\B\C it stops at B. If a key on the way is
    // missing there is nothing to delete, and that counts as success.
    for (std::size_t p = 0; parent && p + 1 < parts.size(); ++p) parent = parent->findSubkey(parts[p]);
    if (parent) parent->removeSubkey(parts.back());
    // The current key may lie inside the tree just deleted, so the pointer is dropped. Value lines
    // are then refused until the next "[path]" line.
    current_ = nullptr;
    inDeleted_ = true;
    return std::nullopt;
  }

  // "name"=data or @=data under the current key; "name"=- deletes.
  std::optional<ParseError> valueLine(int number, std::string_view line) {
    if (line.front() != '"' && line.front() != '@')
      return fail(number, "line is neither a key \"[...]\" nor a value \"name\"=data");
    if (!current_)
      return fail(number, inDeleted_ ? "value under a deleted key" : "value before the first key");
    std::string name;
    std::string_view rest = line;
    if (auto err = valueName(number, &rest, &name)) return err;
    // Declared here because `rest` becomes a view of it below and is used until the data has been
    // read.
    std::string joined;
    if (rest.starts_with("hex")) {
      if (auto err = gatherContinuedHex(number, rest, &joined)) return err;
      rest = joined;
    }
    if (rest == "-") {
      if (!allowDeletes_) return fail(number, "value deletion \"=-\" is only allowed in an import file");
      current_->removeValue(name);
      return std::nullopt;
    }
    Data data;
    std::string why;
    bool ok;
    if (!rest.empty() && rest.front() == '"') {
      ok = readTextData(rest, &data, &why);
    } else if (rest.starts_with("dword:")) {
      ok = readDwordData(rest, &data, &why);
    } else if (rest.starts_with("hex")) {
      ok = readHexData(rest, &data, &why);
    } else {
      return fail(number, "value data is neither \"text\", dword:, hex: nor hex(n):");
    }
    if (!ok) return fail(number, why);
    current_->setValue(name, data.type, std::move(data.bytes));
    return std::nullopt;
  }

  // Reads the name ("" for @) and the "="; `rest` is left at the data.
  std::optional<ParseError> valueName(int number, std::string_view* rest, std::string* name) {
    std::string why;
    // For "@" the name is left as the caller's empty string, which is the name of the default
    // value.
    if (rest->front() == '@') {
      rest->remove_prefix(1);
    } else if (!readQuoted(rest, name, &why)) {
      return fail(number, "value name: " + why);
    }
    *rest = trimLeft(*rest);
    if (rest->empty() || rest->front() != '=') return fail(number, "value name is not followed by \"=\"");
    *rest = trimLeft(rest->substr(1));
    return std::nullopt;
  }

  // A hex list whose lines end in "\" goes on over the following lines.
  std::optional<ParseError> gatherContinuedHex(int number, std::string_view rest, std::string* joined) {
    *joined = std::string(trimRight(rest));
    // Each round drops the backslash and appends the next line without its surrounding blanks:
    // "hex:01,\" followed by "  02" becomes "hex:01,02".
    while (!joined->empty() && joined->back() == '\\') {
      joined->pop_back();
      if (i_ + 1 >= lines_.size()) return fail(number, "hex data continues past the end of the file");
      ++i_;
      *joined += std::string(trimLeft(trimRight(lines_[i_].text)));
    }
    return std::nullopt;
  }

  std::vector<Line> lines_;
  std::size_t i_ = 0;
  Key* root_;
  bool allowDeletes_;
  Key* current_ = nullptr;
  bool inDeleted_ = false;  // after "[-key]": values there make no sense
};

}  // namespace

// An empty result means success. Lines before a failing one have already been applied to `root`,
// and `text` must stay alive during the call.
std::optional<ParseError> parse(std::string_view text, Key* root, bool allowDeletes) {
  return Parser(text, root, allowDeletes).run();
}

std::string formatValue(const Value& value) {
  std::string line = value.name.empty() ? std::string("@") : quote(value.name);
  line += '=';
  const std::string& d = value.data;
  // The quoted form can stand for a string only if its one NUL is the last byte and no line end
  // would split the line. Other string data falls through to "hex(1):", which keeps every byte.
  bool quotable = value.type == kRegSz && !d.empty() && d.back() == '\0' &&
                  d.find('\0') == d.size() - 1 && d.find_first_of("\r\n") == std::string::npos;
  if (quotable) return line + quote(std::string_view(d).substr(0, d.size() - 1)) + "\n";
  // A DWORD whose data is not exactly four bytes is written as "hex(4):" instead, so its bytes
  // survive unchanged.
  if (value.type == kRegDword && d.size() == 4) {
    std::uint32_t v = vzbytes::getLe32(d.data());
    char buf[16];
    std::snprintf(buf, sizeof buf, "dword:%08x", v);
    return line + buf + "\n";
  }
  if (value.type == kRegBinary) {
    line += "hex:";
  } else {
    char buf[24];
    std::snprintf(buf, sizeof buf, "hex(%x):", value.type);
    line += buf;
  }
  // Bytes as "xx," wrapped before 80 columns, continued lines indented.
  std::string out;
  for (std::size_t b = 0; b < d.size(); ++b) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned char>(d[b]));
    line += buf;
    if (b + 1 < d.size()) {
      line += ',';
      // At 75 columns or fewer, one more byte, its comma and the backslash bring the line to at
      // most 79. A long value name may exceed that, as it is not wrapped.
      if (line.size() > 75) {
        out += line + "\\\n";
        line = "  ";
      }
    }
  }
  return out + line + "\n";
}

namespace {

void formatKey(const Key& key, const std::string& path, bool recursive, bool isRoot, std::string* out) {
  // The root exists in each tree, so without values its section is left out. Other keys are
  // written even when empty, or they would be lost on reading back.
  if (!isRoot || !key.values.empty()) {
    *out += "[" + path + "]\n";
    for (const auto& v : key.values) *out += formatValue(v);
    *out += "\n";
  }
  if (!recursive) return;
  for (const auto& k : key.subkeys) formatKey(*k, path + "\\" + k->name, true, false, out);
}

}  // namespace

std::string format(const Key& key, const std::string& path, bool header, bool recursive) {
  std::string out;
  if (header) out = std::string(kHeader) + "\n\n";
  // An empty path means the root; "A\B" gives "HKEY_LOCAL_MACHINE\A\B". The caller must pass the
  // path that belongs to `key`, since a key knows its own name but not its parents.
  std::string full = std::string(kRootName) + (path.empty() ? "" : "\\" + path);
  formatKey(key, full, recursive, path.empty(), &out);
  return out;
}

}  // namespace vzreg::file
