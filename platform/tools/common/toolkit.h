// toolkit.h - what the admin commands (vzqm, vzreg, vztrace, quill, and the
// channel program when it moves onto it) share, so that they read alike:
//
//   - one set of exit statuses (0 done, 1 wrong command line, 2 failed,
//     3 nothing to get) and one way of saying a failure, with the reason code
//     and its words ("reason 2053 (the queue is full)");
//   - a command table: each command's word, handler, options and usage; the
//     parser of "--name value", "--name=value" and flags with "did you mean"
//     for a mistyped option or command; --help (every line of a usage entry
//     indented), COMMAND --help, --version;
//   - the checks every command makes before it touches the platform root: the
//     root must exist (a mistyped VZ_ROOT is said, not shown as an empty
//     table), and queue manager data is for root and the product group only
//     (2035 otherwise);
//   - hexadecimal, ISO 8601 times with their zone, tables and JSON.
//
// JSON conventions, the same in every tool and in the web console: numbers are
// JSON numbers, texts are strings, "no value" is null, times are ISO 8601 UTC
// texts ending in "Z", and an enumerated code is written as its number with
// its words beside it under the key + "Text" ("triggerType": 1,
// "triggerTypeText": "first").
//
// Threads: the functions are for the main thread of a command-line program;
// runTool() writes to standard output and error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <iosfwd>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace vztools {

// ---- Exit statuses and failures ------------------------------------------------
enum ExitStatus : int {
  kExitOk = 0,
  kExitUsage = 1,    // wrong command line; nothing was changed
  kExitFailed = 2,   // failed; the message says why
  kExitNothing = 3,  // nothing to get (no message, no such key, no such document)
};

// A wrong command line. runTool() prints it with one line pointing to --help.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A failure with its exit status and, when not 0, the reason code whose words
// follow the message ("...: not a member of the group vzm (reason 2035: not
// authorised)").
struct Failure : std::runtime_error {
  explicit Failure(const std::string& text, int status = kExitFailed, std::int32_t reason = 0)
      : std::runtime_error(text), status(status), reason(reason) {}
  int status;
  std::int32_t reason;
};

// Thrown by the parser for --help or -h.
struct HelpRequested {};

// The words of a reason code ("the queue is full"), or "" when it has none.
std::string reasonText(std::int32_t reason);
// "reason 2053 (the queue is full)".
std::string reasonPhrase(std::int32_t reason);

// ---- Arguments and the command table --------------------------------------------
// The command line after the command word: positional words and --options.
struct Arguments {
  std::vector<std::string> words;
  std::map<std::string, std::string> values;
  std::vector<std::pair<std::string, std::string>> ordered;  // options in given order

  bool has(const std::string& option) const { return values.count(option) != 0; }
  const std::string& value(const std::string& option) const { return values.at(option); }
  std::string valueOr(const std::string& option, const std::string& fallback) const {
    auto it = values.find(option);
    return it == values.end() ? fallback : it->second;
  }
};

// What a command needs before it runs.
enum class Needs {
  kToolDefault,    // what Tool::needs says
  kNothing,        // help-like commands: no platform root
  kRoot,           // the platform root must exist
  kRootOrMakeIt,   // the command may make the platform root (vzqm create, vzreg set)
  kQueueManagers,  // the root must exist and the caller may use queue managers (2035)
};

struct Command {
  const char* name;
  int (*handler)(const Arguments&);
  const char* valueOptions;  // options that take a value, separated by spaces
  const char* flags;         // options that take none
  const char* usage;         // first line the synopsis, later lines what it does
  Needs needs = Needs::kToolDefault;
  const char* moreUsage = nullptr;  // appended to this command's --help only
  bool rawArguments = false;        // words after the command go to the handler unparsed
};

struct Tool {
  const char* name;  // "vzqm"
  std::vector<Command> commands;
  std::string trailer;  // printed after the commands by --help
  Needs needs = Needs::kRoot;  // of commands that say kToolDefault
};

// The words of a space-separated list.
std::vector<std::string> wordsOf(const char* list);

// Parses argv[from..argc) by the command's options. Throws UsageError,
// HelpRequested.
Arguments parse(int argc, char** argv, int from, const Command& c);

// Refuses options other than `allowed` (for commands whose options depend on
// their words).
void allowOnly(const Arguments& a, std::initializer_list<const char*> allowed);

// A whole decimal number given to --option. Throws UsageError.
std::int64_t number(const std::string& option, const std::string& text);
// A number of seconds (may have a fraction, not negative). Throws UsageError.
double seconds(const std::string& option, const std::string& text);
// One of the words of `values`, as its number. Throws UsageError listing them.
int choice(const std::string& option, const std::string& text,
           std::initializer_list<std::pair<const char*, int>> values);

// The usage entry with every line indented by `indent`.
std::string indented(const std::string& usage, const std::string& indent);

// Runs the command named by argv[1]: help, version, the platform root checks,
// the handler; every failure becomes its message on standard error and its
// exit status. Returns the exit status for main().
int runTool(const Tool& tool, int argc, char** argv);

// The command being run by runTool(), or null.
const Command* currentCommand();

// ---- The platform root and who may use it ---------------------------------------------
// Throws Failure (exit 2) when the platform root does not exist: a VZ_ROOT
// that names no directory (mistyped, or not made yet), or the default root of
// an installation that has none. With mayMake, a missing root whose parent
// exists is allowed (the command makes it).
void requirePlatformRoot(bool mayMake = false);

// Throws Failure with reason 2035 when the caller may not use the queue
// managers' data (not root, not in the product group).
void requireQueueManagerAccess();

// ---- Bytes and times ----------------------------------------------------------------
// Upper-case hexadecimal digits of the bytes.
std::string hex(const void* data, std::size_t n);
// Fills `width` bytes from up to 2*width hexadecimal digits given to
// --option, zero-padded on the right. Throws UsageError.
void fromHex(const std::string& option, const std::string& text, unsigned char* out,
             std::size_t width);

// "2027-01-04T18:40:45Z".
std::string isoTime(std::time_t t);
// "2027-01-04 18:40:45" (UTC) -> "2027-01-04T18:40:45Z"; "" stays "".
std::string isoFromUtcText(const std::string& text);
// A descriptor's put date and time ("20270104", "18404512", UTC) ->
// "2027-01-04T18:40:45.12Z"; "" when either is not in that form.
std::string isoFromPutStamp(const std::string& date, const std::string& time);

// ---- Output --------------------------------------------------------------------------
using Json = nlohmann::ordered_json;

// One JSON document on `out`, indented one space per level, then a newline.
void printJson(const Json& value, std::ostream& out);

// obj[key] = code and obj[key + "Text"] = its words.
void putCode(Json& obj, const std::string& key, std::int64_t code, const std::string& words);

// Rows printed under a header, columns as wide as their widest cell, two
// spaces apart, no trailing blanks.
void printTable(const std::vector<std::string>& header,
                const std::vector<std::vector<std::string>>& rows, std::ostream& out);

}  // namespace vztools
