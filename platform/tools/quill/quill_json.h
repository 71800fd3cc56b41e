// quill_json.h - the JSON the quill command reads and writes: one flat object
// whose members are texts, numbers or arrays of texts (a document's items).
#pragma once

#include <string>
#include <vector>

namespace quilljson {

struct Member {
  enum Kind { kText, kNumber, kList } kind = kText;
  std::string name;
  std::string text;
  double number = 0;
  std::vector<std::string> list;
};

// Parses `{"name": "text", "n": 3, "l": ["a", "b"]}`. false and a reason on
// anything else (nested objects, other array members, trailing bytes).
bool parseObject(const std::string& json, std::vector<Member>* members, std::string* error);
// A JSON string literal of the text (control bytes escaped, other bytes as
// they are).
std::string quote(const std::string& text);

}  // namespace quilljson
