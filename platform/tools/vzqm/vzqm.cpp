// vzqm - administration of the embedded queue manager.
//
// Queue managers are created, started, stopped and deleted here; queues and
// process definitions are defined, altered, shown and deleted; messages are
// put and got through the queue interface calls, as an application would.
// Every error gives a message on standard error and a non-zero exit status:
// 1 for a wrong command line, 2 for a failure, 3 when get found no message
// (reason 2033).
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fnmatch.h>
#include <unistd.h>

#include "qm_admin.h"
#include "qm_indoubt.h"
#include "qm_paths.h"
#include "suggest.h"
#include "vzaccess.h"
#include "vzcalls.h"
#include "vzxa.h"
#include "xcs.h"

namespace {

using vzqm::admin::AdminError;
using vzqm::admin::Setting;

// Turns one command line into one administrative action or a series of queue interface calls, and
// its outcome into an exit status. main calls run, which finds the command in kCommands, lets
// parse split the rest by that command's option lists, and hands the result to its handler.
// Handlers check the words and values, resolve the queue manager name and then work either through
// vzqm::admin or through a Session, which holds a connection and its open queues. Errors travel as
// exceptions: main maps UsageError to 1 and the others to 2, while 3 is returned by the handlers
// that get messages. The pointer current is shared with main, so that a usage error can point at
// the right help.
constexpr int kExitUsage = 1;
constexpr int kExitFailed = 2;
constexpr int kExitNoMessage = 3;

// "reason 2053 (the queue is full)": a reason code with its meaning.
std::string reasonPhrase(vz::ReasonCode r) {
  // A code without a known text gives a null pointer, and the phrase is then just the number, as
  // in "reason 1234".
  const char* text = xcsReasonText(r);
  return "reason " + std::to_string(r) + (text ? std::string(" (") + text + ")" : "");
}

// Thrown by the parser and by handlers for anything wrong with the command line itself. main gives
// it status 1 and adds the hint line. What the system refuses must be thrown as another type, or a
// script would read it as a mistyped command.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Command line after the command word: positional words and --options.
struct Arguments {
  // An empty string is a valid word here and means the default queue manager, so words are counted
  // and not tested for being empty.
  std::vector<std::string> words;
  // A flag is stored with an empty value, so handlers ask count() whether an option was given and
  // read the value only for options that take one.
  std::map<std::string, std::string> values;
  std::vector<std::pair<std::string, std::string>> ordered;  // options in given order
};

// A command's word, its handler, its options and its usage text.
struct Command {
  const char* name;
  // The returned number becomes the exit status of the program. Failures are mostly thrown, and a
  // handler returns something other than 0 for the outcomes it has already reported itself.
  int (*handler)(const Arguments&);
  const char* valueOptions;  // options that take a value, separated by spaces
  const char* flags;         // options that take none
  const char* usage;
};

// Splits at blanks, and an empty list gives no words. The option lists in kCommands can therefore
// be plain string constants.
std::vector<std::string> wordsOf(const char* list) {
  std::vector<std::string> out;
  std::istringstream in(list);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// "; did you mean --X?" for the nearest known word, or "" when none is near.
std::string suggestion(const std::string& given, const std::vector<std::string>& known,
                       const char* prefix) {
  return vztools::didYouMean(given, known, prefix);
}

// Thrown so that --help leaves parse at once, before missing words or values are complained about.
// run catches it and prints the usage with status 0. Arguments are read from left to right, so a
// mistake that stands before --help is still reported first.
struct HelpRequested {};

// Splits the arguments from index from onwards into words and options, by the option lists of
// command c. It checks names, missing values and repeats; whether a value makes sense is left to
// the handler.
Arguments parse(int argc, char** argv, int from, const Command& c) {
  const auto valued = wordsOf(c.valueOptions), flags = wordsOf(c.flags);
  auto among = [](const std::vector<std::string>& v, const std::string& n) {
    return std::find(v.begin(), v.end(), n) != v.end();
  };
  Arguments a;
  for (int i = from; i < argc; ++i) {
    std::string s = argv[i];
    if (s == "--help" || s == "-h") throw HelpRequested{};
    // Anything that does not begin with two dashes is a word, including the empty string and a
    // single dash with letters, except that -h was taken as a request for help above.
    if (s.rfind("--", 0) != 0) {
      a.words.push_back(s);
      continue;
    }
    std::string name = s.substr(2), value;
    // The first equals sign splits name and value, so "--envrdata=E=1" gives envrdata the value
    // "E=1".
    std::size_t eq = name.find('=');
    bool hasValue = eq != std::string::npos;
    if (hasValue) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    if (!among(valued, name) && !among(flags, name)) {
      // The suggestion is sought among this command's own options and help, so an option that
      // belongs to another command is not offered.
      std::vector<std::string> all = valued;
      all.insert(all.end(), flags.begin(), flags.end());
      all.push_back("help");
      throw UsageError("unknown option --" + name + suggestion(name, all, "--"));
    }
    if (among(flags, name)) {
      if (hasValue) throw UsageError("option --" + name + " takes no value");
    } else if (!hasValue) {
      if (i + 1 >= argc) throw UsageError("option --" + name + " needs a value");
      // The next argument is taken as it stands, even if it begins with dashes: "--text --hex"
      // puts the text "--hex". This also steps over it, so the loop does not read it a second
      // time.
      value = argv[++i];
    }
    // A repeat is refused and does not overwrite the first, so values and ordered hold the same
    // options, each once.
    if (a.values.count(name)) throw UsageError("option --" + name + " given twice");
    a.values[name] = value;
    a.ordered.emplace_back(name, value);
  }
  return a;
}

// Narrows what parse has let through, for a command whose forms take different options: delete
// accepts --force or --purge depending on its words. It looks at names alone, and an empty list
// allows no option.
void allowOnly(const Arguments& a, std::initializer_list<const char*> allowed) {
  for (const auto& [name, value] : a.values) {
    bool ok = false;
    for (const char* x : allowed) ok = ok || name == x;
    if (!ok) throw UsageError("unknown option --" + name);
  }
}

std::int64_t number(const std::string& option, const std::string& text) {
  // strtoll sets errno on overflow and leaves it alone on success, so it is cleared first.
  // Otherwise an older error would make a good number fail.
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 10);
  // Three ways to fail: nothing given, characters left over as in "12x", and a value that does not
  // fit. The empty text needs its own test, because the end pointer then already stands on the
  // terminator.
  if (text.empty() || *end || errno) throw UsageError("--" + option + " needs a number, not '" + text + "'");
  return v;
}

// Maps a word to its stored number. The list for the error is built while the words are tried, so
// it is complete exactly when none matched: "--trigger takes off|first|every|depth, not
// 'sometimes'".
int choice(const std::string& option, const std::string& text,
           std::initializer_list<std::pair<const char*, int>> values) {
  std::string list;
  for (const auto& [word, v] : values) {
    if (text == word) return v;
    list += list.empty() ? word : std::string("|") + word;
  }
  throw UsageError("--" + option + " takes " + list + ", not '" + text + "'");
}

// The second member tells which of the last two holds the value: false for a number, true for
// text. The helper below is the counterpart for text.
Setting integer(Int32 selector, std::int64_t v) { return {selector, false, v, ""}; }
Setting text(Int32 selector, const std::string& t) { return {selector, true, 0, t}; }

using vz::Int32;

// Attribute settings of define and alter, for an object of the given type.
std::vector<Setting> settingsFrom(const Arguments& a, Int32 objectType, Int32 queueType) {
  std::vector<Setting> out;
  // The settings are made in the order given on the command line. A bad option throws before the
  // list is returned, and callers pass the finished list to the define or alter call, so nothing
  // is stored from a command line that is partly wrong.
  for (const auto& [o, v] : a.ordered) {
    // type selects the kind of queue and is no attribute. defineOrAlter reads it itself.
    if (o == "type" || o == "purge") continue;
    // define and alter have one option list for the three object types, so parse accepts an option
    // that belongs to another type. It is refused here, in the last branch for the type at hand.
    if (objectType == vz::kObjectTypeProcess) {
      if (o == "appltype") out.push_back(integer(vz::kSelApplicationType, number(o, v)));
      else if (o == "applicid") out.push_back(text(vz::kSelApplicationId, v));
      else if (o == "envrdata") out.push_back(text(vz::kSelEnvironmentData, v));
      else if (o == "userdata") out.push_back(text(vz::kSelUserData, v));
      else if (o == "descr") out.push_back(text(vz::kSelProcessDescription, v));
      else throw UsageError("option --" + o + " does not apply to a process definition");
      continue;
    }
    if (objectType == vz::kObjectTypeQueueManager) {
      if (o == "dlq") out.push_back(text(vz::kSelDeadLetterQueueName, v));
      else if (o == "maxmsgl") out.push_back(integer(vz::kSelMaximumMessageLength, number(o, v)));
      else if (o == "command-level") out.push_back(integer(vz::kSelCommandLevel, number(o, v)));
      else if (o == "descr") out.push_back(text(vz::kSelQueueManagerDescription, v));
      else if (o == "defxmitq") out.push_back(text(vz::kSelDefaultTransmissionQueueName, v));
      else throw UsageError("option --" + o + " does not apply to the queue manager");
      continue;
    }
    if (o == "target") {
      // The same option names two attributes: for a remote queue the queue's name at the other
      // end, otherwise the base queue. That is why the caller has to pass in the real queue type,
      // also for alter.
      out.push_back(text(queueType == vz::kQueueTypeRemote ? vz::kSelRemoteQueueName
                                                           : vz::kSelBaseQueueName, v));
    } else if (o == "rqmname") {
      out.push_back(text(vz::kSelRemoteQueueManagerName, v));
    } else if (o == "xmitq") {
      out.push_back(text(vz::kSelTransmissionQueueName, v));
    } else if (o == "initq") {
      out.push_back(text(vz::kSelInitiationQueueName, v));
    } else if (o == "process") {
      out.push_back(text(vz::kSelProcessName, v));
    } else if (o == "trigger") {
      // The numbers for first, every and depth are the stored trigger types, and 0 stands for off.
      // So "depth" gives two settings, control on and type 3.
      int t = choice(o, v, {{"off", 0}, {"first", 1}, {"every", 2}, {"depth", 3}});
      out.push_back(integer(vz::kSelTriggerControl, t ? vz::kTriggerOn : vz::kTriggerOff));
      // Off leaves the type as it was, so the queue remembers how it was triggered.
      if (t) out.push_back(integer(vz::kSelTriggerType, t));
    } else if (o == "trigger-depth") {
      out.push_back(integer(vz::kSelTriggerDepth, number(o, v)));
    } else if (o == "trigdata") {
      out.push_back(text(vz::kSelTriggerData, v));
    } else if (o == "trigmpri") {
      out.push_back(integer(vz::kSelTriggerMessagePriority, number(o, v)));
    } else if (o == "maxmsgl") {
      out.push_back(integer(vz::kSelMaximumMessageLength, number(o, v)));
    } else if (o == "maxdepth") {
      out.push_back(integer(vz::kSelMaximumDepth, number(o, v)));
    } else if (o == "deftype") {
      out.push_back(integer(vz::kSelDefinitionType,
                            choice(o, v, {{"permdyn", vz::kDefinitionPermanentDynamic},
                                          {"tempdyn", vz::kDefinitionTemporaryDynamic}})));
    } else if (o == "defsopt") {
      out.push_back(integer(vz::kSelDefaultInputOpenOption,
                            choice(o, v, {{"shared", vz::kDefaultInputShared},
                                          {"exclusive", vz::kDefaultInputExclusive}})));
    } else if (o == "share") {
      out.push_back(integer(vz::kSelShareability, choice(o, v, {{"yes", 1}, {"no", 0}})));
    } else if (o == "descr") {
      out.push_back(text(vz::kSelQueueDescription, v));
    } else if (o == "put") {
      out.push_back(integer(vz::kSelInhibitPut, choice(o, v, {{"enabled", 0}, {"inhibited", 1}})));
    } else if (o == "get") {
      out.push_back(integer(vz::kSelInhibitGet, choice(o, v, {{"enabled", 0}, {"inhibited", 1}})));
    } else if (o == "defprty") {
      out.push_back(integer(vz::kSelDefaultPriority, number(o, v)));
    } else if (o == "defpsist") {
      out.push_back(integer(vz::kSelDefaultPersistence, choice(o, v, {{"yes", 1}, {"no", 0}})));
    } else if (o == "msgdlvsq") {
      out.push_back(
          integer(vz::kSelMessageDeliverySequence, choice(o, v, {{"priority", 0}, {"fifo", 1}})));
    } else if (o == "boqname") {
      out.push_back(text(vz::kSelBackoutRequeueName, v));
    } else if (o == "bothresh") {
      out.push_back(integer(vz::kSelBackoutThreshold, number(o, v)));
    } else if (o == "usage") {
      out.push_back(integer(vz::kSelUsage, choice(o, v, {{"normal", vz::kUsageNormal},
                                                         {"xmitq", vz::kUsageTransmission}})));
    } else if (o == "distl") {
      out.push_back(integer(vz::kSelDistributionLists, choice(o, v, {{"yes", 1}, {"no", 0}})));
    } else {
      // Reached for a queue when the option belongs to a process or to the queue manager, such as
      // --dlq or --applicid.
      throw UsageError("unknown option --" + o);
    }
  }
  return out;
}

Int32 objectTypeOf(const std::string& word) {
  if (word == "queue") return vz::kObjectTypeQueue;
  if (word == "process") return vz::kObjectTypeProcess;
  if (word == "qmgr") return vz::kObjectTypeQueueManager;
  throw UsageError("object type must be queue, process or qmgr, not '" + word + "'");
}

// Two digits per byte, the high half first, in capitals. The bytes are read as unsigned, so the
// shift gives 0 to 15 and not a negative index.
std::string hex(const void* data, std::size_t n) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  const auto* p = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

void fromHex(const std::string& option, const std::string& text, unsigned char* out,
             std::size_t width) {
  // A byte needs two digits, so an odd count is refused, and at most width bytes are taken: 48
  // digits for a message or correlation id.
  if (text.size() % 2 || text.size() > 2 * width)
    throw UsageError("--" + option + " takes up to " + std::to_string(2 * width) +
                     " hexadecimal digits");
  // A short value fills the field from the left and leaves zeros behind it. C0FFEE becomes the
  // bytes C0 FF EE followed by 21 zero bytes in a field of 24.
  std::memset(out, 0, width);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    auto digit = [&](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      throw UsageError("--" + option + ": '" + text + "' is not hexadecimal");
    };
    // Example: the pair C0 is 12 times 16 plus 0, which is 192. A character that is no digit
    // throws from inside the lambda, before the caller has opened anything.
    out[i / 2] = static_cast<unsigned char>(digit(text[i]) * 16 + digit(text[i + 1]));
  }
}

// A queue interface call that failed.
struct CallError : std::runtime_error {
  // The call text says what was tried and on what, and the reason with its meaning is added here,
  // so callers pass just the code.
  CallError(const std::string& call, vz::ReasonCode r)
      : std::runtime_error(call + " failed with " + reasonPhrase(r)), reason(r) {}
  vz::ReasonCode reason;
};

// Asks for the state anew on each call. Any state other than running counts as not running.
bool isRunning(const std::string& qm) {
  return vzqm::admin::queueManagerState(qm) == vzqm::RunState::kRunning;
}

// A connection and one open queue, closed and disconnected at the end.
class Session {
 public:
  // Connects and opens in one step, so that a Session that exists is ready for use. Either failure
  // is thrown, with the queue and queue manager named in the text.
  Session(const std::string& qm, const std::string& queue, Int32 options)
      : qm_(qm), queue_(queue) {
    // Names go to the calls in fields of fixed length filled with blanks, not as strings that end
    // in a zero byte.
    char name[vz::kNameLength];
    vz::writeField(name, sizeof name, qm, ' ');
    vz::CompletionCode cc;
    vz::ReasonCode rc;
    VZCONN(name, &hconn_, &cc, &rc);
    if (cc == vz::kCompFailed) {
      // The reason alone does not tell why the queue manager is not available. Its state is asked
      // for as well, and the advice to start it is given only when it is not running. Otherwise
      // the plain reason is reported.
      if (rc == vz::kRcQueueManagerNotAvailable && !isRunning(qm))
        throw AdminError("queue manager " + qm + " is stopped; start it with vzqm start " + qm);
      throw CallError("connect to queue manager " + qm, rc);
    }
    connected_ = true;
    vz::ObjectDescriptor od;
    vz::writeField(od.objectName, queue, ' ');
    VZOPEN(hconn_, &od, options, &hobj_, &cc, &rc);
    if (cc == vz::kCompFailed)
      throw CallError("open of queue " + queue + " on queue manager " + qm, rc);
    open_ = true;
  }
  // Opens a second queue on the same connection, closed with the session.
  vz::ObjectHandle openAnother(const std::string& queue, Int32 options) {
    // Both queues must be on one connection for a unit of work to cover them, which is why move
    // and prepare use this and not a second Session.
    vz::ObjectDescriptor od;
    vz::writeField(od.objectName, queue, ' ');
    vz::ObjectHandle h = -1;
    vz::CompletionCode cc;
    vz::ReasonCode rc;
    VZOPEN(hconn_, &od, options, &h, &cc, &rc);
    if (cc == vz::kCompFailed)
      throw CallError("open of queue " + queue + " on queue manager " + qm_, rc);
    // The handle is noted after the open has succeeded, so the destructor closes what was really
    // opened.
    others_.push_back(h);
    return h;
  }
  // Closes the additional queues, then the first one, and disconnects last, since the handles
  // belong to the connection. The results are ignored: a destructor has nobody to report to, and
  // the outcome of the command is settled by then.
  ~Session() {
    vz::CompletionCode cc;
    vz::ReasonCode rc;
    for (auto& h : others_) VZCLOSE(hconn_, &h, 0, &cc, &rc);
    if (open_) VZCLOSE(hconn_, &hobj_, 0, &cc, &rc);
    if (connected_) VZDISC(&hconn_, &cc, &rc);
  }
  vz::ConnectionHandle connection() const { return hconn_; }
  vz::ObjectHandle object() const { return hobj_; }
  // "queue Q on queue manager QM", for errors.
  std::string where() const { return "queue " + queue_ + " on queue manager " + qm_; }

 private:
  std::string qm_, queue_;
  std::vector<vz::ObjectHandle> others_;
  vz::ConnectionHandle hconn_ = -1;
  vz::ObjectHandle hobj_ = -1;
  bool connected_ = false;
  bool open_ = false;
};

// The queue manager named by word i: "" names the default one. An unknown
// name fails here, with the nearest existing name when one is close.
std::string queueManagerArg(const Arguments& a, std::size_t i) {
  if (a.words.size() <= i) throw UsageError("queue manager name missing");
  std::string qm = a.words[i];
  // The default is looked up when the command runs, and the name found is what the caller gets
  // back. Messages therefore show the real name and not a blank one.
  if (qm.empty()) {
    qm = vzqm::defaultQueueManager();
    if (qm.empty())
      throw AdminError("there is no default queue manager; name one, or make one the default "
                       "with 'vzqm create QM --default'");
  }
  // Only a queue manager directory that is surely missing is reported here;
  // one that cannot be looked at is left to the call, which says why.
  std::error_code ec;
  auto st = std::filesystem::status(vzqm::queueManagerDirectory(qm), ec);
  if (st.type() == std::filesystem::file_type::not_found) {
    auto all = vzqm::admin::listQueueManagers();
    throw AdminError("there is no queue manager " + qm + suggestion(qm, all, ""));
  }
  return qm;
}

// The command line is checked in full before the Session is made. A mistake gives status 1 even
// when the queue manager is stopped or the queue does not exist.
int commandPut(const Arguments& a) {
  allowOnly(a, {"text", "file", "format", "correlid", "msgid", "replyto", "persistent",
                "not-persistent", "priority", "print-id"});
  if (a.words.size() != 2) throw UsageError("put needs QM and Q");
  // Each count is 0 or 1, so equal counts mean that both or neither were given.
  if (a.values.count("text") == a.values.count("file"))
    throw UsageError("put needs exactly one of --text and --file");
  std::string data;
  if (a.values.count("text")) {
    data = a.values.at("text");
  } else {
    // Binary mode and a copy of the whole stream keep the bytes of the file as they are.
    std::ifstream in(a.values.at("file"), std::ios::binary);
    if (!in) throw AdminError("cannot read " + a.values.at("file") + ": " + std::strerror(errno));
    std::ostringstream s;
    s << in.rdbuf();
    data = s.str();
  }
  vz::MessageDescriptor md;
  // Text from the command line is marked VZSTR. A file gets a blank format, because nothing is
  // known of its contents, unless --format names one.
  std::string format = a.values.count("format") ? a.values.at("format")
                       : a.values.count("text") ? "VZSTR"
                                                : "";
  if (format.size() > 8) throw UsageError("--format takes at most 8 characters");
  vz::writeField(md.format, format, ' ');
  if (a.values.count("persistent") && a.values.count("not-persistent"))
    throw UsageError("give --persistent or --not-persistent, not both");
  // Without either option the descriptor asks for the queue's default, which is then decided by
  // the queue manager and not here.
  md.persistence = a.values.count("persistent")       ? vz::kPersistent
                   : a.values.count("not-persistent") ? vz::kNotPersistent
                                                      : vz::kPersistenceAsQueueDefault;
  if (a.values.count("priority")) md.priority = static_cast<Int32>(number("priority", a.values.at("priority")));
  if (a.values.count("correlid")) fromHex("correlid", a.values.at("correlid"), md.correlationId, 24);
  if (a.values.count("msgid")) fromHex("msgid", a.values.at("msgid"), md.messageId, 24);
  // A reply queue makes sense for a message that expects an answer, so giving one also turns the
  // message into a request.
  if (a.values.count("replyto")) {
    vz::writeField(md.replyToQueueName, a.values.at("replyto"), ' ');
    md.messageType = vz::kMsgTypeRequest;
  }
  Session s(queueManagerArg(a, 0), a.words[1], vz::kOpenOutput | vz::kOpenFailIfQuiescing);
  vz::PutMessageOptions pmo;
  // Outside syncpoint the message can be read by others as soon as the call returns, and no commit
  // follows. The second option makes the put fail, and not hold up a stop, when the queue manager
  // is quiescing.
  pmo.options = vz::kPutNoSyncpoint | vz::kPutFailIfQuiescing;
  vz::CompletionCode cc;
  vz::ReasonCode rc;
  VZPUT(s.connection(), s.object(), &md, &pmo, static_cast<Int32>(data.size()), data.data(), &cc,
        &rc);
  if (cc == vz::kCompFailed) throw CallError("put to " + s.where(), rc);
  // The id is read from the descriptor after the put, because the call fills it in when none was
  // given.
  if (a.values.count("print-id")) std::cout << hex(md.messageId, 24) << "\n";
  return 0;
}

std::string jsonString(const std::string& t);

// The descriptor as "name: value" lines, or as the members of a JSON object.
void printDescriptor(const vz::MessageDescriptor& md, bool json = false) {
  // Tells whether a comma is due before the next JSON member. The lines for people do not use it.
  bool first = true;
  auto field = [&](const char* name, const std::string& value, bool numeric) {
    if (!json) {
      std::cout << name << ": " << value << "\n";
      return;
    }
    std::cout << (first ? "" : ", ") << jsonString(name) << ": "
              << (numeric ? value : jsonString(value));
    first = false;
  };
  auto line = [&](const char* name, const std::string& value) { field(name, value, false); };
  // Numbers go out bare in JSON and text goes out quoted. In the plain form both look alike.
  auto num = [&](const char* name, Int32 v) { field(name, std::to_string(v), true); };
  num("version", md.version);
  num("report", md.report);
  num("messageType", md.messageType);
  num("expiry", md.expiry);
  num("feedback", md.feedback);
  num("encoding", md.encoding);
  num("characterSet", md.characterSet);
  line("format", vz::readField(md.format));
  num("priority", md.priority);
  num("persistence", md.persistence);
  // The ids and tokens are binary and are shown in hexadecimal, which --correlid and --msgid
  // accept again.
  line("messageId", hex(md.messageId, 24));
  line("correlationId", hex(md.correlationId, 24));
  num("backoutCount", md.backoutCount);
  line("replyToQueueName", vz::readField(md.replyToQueueName));
  line("replyToQueueManagerName", vz::readField(md.replyToQueueManagerName));
  line("userId", vz::readField(md.userId));
  line("accountingToken", hex(md.accountingToken, 32));
  line("applicationIdData", vz::readField(md.applicationIdData));
  num("putApplicationType", md.putApplicationType);
  line("putApplicationName", vz::readField(md.putApplicationName));
  line("putDate", vz::readField(md.putDate));
  line("putTime", vz::readField(md.putTime));
  line("applicationOriginData", vz::readField(md.applicationOriginData));
  line("groupId", hex(md.groupId, 24));
  num("messageSequenceNumber", md.messageSequenceNumber);
  num("offset", md.offset);
  num("messageFlags", md.messageFlags);
  num("originalLength", md.originalLength);
}

// Gets or browses one message and writes it out. As in put, mistakes on the command line are found
// before the Session is opened.
int commandGet(const Arguments& a) {
  allowOnly(a, {"wait", "browse", "correlid", "msgid", "hex", "md", "json"});
  // JSON output is the descriptor and the data in one object, so it has no meaning without the
  // descriptor.
  if (a.values.count("json") && !a.values.count("md"))
    throw UsageError("--json needs --md");
  if (a.words.size() != 2) throw UsageError("get needs QM and Q");
  bool browse = a.values.count("browse");
  vz::GetMessageOptions gmo;
  // Browse reads the first message and leaves it in place. Otherwise the message is taken outside
  // syncpoint, which removes it for good as soon as the call succeeds.
  gmo.options = vz::kGetFailIfQuiescing | vz::kGetConvert |
                (browse ? vz::kGetBrowseFirst : vz::kGetNoSyncpoint);
  if (a.values.count("wait")) {
    char* end = nullptr;
    double seconds = std::strtod(a.values.at("wait").c_str(), &end);
    if (*end || seconds < 0) throw UsageError("--wait takes a number of seconds");
    gmo.options |= vz::kGetWait;
    // The option is in seconds and may have a fraction, the field is in milliseconds: "0.1" gives
    // 100. Without the option the get does not wait.
    gmo.waitInterval = static_cast<Int32>(seconds * 1000);
  }
  vz::MessageDescriptor md;
  if (a.values.count("correlid")) fromHex("correlid", a.values.at("correlid"), md.correlationId, 24);
  if (a.values.count("msgid")) fromHex("msgid", a.values.at("msgid"), md.messageId, 24);
  Session s(queueManagerArg(a, 0), a.words[1],
            (browse ? vz::kOpenBrowse : vz::kOpenInputAsDefined) | vz::kOpenFailIfQuiescing);
  std::vector<char> buffer(64 * 1024);
  // A copy of the ids to match. The call writes the descriptor of the message it meets into md, so
  // a repeat would otherwise look for that message and not for what the user asked.
  const vz::MessageDescriptor wanted = md;
  Int32 length = 0;
  vz::CompletionCode cc;
  vz::ReasonCode rc;
  // Runs again for as long as the message does not fit. A failed truncation leaves the message on
  // the queue and reports its full length: for 100000 bytes the first call fails with 65536 bytes
  // of room, and the second fits.
  for (;;) {
    VZGET(s.connection(), s.object(), &md, &gmo, static_cast<Int32>(buffer.size()), buffer.data(),
          &length, &cc, &rc);
    if (rc != vz::kRcTruncatedMessageFailed) break;
    buffer.resize(static_cast<std::size_t>(length));
    // Must follow a failed attempt and precede the next one. Another reader may have taken the
    // long message in between, and the repeat then finds the next one that matches.
    md = wanted;
  }
  if (cc == vz::kCompFailed) {
    // An empty queue is an ordinary outcome and has its own status. It is returned and not thrown,
    // since main would turn an exception into 2.
    if (rc == vz::kRcNoMessageAvailable) {
      std::cerr << "vzqm: no message on " << s.where() << ", " << reasonPhrase(rc) << "\n";
      return kExitNoMessage;
    }
    throw CallError("get from " + s.where(), rc);
  }
  if (a.values.count("json")) {
    // The buffer may be longer than the message, so length and not the size of the buffer says how
    // much is data.
    const auto len = static_cast<std::size_t>(length);
    std::cout << "{\"descriptor\": {";
    printDescriptor(md, true);
    std::cout << "},\n \"data\": "
              << (a.values.count("hex") ? jsonString(hex(buffer.data(), len))
                                        : jsonString(std::string(buffer.data(), len)))
              << "}\n";
    return 0;
  }
  if (a.values.count("md")) printDescriptor(md);
  if (a.values.count("hex")) {
    std::cout << hex(buffer.data(), static_cast<std::size_t>(length)) << "\n";
  } else {
    // write with a length passes zero bytes on, where printing the buffer as a string would stop
    // at the first one. The newline that follows is not part of the message.
    std::cout.write(buffer.data(), length);
    std::cout << "\n";
  }
  return 0;
}

// ---- Output for people and for scripts ------------------------------------

std::string jsonString(const std::string& t) {
  std::string out = "\"";
  for (unsigned char c : t) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      // An escape has 6 characters and a terminator, so 8 are enough.
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", c);
      out += b;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Rows of name-value pairs, printed as a table with a header row or as a
// JSON array of objects. A value marked numeric is written as a JSON number.
struct Cell {
  std::string value;
  // Means that the value is written without quotes in JSON. It is used for numbers, and also for
  // the bare words true, false and null.
  bool numeric = false;
};
using Row = std::vector<std::pair<std::string, Cell>>;

// The header serves the table, while the keys in JSON come from the rows. The cells of a row must
// stand in the order of the header, and there must be at least as many of them, because the table
// reads one cell for each heading.
void printRows(const std::vector<std::string>& header, const std::vector<Row>& rows, bool json,
               std::ostream& out = std::cout) {
  if (json) {
    out << "[";
    for (std::size_t r = 0; r < rows.size(); ++r) {
      out << (r ? ",\n " : "") << "{";
      for (std::size_t i = 0; i < rows[r].size(); ++i) {
        const auto& [k, c] = rows[r][i];
        out << (i ? ", " : "") << jsonString(k) << ": "
            << (c.numeric ? c.value : jsonString(c.value));
      }
      out << "}";
    }
    out << "]\n";
    return;
  }
  // A column is as wide as its heading or its longest value, whichever is longer. This needs all
  // the rows beforehand, so the table is printed only when the list is complete.
  std::vector<std::size_t> width(header.size());
  for (std::size_t i = 0; i < header.size(); ++i) width[i] = header[i].size();
  for (const auto& r : rows)
    for (std::size_t i = 0; i < r.size() && i < width.size(); ++i)
      width[i] = std::max(width[i], r[i].second.value.size());
  auto line = [&](auto cell) {
    std::string l;
    for (std::size_t i = 0; i < header.size(); ++i) {
      std::string v = cell(i);
      l += v;
      // Pads to the column width and adds two blanks between columns: "QM" in a column 4 wide is
      // followed by 4 blanks. The last column is not padded.
      if (i + 1 < header.size()) l += std::string(width[i] - v.size() + 2, ' ');
    }
    // Takes off blanks left at the end when the last cells are empty. For a line of blanks alone
    // the search finds nothing, and adding 1 to that result gives 0, so the whole line goes.
    l.erase(l.find_last_not_of(' ') + 1);
    out << l << "\n";
  };
  line([&](std::size_t i) { return header[i]; });
  for (const auto& r : rows) line([&](std::size_t i) { return r[i].second.value; });
}

Cell num(std::int64_t v) { return {std::to_string(v), true}; }
Cell word(const std::string& v) { return {v, false}; }

bool matches(const std::string& pattern, const std::string& name) {
  // Shell patterns, matched against the whole name. With no flags set a star also matches dots, so
  // "APP.*" covers APP.IN.OLD.
  return fnmatch(pattern.c_str(), name.c_str(), 0) == 0;
}

// The stored values by attribute name, as text and not yet put into words. A name that does not
// apply to the object is simply absent, which is how the callers tell the types apart.
std::map<std::string, std::string> attributes(const std::string& qm, Int32 type,
                                              const std::string& name) {
  std::map<std::string, std::string> m;
  for (const auto& l : vzqm::admin::describeObject(qm, type, name)) m[l.name] = l.value;
  return m;
}

const char* queueTypeName(Int32 t) {
  switch (t) {
    case vz::kQueueTypeLocal: return "local";
    case vz::kQueueTypeModel: return "model";
    case vz::kQueueTypeAlias: return "alias";
    case vz::kQueueTypeRemote: return "remote";
    default: return "?";
  }
}

// The queues of a queue manager, one row each, those whose names match.
int listQueuesOf(const std::string& qm, const std::string& pattern, bool json) {
  std::vector<Row> rows;
  for (const auto& q : vzqm::admin::listQueues(qm)) {
    if (!matches(pattern, q.name)) continue;
    // One query per queue that matches, so a narrow pattern also saves work. The depth and the
    // open counts of a row come from the same description of the queue.
    auto at = attributes(qm, vz::kObjectTypeQueue, q.name);
    // A queue without the attribute, such as an alias without a depth, gives "-" in the table and
    // null in JSON. A reader can tell that from a depth of 0.
    auto n = [&](const char* k) -> Cell {
      auto it = at.find(k);
      if (it == at.end() || it->second.empty()) return json ? Cell{"null", true} : word("-");
      return {it->second, true};
    };
    std::string trigger = "-";
    // Without a trigger control the queue cannot be triggered and "-" stays. Control 1 with type 3
    // gives "depth", any other control gives "off", and a type outside 0 to 3 falls back to "on",
    // which keeps the index within the array.
    if (at.count("triggerControl")) {
      static const char* kinds[] = {"none", "first", "every", "depth"};
      int t = std::atoi(at["triggerType"].c_str());
      trigger = at["triggerControl"] == "1" ? (t >= 0 && t <= 3 ? kinds[t] : "on") : "off";
    }
    // The order of these cells has to follow the header below. The keys are used in the JSON
    // output alone.
    rows.push_back({{"name", word(q.name)},
                    {"type", word(queueTypeName(q.queueType))},
                    {"depth", n("currentDepth")},
                    {"maxDepth", n("maximumDepth")},
                    {"openInput", n("openInputCount")},
                    {"openOutput", n("openOutputCount")},
                    {"uncommittedPuts", n("uncommittedPuts")},
                    {"uncommittedGets", n("uncommittedGets")},
                    {"trigger", word(trigger)}});
  }
  printRows({"NAME", "TYPE", "DEPTH", "MAXDEPTH", "IN", "OUT", "UNCOM-PUT", "UNCOM-GET", "TRIGGER"},
            rows, json);
  return 0;
}

// vzqm list: the queue managers; vzqm list QM [PATTERN]: its queues.
int commandList(const Arguments& a) {
  bool json = a.values.count("json");
  if (a.words.size() > 2) throw UsageError("list takes at most QM and a name pattern");
  // A first word, even an empty one, turns the command from listing queue managers to listing the
  // queues of one. Without a pattern, a star takes them all.
  if (!a.words.empty())
    return listQueuesOf(queueManagerArg(a, 0), a.words.size() == 2 ? a.words[1] : "*", json);
  if (json) {
    std::vector<Row> rows;
    for (const auto& qm : vzqm::admin::listQueueManagers())
      rows.push_back({{"name", word(qm)}, {"state", word(isRunning(qm) ? "running" : "stopped")}});
    printRows({"NAME", "STATE"}, rows, true);
    return 0;
  }
  for (const auto& qm : vzqm::admin::listQueueManagers())
    std::cout << qm << " " << (isRunning(qm) ? "running" : "stopped") << "\n";
  return 0;
}

// vzqm status [QM]: each queue manager, whether it is the default, its
// state and its connections; with QM, each connection with its process id.
int commandStatus(const Arguments& a) {
  if (a.words.size() > 1) throw UsageError("status takes at most one queue manager name");
  const bool json = a.values.count("json");
  std::vector<std::string> names;
  // A blank word picks the default queue manager, while no word at all means every queue manager.
  if (a.words.empty()) names = vzqm::admin::listQueueManagers();
  else names.push_back(queueManagerArg(a, 0));
  const std::string def = vzqm::defaultQueueManager();
  std::vector<Row> rows;
  // Runs parallel to rows: the entry at index r belongs to the queue manager in row r.
  std::vector<std::vector<vzqm::admin::ConnectionInfo>> connections;
  for (const auto& qm : names) {
    auto at = attributes(qm, vz::kObjectTypeQueueManager, qm);
    connections.push_back(vzqm::admin::listConnections(qm));
    rows.push_back({{"name", word(qm)},
                    {"default", json ? Cell{qm == def ? "true" : "false", true}
                                     : word(qm == def ? "yes" : "no")},
                    {"state", word(isRunning(qm) ? "running" : "stopped")},
                    {"connections", num(static_cast<std::int64_t>(connections.back().size()))},
                    {"description", word(at["description"])}});
  }
  auto connectionRows = [&](const std::vector<vzqm::admin::ConnectionInfo>& list) {
    std::vector<Row> out;
    for (const auto& c : list)
      out.push_back({{"id", num(c.id)},
                     {"pid", num(c.pid)},
                     {"program", word(c.program)},
                     {"started", word(c.started + " UTC")}});
    return out;
  };
  const std::vector<std::string> connectionHeader = {"ID", "PID", "PROGRAM", "STARTED"};
  if (json) {
    // Each queue manager's object also lists its connections.
    std::cout << "[";
    // Written by hand because printRows has no nested lists. Each plain member is followed by a
    // comma, which is right here since connectionList comes last.
    for (std::size_t r = 0; r < rows.size(); ++r) {
      std::cout << (r ? ",\n " : "") << "{";
      for (const auto& [k, c] : rows[r])
        std::cout << jsonString(k) << ": " << (c.numeric ? c.value : jsonString(c.value)) << ", ";
      std::ostringstream list;
      // printRows writes the inner array into a string, so the newline it ends with can be cut off
      // before the array is placed in the object.
      printRows(connectionHeader, connectionRows(connections[r]), true, list);
      std::string l = list.str();
      std::cout << "\"connectionList\": " << l.substr(0, l.size() - 1) << "}";  // without its newline
    }
    std::cout << "]\n";
    return 0;
  }
  printRows({"NAME", "DEFAULT", "STATE", "CONNECTIONS", "DESCRIPTION"}, rows, false);
  // Depends on the number of queue managers shown and not on whether one was named: a plain status
  // on a system with a single queue manager also lists its connections.
  if (names.size() == 1 && !connections[0].empty()) {
    std::cout << "\n";
    printRows(connectionHeader, connectionRows(connections[0]), false);
  }
  return 0;
}

// The start of a message's data, printable, for one table cell.
std::string dataStart(const char* data, std::size_t length, std::size_t max) {
  std::string s;
  // Stops at the shorter of the message and the limit. Control characters and bytes outside ASCII
  // become dots, so a newline in the data cannot break the row of the table.
  for (std::size_t i = 0; i < length && i < max; ++i) {
    unsigned char c = static_cast<unsigned char>(data[i]);
    s += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '.';
  }
  // The three dots come on top of the limit: with a limit of 20, a longer message gives 23
  // characters.
  if (length > max) s += "...";
  return s;
}

std::string putStamp(const vz::MessageDescriptor& md) {
  std::string d = vz::readField(md.putDate), t = vz::readField(md.putTime);
  // Eight digits are split into year, month and day. Values of another length, such as a blank
  // field, are left as they are, and the substr calls stay within the text.
  if (d.size() == 8) d = d.substr(0, 4) + "-" + d.substr(4, 2) + "-" + d.substr(6, 2);
  // The first six digits are used and the rest is dropped: 16205812 becomes 16:20:58.
  if (t.size() >= 6) t = t.substr(0, 2) + ":" + t.substr(2, 2) + ":" + t.substr(4, 2);
  return d + " " + t;
}

// vzqm browse QM Q: the messages as a table, none of them removed.
int commandBrowse(const Arguments& a) {
  if (a.words.size() != 2) throw UsageError("browse needs QM and Q");
  bool json = a.values.count("json");
  // -1 stands for no limit. A limit of 0 shows nothing, since the positions start at 1.
  std::int64_t limit = a.values.count("count") ? number("count", a.values.at("count")) : -1;
  Session s(queueManagerArg(a, 0), a.words[1], vz::kOpenBrowse | vz::kOpenFailIfQuiescing);
  std::vector<Row> rows;
  std::vector<char> buffer(64 * 1024);
  vz::GetMessageOptions gmo;
  gmo.options = vz::kGetBrowseFirst | vz::kGetFailIfQuiescing;
  // The position moves on when a message has been stored in a row, not on every pass, so a second
  // read of a long message is not counted twice.
  for (std::int64_t position = 1; limit < 0 || position <= limit;) {
    // A new descriptor for each pass. The one filled in by the last call holds that message's ids,
    // and using it again would match that message alone.
    vz::MessageDescriptor md;
    Int32 length = 0;
    vz::CompletionCode cc;
    vz::ReasonCode rc;
    VZGET(s.connection(), s.object(), &md, &gmo, static_cast<Int32>(buffer.size()), buffer.data(),
          &length, &cc, &rc);
    if (rc == vz::kRcTruncatedMessageFailed) {
      buffer.resize(static_cast<std::size_t>(length));
      // Read the same message again, whole: under the cursor.
      gmo.options = vz::kGetBrowseMessageUnderCursor | vz::kGetFailIfQuiescing;
      continue;
    }
    if (cc == vz::kCompFailed) {
      // The end of the queue is how the loop normally finishes, so it is no error and an empty
      // queue gives an empty table.
      if (rc == vz::kRcNoMessageAvailable) break;
      throw CallError("browse of " + s.where(), rc);
    }
    const auto len = static_cast<std::size_t>(length);
    // JSON gets the whole data, the table just its first 20 bytes made printable.
    rows.push_back(
        {{"position", num(position)},
         {"messageId", word(hex(md.messageId, 24))},
         {"correlationId", word(hex(md.correlationId, 24))},
         {"priority", num(md.priority)},
         {"persistence", word(md.persistence == vz::kPersistent ? "persistent" : "not-persistent")},
         {"put", word(putStamp(md))},
         {"length", num(length)},
         {"format", word(vz::readField(md.format))},
         {"data", word(json ? std::string(buffer.data(), len) : dataStart(buffer.data(), len, 20))}});
    ++position;
    // Each call moves the cursor by one message. This also resets the option after a second read
    // under the cursor, which would otherwise return the same message for ever.
    gmo.options = vz::kGetBrowseNext | vz::kGetFailIfQuiescing;
  }
  printRows({"POS", "MSGID", "CORRELID", "PRI", "PERSISTENCE", "PUT", "LENGTH", "FORMAT", "DATA"},
            rows, json);
  return 0;
}

// Gets one message from `from` under syncpoint into md and buffer; false when
// none is left.
bool getUnderSyncpoint(Session& s, vz::ObjectHandle from, vz::MessageDescriptor& md,
                       const vz::MessageDescriptor& wanted, std::vector<char>& buffer,
                       Int32& length) {
  vz::GetMessageOptions gmo;
  // Under syncpoint the message is set aside and is really gone only after the caller's commit.
  // VZBACK puts it back, and move relies on that.
  gmo.options = vz::kGetSyncpoint | vz::kGetFailIfQuiescing;
  for (;;) {
    // Set again before each attempt, because the call overwrites the ids to match, both on success
    // and when the message did not fit.
    md = wanted;
    vz::CompletionCode cc;
    vz::ReasonCode rc;
    VZGET(s.connection(), from, &md, &gmo, static_cast<Int32>(buffer.size()), buffer.data(),
          &length, &cc, &rc);
    if (rc == vz::kRcTruncatedMessageFailed) {
      // The caller's buffer is enlarged and stays so, and later messages of the same size are read
      // at the first attempt.
      buffer.resize(static_cast<std::size_t>(length));
      continue;
    }
    if (cc == vz::kCompFailed) {
      // No message is the normal end of a series. The caller decides what to do with what it has
      // taken so far: clear and move commit it, prepare backs it out.
      if (rc == vz::kRcNoMessageAvailable) return false;
      throw CallError("get from " + s.where(), rc);
    }
    return true;
  }
}

void commit(Session& s) {
  vz::CompletionCode cc;
  vz::ReasonCode rc;
  // Ends the unit of work of this connection, which covers the puts and gets under syncpoint since
  // the last commit, on whichever queues the session has open.
  VZCMIT(s.connection(), &cc, &rc);
  if (cc == vz::kCompFailed) throw CallError("commit on queue manager", rc);
}

// Messages taken or moved per unit of work.
constexpr int kBatch = 100;

// vzqm clear QM Q: removes every message, in units of work.
int commandClear(const Arguments& a) {
  if (a.words.size() != 2) throw UsageError("clear needs QM and Q");
  Session s(queueManagerArg(a, 0), a.words[1], vz::kOpenInputAsDefined | vz::kOpenFailIfQuiescing);
  std::vector<char> buffer(64 * 1024);
  // any is left as it was created, with no ids to match, so each get takes the next message
  // whatever it is.
  vz::MessageDescriptor md, any;
  Int32 length = 0;
  std::int64_t removed = 0;
  // 250 messages are removed in units of 100, 100 and 50. With exactly 200, the third round finds
  // the queue empty and commits a unit without messages.
  for (bool more = true; more;) {
    int inBatch = 0;
    // The size is tested first. In the other order a 101st message would be taken and then left
    // out of the count.
    while (inBatch < kBatch && (more = getUnderSyncpoint(s, s.object(), md, any, buffer, length)))
      ++inBatch;
    commit(s);
    // Counted after the commit, so the number printed is of messages that are really gone.
    removed += inBatch;
  }
  std::cout << removed << " message" << (removed == 1 ? "" : "s") << " removed from "
            << s.where() << "\n";
  return 0;
}

// vzqm move QM FROM TO: the messages, all or some, with their context, in
// units of work: a message is on one queue or the other, never both or none.
int commandMove(const Arguments& a) {
  if (a.words.size() != 3) throw UsageError("move needs QM, FROM and TO");
  // Adds up which of the three options are there. Exactly one is needed: none would leave open
  // what to move, and two could contradict each other.
  int chosen = static_cast<int>(a.values.count("all")) +
               static_cast<int>(a.values.count("count")) +
               static_cast<int>(a.values.count("correlid"));
  if (chosen != 1) throw UsageError("move needs one of --all, --count N and --correlid HEX");
  std::int64_t limit = -1;
  if (a.values.count("count")) {
    limit = number("count", a.values.at("count"));
    // Also keeps the value from being taken for the -1 that means no limit.
    if (limit < 1) throw UsageError("--count needs a number above 0");
  }
  vz::MessageDescriptor wanted;
  if (a.values.count("correlid"))
    fromHex("correlid", a.values.at("correlid"), wanted.correlationId, 24);
  const std::string qm = queueManagerArg(a, 0);
  // Saving the context on the source queue and passing it on the target queue belong together.
  // Without either open option the put could not carry over the origin data of the messages, such
  // as user, program and time.
  Session s(qm, a.words[1],
            vz::kOpenInputAsDefined | vz::kOpenSaveAllContext | vz::kOpenFailIfQuiescing);
  vz::ObjectHandle to =
      s.openAnother(a.words[2], vz::kOpenOutput | vz::kOpenPassAllContext | vz::kOpenFailIfQuiescing);
  std::vector<char> buffer(64 * 1024);
  vz::MessageDescriptor md;
  Int32 length = 0;
  std::int64_t moved = 0;
  for (bool more = true; more && (limit < 0 || moved < limit);) {
    int inBatch = 0;
    // Three conditions, tried in this order: room in the batch, the limit not reached, and a
    // message to get. moved counts finished batches and inBatch the current one, so with a count
    // of 150 the second batch stops at 50. The get comes last, so no message is taken that will
    // not be put.
    while (inBatch < kBatch && (limit < 0 || moved + inBatch < limit) &&
           (more = getUnderSyncpoint(s, s.object(), md, wanted, buffer, length))) {
      vz::PutMessageOptions pmo;
      pmo.options = vz::kPutSyncpoint | vz::kPutPassAllContext | vz::kPutFailIfQuiescing;
      // Names the handle whose last get supplies the context. The put therefore has to follow its
      // get directly, before the next message is read.
      pmo.context = s.object();
      vz::CompletionCode cc;
      vz::ReasonCode rc;
      // The descriptor goes on as the get filled it in, and so the message keeps its message id
      // and correlation id on the new queue.
      VZPUT(s.connection(), to, &md, &pmo, length, buffer.data(), &cc, &rc);
      if (cc == vz::kCompFailed) {
        // Separate variables, because the result of VZBACK would otherwise overwrite rc, which the
        // error below still has to report.
        vz::CompletionCode backCc;
        vz::ReasonCode backRc;
        VZBACK(s.connection(), &backCc, &backRc);
        // moved holds committed batches alone, so the number is right after the back-out. With 250
        // messages and a target that fills up at the 130th, it says 100, and 150 stay.
        std::cerr << "vzqm: " << moved << " message" << (moved == 1 ? "" : "s")
                  << " moved before the failure; the rest stay on " << a.words[1] << "\n";
        throw CallError("put to queue " + a.words[2] + " on queue manager " + qm, rc);
      }
      ++inBatch;
    }
    // One commit for the gets and the puts of the batch together. This is what keeps a message
    // from ending up on both queues, or on neither, if the program dies on the way.
    commit(s);
    moved += inBatch;
  }
  std::cout << moved << " message" << (moved == 1 ? "" : "s") << " moved from " << a.words[1]
            << " to " << a.words[2] << " on queue manager " << qm << "\n";
  return 0;
}

// ---- show: attribute values in words ---------------------------------------

// What the numbers of an enumerated attribute mean.
struct Meaning {
  std::int64_t value;
  const char* word;
};
// Ties an attribute's selector to the words for its values. An attribute that has no entry is
// shown as a plain number.
struct Decoding {
  Int32 selector;
  std::vector<Meaning> meanings;
};

// The tables are built at the first call and shared by later ones, so the reference stays valid
// for the rest of the run.
const std::vector<Decoding>& decodings() {
  // Two lists with the word enabled in different roles: for the event attributes it is the value
  // 1, while for the inhibit attributes it is the word for kAllowed. They must not be swapped.
  static const std::vector<Meaning> enabled = {{0, "disabled"}, {1, "enabled"}};
  static const std::vector<Meaning> allowed = {{vz::kAllowed, "enabled"},
                                               {vz::kInhibited, "inhibited"}};
  static const std::vector<Decoding> table = {
      {vz::kSelQueueType,
       {{vz::kQueueTypeLocal, "local"}, {vz::kQueueTypeModel, "model"},
        {vz::kQueueTypeAlias, "alias"}, {vz::kQueueTypeRemote, "remote"}}},
      {vz::kSelDefaultPersistence, {{vz::kNotPersistent, "not persistent"}, {vz::kPersistent, "persistent"}}},
      {vz::kSelInhibitGet, allowed},
      {vz::kSelInhibitPut, allowed},
      {vz::kSelScope, {{1, "queue manager"}, {2, "cell"}}},
      {vz::kSelDefaultInputOpenOption,
       {{vz::kDefaultInputShared, "shared"}, {vz::kDefaultInputExclusive, "exclusive"}}},
      {vz::kSelShareability, {{0, "not shareable"}, {1, "shareable"}}},
      {vz::kSelMessageDeliverySequence, {{0, "priority"}, {1, "fifo"}}},
      {vz::kSelDefinitionType,
       {{vz::kDefinitionPredefined, "predefined"},
        {vz::kDefinitionPermanentDynamic, "permanent dynamic"},
        {vz::kDefinitionTemporaryDynamic, "temporary dynamic"}}},
      {vz::kSelHardenGetBackout, {{0, "not hardened"}, {1, "hardened"}}},
      {vz::kSelUsage, {{vz::kUsageNormal, "normal"}, {vz::kUsageTransmission, "transmission"}}},
      {vz::kSelTriggerControl, {{vz::kTriggerOff, "off"}, {vz::kTriggerOn, "on"}}},
      {vz::kSelTriggerType,
       {{vz::kTriggerTypeNone, "none"}, {vz::kTriggerTypeFirst, "first"},
        {vz::kTriggerTypeEvery, "every"}, {vz::kTriggerTypeDepth, "depth"}}},
      {vz::kSelDistributionLists, {{0, "not supported"}, {1, "supported"}}},
      {vz::kSelSyncPointAvailability, {{0, "not available"}, {1, "available"}}},
      {vz::kSelServiceIntervalEvent, {{0, "none"}, {1, "high"}, {2, "ok"}}},
      {vz::kSelDepthMaximumEvent, enabled},
      {vz::kSelDepthHighEvent, enabled},
      {vz::kSelDepthLowEvent, enabled},
      {vz::kSelAuthorityEvent, enabled},
      {vz::kSelInhibitEvent, enabled},
      {vz::kSelLocalEvent, enabled},
      {vz::kSelRemoteEvent, enabled},
      {vz::kSelStartStopEvent, enabled},
      {vz::kSelPerformanceEvent, enabled},
      {vz::kSelApplicationType, {{9, "started by the trigger monitor"},
                                 {11, "started by the trigger monitor"}}},
  };
  return table;
}

// An interval of `unit`s, where the largest value means no limit.
std::string interval(std::int64_t v, const char* unit) {
  // 999999999 is stored where no limit applies. Smaller values get their unit with a plural s
  // except for 1: "1 hour", "24 hours".
  if (v >= 999999999) return "unlimited";
  return std::to_string(v) + " " + unit + (v == 1 ? "" : "s");
}

// The value of one attribute as show prints it: the meaning, with the stored
// value beside it where the two differ ("first (1)", "16:20:58 (16.20.58)").
std::string shownValue(const vzqm::admin::Line& l) {
  std::string word;
  char* end = nullptr;
  const std::int64_t v = std::strtoll(l.value.c_str(), &end, 10);
  // The whole text must be a number. Names and descriptions that merely begin with digits are left
  // as text.
  const bool isNumber = !l.value.empty() && *end == '\0';
  // Asked before the numeric cases, since the stamp is text. The size test leaves an unusual value
  // unchanged.
  if (l.selector == vz::kSelCreationTime && l.value.size() == 8) {
    word = l.value;  // HH.MM.SS, local time
    std::replace(word.begin(), word.end(), '.', ':');
  } else if (isNumber && l.selector == vz::kSelRetentionInterval) {
    word = interval(v, "hour");
  } else if (isNumber && (l.selector == vz::kSelTriggerInterval ||
                          l.selector == vz::kSelServiceInterval)) {
    word = interval(v, "millisecond");
  } else if (isNumber) {
    for (const auto& d : decodings()) {
      if (d.selector != l.selector) continue;
      for (const auto& m : d.meanings)
        if (m.value == v) word = m.word;
      // Applies when the attribute is enumerated but the stored number has no word: it is shown as
      // "unknown" with the number in brackets, so nothing is hidden.
      if (word.empty()) word = "unknown";
    }
  }
  // Without a word, or with one equal to the stored text, the value stands alone. Otherwise both
  // are shown, as in "depth (3)".
  return word.empty() || word == l.value ? l.value : word + " (" + l.value + ")";
}

// The units of work in doubt of a queue manager: shown after its attributes.
void printInDoubt(const std::string& qm, bool json);

// One object: every attribute, one "name: value" line each, values in words;
// or, for scripts, one JSON object with the stored values. The queue
// manager's attributes are followed by its units of work in doubt.
void showObject(const std::string& qm, Int32 type, const std::string& name, bool json) {
  // Read before anything is printed, so an unknown object gives an error and no half-written JSON.
  auto lines = vzqm::admin::describeObject(qm, type, name);
  if (json) {
    std::cout << "{";
    for (std::size_t i = 0; i < lines.size(); ++i)
      std::cout << (i ? ",\n " : "") << jsonString(lines[i].name) << ": "
                << jsonString(lines[i].value);
    // The in-doubt part begins with its own comma, so it has to follow the attributes and come
    // before the closing brace.
    if (type == vz::kObjectTypeQueueManager) printInDoubt(qm, true);
    std::cout << "}\n";
    return;
  }
  for (const auto& l : lines) std::cout << l.name << ": " << shownValue(l) << "\n";
  if (type == vz::kObjectTypeQueueManager) printInDoubt(qm, false);
}

int commandShow(const Arguments& a) {
  bool json = a.values.count("json");
  std::string qm = queueManagerArg(a, 0);
  // "show QM" is short for "show QM qmgr".
  std::string what = a.words.size() > 1 ? a.words[1] : "qmgr";
  Int32 type = objectTypeOf(what);
  if (a.words.size() > 3) throw UsageError("too many arguments");
  // One object when it is named, or when it is the queue manager, which needs no further name. The
  // rest of the method lists the objects of a type.
  if (type == vz::kObjectTypeQueueManager || a.words.size() == 3) {
    showObject(qm, type, a.words.size() == 3 ? a.words[2] : qm, json);
    return 0;
  }
  std::vector<Row> rows;
  if (type == vz::kObjectTypeQueue) {
    // In JSON the list of queues is the same as that of "list QM", with depths and counts, and not
    // just the names and types printed below.
    if (json) return listQueuesOf(qm, "*", true);
    for (const auto& q : vzqm::admin::listQueues(qm)) {
      std::cout << q.name << " " << queueTypeName(q.queueType);
      // The other queue types hold no messages of their own, so a number there would mislead.
      if (q.queueType == vz::kQueueTypeLocal) std::cout << " " << q.depth;
      std::cout << "\n";
    }
  } else {
    for (const auto& p : vzqm::admin::listProcesses(qm)) {
      if (json) rows.push_back({{"name", word(p)}});
      else std::cout << p << "\n";
    }
    if (json) printRows({"NAME"}, rows, true);
  }
  return 0;
}

int commandCreate(const Arguments& a) {
  allowOnly(a, {"default", "dlq", "maxmsgl", "command-level", "descr", "store"});
  // An empty name is refused here, though it means the default elsewhere: the new queue manager
  // has to be called something.
  if (a.words.size() != 1 || a.words[0].empty())
    throw UsageError("create needs exactly one queue manager name");
  // Options that were not given keep the defaults of CreateOptions, so nothing is set to zero or
  // blank by accident.
  vzqm::admin::CreateOptions o;
  o.makeDefault = a.values.count("default");
  if (a.values.count("dlq")) o.deadLetterQueue = a.values.at("dlq");
  if (a.values.count("maxmsgl")) o.maximumMessageLength = number("maxmsgl", a.values.at("maxmsgl"));
  if (a.values.count("command-level"))
    o.commandLevel = number("command-level", a.values.at("command-level"));
  if (a.values.count("descr")) o.description = a.values.at("descr");
  if (a.values.count("store")) o.store = a.values.at("store");
  // The queue managers' data belongs to the product group; without it the
  // data keeps the same modes with the creator's own group.
  std::string why;
  // Done before the create, so that the group is there when the files are made. Failure is a
  // warning only: the queue manager works without the group, but fewer users can reach its data.
  if (!vzaccess::ensureProductGroup(&why))
    std::cerr << "vzqm: warning: " << why << "; the queue manager's data is left to "
              << "root and its owner\n";
  vzqm::admin::createQueueManager(a.words[0], o);
  std::cout << "queue manager " << a.words[0] << " created and started\n";
  return 0;
}

int commandDelete(const Arguments& a) {
  std::string qm = queueManagerArg(a, 0);
  // A single word means the queue manager itself, three mean an object in it. The two forms take
  // different options, and so each has its own check.
  if (a.words.size() == 1) {
    allowOnly(a, {"force"});
    if (!a.values.count("force")) {
      std::int64_t held = 0;
      // Adds up the depths of all queues, and one message anywhere is enough for a refusal. With
      // --force this count is skipped altogether.
      for (const auto& q : vzqm::admin::listQueues(qm)) held += q.depth;
      if (held > 0)
        throw AdminError("queue manager " + qm + " holds " + std::to_string(held) + " message" +
                         (held == 1 ? "" : "s") + "; give --force to delete it with them");
    }
    // Refuses a queue manager that is still running. --force does not change that, as it is not
    // passed on and concerns the held messages alone.
    vzqm::admin::deleteQueueManager(qm);
    std::cout << "queue manager " << qm << " deleted\n";
    return 0;
  }
  if (a.words.size() != 3) throw UsageError("delete needs QM, or QM queue|process NAME");
  Int32 type = objectTypeOf(a.words[1]);
  if (type == vz::kObjectTypeQueueManager) throw UsageError("use 'delete QM' for the queue manager");
  // Asked before allowOnly, which would call --force unknown. This text says which option is meant
  // instead.
  if (a.values.count("force")) throw UsageError("--force is for a queue manager; a queue takes --purge");
  allowOnly(a, {"purge"});
  vzqm::admin::deleteObject(qm, type, a.words[2], a.values.count("purge"));
  return 0;
}

int commandStart(const Arguments& a) {
  if (a.words.size() != 1) throw UsageError("start needs exactly one queue manager name");
  allowOnly(a, {});
  const std::string qm = queueManagerArg(a, 0);
  // False means that it was running already. That is reported in words, and the status is 0 in
  // both cases.
  bool started = vzqm::admin::startQueueManager(qm);
  std::cout << "queue manager " << qm << (started ? " started\n" : " is already running\n");
  return 0;
}

// "waiting for 2 connections, pids 41 (trigserv), 57 (app)".
std::string waitingText(const std::vector<vzqm::admin::ConnectionInfo>& live) {
  // Written for one or several: "1 connection, pid 41 (app)" or "2 connections, pids 41 (app),
  // 57". A connection without a program name shows its process id alone.
  std::string t = "waiting for " + std::to_string(live.size()) + " connection" +
                  (live.size() == 1 ? "" : "s") + ", pid" + (live.size() == 1 ? " " : "s ");
  for (std::size_t i = 0; i < live.size(); ++i)
    t += (i ? ", " : "") + std::to_string(live[i].pid) +
         (live[i].program.empty() ? "" : " (" + live[i].program + ")");
  return t;
}

int commandStop(const Arguments& a) {
  if (a.words.size() != 1) throw UsageError("stop needs exactly one queue manager name");
  allowOnly(a, {"immediate", "timeout"});
  const std::string qm = queueManagerArg(a, 0);
  double timeout = 10;
  if (a.values.count("timeout")) {
    char* end = nullptr;
    timeout = std::strtod(a.values.at("timeout").c_str(), &end);
    if (*end || timeout < 0) throw UsageError("--timeout takes a number of seconds");
  }
  // Says which applications the stop waits for, and again when that changes.
  auto waiting = [&](const std::vector<vzqm::admin::ConnectionInfo>& live) {
    // endl and not a newline, so the line is flushed and can be read while the stop is still
    // waiting, also through a pipe.
    std::cout << "queue manager " << qm << " is quiescing: " << waitingText(live) << std::endl;
  };
  // The timeout is given in seconds, may have a fraction and is passed on in milliseconds: 2
  // becomes 2000. The callback is called from within the stop, before this returns.
  bool stopped = vzqm::admin::stopQueueManager(qm, a.values.count("immediate"),
                                               static_cast<int>(timeout * 1000), waiting);
  std::cout << "queue manager " << qm << (stopped ? " stopped\n" : " was not running\n");
  return 0;
}

// Names given to define or alter that lead nowhere: said, not refused, since
// the object named may be defined next.
void warnAboutMissingNames(const std::string& qm, const Arguments& a, Int32 queueType) {
  // The names are read here, after the define or alter has been done, so an object that refers to
  // itself is found. Callers must keep that order.
  std::vector<std::string> queues, processes = vzqm::admin::listProcesses(qm);
  for (const auto& q : vzqm::admin::listQueues(qm)) queues.push_back(q.name);
  auto has = [](const std::vector<std::string>& v, const std::string& n) {
    return std::find(v.begin(), v.end(), n) != v.end();
  };
  for (const auto& [o, v] : a.ordered) {
    // An empty value takes a name away, so there is nothing that could be missing.
    if (v.empty()) continue;
    const char* what = nullptr;
    bool missing = false;
    // The comma joins two assignments in one branch. what stays null for options that name no
    // object, and these are passed over below.
    if (o == "initq") what = "initiation queue", missing = !has(queues, v);
    else if (o == "boqname") what = "backout queue", missing = !has(queues, v);
    else if (o == "dlq") what = "dead-letter queue", missing = !has(queues, v);
    else if (o == "xmitq" || o == "defxmitq") what = "transmission queue", missing = !has(queues, v);
    else if (o == "process") what = "process", missing = !has(processes, v);
    else if (o == "target" && queueType == vz::kQueueTypeAlias)
      what = "base queue", missing = !has(queues, v);
    // The base queue is checked for an alias only. The target of a remote queue lives on another
    // queue manager and cannot be looked up here.
    if (what && missing)
      std::cerr << "vzqm: warning: " << what << " " << v << " does not exist on queue manager "
                << qm << "\n";
  }
}

// define and alter share their arguments; `define` says which one this is.
int defineOrAlter(const Arguments& a, bool define) {
  const std::string command = define ? "define" : "alter";
  std::string qm = queueManagerArg(a, 0);
  if (a.words.size() < 2) throw UsageError(command + " needs an object type");
  Int32 type = objectTypeOf(a.words[1]);
  if (type == vz::kObjectTypeQueueManager) {
    if (define) throw UsageError("the queue manager is made by create");
    if (a.words.size() != 2) throw UsageError("too many arguments");
    // The queue manager is its own object, so its name is given twice. The 0 for the queue type is
    // not used, as settingsFrom treats queue manager options apart.
    vzqm::admin::alterObject(qm, type, qm, settingsFrom(a, type, 0));
    warnAboutMissingNames(qm, a, 0);
    return 0;
  }
  if (a.words.size() != 3) throw UsageError(command + " needs QM, an object type and a name");
  const std::string& name = a.words[2];
  Int32 queueType = vz::kQueueTypeLocal;
  if (a.values.count("type")) {
    // The type of a queue is fixed when it is defined, so alter refuses the option, and so does an
    // object that is no queue.
    if (!define || type != vz::kObjectTypeQueue)
      throw UsageError("--type is given only when a queue is defined");
    queueType = choice("type", a.values.at("type"),
                       {{"local", vz::kQueueTypeLocal}, {"alias", vz::kQueueTypeAlias},
                        {"model", vz::kQueueTypeModel}, {"remote", vz::kQueueTypeRemote}});
  }
  if (define) {
    // Both are required at the define. alter goes without this check, because it changes single
    // attributes of a process that has them already.
    if (type == vz::kObjectTypeProcess &&
        (!a.values.count("appltype") || !a.values.count("applicid")))
      throw UsageError("a process definition needs --appltype and --applicid");
    vzqm::admin::defineObject(qm, type, name, queueType, settingsFrom(a, type, queueType));
    warnAboutMissingNames(qm, a, queueType);
    return 0;
  }
  // alter needs the type of the stored queue, since --target means different attributes for an
  // alias and a remote queue. If no queue has the name, local is kept and alterObject reports the
  // missing object.
  Int32 existing = queueType;
  if (type == vz::kObjectTypeQueue) {
    for (const auto& q : vzqm::admin::listQueues(qm))
      if (q.name == name) existing = q.queueType;
  }
  vzqm::admin::alterObject(qm, type, name, settingsFrom(a, type, existing));
  warnAboutMissingNames(qm, a, existing);
  return 0;
}

int commandDefine(const Arguments& a) { return defineOrAlter(a, true); }
int commandAlter(const Arguments& a) { return defineOrAlter(a, false); }

// vzqm prepare QM GTRID ...: a unit of work of an outside transaction
// manager, left prepared (in doubt) for txresolve or the transaction
// manager to end.
int commandPrepare(const Arguments& a) {
  allowOnly(a, {"bqual", "format-id", "put", "text", "count", "get", "get-count", "wait"});
  if (a.words.size() != 2) throw UsageError("prepare needs QM and a transaction id");
  const std::string qm = queueManagerArg(a, 0);
  VZXID xid{};
  std::string gtrid = a.words[1];
  std::string bqual = a.values.count("bqual") ? a.values.at("bqual") : "1";
  // The two parts have 64 bytes each in the id, and neither may be empty. The checks come before
  // the copying below, which relies on them.
  if (gtrid.empty() || gtrid.size() > 64 || bqual.empty() || bqual.size() > 64)
    throw UsageError("the transaction id and --bqual take 1 to 64 characters");
  xid.formatId = a.values.count("format-id")
                     ? static_cast<Int32>(number("format-id", a.values.at("format-id")))
                     : 1;
  // By the XA convention a format id of -1 marks an id that is null, so such a unit could not be
  // found again.
  if (xid.formatId == -1) throw UsageError("--format-id -1 is the null transaction id");
  xid.gtridLength = static_cast<Int32>(gtrid.size());
  xid.bqualLength = static_cast<Int32>(bqual.size());
  std::memcpy(xid.data, gtrid.data(), gtrid.size());
  // The two parts lie one behind the other without a separator, and the lengths tell where the
  // first ends. T1 with branch 1 gives the bytes T11 with the lengths 2 and 1.
  std::memcpy(xid.data + gtrid.size(), bqual.data(), bqual.size());
  if (a.values.count("put") != a.values.count("text"))
    throw UsageError("--put and --text go together");
  // One put and one get are assumed when a queue is named, and --count and --get-count replace
  // these. Either may be 0.
  std::int64_t puts = a.values.count("put") ? 1 : 0, gets = a.values.count("get") ? 1 : 0;
  if (a.values.count("count")) {
    if (!a.values.count("put")) throw UsageError("--count needs --put");
    puts = number("count", a.values.at("count"));
  }
  if (a.values.count("get-count")) {
    if (!a.values.count("get")) throw UsageError("--get-count needs --get");
    gets = number("get-count", a.values.at("get-count"));
  }
  if (puts < 0 || gets < 0) throw UsageError("counts cannot be negative");

  // The session's own queue is the one put to, else the one got from.
  bool putting = a.values.count("put");
  std::string first = putting ? a.values.at("put") : a.values.count("get") ? a.values.at("get") : "";
  if (first.empty()) throw UsageError("prepare needs --put Q --text T, --get Q, or both");
  Session s(qm, first,
            (putting ? vz::kOpenOutput : vz::kOpenInputAsDefined) | vz::kOpenFailIfQuiescing);
  // With both options the queue to get from is opened on the same connection, so that one unit of
  // work covers the two. With --get alone it is the session's own queue.
  vz::ObjectHandle from = putting && a.values.count("get")
                              ? s.openAnother(a.values.at("get"),
                                              vz::kOpenInputAsDefined | vz::kOpenFailIfQuiescing)
                              : s.object();
  vz::CompletionCode cc;
  vz::ReasonCode rc;
  // A reference needs something to refer to even when nothing is put. In that case puts is 0,
  // since --count requires --put, and the loop does not run.
  const std::string& data = putting ? a.values.at("text") : first;
  for (std::int64_t i = 0; i < puts; ++i) {
    vz::MessageDescriptor md;
    vz::writeField(md.format, "VZSTR", ' ');
    vz::PutMessageOptions pmo;
    // Under syncpoint and without a commit: the messages are part of the unit that VZXPREP takes
    // over below.
    pmo.options = vz::kPutSyncpoint | vz::kPutFailIfQuiescing;
    VZPUT(s.connection(), s.object(), &md, &pmo, static_cast<Int32>(data.size()), data.data(),
          &cc, &rc);
    if (cc == vz::kCompFailed) throw CallError("put to " + s.where(), rc);
  }
  std::vector<char> buffer(64 * 1024);
  vz::MessageDescriptor md, any;
  Int32 length = 0;
  for (std::int64_t i = 0; i < gets; ++i) {
    if (!getUnderSyncpoint(s, from, md, any, buffer, length)) {
      // Too few messages end the whole attempt. The back-out also withdraws the puts made above,
      // so nothing of this unit remains, and the status is 3 as for an empty get.
      VZBACK(s.connection(), &cc, &rc);
      std::cerr << "vzqm: queue " << a.values.at("get") << " holds only " << i << " message"
                << (i == 1 ? "" : "s") << " to get; nothing was prepared\n";
      return kExitNoMessage;
    }
  }
  // Hands over the puts and gets made so far to the transaction id. From here on this program does
  // not commit or back them out; they wait for the decision from outside.
  VZXPREP(s.connection(), &xid, &cc, &rc);
  // The same id may be in doubt only once. The puts and gets of this attempt are backed out, and
  // the earlier unit keeps its state.
  if (cc == vz::kCompFailed && rc == vz::kRcObjectAlreadyExists) {
    VZBACK(s.connection(), &cc, &rc);
    throw AdminError("a unit of work of transaction " + gtrid + " (branch " + bqual +
                     ") is in doubt already; nothing was prepared");
  }
  if (cc == vz::kCompFailed) throw CallError("prepare on queue manager " + qm, rc);
  // The unit's number, for txresolve.
  std::vector<VZINDOUBT> units(64);
  std::int32_t total = 0;
  // The call reports how many units there are in total, which may be more than fit. The list is
  // then made that long and read again, until one pass holds them all: with 70 units the first
  // pass has room for 64 and the second for 70.
  for (;;) {
    VZXLIST(s.connection(), static_cast<std::int32_t>(units.size()), units.data(), &total, &cc,
            &rc);
    if (cc == vz::kCompFailed) throw CallError("list of units in doubt", rc);
    if (static_cast<std::size_t>(total) <= units.size()) break;
    units.resize(static_cast<std::size_t>(total));
  }
  // Stays a question mark if the unit is not in the list, for instance because it was ended
  // between the two calls.
  std::string number = "?";
  for (std::int32_t i = 0; i < total; ++i)
    if (units[i].xid.formatId == xid.formatId && units[i].xid.gtridLength == xid.gtridLength &&
        units[i].xid.bqualLength == xid.bqualLength &&
        std::memcmp(units[i].xid.data, xid.data, gtrid.size() + bqual.size()) == 0)
      number = std::to_string(units[i].firstHalf) + "," + std::to_string(units[i].secondHalf);
  // endl flushes the line. With --wait the program stops right after it, and a reader would
  // otherwise not get the number.
  std::cout << "unit of work " << number << " prepared: " << puts << " put, " << gets
            << " got; it is in doubt" << std::endl;
  if (a.values.count("wait")) {
    // Stays connected until it is ended (a test kills it here).
    for (;;) ::pause();
  }
  return 0;
}

// The units of work in doubt of a queue manager, for show.
void printInDoubt(const std::string& qm, bool json) {
  auto units = vzqm::listInDoubt(qm);
  if (json) {
    // Begins with a comma because it continues an object that showObject has opened and that
    // already has members. With no units the list is empty but present, so scripts can rely on the
    // key.
    std::cout << ",\n " << jsonString("unitsInDoubt") << ": [";
    for (std::size_t i = 0; i < units.size(); ++i)
      std::cout << (i ? ", " : "") << "{\"number\": " << jsonString(vzqm::unitNumberText(units[i].number))
                << ", \"transaction\": " << jsonString(vzqm::transactionIdText(units[i].xid))
                << ", \"puts\": " << units[i].puts << ", \"gets\": " << units[i].gets
                << ", \"prepared\": " << jsonString(units[i].prepared)
                << ", \"program\": " << jsonString(units[i].program) << "}";
    std::cout << "]";
    return;
  }
  // The count is in the form of an attribute line, also when it is 0. The units follow indented by
  // two blanks, which sets them apart from the attributes.
  std::cout << "unitsInDoubt: " << units.size() << "\n";
  for (const auto& u : units)
    std::cout << "  " << vzqm::unitNumberText(u.number) << " transaction "
              << vzqm::transactionIdText(u.xid) << ", " << u.puts << " put, " << u.gets
              << " got, prepared " << u.prepared << " UTC by " << u.program << "\n";
}

// The meaning of reason codes given as numbers.
int commandReason(const Arguments& a) {
  allowOnly(a, {});
  if (a.words.empty()) throw UsageError("reason needs at least one reason code");
  int status = 0;
  // An unknown code does not stop the others: it is reported on standard error, the rest is still
  // explained, and the status at the end is 2. An argument that is no number ends the command at
  // once with status 1.
  for (const auto& w : a.words) {
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(w.c_str(), &end, 10);
    // The range is tested before the value is narrowed to a reason code. A number too large would
    // otherwise turn into some other code and get its meaning.
    if (w.empty() || *end || errno || v < INT32_MIN || v > INT32_MAX)
      throw UsageError("a reason code is a number, not '" + w + "'");
    auto code = static_cast<vz::ReasonCode>(v);
    const char* t = xcsReasonText(code);
    if (t) {
      std::cout << code << " " << t << "\n";
    } else {
      std::cerr << "vzqm: reason " << w << " is not a known reason code\n";
      status = kExitFailed;
    }
  }
  return status;
}

// The options of queues, processes and the queue manager together, because parse knows the command
// but not yet the object type. settingsFrom refuses those that do not fit. A new option has to be
// added here, there and in the usage text below.
constexpr const char kQueueOptions[] =
    "type target rqmname xmitq initq process trigger trigger-depth trigdata trigmpri maxmsgl "
    "maxdepth deftype defsopt share descr put get defprty defpsist msgdlvsq boqname bothresh "
    "distl usage appltype applicid envrdata userdata dlq command-level defxmitq";
// Printed after the usage of define and alter and at the end of the full usage, so the long list
// is kept in one place.
constexpr const char kObjectUsage[] =
    "  queue options: --type local|alias|model|remote (define only)\n"
    "    --target Q (alias: base queue; remote: remote queue name) --rqmname QM --xmitq Q\n"
    "    --initq Q --process P --trigger off|first|every|depth --trigger-depth N\n"
    "    --trigdata T --trigmpri N --maxmsgl N --maxdepth N --deftype permdyn|tempdyn\n"
    "    --defsopt shared|exclusive --share yes|no --descr T --put enabled|inhibited\n"
    "    --get enabled|inhibited --defprty N --defpsist yes|no --msgdlvsq priority|fifo\n"
    "    --boqname Q --bothresh N --distl yes|no --usage normal|xmitq\n"
    "  process options: --appltype N --applicid T [--envrdata T] [--userdata T] [--descr T]\n"
    "    (--appltype 11: a program started by the trigger monitor; --envrdata \"&\": run it in\n"
    "    the background)\n"
    "  queue manager options: --dlq Q --maxmsgl N --command-level N --descr T --defxmitq Q\n";

// Every command: its word, handler, options and usage.
constexpr Command kCommands[] = {
    {"create", commandCreate, "dlq maxmsgl command-level descr store", "default",
     "vzqm create QM [--default] [--dlq Q] [--maxmsgl N] [--command-level N] [--descr T]\n"
     "     [--store sqlite|postgresql:CONNINFO]\n"
     "  creates and starts a queue manager (--default: the one a blank name \"\" reaches;\n"
     "  --store postgresql:CONNINFO: kept on that PostgreSQL server, shared by every machine\n"
     "  that creates it there with the same name)\n"},
    {"delete", commandDelete, "", "purge force",
     "vzqm delete QM [--force]             deletes a stopped queue manager (--force: even\n"
     "                                     when its queues hold messages)\n"
     "vzqm delete QM queue NAME [--purge]  deletes a queue (--purge: with its messages)\n"
     "vzqm delete QM process NAME\n"},
    {"start", commandStart, "", "", "vzqm start QM\n  starts a stopped queue manager\n"},
    {"stop", commandStop, "timeout", "immediate",
     "vzqm stop QM [--immediate] [--timeout S]\n"
     "  quiesces, waits up to S seconds (default 10) for applications to disconnect, then stops\n"},
    {"define", commandDefine, kQueueOptions, "",
     "vzqm define QM queue NAME [--type local|alias|model|remote] [queue options]\n"
     "vzqm define QM process NAME --appltype N --applicid T [process options]\n"},
    {"alter", commandAlter, kQueueOptions, "",
     "vzqm alter QM queue NAME [queue options]\n"
     "vzqm alter QM process NAME [process options]\n"
     "vzqm alter QM qmgr [queue manager options]\n"},
    {"show", commandShow, "", "json",
     "vzqm show QM [qmgr | queue [NAME] | process [NAME]] [--json]\n"
     "  one 'name: value' line per attribute, enumerations in words with the number beside\n"
     "  them ('triggerType: first (1)'); --json gives the stored values; the queue manager's\n"
     "  attributes are followed by its units of work in doubt; without NAME, the objects of\n"
     "  that type\n"},
    {"list", commandList, "", "json",
     "vzqm list [--json]                   the queue managers, running or stopped\n"
     "vzqm list QM ['PATTERN'] [--json]    its queues as a table (PATTERN: 'APP.*')\n"},
    {"status", commandStatus, "", "json",
     "vzqm status [QM] [--json]\n  the queue managers: default or not, running or stopped, how many\n"
     "  connections; with QM, each connection with its process id, program and start\n"},
    {"browse", commandBrowse, "count", "json",
     "vzqm browse QM Q [--count N] [--json]\n  the messages as a table, none removed\n"},
    {"clear", commandClear, "", "", "vzqm clear QM Q\n  removes every message of the queue\n"},
    {"move", commandMove, "count correlid", "all",
     "vzqm move QM FROM TO (--all | --count N | --correlid HEX)\n"
     "  moves messages with their context, in units of work (to replay a dead-letter queue)\n"},
    {"put", commandPut, "text file format correlid msgid replyto priority",
     "persistent not-persistent print-id",
     "vzqm put QM Q (--text T | --file F) [--format F] [--correlid HEX] [--msgid HEX]\n"
     "    [--replyto Q] [--persistent | --not-persistent] [--priority N] [--print-id]\n"
     "  puts one message outside any unit of work (--print-id: prints its message id);\n"
     "  without --persistent or --not-persistent the queue's default persistence holds\n"},
    {"get", commandGet, "wait correlid msgid", "browse hex md json",
     "vzqm get QM Q [--wait S] [--browse] [--correlid HEX] [--msgid HEX] [--hex] [--md]\n"
     "  prints the data as text, or with --hex as one line of hexadecimal digits;\n"
     "  --md first prints the message descriptor, one 'name: value' line per field;\n"
     "  --md --json prints one JSON object: {\"descriptor\": {...}, \"data\": \"...\"}\n"},
    {"prepare", commandPrepare, "bqual format-id put text count get get-count", "wait",
     "vzqm prepare QM GTRID [--bqual B] [--format-id N] [--put Q --text T [--count N]]\n"
     "    [--get Q [--get-count N]] [--wait]\n"
     "  puts and gets in a unit of work of an outside transaction manager and prepares it:\n"
     "  it stays in doubt until txresolve (or the transaction manager) ends it; prints its\n"
     "  number (--wait: then stays connected until ended)\n"},
    {"reason", commandReason, "", "", "vzqm reason N...\n  the meaning of reason codes\n"},
};

// The version macro has to be a string constant, since it is joined to its neighbours at compile
// time.
constexpr const char kVersion[] = "vzqm " VZ_TOOLS_VERSION "\n";

constexpr const char kExitStatuses[] =
    "Exit status: 0 done, 1 wrong command line, 2 failed, 3 nothing to get (reason 2033).\n"
    "An empty QM argument (\"\") names the default queue manager.\n"
    "'vzqm COMMAND --help' shows the usage of one command.\n";

void printUsage(std::ostream& out) {
  out << "usage: vzqm COMMAND ARGUMENTS\n";
  // The usage texts come from the same table that run searches, so a command added there appears
  // here without further work.
  for (const Command& c : kCommands) out << "  " << c.usage;
  out << kObjectUsage << kExitStatuses;
}

// Null means that there is no such command. The match is exact; near misses are handled by the
// suggestion in run.
const Command* commandNamed(const std::string& word) {
  for (const Command& c : kCommands)
    if (word == c.name) return &c;
  return nullptr;
}

// The command being run, for the hint line of a usage error.
const Command* current = nullptr;

int run(int argc, char** argv) {
  if (argc < 2) throw UsageError("command missing");
  std::string command = argv[1];
  if (command == "help" || command == "--help" || command == "-h") {
    // "help put" shows one command. With a word that is no command, or with none, the full usage
    // is printed, and the status is 0 either way.
    const Command* c = argc > 2 ? commandNamed(argv[2]) : nullptr;
    if (c) std::cout << "usage: " << c->usage << (c->handler == commandDefine ||
                                                  c->handler == commandAlter ? kObjectUsage : "");
    else printUsage(std::cout);
    return 0;
  }
  if (command == "--version") {
    std::cout << kVersion;
    return 0;
  }
  // Set before the arguments are parsed, so that an error in them leads to the hint for this
  // command. For an unknown command it stays null, and main points to the general help.
  current = commandNamed(command);
  if (!current) {
    std::vector<std::string> names;
    for (const Command& c : kCommands) names.push_back(c.name);
    throw UsageError("unknown command '" + command + "'" + suggestion(command, names, ""));
  }
  // Only the request for help is handled here. Other exceptions pass through to main, which gives
  // them their exit status.
  try {
    return current->handler(parse(argc, argv, 2, *current));
  } catch (const HelpRequested&) {
    std::cout << "usage: " << current->usage
              << (current->handler == commandDefine || current->handler == commandAlter
                      ? kObjectUsage
                      : "");
    return 0;
  }
}

}  // namespace

// The handlers go from the special types to std::exception. The last must stay at the end, because
// it would also catch the others and a wrong command line would then end with 2 and not 1.
int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const UsageError& e) {
    std::cerr << "vzqm: " << e.what() << "\n";
    // The hint makes the second line of the error, after the problem itself. The full usage is
    // left out so that the problem is not pushed off the screen.
    if (current)
      std::cerr << "see 'vzqm " << current->name << " --help' for its usage\n";
    else
      std::cerr << "see 'vzqm --help' for the commands\n";
    return kExitUsage;
  } catch (const CallError& e) {
    std::cerr << "vzqm: " << e.what() << "\n";
    return kExitFailed;
  } catch (const AdminError& e) {
    std::cerr << "vzqm: " << e.what();
    // A reason of 0 means that the error did not come with a code, such as the ones thrown here
    // for a missing default queue manager, and the message then stands alone.
    if (e.reason()) {
      const char* t = xcsReasonText(e.reason());
      std::cerr << " (reason " << e.reason() << ")" << (t ? std::string(": ") + t : "");
    }
    std::cerr << "\n";
    return kExitFailed;
  } catch (const std::exception& e) {
    std::cerr << "vzqm: " << e.what() << "\n";
    return kExitFailed;
  }
}
