// quill_json.cpp - the small JSON reader and writer of the quill command.
#include "quill_json.h"

#include <cstdio>
#include <cstdlib>

namespace quilljson {
namespace {

// Parses one flat JSON object into a list of members and writes text back as a JSON string
// literal. Parsing moves a single byte index forward through the input: parseObject does the
// object and list structure and the numbers, and hands quoted text to the reader, which undoes the
// escapes. The reader refers to the caller's string without copying it, so that string must
// outlive it. Errors travel as a false return plus a stored reason.
struct Reader {
  const std::string& s;
  std::size_t i = 0;
  std::string error;

  void skip() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  }
  bool fail(const std::string& what) {
    // The first reason wins, so a later failure cannot replace the one nearest the cause.
    if (error.empty()) error = what + " at byte " + std::to_string(i);
    return false;
  }
  bool expect(char c) {
    // Whitespace is skipped before the test, so callers need no skip of their own ahead of a
    // quote, colon or bracket.
    skip();
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return fail(std::string("expected '") + c + "'");
  }
  static void appendUtf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      // For example 0xE9 gives 0xC3 0xA9: the top bits 3 go into the lead byte, the low six bits
      // 0x29 into the next.
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      // Four hex digits reach at most 0xFFFF, so three bytes are the longest form needed.
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  bool string(std::string& out) {
    if (!expect('"')) return false;
    // Leaves at the closing quote or at the end of input; a lone backslash at the end breaks out
    // too. The check after the loop tells these apart.
    while (i < s.size() && s[i] != '"') {
      char c = s[i++];
      if (c != '\\') {
        out += c;
        continue;
      }
      if (i >= s.size()) break;
      char e = s[i++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          // All four digits must be present before the loop below reads them without bounds
          // checks.
          if (i + 4 > s.size()) return fail("short \\u escape");
          unsigned cp = 0;
          for (int k = 0; k < 4; ++k) {
            char h = s[i++];
            cp <<= 4;
            if (h >= '0' && h <= '9') cp |= static_cast<unsigned>(h - '0');
            else if (h >= 'a' && h <= 'f') cp |= static_cast<unsigned>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') cp |= static_cast<unsigned>(h - 'A' + 10);
            else return fail("bad \\u escape");
          }
          appendUtf8(out, cp);
          break;
        }
        default: return fail("bad escape");
      }
    }
    if (i >= s.size()) return fail("unterminated string");
    ++i;
    return true;
  }
};

}  // namespace

bool parseObject(const std::string& json, std::vector<Member>* members, std::string* error) {
  Reader r{json, 0, {}};
  // Cleared before parsing, so old members never mix with new ones; after a failure the members
  // read so far remain.
  members->clear();
  auto done = [&](bool ok) {
    if (!ok && error) *error = r.error;
    return ok;
  };
  if (!r.expect('{')) return done(false);
  r.skip();
  if (r.i < json.size() && json[r.i] == '}') {
    ++r.i;
  } else {
    for (;;) {
      Member m;
      if (!r.string(m.name) || !r.expect(':')) return done(false);
      // Checked after the colon is consumed, so {"": 1} reports byte 4.
      if (m.name.empty()) return done(r.fail("empty item name"));
      r.skip();
      if (r.i >= json.size()) return done(r.fail("missing value"));
      char c = json[r.i];
      if (c == '"') {
        if (!r.string(m.text)) return done(false);
      } else if (c == '[') {
        m.kind = Member::kList;
        ++r.i;
        r.skip();
        if (r.i < json.size() && json[r.i] == ']') {
          ++r.i;
        } else {
          for (;;) {
            std::string e;
            // A comma leads back here and a quote is then required, so ["a",] fails.
            if (!r.string(e)) return done(false);
            m.list.push_back(e);
            r.skip();
            if (r.i < json.size() && json[r.i] == ',') {
              ++r.i;
              continue;
            }
            if (!r.expect(']')) return done(false);
            break;
          }
        }
      } else {
        m.kind = Member::kNumber;
        const char* start = json.c_str() + r.i;
        char* end = nullptr;
        m.number = std::strtod(start, &end);
        if (end == start) return done(r.fail("expected a text, a number or a list"));
        // strtod stops at the first byte that is not part of the number: for 12.5, it moves the
        // index by 4, onto the comma.
        r.i += static_cast<std::size_t>(end - start);
      }
      members->push_back(std::move(m));
      r.skip();
      if (r.i < json.size() && json[r.i] == ',') {
        ++r.i;
        continue;
      }
      if (!r.expect('}')) return done(false);
      break;
    }
  }
  r.skip();
  if (r.i != json.size()) return done(r.fail("trailing bytes"));
  return true;
}

std::string quote(const std::string& text) {
  std::string out = "\"";
  // Unsigned, so that bytes from 0x80 up do not turn negative and pass the control byte test
  // below.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace quilljson
