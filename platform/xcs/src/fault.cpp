// fault.cpp - the faults a test names in VZ_FAULTS (vzfault.h): the parser of
// the list, and the counts of the points this process has reached.
//
// Only a build with VZ_TEST_FAULTS reads the variable; in any other the list
// stays empty, so the points cost one look at an empty table.
#include "vzfault.h"

#include <atomic>
#include <cstdlib>

#include "common.h"

namespace vzfault {

namespace {

// What each point takes. `words`: io, full and busy; `code`: a number.
struct Point {
  std::string_view name;
  bool countRequired;
  bool words;
  bool code;
};
constexpr Point kPoints[] = {
    {"qm.store", true, true, true},
    {"quill.call", true, false, false},
    {"ipc.xppInitialize", false, false, true},
    {"ipc.xehInitialize", false, false, true},
    {"ipc.xxxInitialize", false, false, true},
    {"ipc.xcsCreateNTSecurityAtts", false, false, true},
};

constexpr std::int64_t kMaxCount = 999999999;

const Point* findPoint(std::string_view name) {
  for (const Point& p : kPoints)
    if (p.name == name) return &p;
  return nullptr;
}

// Text of the input shown in a message: printable ASCII, at most 40
// characters, so that a message never carries control bytes.
std::string shown(std::string_view text) {
  std::string out;
  for (char c : text.substr(0, 40)) out.push_back(c >= 0x20 && c < 0x7F ? c : '?');
  if (text.size() > 40) out += "...";
  return out;
}

bool allDigits(std::string_view s, bool hex) {
  if (s.empty()) return false;
  for (char c : s) {
    bool digit = c >= '0' && c <= '9';
    bool letter = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!digit && !(hex && letter)) return false;
  }
  return true;
}

// A number of at most `max`, decimal or (when hexAllowed) 0x-hexadecimal.
bool readNumber(std::string_view s, bool hexAllowed, std::uint64_t max, std::uint64_t* out) {
  bool hex = hexAllowed && s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  if (hex) s.remove_prefix(2);
  if (!allDigits(s, hex)) return false;
  std::uint64_t v = 0;
  for (char c : s) {
    int d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    v = v * (hex ? 16 : 10) + static_cast<std::uint64_t>(d);
    if (v > max) return false;
  }
  *out = v;
  return true;
}

bool readRule(std::string_view text, Rule* rule, std::string* why) {
  std::size_t end = text.find_first_of(":=");
  std::string_view name = text.substr(0, end);
  const Point* point = findPoint(name);
  if (!point) {
    *why = name.empty() ? "it names no point" : "no point is named \"" + shown(name) + "\"";
    return false;
  }
  rule->point = std::string(name);
  std::string_view rest = end == std::string_view::npos ? std::string_view() : text.substr(end);
  if (!rest.empty() && rest[0] == ':') {
    std::size_t stop = rest.find('=');
    std::uint64_t n = 0;
    if (!readNumber(rest.substr(1, stop == std::string_view::npos ? stop : stop - 1), false,
                    kMaxCount, &n) ||
        n == 0) {
      *why = "the count after ':' must be 1 to 999999999";
      return false;
    }
    rule->nth = static_cast<std::int64_t>(n);
    rest = stop == std::string_view::npos ? std::string_view() : rest.substr(stop);
  }
  if (!rest.empty()) {  // '=' and the action
    std::string_view action = rest.substr(1);
    if (action.empty()) {
      *why = "nothing follows '='";
      return false;
    }
    Effect word = action == "io" ? Effect::kIo : action == "full" ? Effect::kFull
                : action == "busy" ? Effect::kBusy : Effect::kDefault;
    std::uint64_t code = 0;
    if (word != Effect::kDefault && point->words) {
      rule->action.effect = word;
    } else if (word == Effect::kDefault && point->code && readNumber(action, true, 0xFFFFFFFFu, &code)) {
      rule->action = Action{Effect::kCode, static_cast<std::uint32_t>(code)};
    } else {
      *why = std::string(name) + " takes " +
             (point->words ? "io, full, busy or a code" : point->code ? "a code" : "no action") +
             ", not \"" + shown(action) + "\"";
      return false;
    }
  }
  if (point->countRequired && rule->nth == 0) {
    *why = std::string(name) + " needs a count (" + std::string(name) + ":N)";
    return false;
  }
  return true;
}

}  // namespace

bool parse(std::string_view text, std::vector<Rule>* rules, std::string* why) {
  rules->clear();
  if (text.empty()) return true;
  std::vector<Rule> out;
  std::size_t at = 0;
  for (int index = 1;; ++index) {
    std::size_t comma = text.find(',', at);
    std::string_view piece = text.substr(at, comma == std::string_view::npos ? comma : comma - at);
    Rule rule;
    std::string reason;
    if (!readRule(piece, &rule, &reason)) {
      *why = "rule " + std::to_string(index) + " (\"" + shown(piece) + "\"): " + reason;
      return false;
    }
    for (const Rule& r : out) {
      if (r.point == rule.point) {
        *why = "rule " + std::to_string(index) + " names " + rule.point + " a second time";
        return false;
      }
    }
    out.push_back(std::move(rule));
    if (comma == std::string_view::npos) break;
    at = comma + 1;
  }
  *rules = std::move(out);
  return true;
}

namespace {

// The rules do not change once read and the counts are atomic: reaching a
// point takes no lock, so a child made by fork never waits for one that a
// thread it does not have was holding.
struct State {
  std::vector<Rule> rules;
  std::vector<std::atomic<std::int64_t>> reached;  // per rule
};

State& state() {
  static State* s = [] {
    auto* made = new State;  // lives until exit: points may be reached by static destructors
#ifdef VZ_TEST_FAULTS
    const char* text = std::getenv("VZ_FAULTS");
    std::string why;
    if (text && !parse(text, &made->rules, &why)) {
      MessageInserts inserts{};
      std::string value = shown(text);
      inserts.textInsert1 = value.c_str();
      inserts.textInsert2 = why.c_str();
      std::string line;
      if (xcsi::renderMessage(0x6050, kXcsPartNumbered, inserts, &line)) xcsi::writeAll(2, line);
    }
#endif
    made->reached = std::vector<std::atomic<std::int64_t>>(made->rules.size());
    return made;
  }();
  return *s;
}

}  // namespace

std::optional<Action> hit(std::string_view point) {
  State& s = state();
  for (std::size_t i = 0; i < s.rules.size(); ++i) {
    const Rule& r = s.rules[i];
    if (r.point != point) continue;
    std::int64_t n = s.reached[i].fetch_add(1) + 1;
    if (r.nth == 0 || n == r.nth) return r.action;
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<Rule> rule(std::string_view point) {
  State& s = state();
  for (const Rule& r : s.rules)
    if (r.point == point) return r;
  return std::nullopt;
}

bool compiledIn() {
#ifdef VZ_TEST_FAULTS
  return true;
#else
  return false;
#endif
}

}  // namespace vzfault
