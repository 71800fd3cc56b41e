// toolkit.cpp - the admin commands' shared parser, checks and output.
#include "toolkit.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>

#include "suggest.h"
#include "vzaccess.h"
#include "vzcalls.h"
#include "vzregistry.h"
#include "xcs.h"

namespace vztools {

std::string reasonText(std::int32_t reason) {
  const char* t = xcsReasonText(reason);
  // The lookup may return null for a reason it has no text for, and building a std::string from a
  // null pointer is undefined.
  return t ? t : "";
}

std::string reasonPhrase(std::int32_t reason) {
  std::string t = reasonText(reason);
  return "reason " + std::to_string(reason) + (t.empty() ? "" : " (" + t + ")");
}

// ---- Arguments ---------------------------------------------------------------------

std::vector<std::string> wordsOf(const char* list) {
  std::vector<std::string> out;
  if (!list) return out;
  std::istringstream in(list);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Sorts the arguments from index `from` on into plain words and options, which may be mixed in any
// order. Names are checked against the command's own lists, so a handler sees only options that
// its command declares.
Arguments parse(int argc, char** argv, int from, const Command& c) {
  const auto valued = wordsOf(c.valueOptions), flags = wordsOf(c.flags);
  auto among = [](const std::vector<std::string>& v, const std::string& n) {
    return std::find(v.begin(), v.end(), n) != v.end();
  };
  Arguments a;
  for (int i = from; i < argc; ++i) {
    std::string s = argv[i];
    // Help is tested before anything else, so it works for commands with raw arguments too. An
    // argument already taken as an option's value is not looked at here: after an option that
    // needs a value, "--help" is that value.
    if (s == "--help" || s == "-h") throw HelpRequested{};
    // Only a leading "--" marks an option, so "-5" is a plain word. A lone "--" is kept as a word
    // too and does not end the options.
    if (c.rawArguments || s.rfind("--", 0) != 0 || s == "--") {
      a.words.push_back(s);
      continue;
    }
    std::string name = s.substr(2), value;
    // The split is at the first equals sign, so "--a=b=c" gives the name "a" and the value "b=c".
    std::size_t eq = name.find('=');
    bool hasValue = eq != std::string::npos;
    if (hasValue) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    if (!among(valued, name) && !among(flags, name)) {
      std::vector<std::string> all = valued;
      all.insert(all.end(), flags.begin(), flags.end());
      // Help is in neither list because it was handled above, but a mistyped form of it should
      // still find its suggestion.
      all.push_back("help");
      throw UsageError("unknown option --" + name + didYouMean(name, all, "--"));
    }
    if (among(flags, name)) {
      // Even an empty value is refused here: "--flag=" has an equals sign, so hasValue is true.
      if (hasValue) throw UsageError("option --" + name + " takes no value");
    } else if (!hasValue) {
      if (i + 1 >= argc) throw UsageError("option --" + name + " needs a value");
      // The next argument is taken whatever it looks like, so values may start with a hyphen.
      // Advancing i keeps the loop from reading it again as a word or option.
      value = argv[++i];
    }
    // Refusing repeats means that values holds one entry for each name and no earlier value is
    // silently replaced. The ordered list keeps the sequence of the command line.
    if (a.values.count(name)) throw UsageError("option --" + name + " given twice");
    a.values[name] = value;
    a.ordered.emplace_back(name, value);
  }
  return a;
}

// parse has checked the options against the whole command; this narrows them to those that fit one
// form of it. The suggestion is drawn from the allowed names alone, so it does not offer an option
// that would be refused again.
void allowOnly(const Arguments& a, std::initializer_list<const char*> allowed) {
  for (const auto& [name, value] : a.values) {
    bool ok = false;
    for (const char* x : allowed) ok = ok || name == x;
    if (!ok) {
      std::vector<std::string> known(allowed.begin(), allowed.end());
      throw UsageError("option --" + name + " does not go with these arguments" +
                       didYouMean(name, known, "--"));
    }
  }
}

std::int64_t number(const std::string& option, const std::string& text) {
  // strtoll sets errno on overflow but does not clear it on success, so an older error would
  // otherwise be taken for a failure of this conversion.
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 10);
  // The three tests catch an empty text, trailing characters as in "12x", and a value outside 64
  // bits. Negative numbers pass; any narrower range is left to the caller.
  if (text.empty() || *end || errno)
    throw UsageError("--" + option + " needs a number, not '" + text + "'");
  return v;
}

double seconds(const std::string& option, const std::string& text) {
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(text.c_str(), &end);
  // strtod also accepts "inf" and "nan". A NaN compares false with both limits, so only the
  // isfinite test stops it. Fractions such as "0.5" are allowed.
  if (text.empty() || *end || errno || !std::isfinite(v) || v < 0 || v > 999999999)
    throw UsageError("--" + option + " takes a number of seconds, not '" + text + "'");
  return v;
}

int choice(const std::string& option, const std::string& text,
           std::initializer_list<std::pair<const char*, int>> values) {
  // The words passed over are collected as the search goes on, so when nothing matches the message
  // can list them all, as in "a|b|c".
  std::string list;
  for (const auto& [word, v] : values) {
    if (text == word) return v;
    list += list.empty() ? word : std::string("|") + word;
  }
  throw UsageError("--" + option + " takes " + list + ", not '" + text + "'");
}

std::string indented(const std::string& usage, const std::string& indent) {
  std::string out;
  std::istringstream in(usage);
  // Each line gets its own line end, even when the text lacks a final one, so the usages that
  // printUsage writes one after another cannot run together.
  for (std::string line; std::getline(in, line);) out += indent + line + "\n";
  return out;
}

// ---- Running a tool --------------------------------------------------------------------

namespace {

// Set by runTool and read through currentCommand. It points into the tool's command list, so the
// Tool must outlive its use, and it has no lock, so two runs must not overlap.
const Command* current = nullptr;

const Command* commandNamed(const Tool& tool, const std::string& word) {
  for (const Command& c : tool.commands)
    if (word == c.name) return &c;
  return nullptr;
}

void printUsage(const Tool& tool, std::ostream& out) {
  out << "usage: " << tool.name << " COMMAND ARGUMENTS\n";
  for (const Command& c : tool.commands) out << indented(c.usage, "  ");
  out << tool.trailer;
}

void printCommandUsage(const Command& c, std::ostream& out) {
  // Unlike the full list, this writes the usage as it stands, so the text has to bring its own
  // line end. The additional usage is shown only here and may be null.
  out << "usage: " << c.usage << (c.moreUsage ? c.moreUsage : "");
}

int say(const Tool& tool, const std::string& text, std::int32_t reason) {
  std::cerr << tool.name << ": " << text;
  // Reason 0 stands for no reason and leaves the line with the text alone.
  if (reason) {
    std::string t = reasonText(reason);
    std::cerr << " (reason " << reason << ")" << (t.empty() ? "" : ": " + t);
  }
  std::cerr << "\n";
  return 0;
}

}  // namespace

const Command* currentCommand() { return current; }

// Picks the command, parses its arguments, checks what it needs and calls its handler. Failures
// travel as exceptions and are turned into a message and an exit code in one place, below.
int runTool(const Tool& tool, int argc, char** argv) {
  // Clears what an earlier run may have left, so that an error before a command is recognised
  // points to the general help and not to that older command.
  current = nullptr;
  try {
    if (argc < 2) throw UsageError("command missing");
    std::string word = argv[1];
    if (word == "help" || word == "--help" || word == "-h") {
      // An unknown word after "help" is not an error: the full list is printed instead.
      const Command* c = argc > 2 ? commandNamed(tool, argv[2]) : nullptr;
      if (c) printCommandUsage(*c, std::cout);
      else printUsage(tool, std::cout);
      return kExitOk;
    }
    if (word == "--version") {
      std::cout << tool.name << " " VZ_TOOLS_VERSION "\n";
      return kExitOk;
    }
    // This is set before parsing, so that a usage error from parse or from the handler can name
    // this command's own help.
    current = commandNamed(tool, word);
    if (!current) {
      std::vector<std::string> names;
      for (const Command& c : tool.commands) names.push_back(c.name);
      throw UsageError("unknown command '" + word + "'" + didYouMean(word, names, ""));
    }
    Arguments args;
    try {
      args = parse(argc, argv, 2, *current);
    } catch (const HelpRequested&) {
      // Help ends the run before the checks below, so it can be read on a machine that has no
      // platform root yet.
      printCommandUsage(*current, std::cout);
      return kExitOk;
    }
    const Needs needs = current->needs == Needs::kToolDefault ? tool.needs : current->needs;
    // The root is checked before access, so a missing root is reported as such and not as a lack
    // of authority. Only kRootOrMakeIt lets a root that does not exist yet pass.
    if (needs != Needs::kNothing) requirePlatformRoot(needs == Needs::kRootOrMakeIt);
    if (needs == Needs::kQueueManagers) requireQueueManagerAccess();
    return current->handler(args);
  } catch (const UsageError& e) {
    std::cerr << tool.name << ": " << e.what() << "\n";
    if (current)
      std::cerr << "see '" << tool.name << " " << current->name << " --help' for its usage\n";
    else
      std::cerr << "see '" << tool.name << " --help' for the commands\n";
    return kExitUsage;
  } catch (const Failure& e) {
    say(tool, e.what(), e.reason);
    return e.status;
  } catch (const std::exception& e) {
    // This handler has to stay last. Handlers are tried in order, and it would otherwise take more
    // specific exceptions together with their status and reason.
    say(tool, e.what(), 0);
    return kExitFailed;
  }
}

// ---- The platform root ---------------------------------------------------------------

void requirePlatformRoot(bool mayMake) {
  const std::string root = vzreg::platformRoot();
  const char* env = std::getenv("VZ_ROOT");
  // An empty VZ_ROOT counts as unset. The flag only chooses the wording of the messages; the path
  // itself comes from platformRoot.
  const bool fromEnv = env && *env;
  struct stat st {};
  if (::stat(root.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode))
      throw Failure("the platform root " + root + " is not a directory" +
                    (fromEnv ? " (check VZ_ROOT)" : ""));
    return;
  }
  // Saved at once, because the second stat and other library calls below may change errno.
  const int err = errno;
  if (err == EACCES)
    throw Failure("cannot reach the platform root " + root + ": " + std::strerror(err),
                  kExitFailed, vz::kRcNotAuthorized);
  if (mayMake && err == ENOENT) {
    // A root that may be made needs an existing parent: for "/var/vz" that is "/var". For "/vz"
    // the parent comes out empty, which stands for "/" and is accepted. Nothing is created here;
    // the function only lets the command go on.
    std::string parent = root.substr(0, root.find_last_of('/'));
    if (parent.empty() || ::stat(parent.c_str(), &st) == 0) return;
  }
  if (fromEnv)
    throw Failure("the platform root " + root + " does not exist: VZ_ROOT=" + root +
                  " names no directory (mistyped, or no queue manager was ever created there; "
                  "'vzqm create QM' makes it)");
  throw Failure("the platform root " + root +
                " does not exist: the product is not set up on this machine (install its "
                "package, or set VZ_ROOT to the platform root to use)");
}

// The failure carries the reason code for missing authority beside the explanation from mayUse, so
// runTool prints both.
void requireQueueManagerAccess() {
  std::string why;
  if (!vzaccess::mayUse(vzreg::workPath() + "/qmgrs", &why))
    throw Failure("not authorised: " + why, kExitFailed, vz::kRcNotAuthorized);
}

// ---- Bytes and times -------------------------------------------------------------------

std::string hex(const void* data, std::size_t n) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  s.reserve(2 * n);
  // The bytes must be read as unsigned: a negative char shifted right would give a negative index
  // into digits. Byte A7 gives index 10 and then 7, so "A7".
  const auto* p = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// Fills a field of fixed width from the left, with zeros after the given digits: "A7" with width 4
// gives A7 00 00 00, and an empty text gives all zeros. A wrong digit throws after earlier bytes
// are stored, so `out` must not be used then.
void fromHex(const std::string& option, const std::string& text, unsigned char* out,
             std::size_t width) {
  // This check also bounds the loop below: at most 2 * width digits means no write past the end of
  // out, and an even count means that text[i + 1] exists.
  if (text.size() % 2 || text.size() > 2 * width)
    throw UsageError("--" + option + " takes up to " + std::to_string(2 * width) +
                     " hexadecimal digits, an even number of them");
  auto digit = [&](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw UsageError("--" + option + ": '" + text + "' is not hexadecimal");
  };
  std::memset(out, 0, width);
  for (std::size_t i = 0; i < text.size(); i += 2)
    out[i / 2] = static_cast<unsigned char>(digit(text[i]) * 16 + digit(text[i + 1]));
}

std::string isoTime(std::time_t t) {
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

namespace {
bool allDigits(const std::string& s, std::size_t from, std::size_t n) {
  // The length is checked first, so the loop never reads past the end of a short text.
  if (s.size() < from + n) return false;
  for (std::size_t i = from; i < from + n; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}
}  // namespace

std::string isoFromUtcText(const std::string& text) {
  // "YYYY-MM-DD HH:MM:SS"
  if (text.size() == 19 && text[4] == '-' && text[7] == '-' && text[10] == ' ' &&
      text[13] == ':' && text[16] == ':')
    return text.substr(0, 10) + "T" + text.substr(11) + "Z";
  // A text in another form is passed on unchanged, so the reader still sees what was stored. Only
  // the length and the separators are tested, not the digits.
  return text;
}

std::string isoFromPutStamp(const std::string& date, const std::string& time) {
  // The time needs at least six digits; whatever follows them does not make the stamp invalid. The
  // empty result lets descriptorJson write null.
  if (date.size() != 8 || !allDigits(date, 0, 8) || time.size() < 6 || !allDigits(time, 0, 6))
    return "";
  std::string out = date.substr(0, 4) + "-" + date.substr(4, 2) + "-" + date.substr(6, 2) + "T" +
                    time.substr(0, 2) + ":" + time.substr(2, 2) + ":" + time.substr(4, 2);
  // Hundredths are added only when exactly two more digits follow: "20270104" and "17404512" give
  // "2027-01-04T17:40:45.12Z", while "174045" ends in "45Z".
  if (time.size() == 8 && allDigits(time, 6, 2)) out += "." + time.substr(6, 2);
  return out + "Z";
}

// ---- Output ------------------------------------------------------------------------------

void printJson(const Json& value, std::ostream& out) {
  // Bytes that are not UTF-8 (message data is any bytes) are replaced rather
  // than making the dump throw.
  out << value.dump(1, ' ', false, Json::error_handler_t::replace) << "\n";
}

void putCode(Json& obj, const std::string& key, std::int64_t code, const std::string& words) {
  obj[key] = code;
  obj[key + "Text"] = words;
}

void printTable(const std::vector<std::string>& header,
                const std::vector<std::vector<std::string>>& rows, std::ostream& out) {
  // The header fixes the number of columns. Cells beyond it are neither measured nor printed, and
  // a short row is filled with empty cells. Widths count bytes.
  std::vector<std::size_t> width(header.size());
  for (std::size_t i = 0; i < header.size(); ++i) width[i] = header[i].size();
  for (const auto& r : rows)
    for (std::size_t i = 0; i < r.size() && i < width.size(); ++i)
      width[i] = std::max(width[i], r[i].size());
  auto line = [&](const std::vector<std::string>& cells) {
    std::string l;
    for (std::size_t i = 0; i < header.size(); ++i) {
      const std::string v = i < cells.size() ? cells[i] : "";
      l += v;
      // Each cell was measured above, so the subtraction cannot go below zero and wrap around. The
      // 2 is the gap between columns, and the last column needs no padding.
      if (i + 1 < header.size()) l += std::string(width[i] - v.size() + 2, ' ');
    }
    // Empty cells at the end of a row would leave trailing blanks. For a line of blanks only,
    // find_last_not_of returns npos, adding 1 wraps to 0, and the whole line is erased.
    l.erase(l.find_last_not_of(' ') + 1);
    out << l << "\n";
  };
  line(header);
  for (const auto& r : rows) line(r);
}

}  // namespace vztools
