// console_actions.cpp - clear, dead-letter retry and resolve through the
// queue interface calls (see console_actions.h).
#include "console_actions.h"

#include <cstring>
#include <set>

#include "vzcalls.h"
#include "vzrecords.h"
#include "vzxa.h"
#include "xcs.h"

namespace vzconsole {

namespace {

// The words are added only when xcsReasonText returns some; a null result leaves the bare number,
// as in "reason 2053".
std::string reasonPhrase(vz::ReasonCode r) {
  const char* t = xcsReasonText(r);
  return "reason " + std::to_string(r) + (t ? std::string(" (") + t + ")" : "");
}

// A connection, backed out and closed at the end unless committed.
class Connection {
 public:
  // The name is handed to VZCONN as a fixed-length, blank-padded field, not as a C string. A
  // failed connect throws from the constructor, so the destructor does not run for it.
  explicit Connection(const std::string& qm) : qm_(qm) {
    char name[vz::kNameLength];
    vz::writeField(name, sizeof name, qm, ' ');
    vz::CompletionCode cc;
    vz::ReasonCode rc;
    VZCONN(name, &h_, &cc, &rc);
    if (cc == vz::kCompFailed)
      throw ActionError("cannot connect to queue manager " + qm + ": " + reasonPhrase(rc), rc);
  }
  // Runs on the error paths too: whatever was got or put since the last commit is backed out
  // before the disconnect, so an exception in the middle of a unit of work does not complete it.
  // The completion codes are ignored because a destructor cannot usefully throw.
  ~Connection() {
    vz::CompletionCode cc;
    vz::ReasonCode rc;
    for (auto& o : open_) VZCLOSE(h_, &o, 0, &cc, &rc);
    VZBACK(h_, &cc, &rc);
    VZDISC(&h_, &cc, &rc);
  }
  // A copy would close and disconnect the same handles a second time.
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  vz::ObjectHandle open(const std::string& queue, vz::Int32 options) {
    vz::ObjectDescriptor od;
    vz::writeField(od.objectName, queue, ' ');
    vz::ObjectHandle o = -1;
    vz::CompletionCode cc;
    vz::ReasonCode rc;
    VZOPEN(h_, &od, options | vz::kOpenFailIfQuiescing, &o, &cc, &rc);
    if (cc == vz::kCompFailed)
      throw ActionError("cannot open queue " + queue + " on queue manager " + qm_ + ": " +
                            reasonPhrase(rc),
                        rc);
    // Recorded so that the destructor closes the handle even when the caller does not.
    open_.push_back(o);
    return o;
  }
  void close(vz::ObjectHandle o) {
    vz::CompletionCode cc;
    vz::ReasonCode rc;
    VZCLOSE(h_, &o, 0, &cc, &rc);
    for (auto it = open_.begin(); it != open_.end(); ++it)
      if (*it == o || *it == -1) {
        open_.erase(it);
        break;
      }
  }
  // One message under syncpoint into md and data; false when none is left.
  bool get(vz::ObjectHandle o, vz::MessageDescriptor& md, std::string& data, vz::Int32 match) {
    vz::GetMessageOptions gmo;
    gmo.options = vz::kGetSyncpoint | vz::kGetFailIfQuiescing;
    // VZGET uses md both to select the message and to return its descriptor, so the caller's
    // selection is kept and restored before each attempt.
    const vz::MessageDescriptor wanted = md;
    (void)match;
    std::vector<char> buffer(64 * 1024);
    for (;;) {
      md = wanted;
      vz::Int32 length = 0;
      vz::CompletionCode cc;
      vz::ReasonCode rc;
      VZGET(h_, o, &md, &gmo, static_cast<vz::Int32>(buffer.size()), buffer.data(), &length, &cc,
            &rc);
      // The buffer starts at 65536 bytes. For a message of 100000 bytes the first call fails as
      // truncated with length 100000, the buffer grows to that, and the loop asks again. It is a
      // loop and not a single retry because the next call may meet a longer message.
      if (rc == vz::kRcTruncatedMessageFailed) {
        buffer.resize(static_cast<std::size_t>(length));
        continue;
      }
      if (cc == vz::kCompFailed) {
        // Running out of messages is an ordinary end that the callers test for; other failures
        // throw.
        if (rc == vz::kRcNoMessageAvailable) return false;
        throw ActionError("get failed: " + reasonPhrase(rc), rc);
      }
      data.assign(buffer.data(), static_cast<std::size_t>(length));
      return true;
    }
  }
  void commit() {
    vz::CompletionCode cc;
    vz::ReasonCode rc;
    VZCMIT(h_, &cc, &rc);
    if (cc == vz::kCompFailed) throw ActionError("commit failed: " + reasonPhrase(rc), rc);
  }
  void backout() {
    vz::CompletionCode cc;
    vz::ReasonCode rc;
    VZBACK(h_, &cc, &rc);
  }
  vz::ConnectionHandle handle() const { return h_; }

 private:
  std::string qm_;
  vz::ConnectionHandle h_ = -1;
  std::vector<vz::ObjectHandle> open_;
};

// Takes exactly two digits per byte in either case, with no padding: "4F" gives 4 * 16 + 15 = 79.
// On a false return some bytes of out may already be written, so the caller must not use them.
bool fromHex(const std::string& text, unsigned char* out, std::size_t width) {
  if (text.size() != 2 * width) return false;
  for (std::size_t i = 0; i < width; ++i) {
    auto digit = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    int hi = digit(text[2 * i]), lo = digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<unsigned char>(hi * 16 + lo);
  }
  return true;
}

// Always upper case, so ids compare equal as text in the skipped set, and an id given in lower
// case is reported back in upper case.
std::string hexOf(const unsigned char* p, std::size_t n) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

}  // namespace

// Each batch is committed by itself, so a failure part way backs out only the current batch; the
// earlier ones stay removed, and the exception replaces the count.
std::int64_t clearQueue(const std::string& qm, const std::string& queue) {
  Connection c(qm);
  vz::ObjectHandle o = c.open(queue, vz::kOpenInputAsDefined);
  std::int64_t removed = 0;
  for (bool more = true; more;) {
    int inBatch = 0;
    vz::MessageDescriptor md;
    std::string data;
    // At 100 the && stops before another get, so more stays true and a new batch follows. With 250
    // messages the batches are 100, 100 and 50; with 200 a third, empty batch finds the end.
    while (inBatch < 100 && (more = c.get(o, md, data, 0))) {
      ++inBatch;
      // The get left the last message's id in md; without the reset the next get would ask for
      // that id again.
      md = vz::MessageDescriptor{};
    }
    c.commit();
    removed += inBatch;
  }
  return removed;
}

RetryResult retryDeadLetters(const std::string& qm, const std::string& dlq,
                             const std::vector<std::string>& messageIds) {
  RetryResult result;
  std::vector<vz::MessageDescriptor> wanted;
  // All ids are converted before the connection is made, so one malformed id refuses the request
  // with nothing moved.
  for (const auto& id : messageIds) {
    vz::MessageDescriptor md;
    if (!fromHex(id, md.messageId, sizeof md.messageId))
      throw ActionError("'" + id + "' is not a message id of 48 hexadecimal digits", 2206);
    wanted.push_back(md);
  }
  const bool all = wanted.empty();
  Connection c(qm);
  // Saving the context on this handle is what lets the put below pass on the original message's
  // context through pmo.context.
  vz::ObjectHandle from = c.open(dlq, vz::kOpenInputAsDefined | vz::kOpenSaveAllContext);
  // Messages that cannot go back are put back on the dead-letter queue at
  // its end, so that an "all" retry does not find them again: they are
  // remembered by id and skipped instead.
  std::set<std::string> skipped;
  // With ids given, the loop makes one pass per id; for "all" it ends only when the browse finds
  // no message outside skipped. A failed open or get leaves the function by exception, and the
  // moves already committed stand.
  for (std::size_t i = 0; all || i < wanted.size(); ++i) {
    vz::MessageDescriptor md = all ? vz::MessageDescriptor{} : wanted[i];
    std::string data;
    vz::GetMessageOptions browse;
    if (all) {
      // The next message not yet skipped: browse for it, then get it by id.
      bool found = false;
      vz::ObjectHandle b = c.open(dlq, vz::kOpenBrowse);
      vz::GetMessageOptions gmo;
      gmo.options = vz::kGetBrowseFirst;
      std::vector<char> buffer(64 * 1024);
      for (;;) {
        vz::MessageDescriptor seen;
        vz::Int32 length = 0;
        vz::CompletionCode cc;
        vz::ReasonCode rc;
        VZGET(c.handle(), b, &seen, &gmo, static_cast<vz::Int32>(buffer.size()), buffer.data(),
              &length, &cc, &rc);
        gmo.options = vz::kGetBrowseNext;
        if (cc == vz::kCompFailed && rc != vz::kRcTruncatedMessageFailed) break;
        if (!skipped.count(hexOf(seen.messageId, 24))) {
          std::memcpy(md.messageId, seen.messageId, 24);
          found = true;
          break;
        }
      }
      c.close(b);
      if (!found) break;
    }
    const std::string id = hexOf(md.messageId, 24);
    // A message can be taken by another program between the browse and this get, and an id listed
    // twice is normally gone the second time; both are reported as left, and the loop goes on.
    if (!c.get(from, md, data, 0)) {
      result.left.emplace_back(id, "not on the dead-letter queue");
      continue;
    }
    vz::DeadLetterRecord dl;
    // The size test protects both the copy of the header and the subtraction of its size from the
    // message length below. The id goes into skipped because the backout returns the message to
    // the queue, where an "all" retry would otherwise pick it again without end.
    if (std::memcmp(md.format, vz::kFormatDeadLetter, 8) != 0 || data.size() < sizeof dl) {
      c.backout();
      skipped.insert(id);
      result.left.emplace_back(id, "has no dead-letter header");
      continue;
    }
    std::memcpy(&dl, data.data(), sizeof dl);
    const std::string destination = vz::readField(dl.destinationQueueName);
    // Once the header is cut off, the descriptor must describe the body that follows it, and the
    // header holds those three values.
    std::memcpy(md.format, dl.format, sizeof md.format);
    md.encoding = dl.encoding;
    md.characterSet = dl.characterSet;
    try {
      vz::ObjectDescriptor od;
      vz::writeField(od.objectName, destination, ' ');
      vz::writeField(od.objectQueueManagerName, vz::readField(dl.destinationQueueManagerName), ' ');
      vz::PutMessageOptions pmo;
      pmo.options = vz::kPutSyncpoint | vz::kPutPassAllContext | vz::kPutFailIfQuiescing;
      pmo.context = from;
      vz::CompletionCode cc;
      vz::ReasonCode rc;
      VZPUT1(c.handle(), &od, &md, &pmo, static_cast<vz::Int32>(data.size() - sizeof dl),
             data.data() + sizeof dl, &cc, &rc);
      if (cc == vz::kCompFailed)
        throw ActionError("put to " + destination + " failed: " + reasonPhrase(rc), rc);
      // Get and put are completed together here. A failing commit throws into the same handler as
      // a failing put, so the message is backed out and listed with the reason.
      c.commit();
      ++result.moved;
    } catch (const ActionError& e) {
      c.backout();
      skipped.insert(id);
      result.left.emplace_back(id, e.what());
    }
  }
  return result;
}

void resolveInDoubt(const std::string& qm, const std::string& number, bool commit) {
  unsigned long long a = 0, b = 0;
  char rest = 0;
  // The extra %c catches trailing text: "12,34" converts 2 items and passes, "12,34x" converts 3
  // and "12" only 1, so both are refused. The range test keeps the casts to 32 bits below from
  // cutting a number down to that of another unit.
  if (std::sscanf(number.c_str(), "%llu,%llu%c", &a, &b, &rest) != 2 || a > 0xffffffffull ||
      b > 0xffffffffull)
    throw ActionError("'" + number + "' is not a unit number N1,N2", VZ_RC_TX_NOT_KNOWN);
  Connection c(qm);
  vz::CompletionCode cc;
  vz::ReasonCode rc;
  VZXRES(c.handle(), static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b),
         commit ? VZ_OUTCOME_COMMIT : VZ_OUTCOME_BACKOUT, &cc, &rc);
  if (cc == vz::kCompFailed)
    throw ActionError("resolve of unit " + number + " failed: " + reasonPhrase(rc), rc);
}

}  // namespace vzconsole
