// vzqm_messages.cpp - messages: put (one, N copies, or one per line of a file
// or standard input, in one connection), get (one, or every message, waiting
// for more), browse, clear and move.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "qm_json.h"
#include "vzqm.h"

namespace vzqmtool {

namespace {

using vztools::hex;
using vztools::Json;
using vztools::number;

// The descriptor fields a put takes from the command line.
vz::MessageDescriptor descriptorFrom(const Arguments& a, bool text) {
  // Fields whose option is absent keep what a default-made descriptor holds; only the options
  // given are laid over it.
  vz::MessageDescriptor md;
  // An explicit --format wins whatever the data is. Otherwise `text` decides: commandPut passes
  // true for --text and --lines, which gives VZSTR, and false for --file, which gives an empty
  // name padded with blanks.
  std::string format = a.has("format") ? a.value("format") : text ? "VZSTR" : "";
  // Refused here, so that writeField is not handed a name longer than 8 characters.
  if (format.size() > 8) throw UsageError("--format takes at most 8 characters");
  vz::writeField(md.format, format, ' ');
  if (a.has("persistent") && a.has("not-persistent"))
    throw UsageError("give --persistent or --not-persistent, not both");
  // With neither option the choice is left to the queue's own default rather than fixed by this
  // tool.
  md.persistence = a.has("persistent")       ? vz::kPersistent
                   : a.has("not-persistent") ? vz::kNotPersistent
                                             : vz::kPersistenceAsQueueDefault;
  if (a.has("priority")) md.priority = static_cast<Int32>(number("priority", a.value("priority")));
  // Both ids are 24 raw bytes written in hexadecimal, so a full one is 48 digits.
  if (a.has("correlid")) vztools::fromHex("correlid", a.value("correlid"), md.correlationId, 24);
  if (a.has("msgid")) vztools::fromHex("msgid", a.value("msgid"), md.messageId, 24);
  // Naming a reply queue also turns the message into a request; without --replyto the message type
  // is not touched.
  if (a.has("replyto")) {
    vz::writeField(md.replyToQueueName, a.value("replyto"), ' ');
    md.messageType = vz::kMsgTypeRequest;
  }
  return md;
}

// Reads in binary mode, so line ends and zero bytes reach the message unchanged.
std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure("cannot read " + path + ": " + std::strerror(errno));
  std::ostringstream s;
  // For an empty file this sets the fail bit of the string stream, but str() still gives an empty
  // string, so the result is an empty message and not an error.
  s << in.rdbuf();
  return s.str();
}

// Puts messages in units of work of kBatch, so that a failure leaves every
// message either put (and counted) or not put at all.
class BulkPutter {
 public:
  // Keeps a reference to the session, which must outlive this object, and its own copy of the
  // descriptor.
  BulkPutter(Session& s, const vz::MessageDescriptor& md, bool printIds)
      : s_(s), model_(md), printIds_(printIds) {}
  // Adds one message to the open unit of work. It is not yet counted or reported as put: that
  // happens in flush, which runs by itself when the batch is full and must be called by the owner
  // after the last message.
  void put(const std::string& data) {
    // VZPUT takes the descriptor by address and hands the message id back in it, so each message
    // starts from a fresh copy of the model; otherwise the id of one message would be carried into
    // the next put.
    vz::MessageDescriptor md = model_;
    vz::PutMessageOptions pmo;
    pmo.options = vz::kPutSyncpoint | vz::kPutFailIfQuiescing;
    vz::CompletionCode cc;
    vz::ReasonCode rc;
    VZPUT(s_.connection(), s_.object(), &md, &pmo, static_cast<Int32>(data.size()), data.data(),
          &cc, &rc);
    // Ids of the open batch have not been printed yet, so dropping them together with the backout
    // keeps ids of messages that were never committed out of the output. `committed_` counts
    // finished batches only.
    if (cc == vz::kCompFailed) {
      s_.backout();
      ids_.clear();
      std::cerr << "vzqm: " << committed_ << " message" << (committed_ == 1 ? "" : "s")
                << " put before the failure; message " << committed_ + inBatch_ + 1
                << " and those after it were not put\n";
      throw CallError("put to " + s_.where(), rc);
    }
    // Held back until the commit, because until then the message may still be backed out.
    if (printIds_) ids_.push_back(hex(md.messageId, 24));
    if (++inBatch_ == kBatch) flush();
  }
  // The commit comes first: should it throw, the batch is neither counted nor are its ids printed.
  // With an empty batch it adds nothing to the count, so calling it after an exactly full last
  // batch does no harm.
  void flush() {
    s_.commit();
    committed_ += inBatch_;
    inBatch_ = 0;
    for (const auto& id : ids_) std::cout << id << "\n";
    ids_.clear();
  }
  std::int64_t committed() const { return committed_; }

 private:
  Session& s_;
  // Never passed to VZPUT itself, only copied from.
  const vz::MessageDescriptor model_;
  const bool printIds_;
  std::vector<std::string> ids_;
  // Excludes the `inBatch_` messages of the unit still open.
  std::int64_t committed_ = 0;
  int inBatch_ = 0;
};

}  // namespace

// Checks the arguments and opens the input before it connects, then takes one of two ways: a
// single message goes straight to VZPUT, while several, or lines of any number, go through
// BulkPutter.
int commandPut(const Arguments& a) {
  if (a.words.size() != 2) throw UsageError("put needs QM and Q");
  // Each option adds 0 or 1: --text with --file makes 2 and none of them makes 0, and both are
  // refused.
  const int sources = static_cast<int>(a.has("text")) + static_cast<int>(a.has("file")) +
                      static_cast<int>(a.has("lines"));
  if (sources != 1) throw UsageError("put needs exactly one of --text, --file and --lines");
  std::int64_t count = 1;
  if (a.has("count")) {
    if (a.has("lines")) throw UsageError("--count goes with --text or --file, not --lines");
    count = number("count", a.value("count"));
    if (count < 1) throw UsageError("--count needs a number above 0");
  }
  // Only --file counts as data that is not text.
  const vz::MessageDescriptor md = descriptorFrom(a, !a.has("file"));
  std::string data;
  if (a.has("text")) data = a.value("text");
  if (a.has("file")) data = readWholeFile(a.value("file"));
  // Declared outside the branch that opens it, because `lines` points to it until the reading loop
  // ends.
  std::ifstream linesFile;
  // Null means that the data comes from --text or --file and is already whole in `data`.
  std::istream* lines = nullptr;
  if (a.has("lines")) {
    if (a.value("lines") == "-") {
      lines = &std::cin;
    } else {
      linesFile.open(a.value("lines"), std::ios::binary);
      if (!linesFile) throw Failure("cannot read " + a.value("lines") + ": " + std::strerror(errno));
      lines = &linesFile;
    }
  }
  // Connecting this late means that a wrong option or an unreadable file is reported without
  // touching the queue manager.
  Session s(queueManagerArg(a, 0), a.words[1], vz::kOpenOutput | vz::kOpenFailIfQuiescing);
  // --count 1 behaves the same as no --count. Lines take the other way even if there is just one,
  // since their number is not known beforehand.
  if (!lines && count == 1) {
    // One message, outside any unit of work.
    vz::MessageDescriptor one = md;
    vz::PutMessageOptions pmo;
    pmo.options = vz::kPutNoSyncpoint | vz::kPutFailIfQuiescing;
    vz::CompletionCode cc;
    vz::ReasonCode rc;
    VZPUT(s.connection(), s.object(), &one, &pmo, static_cast<Int32>(data.size()), data.data(),
          &cc, &rc);
    if (cc == vz::kCompFailed) throw CallError("put to " + s.where(), rc);
    if (a.has("print-id")) std::cout << hex(one.messageId, 24) << "\n";
    return 0;
  }
  BulkPutter putter(s, md, a.has("print-id"));
  if (lines) {
    // Each line goes without its newline, and an empty line becomes an empty message: "a", an
    // empty line and "b" make three messages. A last line without a newline is put too, and a
    // carriage return stays in the data.
    for (std::string line; std::getline(*lines, line);) putter.put(line);
    // getline ends the loop both at the end of the input and on a read error; only bad() tells the
    // second from the first.
    if (lines->bad()) throw Failure("cannot read " + a.value("lines") + ": " + std::strerror(errno));
  } else {
    for (std::int64_t i = 0; i < count; ++i) putter.put(data);
  }
  // Commits the batch that did not reach kBatch; without this call its messages would be neither
  // committed nor counted.
  putter.flush();
  // With --print-id the ids alone make up the output, and this count is left out.
  if (!a.has("print-id"))
    std::cout << putter.committed() << " message" << (putter.committed() == 1 ? "" : "s")
              << " put to " << s.where() << "\n";
  return 0;
}

namespace {

// The descriptor as "name: value" lines, in the order of the descriptor.
void printDescriptor(const vz::MessageDescriptor& md) {
  const Json fields = vztools::qmjson::descriptorJson(md);  // items() refers to it
  for (const auto& [k, v] : fields.items()) {
    // Leaves out the fields whose names end in "Text". The length is tested first because compare
    // throws when the start position, size minus 4, wraps round for a shorter name.
    if (k.size() > 4 && k.compare(k.size() - 4, 4, "Text") == 0) continue;
    if (k == "putDateTime") continue;
    // Strings are printed bare; dump() would put them in quotes.
    std::cout << k << ": " << (v.is_string() ? v.get<std::string>() : v.dump()) << "\n";
  }
}

// One got message as get prints it.
struct GetPrinter {
  // commandGet fills these by position in a brace list, so the order of the four is part of the
  // interface.
  bool md, hexData, json, all;
  // Filled only when both `json` and `all` are set, and printed by finish.
  Json array = Json::array();

  // JSON for a single message is written at once, but with `all` it is collected, since the result
  // has to be one array. Plain output writes each message as it comes, with the descriptor in
  // front when `md` is set.
  void print(const vz::MessageDescriptor& d, const char* data, std::size_t len) {
    if (json) {
      Json o = {{"descriptor", vztools::qmjson::descriptorJson(d)}};
      vztools::qmjson::putData(o, std::string(data, len), hexData);
      if (all) array.push_back(o);
      else vztools::printJson(o, std::cout);
      return;
    }
    if (md) printDescriptor(d);
    if (hexData) {
      std::cout << hex(data, len) << "\n";
    } else {
      // Written by length, not as a C string, so zero bytes in the data do not cut it short.
      std::cout.write(data, static_cast<std::streamsize>(len));
      std::cout << "\n";
    }
  }
  // To be called once after the last message: it is what prints the collected JSON array.
  void finish() {
    if (json && all) vztools::printJson(array, std::cout);
    std::cout.flush();
  }
};

// Turns --wait from seconds into the milliseconds of a get's wait interval: 2 gives 2000. Without
// the option the result is 0, which getAll takes as no waiting.
Int32 waitOf(const Arguments& a) {
  if (!a.has("wait")) return 0;
  return static_cast<Int32>(vztools::seconds("wait", a.value("wait")) * 1000);
}

// get --all: every message (that matches), under units of work of kBatch,
// each committed only once its messages are written out; with --wait, waits
// that long for each further message once the queue is empty.
int getAll(const Arguments& a, GetPrinter& printer, const vz::MessageDescriptor& wanted) {
  const bool browse = a.has("browse");
  const Int32 waitMs = waitOf(a);
  Session s(queueManagerArg(a, 0), a.words[1],
            (browse ? vz::kOpenBrowse : vz::kOpenInputAsDefined) | vz::kOpenFailIfQuiescing);
  // A starting size only; it grows to fit the largest message met and is then kept for the
  // following ones.
  std::vector<char> buffer(64 * 1024);
  vz::MessageDescriptor md;
  Int32 length = 0;
  std::int64_t got = 0;
  if (browse) {
    vz::GetMessageOptions gmo;
    gmo.options = vz::kGetBrowseFirst | vz::kGetFailIfQuiescing | vz::kGetConvert;
    for (;;) {
      // Set again on each pass, because the assignments to `gmo.options` further down replace the
      // whole value and drop the wait flag.
      if (waitMs > 0) gmo.options |= vz::kGetWait, gmo.waitInterval = waitMs;
      // The last call has filled `md` with the descriptor of the message it read. Without this
      // reset the next call would look for that message's ids instead of the wanted ones.
      md = wanted;
      vz::CompletionCode cc;
      vz::ReasonCode rc;
      VZGET(s.connection(), s.object(), &md, &gmo, static_cast<Int32>(buffer.size()),
            buffer.data(), &length, &cc, &rc);
      // `length` then holds the full size. A message of 100000 bytes fails in the 65536 byte
      // buffer, the buffer grows to 100000, and the same message is read again under the cursor,
      // neither printed twice nor skipped.
      if (rc == vz::kRcTruncatedMessageFailed) {
        buffer.resize(static_cast<std::size_t>(length));
        gmo.options = vz::kGetBrowseMessageUnderCursor | vz::kGetFailIfQuiescing | vz::kGetConvert;
        continue;
      }
      if (cc == vz::kCompFailed) {
        // The normal end of a browse: nothing further matches, or nothing arrived within the wait.
        if (rc == vz::kRcNoMessageAvailable) break;
        throw CallError("browse of " + s.where(), rc);
      }
      printer.print(md, buffer.data(), static_cast<std::size_t>(length));
      ++got;
      gmo.options = vz::kGetBrowseNext | vz::kGetFailIfQuiescing | vz::kGetConvert;
    }
  } else {
    // Each pass is one unit of work. With kBatch plus 3 messages the first pass takes kBatch and
    // leaves `more` true, the second takes 3 and then finds nothing, which clears `more`; those 3
    // are still committed before the loop ends.
    for (bool more = true; more;) {
      int inBatch = 0;
      // The batch size is tested before the get, so a full batch never takes a further message
      // that this pass would not count.
      while (inBatch < kBatch &&
             (more = getUnderSyncpoint(s, s.object(), md, wanted, buffer, length, waitMs))) {
        printer.print(md, buffer.data(), static_cast<std::size_t>(length));
        ++inBatch;
      }
      // What was taken is written out before it leaves the queue.
      if (!printer.json) std::cout.flush();
      // A stream keeps its failed state, so one test after the batch catches a failure in any
      // write before it.
      if (!std::cout) {
        s.backout();
        throw Failure("cannot write the messages out; the last " + std::to_string(inBatch) +
                      " stay on " + s.where());
      }
      s.commit();
      got += inBatch;
    }
  }
  // Reported on standard error with an exit status of its own; the printer is not finished, so
  // even with --json no empty array is written.
  if (got == 0) {
    std::cerr << "vzqm: no message on " << s.where() << ", "
              << vztools::reasonPhrase(vz::kRcNoMessageAvailable) << "\n";
    return vztools::kExitNothing;
  }
  printer.finish();
  return 0;
}

}  // namespace

// Handles a single message itself and hands --all to getAll, which has its own session and units
// of work.
int commandGet(const Arguments& a) {
  if (a.has("json") && !a.has("md")) throw UsageError("--json needs --md");
  if (a.words.size() != 2) throw UsageError("get needs QM and Q");
  GetPrinter printer{a.has("md"), a.has("hex"), a.has("json"), a.has("all")};
  vz::MessageDescriptor md;
  if (a.has("correlid")) vztools::fromHex("correlid", a.value("correlid"), md.correlationId, 24);
  if (a.has("msgid")) vztools::fromHex("msgid", a.value("msgid"), md.messageId, 24);
  if (a.has("all")) return getAll(a, printer, md);
  const bool browse = a.has("browse");
  vz::GetMessageOptions gmo;
  // Without --browse the single get runs outside any unit of work, so the message has left the
  // queue when the call returns. Browsing reads the first match and leaves it there.
  gmo.options = vz::kGetFailIfQuiescing | vz::kGetConvert |
                (browse ? vz::kGetBrowseFirst : vz::kGetNoSyncpoint);
  if (a.has("wait")) {
    gmo.options |= vz::kGetWait;
    gmo.waitInterval = waitOf(a);
  }
  Session s(queueManagerArg(a, 0), a.words[1],
            (browse ? vz::kOpenBrowse : vz::kOpenInputAsDefined) | vz::kOpenFailIfQuiescing);
  std::vector<char> buffer(64 * 1024);
  // Kept because VZGET writes into `md`; the retry has to start again from the ids asked for.
  const vz::MessageDescriptor wanted = md;
  Int32 length = 0;
  vz::CompletionCode cc;
  vz::ReasonCode rc;
  // Runs a second time only when the message did not fit: for 100000 bytes the first call reports
  // that length, the buffer grows to it, and the next call can take the message whole. Any other
  // outcome leaves the loop and is sorted out below.
  for (;;) {
    VZGET(s.connection(), s.object(), &md, &gmo, static_cast<Int32>(buffer.size()), buffer.data(),
          &length, &cc, &rc);
    if (rc != vz::kRcTruncatedMessageFailed) break;
    buffer.resize(static_cast<std::size_t>(length));
    md = wanted;
  }
  if (cc == vz::kCompFailed) {
    if (rc == vz::kRcNoMessageAvailable) {
      std::cerr << "vzqm: no message on " << s.where() << ", " << vztools::reasonPhrase(rc) << "\n";
      return vztools::kExitNothing;
    }
    throw CallError("get from " + s.where(), rc);
  }
  printer.print(md, buffer.data(), static_cast<std::size_t>(length));
  printer.finish();
  return 0;
}

namespace {

// The start of a message's data, printable, for one table cell.
std::string dataStart(const char* data, std::size_t length, std::size_t max) {
  // Cuts the data to `max` bytes and marks the cut: 25 bytes with a `max` of 20 give 20 characters
  // and "...", while exactly 20 give no dots at the end.
  std::string s;
  for (std::size_t i = 0; i < length && i < max; ++i) {
    unsigned char c = static_cast<unsigned char>(data[i]);
    // Works byte by byte, so a newline becomes one dot and a character of several bytes outside
    // ASCII becomes several.
    s += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '.';
  }
  if (length > max) s += "...";
  return s;
}

}  // namespace

// vzqm browse QM Q: the messages as a table, none of them removed.
int commandBrowse(const Arguments& a) {
  if (a.words.size() != 2) throw UsageError("browse needs QM and Q");
  const bool json = a.has("json");
  // A negative limit means no limit, while 0 reads nothing and prints an empty table or array.
  std::int64_t limit = a.has("count") ? number("count", a.value("count")) : -1;
  Session s(queueManagerArg(a, 0), a.words[1], vz::kOpenBrowse | vz::kOpenFailIfQuiescing);
  Json rows = Json::array();
  std::vector<std::vector<std::string>> table;
  std::vector<char> buffer(64 * 1024);
  vz::GetMessageOptions gmo;
  // Unlike get, this asks for no conversion, so the data is shown as the call delivers it without
  // one.
  gmo.options = vz::kGetBrowseFirst | vz::kGetFailIfQuiescing;
  // `position` advances only after a message was read whole, so a retry with a larger buffer does
  // not use up the limit.
  for (std::int64_t position = 1; limit < 0 || position <= limit;) {
    // Made new on each pass, so the ids returned for one message do not narrow the search for the
    // next.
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
      if (rc == vz::kRcNoMessageAvailable) break;
      throw CallError("browse of " + s.where(), rc);
    }
    const auto len = static_cast<std::size_t>(length);
    if (json) {
      rows.push_back(vztools::qmjson::messageJson(position, md, std::string(buffer.data(), len)));
    } else {
      // An empty result from the conversion is shown as "-", which keeps the column filled.
      std::string put = vztools::isoFromPutStamp(vz::readField(md.putDate), vz::readField(md.putTime));
      table.push_back({std::to_string(position), hex(md.messageId, 24), hex(md.correlationId, 24),
                       std::to_string(md.priority),
                       md.persistence == vz::kPersistent ? "persistent" : "not-persistent",
                       put.empty() ? "-" : put, std::to_string(length),
                       vz::readField(md.format), dataStart(buffer.data(), len, 20)});
    }
    ++position;
    // Also takes the loop back from reading under the cursor to moving on.
    gmo.options = vz::kGetBrowseNext | vz::kGetFailIfQuiescing;
  }
  if (json) vztools::printJson(rows, std::cout);
  else
    vztools::printTable({"POS", "MSGID", "CORRELID", "PRI", "PERSISTENCE", "PUT", "LENGTH",
                         "FORMAT", "DATA"},
                        table, std::cout);
  return 0;
}

// vzqm clear QM Q: removes every message, in units of work.
int commandClear(const Arguments& a) {
  if (a.words.size() != 2) throw UsageError("clear needs QM and Q");
  Session s(queueManagerArg(a, 0), a.words[1], vz::kOpenInputAsDefined | vz::kOpenFailIfQuiescing);
  std::vector<char> buffer(64 * 1024);
  // `any` stays as it was made and serves as the pattern for each get, while `md` receives the
  // result.
  vz::MessageDescriptor md, any;
  Int32 length = 0;
  std::int64_t removed = 0;
  // The same batch scheme as getAll: a get that finds nothing clears `more`, and the short batch
  // is still committed.
  for (bool more = true; more;) {
    int inBatch = 0;
    while (inBatch < kBatch && (more = getUnderSyncpoint(s, s.object(), md, any, buffer, length)))
      ++inBatch;
    s.commit();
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
  // Counts how many of the three were given, each adding 0 or 1, so that leaving them all out is
  // refused as well as combining them.
  int chosen = static_cast<int>(a.values.count("all")) +
               static_cast<int>(a.values.count("count")) +
               static_cast<int>(a.values.count("correlid"));
  if (chosen != 1) throw UsageError("move needs one of --all, --count N and --correlid HEX");
  // Stays negative, meaning no limit, for --all and --correlid.
  std::int64_t limit = -1;
  if (a.values.count("count")) {
    limit = number("count", a.values.at("count"));
    if (limit < 1) throw UsageError("--count needs a number above 0");
  }
  vz::MessageDescriptor wanted;
  if (a.values.count("correlid"))
    vztools::fromHex("correlid", a.values.at("correlid"), wanted.correlationId, 24);
  const std::string qm = queueManagerArg(a, 0);
  // Saving the context on this handle is what lets the puts below pass it on; the two open options
  // and `pmo.context` have to stay together.
  Session s(qm, a.words[1],
            vz::kOpenInputAsDefined | vz::kOpenSaveAllContext | vz::kOpenFailIfQuiescing);
  // Opened through the same session, so that gets and puts share one connection and thereby one
  // unit of work.
  vz::ObjectHandle to =
      s.openAnother(a.words[2], vz::kOpenOutput | vz::kOpenPassAllContext | vz::kOpenFailIfQuiescing);
  std::vector<char> buffer(64 * 1024);
  vz::MessageDescriptor md;
  Int32 length = 0;
  std::int64_t moved = 0;
  for (bool more = true; more && (limit < 0 || moved < limit);) {
    int inBatch = 0;
    // The limit is tested before the get, so no message beyond it is taken. With --count 7 the
    // inner loop stops once `moved` and `inBatch` together reach 7, and after the commit the outer
    // test ends the move although `more` is still true.
    while (inBatch < kBatch && (limit < 0 || moved + inBatch < limit) &&
           (more = getUnderSyncpoint(s, s.object(), md, wanted, buffer, length))) {
      vz::PutMessageOptions pmo;
      pmo.options = vz::kPutSyncpoint | vz::kPutPassAllContext | vz::kPutFailIfQuiescing;
      // Names the source handle as the place the saved context comes from.
      pmo.context = s.object();
      vz::CompletionCode cc;
      vz::ReasonCode rc;
      VZPUT(s.connection(), to, &md, &pmo, length, buffer.data(), &cc, &rc);
      // The backout gets its own codes, so `rc` still holds the reason of the failed put when
      // CallError is made. It also returns the gets of this batch to the source queue.
      if (cc == vz::kCompFailed) {
        vz::CompletionCode backCc;
        vz::ReasonCode backRc;
        VZBACK(s.connection(), &backCc, &backRc);
        std::cerr << "vzqm: " << moved << " message" << (moved == 1 ? "" : "s")
                  << " moved before the failure; the rest stay on " << a.words[1] << "\n";
        throw CallError("put to queue " + a.words[2] + " on queue manager " + qm, rc);
      }
      ++inBatch;
    }
    // Completes the gets and the puts of the batch together; only then are they counted as moved.
    s.commit();
    moved += inBatch;
  }
  std::cout << moved << " message" << (moved == 1 ? "" : "s") << " moved from " << a.words[1]
            << " to " << a.words[2] << " on queue manager " << qm << "\n";
  return 0;
}

}  // namespace vzqmtool
