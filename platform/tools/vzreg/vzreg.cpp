// vzreg - admin command for the registry of the platform stand-in.
//
//   vzreg import FILE            merge a REGEDIT4 file
//   vzreg export [FILE]          the whole registry as REGEDIT4 text
//   vzreg query KEY [NAME]       a key's values and subkeys, or one value's data
//   vzreg set KEY NAME VALUE [--type sz|expand_sz|dword|binary]
//   vzreg delete KEY [NAME]      a value, or a key with everything below it
//
// Keys are written in full ("HKEY_LOCAL_MACHINE\SOFTWARE\..."); the empty
// name "" is a key's default value. Exit status (the admin tools' toolkit):
// 0 done, 1 the command line is wrong, 2 the registry refused or failed (or
// the platform root does not exist), 3 query found no such key or value.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "suggest.h"
#include "toolkit.h"
#include "vzbytes.h"
#include "vzregistry.h"

using namespace vzreg;

namespace {

constexpr char kRoot[] = "HKEY_LOCAL_MACHINE";

const char kUsage[] =
    "usage: vzreg import FILE\n"
    "       vzreg export [FILE]\n"
    "       vzreg query KEY [NAME]\n"
    "       vzreg set KEY NAME VALUE [--type sz|expand_sz|dword|binary]\n"
    "       vzreg delete KEY [NAME]\n"
    "\n"
    "KEY is written in full, as HKEY_LOCAL_MACHINE\\SOFTWARE\\...; the name \"\"\n"
    "is the key's default value. export without FILE writes to standard output.\n"
    "query KEY prints the key's values and subkeys in REGEDIT4 form; query KEY NAME\n"
    "prints the data alone: text, a dword in decimal, other data as hex bytes.\n"
    "set stores text (sz, the default, or expand_sz), a dword (decimal or 0x hex)\n"
    "or binary bytes (\"01,02,ff\" or \"0102ff\"), creating the key when missing.\n"
    "delete KEY removes the key with all its subkeys and values.\n";

constexpr int kExitUsage = vztools::kExitUsage;
constexpr int kExitFailed = vztools::kExitFailed;
constexpr int kExitNotFound = vztools::kExitNothing;

// A wrong command line: the problem and one line saying where the usage is.
int usage(const std::string& why) {
  std::fprintf(stderr, "vzreg: %s\nsee 'vzreg --help' for the usage\n", why.c_str());
  return kExitUsage;
}

// Always returns kExitFailed, so a caller can report and return in one statement; a caller that
// needs another status, as doQuery does for a missing key, calls it for the message and replaces
// the result. The numeric code is always printed, and the registry's own detail follows after a
// colon only when there is one.
int failed(const std::string& what, Result r) {
  std::string detail = regLastError();
  std::fprintf(stderr, "vzreg: %s failed (error %ld)%s%s\n", what.c_str(), r,
               detail.empty() ? "" : ": ", detail.c_str());
  return kExitFailed;
}

// Compares without regard to case. The length test must come first: strncasecmp looks at only
// a.size() characters, so without it "HKEY" would pass as the whole root name, and so would an
// empty string.
bool sameAscii(const std::string& a, const char* b) {
  return a.size() == std::strlen(b) && strncasecmp(a.c_str(), b, a.size()) == 0;
}

// "HKEY_LOCAL_MACHINE\A\B" -> "A\B"; false when the key is not under the root.
bool relativeKey(std::string key, std::string* rel) {
  while (!key.empty() && key.back() == '\\') key.pop_back();
  // With no backslash left, sep is npos and substr(0, npos) is the whole key, so the bare root
  // passes and yields an empty relative path. "hkey_local_machine\A\" has lost its last backslash
  // by now and gives "A".
  std::size_t sep = key.find('\\');
  if (!sameAscii(key.substr(0, sep), kRoot)) return false;
  *rel = sep == std::string::npos ? "" : key.substr(sep + 1);
  return true;
}

// Puts the root back in its fixed spelling, so a listing shows HKEY_LOCAL_MACHINE in capitals
// however the user typed it.
std::string fullKey(const std::string& rel) { return rel.empty() ? kRoot : std::string(kRoot) + "\\" + rel; }

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Commas and spaces are dropped before the digits are paired, so "01,02,ff" and "0102ff" both give
// the three bytes 01 02 ff. Empty text succeeds with no bytes. Bytes are appended as they are
// decoded, so after a false return out may hold the part before the bad digit and must not be
// used.
bool parseBinary(const std::string& text, std::string* out) {
  std::string digits;
  for (char c : text)
    if (c != ',' && c != ' ') digits.push_back(c);
  if (digits.size() % 2) return false;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    int hi = hexDigit(digits[i]), lo = hexDigit(digits[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<char>(hi * 16 + lo));
  }
  return true;
}

// Accepts 0 to 4294967295 and leaves *v alone on failure.
bool parseDword(const std::string& text, std::uint32_t* v) {
  // strtoull itself accepts leading blanks and a sign, and turns "-1" into a huge positive number,
  // so these are refused before it runs.
  if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
  errno = 0;
  char* end = nullptr;
  // The base is chosen here instead of passing 0, which would read a leading zero as octal: "010"
  // is ten, "0x10" is sixteen. A bare "0x" is too short to count as hex; base 10 then stops at the
  // x and the *end test refuses it.
  bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  unsigned long long n = std::strtoull(text.c_str(), &end, hex ? 16 : 10);
  // errno catches what overflows unsigned long long, *end catches trailing characters such as
  // "12k", and the last test catches what needs more than 32 bits.
  if (errno || *end || n > 0xffffffffULL) return false;
  *v = static_cast<std::uint32_t>(n);
  return true;
}

// Reads one value whole, growing the buffer while the registry says more.
Result readValue(HKEY key, const std::string& name, std::uint32_t* type, std::string* data) {
  // A first guess that spares small values a second read. When the value is larger, the call
  // leaves the size it needs in got, and the loop tries again with that. Looping, not retrying
  // once, also covers a value that grows between two reads.
  std::uint32_t size = 256;
  while (true) {
    data->assign(size, '\0');
    std::uint32_t got = size;
    Result r = regQueryValue(key, name.c_str(), type, data->data(), &got);
    if (r == kRegMoreData) {
      size = got;
      continue;
    }
    // Cuts the buffer to the bytes really read; without this the zero padding would be taken for
    // data.
    if (r == kRegOk) data->resize(got);
    return r;
  }
}

// Text ends at the first NUL, or runs to the end when there is none. A dword is printed as a
// number only when it has exactly four bytes: 10 00 00 00 prints 16. Anything else, including a
// dword of another length, comes out as hex such as "01,02,ff", and empty data as an empty string.
std::string plainData(std::uint32_t type, const std::string& data) {
  if (type == kRegSz || type == kRegExpandSz) return data.substr(0, data.find('\0'));
  if (type == kRegDword && data.size() == 4) {
    return std::to_string(vzbytes::getLe32(data.data()));
  }
  std::string out;
  for (std::size_t i = 0; i < data.size(); ++i) {
    char buf[4];
    // The cast keeps a byte such as ff from being sign-extended where char is signed, which would
    // print more than two digits.
    std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned char>(data[i]));
    if (i) out += ',';
    out += buf;
  }
  return out;
}

int doImport(const std::vector<std::string>& args) {
  if (args.size() != 1) return usage("import takes one FILE");
  Result r = regImport(args[0].c_str());
  return r ? failed("import of " + args[0], r) : 0;
}

int doExport(const std::vector<std::string>& args) {
  if (args.size() > 1) return usage("export takes at most one FILE");
  std::string text;
  // The whole text is built before the output file is opened, because opening with "w" empties it;
  // an export the registry refuses leaves an existing file as it was.
  if (Result r = regExport(localMachine(), &text)) return failed("export", r);
  if (args.empty()) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : kExitFailed;
  }
  FILE* f = std::fopen(args[0].c_str(), "w");
  if (!f) {
    std::fprintf(stderr, "vzreg: cannot write %s: %s\n", args[0].c_str(), std::strerror(errno));
    return kExitFailed;
  }
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // fclose comes first in the condition so that it runs even after a short write. Its result
  // counts too, since buffered data may fail to reach the disk only then.
  ok = std::fclose(f) == 0 && ok;
  if (!ok) {
    std::fprintf(stderr, "vzreg: cannot write %s\n", args[0].c_str());
    return kExitFailed;
  }
  return 0;
}

int doQuery(const std::vector<std::string>& args) {
  if (args.empty() || args.size() > 2) return usage("query takes KEY and an optional NAME");
  std::string rel;
  if (!relativeKey(args[0], &rel)) return usage(std::string("key must start with ") + kRoot);
  HKEY key = nullptr;
  if (Result r = regOpenKey(localMachine(), rel.c_str(), kKeyRead, &key)) {
    int status = failed("open of " + args[0], r);
    return r == kRegNotFound ? kExitNotFound : status;
  }
  // From here on the key is open, so errors set status and fall through to the single regCloseKey
  // at the end instead of returning.
  int status = 0;
  if (args.size() == 2) {
    std::uint32_t type = 0;
    std::string data;
    if (Result r = readValue(key, args[1], &type, &data)) {
      status = failed("query of \"" + args[1] + "\" in " + args[0], r);
      if (r == kRegNotFound) status = kExitNotFound;
    } else {
      std::printf("%s\n", plainData(type, data).c_str());
    }
  } else {
    // The listing is collected in memory and printed only when both loops succeed, so a failure
    // halfway puts no partial listing on standard output.
    std::string out = "[" + fullKey(rel) + "]\n";
    std::vector<char> name(16384);
    for (std::uint32_t i = 0; status == 0; ++i) {
      std::uint32_t nameSize = static_cast<std::uint32_t>(name.size());
      std::uint32_t type = 0, dataSize = 0;
      // Only the name is wanted here, so no data buffer is passed; readValue then fetches the data
      // at whatever size it has. nameSize is passed by address and is therefore set afresh for
      // each value.
      Result r = regEnumValue(key, i, name.data(), &nameSize, &type, nullptr, &dataSize);
      if (r == kRegNoMoreItems) break;
      std::string data;
      if (r == kRegOk) r = readValue(key, name.data(), &type, &data);
      if (r) {
        status = failed("listing of " + args[0], r);
        break;
      }
      out += regFormatValue(name.data(), type, data.data(), static_cast<std::uint32_t>(data.size()));
    }
    for (std::uint32_t i = 0; status == 0; ++i) {
      char sub[256];
      std::uint32_t size = sizeof sub;
      Result r = regEnumKey(key, i, sub, &size);
      if (r == kRegNoMoreItems) break;
      if (r) {
        status = failed("listing of " + args[0], r);
        break;
      }
      // One blank line separates the values from the subkeys, and a key without subkeys gets none.
      if (i == 0) out += "\n";
      out += "[" + fullKey(rel) + "\\" + sub + "]\n";
    }
    if (status == 0) std::fputs(out.c_str(), stdout);
  }
  regCloseKey(key);
  return status;
}

// Options are picked out first, wherever they stand, and the last --type wins. Type and value are
// checked in full before regCreateKey, so a wrong command line never creates a key.
int doSet(const std::vector<std::string>& argsIn) {
  std::vector<std::string> args;
  std::string typeName = "sz";
  for (std::size_t i = 0; i < argsIn.size(); ++i) {
    if (argsIn[i] == "--type") {
      if (i + 1 >= argsIn.size()) return usage("--type needs sz, expand_sz, dword or binary");
      typeName = argsIn[++i];
    } else if (argsIn[i].rfind("--type=", 0) == 0) {
      typeName = argsIn[i].substr(7);
    } else {
      args.push_back(argsIn[i]);
    }
  }
  if (args.size() != 3) {
    // A mistyped option is the likely cause; a value may still begin with
    // "--" when the count is right.
    for (const auto& a : args)
      if (a.rfind("--", 0) == 0)
        return usage("unknown option " + a.substr(0, a.find('=')) +
                     vztools::didYouMean(a.substr(0, a.find('=')), {"--type", "--help"}, ""));
    return usage("set takes KEY NAME VALUE");
  }
  std::string rel;
  if (!relativeKey(args[0], &rel)) return usage(std::string("key must start with ") + kRoot);
  std::uint32_t type;
  std::string data;
  if (typeName == "sz" || typeName == "expand_sz") {
    type = typeName == "sz" ? kRegSz : kRegExpandSz;
    data = args[2];
    // The terminating NUL is part of the stored data and counts in its size: "abc" is stored as
    // four bytes.
    data.push_back('\0');
  } else if (typeName == "dword") {
    type = kRegDword;
    std::uint32_t v;
    if (!parseDword(args[2], &v)) return usage("dword value \"" + args[2] + "\" is not a 32-bit number");
    // Stored low byte first: 258 becomes 02 01 00 00, the order plainData reads back.
    vzbytes::appendLe<std::uint32_t>(data, v);
  } else if (typeName == "binary") {
    type = kRegBinary;
    if (!parseBinary(args[2], &data)) return usage("binary value \"" + args[2] + "\" is not hex bytes");
  } else {
    return usage("unknown type \"" + typeName + "\"");
  }
  HKEY key = nullptr;
  if (Result r = regCreateKey(localMachine(), rel.c_str(), kKeyAllAccess, &key))
    return failed("creation of " + args[0], r);
  Result r = regSetValue(key, args[1].c_str(), type, data.data(), static_cast<std::uint32_t>(data.size()));
  regCloseKey(key);
  return r ? failed("set of \"" + args[1] + "\" in " + args[0], r) : 0;
}

int doDelete(const std::vector<std::string>& args) {
  if (args.empty() || args.size() > 2) return usage("delete takes KEY and an optional NAME");
  std::string rel;
  if (!relativeKey(args[0], &rel)) return usage(std::string("key must start with ") + kRoot);
  if (args.size() == 1) {
    // An empty relative path means the root itself, so this stops a delete of the entire registry.
    // Deleting a single value directly in the root is still allowed, as that takes the other path.
    if (rel.empty()) return usage(std::string("the root ") + kRoot + " cannot be deleted");
    Result r = regDeleteTree(localMachine(), rel.c_str());
    return r ? failed("delete of " + args[0], r) : 0;
  }
  HKEY key = nullptr;
  if (Result r = regOpenKey(localMachine(), rel.c_str(), kKeyAllAccess, &key)) return failed("open of " + args[0], r);
  Result r = regDeleteValue(key, args[1].c_str());
  regCloseKey(key);
  return r ? failed("delete of \"" + args[1] + "\" in " + args[0], r) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage("command missing");
  std::string command = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "--version") {
    std::puts("vzreg " VZ_TOOLS_VERSION);
    return 0;
  }
  bool help = command == "-h" || command == "--help" || command == "help";
  // A help option anywhere wins over the command, so "vzreg delete KEY --help" prints the usage
  // and deletes nothing.
  for (const auto& a : args) help = help || a == "--help" || a == "-h";
  if (help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // The registry lives under the platform root: a root that is not there is
  // said (set and import may make one whose parent exists).
  try {
    // Only known commands are checked for the root, so a mistyped command gets its usage error and
    // suggestion even where no platform root exists.
    if (command == "import" || command == "export" || command == "query" || command == "set" ||
        command == "delete")
      vztools::requirePlatformRoot(command == "set" || command == "import");
  } catch (const vztools::Failure& f) {
    std::fprintf(stderr, "vzreg: %s\n", f.what());
    return f.status;
  }
  if (command == "import") return doImport(args);
  if (command == "export") return doExport(args);
  if (command == "query") return doQuery(args);
  if (command == "set") return doSet(args);
  if (command == "delete") return doDelete(args);
  return usage("unknown command \"" + command + "\"" +
               vztools::didYouMean(command, {"import", "export", "query", "set", "delete"}, ""));
}
