// exposition.h - a strict reader of the Prometheus text exposition format
// (0.0.4), for tests: every line must be a HELP, a TYPE or a sample; names
// and labels must be well formed; a family's HELP and TYPE come once, before
// its samples, and its samples come together; counters end in _total; no
// series appears twice; the text ends with a line feed.
#pragma once

#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace exposition {

// Turns a metrics text into families of samples, or throws at the first line that breaks a rule,
// so that a test can check the form of the text and then its values. parse walks the lines in
// order, keeps the name of the family block now open and files each sample under it; validName and
// nameChar judge the names on the way. The Parsed it returns is then queried by family name and
// full label set.
struct Sample {
  std::string name;
  std::map<std::string, std::string> labels;
  double value = 0;
};

// An empty help or type means that its line has not been seen yet; parse relies on this to spot a
// second one, and refuses an empty HELP text for the same reason.
struct Family {
  std::string help, type;
  std::vector<Sample> samples;
};

struct Parsed {
  std::map<std::string, Family> families;
  // The value of the series with exactly these labels; throws when missing.
  double value(const std::string& name, const std::map<std::string, std::string>& labels) const {
    auto f = families.find(name);
    if (f == families.end()) throw std::runtime_error("no family " + name);
    for (const auto& s : f->second.samples)
      if (s.labels == labels) return s.value;
    throw std::runtime_error("no series of " + name + " with those labels");
  }
  // Built on value: a missing family and a missing series both give false.
  bool has(const std::string& name, const std::map<std::string, std::string>& labels) const {
    try {
      value(name, labels);
      return true;
    } catch (const std::runtime_error&) {
      return false;
    }
  }
};

// Digits pass everywhere but in first place. The colon passes here and validName takes it out
// again for labels.
inline bool nameChar(char c, bool first) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' ||
         (!first && c >= '0' && c <= '9');
}

// "a:b" is a valid metric name but not a valid label name; an empty name is neither.
inline bool validName(const std::string& n, bool label) {
  if (n.empty()) return false;
  for (std::size_t i = 0; i < n.size(); ++i)
    if (!nameChar(n[i], i == 0) || (label && n[i] == ':')) return false;
  return true;
}

// Throws std::runtime_error with the line number and what is wrong.
inline Parsed parse(const std::string& text) {
  Parsed p;
  if (text.empty() || text.back() != '\n') throw std::runtime_error("text must end with a line feed");
  std::set<std::string> done;  // families whose samples have ended
  std::string current;         // family whose samples are being read
  // Keys of the series seen so far in the whole text, not only in the open block.
  std::set<std::string> series;
  std::size_t at = 0;
  int lineNo = 0;
  // Never returns: the code after each call relies on the check having passed.
  auto fail = [&](const std::string& why) {
    throw std::runtime_error("line " + std::to_string(lineNo) + ": " + why);
  };
  while (at < text.size()) {
    // The check above for a final line feed means find always succeeds here. With npos, end + 1
    // would wrap to 0 and the loop would start over.
    std::size_t end = text.find('\n', at);
    std::string line = text.substr(at, end - at);
    at = end + 1;
    ++lineNo;
    if (line.empty()) fail("empty line");
    if (line[0] == '#') {
      // Both prefixes are 7 characters long, so the name starts at index 7. In "# TYPE a_total
      // counter" the next blank is at 14, which gives the name "a_total" and the rest "counter".
      std::string kind = line.substr(0, 7);
      if (kind != "# HELP " && kind != "# TYPE ") fail("comment that is neither HELP nor TYPE");
      std::size_t sp = line.find(' ', 7);
      std::string name = line.substr(7, sp == std::string::npos ? std::string::npos : sp - 7);
      std::string rest = sp == std::string::npos ? "" : line.substr(sp + 1);
      if (!validName(name, false)) fail("bad metric name '" + name + "'");
      if (done.count(name) || (p.families.count(name) && !p.families[name].samples.empty()))
        fail("HELP or TYPE of " + name + " after its samples");
      Family& f = p.families[name];
      if (kind == "# HELP ") {
        if (!f.help.empty()) fail("second HELP of " + name);
        if (rest.empty()) fail("empty HELP of " + name);
        f.help = rest;
      } else {
        if (!f.type.empty()) fail("second TYPE of " + name);
        if (rest != "counter" && rest != "gauge" && rest != "histogram" && rest != "summary" &&
            rest != "untyped")
          fail("unknown type '" + rest + "'");
        // The length is tested first because size() - 6 would wrap round for a shorter name and
        // substr would throw.
        if (rest == "counter" && (name.size() < 6 || name.substr(name.size() - 6) != "_total"))
          fail("counter " + name + " does not end in _total");
        f.type = rest;
      }
      // Naming another family closes the open block for good, even one without samples: HELP a,
      // HELP b, TYPE a fails at the third line.
      if (current != name && !current.empty()) done.insert(current);
      current = name;
      continue;
    }
    Sample s;
    std::size_t i = 0;
    while (i < line.size() && nameChar(line[i], i == 0)) ++i;
    s.name = line.substr(0, i);
    if (!validName(s.name, false)) fail("bad sample name");
    if (i < line.size() && line[i] == '{') {
      ++i;
      while (i < line.size() && line[i] != '}') {
        std::size_t st = i;
        while (i < line.size() && nameChar(line[i], i == st)) ++i;
        std::string ln = line.substr(st, i - st);
        if (!validName(ln, true)) fail("bad label name '" + ln + "'");
        if (i + 1 >= line.size() || line[i] != '=' || line[i + 1] != '"') fail("label without =\"");
        i += 2;
        std::string v;
        // Reads up to the closing quote and undoes the escapes, so tests look values up by their
        // real text. A '}' or ',' inside the quotes is plain text here.
        for (;;) {
          if (i >= line.size()) fail("label value not closed");
          char c = line[i++];
          if (c == '"') break;
          if (c == '\\') {
            if (i >= line.size()) fail("escape at the end");
            char e = line[i++];
            if (e == 'n') v += '\n';
            else if (e == '\\' || e == '"') v += e;
            else fail("bad escape \\" + std::string(1, e));
          } else {
            v += c;
          }
        }
        if (s.labels.count(ln)) fail("label " + ln + " twice");
        s.labels[ln] = v;
        if (i < line.size() && line[i] == ',') ++i;
        else if (i < line.size() && line[i] != '}') fail("labels not separated by commas");
      }
      if (i >= line.size()) fail("labels not closed");
      ++i;
    }
    if (i >= line.size() || line[i] != ' ') fail("no blank before the value");
    std::string value = line.substr(i + 1);
    if (value.find(' ') != std::string::npos) fail("timestamps are not expected");
    char* endp = nullptr;
    if (value == "NaN") s.value = std::nan("");
    else if (value == "+Inf") s.value = HUGE_VAL;
    else if (value == "-Inf") s.value = -HUGE_VAL;
    else {
      // strtod stops at the first character it cannot use, so endp must have reached the
      // terminator: "12x" stops at the x and is refused.
      s.value = std::strtod(value.c_str(), &endp);
      if (value.empty() || *endp) fail("bad value '" + value + "'");
    }
    // Only HELP and TYPE lines change current, so a sample can never open a block of its own.
    if (s.name != current) fail("sample of " + s.name + " outside its family's block");
    Family& f = p.families[s.name];
    if (f.type.empty() || f.help.empty()) fail("sample of " + s.name + " before its HELP and TYPE");
    std::string key = s.name;
    // The map keeps labels sorted by name, so {a="1",b="2"} and {b="2",a="1"} give one key and
    // count as the same series.
    for (const auto& [k, v] : s.labels) key += "\x01" + k + "=" + v;
    if (!series.insert(key).second) fail("series of " + s.name + " twice");
    f.samples.push_back(std::move(s));
  }
  return p;
}

}  // namespace exposition
