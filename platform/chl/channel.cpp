// channel.cpp - the sender and the receiver of a channel (see channel.h).
#include "channel.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

#include "pieces.h"
#include "vzcalls.h"
#include "xcs.h"

namespace chl {

namespace {

// Moves messages in numbered batches from a transmission queue to the queues of another queue
// manager, over a conversation run by a loaded module. The sender gets a batch under syncpoint,
// records it on its sync queue, sends it in pieces and commits only when the receiver confirms its
// number. The receiver commits the messages together with that number before it confirms. When a
// conversation starts, the receiver names its last number, which tells the sender whether a
// recorded batch must be sent again. Conversation failures lead to a backout and another
// conversation; queue manager failures end the program with 2.
constexpr std::int32_t kMsgChannelCallFailed = 0x20009251;
constexpr std::int32_t kMsgChannelConversation = 0x20009252;
constexpr std::int32_t kMsgChannelProtocol = 0x20009253;
constexpr std::int32_t kMsgChannelListening = 0x20009254;
constexpr std::int32_t kMsgChannelModule = 0x20009255;
constexpr std::int32_t kMsgChannelDeadLetter = 0x20009256;
constexpr int kRetrySeconds = 1;
// Only the first get of a batch waits this long, so it also sets how soon an empty transmission
// queue is noticed.
constexpr std::int32_t kGetWaitMs = 500;
// Width of the name in the start segment: shorter names are padded with zero bytes, longer ones
// are cut.
constexpr std::size_t kChannelNameLength = 20;
// The marks have 8 characters, and code that writes or compares them uses exactly 8 bytes, leaving
// out the literal's closing null.
constexpr char kSenderRecord[] = "VZCHLSND";
constexpr char kReceiverRecord[] = "VZCHLRCV";

// The inserts only point into t1 and t2, so they hold good for the length of this call and no
// longer.
void show(std::int32_t number, const std::string& t1, const std::string& t2 = "",
          std::int32_t i1 = 0, std::uint32_t options = kXcsOutConsole | kXcsOutLog) {
  MessageInserts in{};
  in.integerInsert1 = i1;
  in.textInsert1 = t1.c_str();
  in.textInsert2 = t2.c_str();
  xcsDisplayMessageForSubpool(xcsIC_NULL_SUBPOOL, static_cast<std::uint32_t>(number), in, options);
}

// Writes the high byte first, whatever the machine's own byte order: 0x01020304 becomes 01 02 03
// 04. get32 is its counterpart.
void put32(std::vector<unsigned char>& b, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
// Reads four bytes without a length check, so callers test the size of the segment or record
// first.
std::uint32_t get32(const unsigned char* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// A failed queue manager call ends the channel program.
struct QmFailure : std::runtime_error {
  // The reason travels with the exception because deliver decides by it between the dead-letter
  // queue and ending the channel.
  QmFailure(const std::string& call, ReasonCode r) : std::runtime_error(call), reason(r) {}
  ReasonCode reason;
};
// A failed conversation: the channel backs out and starts a new one.
struct ConversationFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A text that fills the whole width leaves no closing null, so such fields must be read by width;
// a longer text is cut.
void fill(char* field, std::size_t width, const std::string& text) {
  std::memset(field, 0, width);
  std::memcpy(field, text.data(), text.size() < width ? text.size() : width);
}

// The queue interface calls the channel makes, each failure thrown.
class QueueManager {
 public:
  // If this throws, the destructor does not run, so no backout or disconnect is tried on a
  // connection that was never made.
  explicit QueueManager(const std::string& name) {
    char qm[48];
    fill(qm, sizeof qm, name);
    CompletionCode cc;
    ReasonCode rc;
    VZCONN(qm, &hconn_, &cc, &rc);
    if (cc == vz::kCompFailed) throw QmFailure("VZCONN", rc);
  }
  // The backout comes first so that a unit of work left open by an exception is undone here, not
  // left to whatever disconnecting would do with it. Results are ignored because a destructor
  // should not throw.
  ~QueueManager() {
    CompletionCode cc;
    ReasonCode rc;
    VZBACK(hconn_, &cc, &rc);
    VZDISC(&hconn_, &cc, &rc);
  }
  ObjectHandle open(const std::string& queue, Int32 options, const std::string& queueManager = "") {
    ObjectDescriptor od;
    fill(od.objectName, sizeof od.objectName, queue);
    fill(od.objectQueueManagerName, sizeof od.objectQueueManagerName, queueManager);
    ObjectHandle h;
    CompletionCode cc;
    ReasonCode rc;
    VZOPEN(hconn_, &od, options, &h, &cc, &rc);
    if (cc == vz::kCompFailed) throw QmFailure("VZOPEN " + queue, rc);
    return h;
  }
  // The result is ignored and the caller's copy of the handle is not reset, so the caller must
  // forget it, as dropOutput does.
  void close(ObjectHandle h) {
    CompletionCode cc;
    ReasonCode rc;
    VZCLOSE(hconn_, &h, 0, &cc, &rc);
  }
  // The queue manager's name and its dead-letter queue ("" when it has none).
  std::pair<std::string, std::string> names() {
    ObjectDescriptor od;
    od.objectType = vz::kObjectTypeQueueManager;
    ObjectHandle h;
    CompletionCode cc;
    ReasonCode rc;
    VZOPEN(hconn_, &od, vz::kOpenInquire | vz::kOpenFailIfQuiescing, &h, &cc, &rc);
    if (cc == vz::kCompFailed) throw QmFailure("VZOPEN", rc);
    const Int32 selectors[] = {vz::kSelQueueManagerName, vz::kSelDeadLetterQueueName};
    // Two names of 48 bytes each, in the order of the selectors: the queue manager at 0, the
    // dead-letter queue at 48.
    char text[96];
    VZINQ(hconn_, h, 2, selectors, 0, nullptr, sizeof text, text, &cc, &rc);
    // Closing before the test avoids leaving the object open when the inquiry failed. close has
    // its own cc and rc, so the result of VZINQ is still there to test.
    close(h);
    if (cc == vz::kCompFailed) throw QmFailure("VZINQ", rc);
    return {vz::readField(text, 48), vz::readField(text + 48, 48)};
  }
  // Gets one message into *data (grown as needed). False when none (2033).
  bool get(ObjectHandle h, MessageDescriptor* md, Int32 options, Int32 waitMs, Int32 match,
           std::vector<unsigned char>* data) {
    // Repeats only when the buffer was too small. A 10000-byte message first meets 4096 bytes, the
    // buffer grows to 10000, and the second try fetches it; should a larger message come instead,
    // the loop grows the buffer again.
    for (;;) {
      GetMessageOptions gmo;
      gmo.options = options | (waitMs ? vz::kGetWait : 0) | vz::kGetFailIfQuiescing;
      gmo.waitInterval = waitMs;
      gmo.matchOptions = match;
      // Each try works on a copy, so the identifiers to match are unchanged for the next one and
      // *md is altered only when a message was got.
      MessageDescriptor probe = *md;
      if (data->size() < 4096) data->resize(4096);
      Int32 length = 0;
      CompletionCode cc;
      ReasonCode rc;
      VZGET(hconn_, h, &probe, &gmo, static_cast<Int32>(data->size()), data->data(), &length, &cc,
            &rc);
      // Tested before cc, since finding no message is an ordinary outcome here and must not be
      // thrown.
      if (rc == vz::kRcNoMessageAvailable) return false;
      if (rc == vz::kRcTruncatedMessageFailed) {
        data->resize(static_cast<std::size_t>(length));
        continue;
      }
      if (cc == vz::kCompFailed) throw QmFailure("VZGET", rc);
      // Cuts the buffer to the message's true length, which callers take as its size; an empty
      // message leaves an empty vector.
      data->resize(static_cast<std::size_t>(length));
      *md = probe;
      return true;
    }
  }
  void put(ObjectHandle h, MessageDescriptor* md, Int32 options, const void* data, std::size_t n) {
    PutMessageOptions pmo;
    pmo.options = options | vz::kPutFailIfQuiescing;
    CompletionCode cc;
    ReasonCode rc;
    VZPUT(hconn_, h, md, &pmo, static_cast<Int32>(n), data, &cc, &rc);
    if (cc == vz::kCompFailed) throw QmFailure("VZPUT", rc);
  }
  void commit() {
    CompletionCode cc;
    ReasonCode rc;
    VZCMIT(hconn_, &cc, &rc);
    if (cc == vz::kCompFailed) throw QmFailure("VZCMIT", rc);
  }
  // A failure is thrown, so a backout that fails while a conversation failure is being handled
  // still ends the channel.
  void backout() {
    CompletionCode cc;
    ReasonCode rc;
    VZBACK(hconn_, &cc, &rc);
    if (cc == vz::kCompFailed) throw QmFailure("VZBACK", rc);
  }

 private:
  ConnectionHandle hconn_ = 0;
};

// The channel name in the correlation identifier is the key by which later gets find this
// channel's record on the sync queue. The record is persistent so that it outlasts a restart of
// the queue manager.
MessageDescriptor recordDescriptor(const std::string& channel) {
  MessageDescriptor md;
  fill(reinterpret_cast<char*>(md.correlationId), sizeof md.correlationId, channel);
  md.persistence = vz::kPersistent;
  return md;
}

// One open conversation through the module.
class Conversation {
 public:
  Conversation(Module& module, const std::string& channel) : module_(module), channel_(channel) {
    record_ = ConversationRecord{};
  }
  ~Conversation() {
    if (open_) module_.freeConv(&record_);
  }
  void openTo(ConnectionParameters p) {
    std::int32_t failed = 0;
    if (std::int32_t rc = module_.loadDLLs(&p); rc != 0) fail("LoadDLLs", rc);
    std::int32_t rc = module_.allocConv(&p, &record_, &failed);
    // Set before rc is tested, so that the destructor also frees a conversation whose allocation
    // failed. A failed loadDLLs leaves it false and nothing is freed.
    open_ = true;
    if (rc != 0) fail("AllocConv", rc);
  }
  void accept(ConnectionParameters p) {
    std::int32_t rc = module_.acceptConv(&p, &record_);
    open_ = true;
    if (rc != 0) fail("AcceptConv", rc);
  }
  // The type byte and the rest form the body; segment() puts the header in front of them.
  void send(char type, const std::vector<unsigned char>& rest) {
    std::vector<unsigned char> body{static_cast<unsigned char>(type)};
    body.insert(body.end(), rest.begin(), rest.end());
    auto s = segment(body.data(), body.size());
    std::int32_t failed = 0;
    if (std::int32_t rc = module_.send(&record_, static_cast<std::int32_t>(s.size()), s.data(), &failed))
      fail("Send", rc);
  }
  // The next segment's body (type byte first).
  std::vector<unsigned char> receive() {
    std::int32_t length = 0, failed = 0;
    unsigned char* buffer = nullptr;
    if (std::int32_t rc = module_.receive(&record_, &length, &buffer, &failed)) fail("Receive", rc);
    std::vector<unsigned char> body(buffer + kSegmentHeaderLength, buffer + length);
    // The module supplied the buffer and takes it back. This is done after the copy and before
    // protocol() can throw.
    module_.freeMem(&record_, buffer);
    // Callers look at body[0] straight away, so an empty body must not reach them.
    if (body.empty()) protocol();
    return body;
  }
  // Space for one segment's body, counted from the lengths in the conversation record; sendBatch
  // still has to take off its piece header.
  std::size_t room() const {
    return static_cast<std::size_t>(record_.maximumSegmentLength) - kSegmentHeaderLength;
  }
  [[noreturn]] void protocol() {
    show(kMsgChannelProtocol, channel_);
    throw ConversationFailure("protocol");
  }

 private:
  // Goes to the log only, unlike protocol(), so a sender that keeps retrying an absent partner
  // does not fill the console.
  [[noreturn]] void fail(const char* op, std::int32_t rc) {
    show(kMsgChannelConversation, channel_, std::string(module_.infix()) + op, rc,
         kXcsOutLog);
    throw ConversationFailure(op);
  }
  Module& module_;
  std::string channel_;
  ConversationRecord record_;
  bool open_ = false;
};

// ---- Sender ----------------------------------------------------------------

class Sender {
 public:
  // The queue manager connection belongs to the Sender, not to a conversation, so it stays open
  // across retries. The options are kept by reference and must outlive this object.
  Sender(const ChannelOptions& o, Module& module)
      : o_(o), module_(module), qm_(o.queueManager) {
    xmitq_ = qm_.open(o.transmissionQueue, vz::kOpenInputShared | vz::kOpenFailIfQuiescing);
    syncq_ = qm_.open(o.syncQueue, vz::kOpenInputShared | vz::kOpenOutput | vz::kOpenBrowse |
                                       vz::kOpenFailIfQuiescing);
  }

  // One conversation: start, settle a recorded batch, then send batches. True
  // when it ended because the transmission queue was empty (endWhenEmpty).
  bool converse() {
    // A local object, so the conversation is freed on return as well as on any exception.
    Conversation c(module_, o_.channel);
    c.openTo(outgoing(module_.protocol(), o_.partner, o_.localName));
    std::vector<unsigned char> name(kChannelNameLength, 0);
    std::memcpy(name.data(), o_.channel.data(), std::min(o_.channel.size(), kChannelNameLength));
    c.send('S', name);
    auto answer = c.receive();
    if (answer[0] != 'A' || answer.size() < 5) c.protocol();
    // An old record is settled before anything new is gathered: the next batch takes the next
    // number and writes a record under the same key.
    std::uint32_t committed = settleRecordedBatch(c, get32(&answer[1]));
    for (;;) {
      std::vector<ChannelMessage> batch;
      std::vector<unsigned char> ids;
      gather(&batch);
      if (batch.empty()) {
        // Without endWhenEmpty the conversation stays open and the loop simply waits on the queue
        // again.
        if (o_.endWhenEmpty) {
          c.send('Q', {});
          return true;
        }
        continue;
      }
      std::uint32_t sequence = committed + 1;
      // The record must be on the queue before the first segment leaves. If the confirmation is
      // lost, it is what tells the next conversation which messages the number stood for.
      record(sequence, batch);
      sendBatch(c, sequence, batch);
      awaitConfirm(c, sequence);
      // Reached only after the receiver confirmed, since awaitConfirm throws otherwise. Committing
      // earlier could take messages off the queue that the receiver never got.
      finishBatch();
      committed = sequence;
    }
  }

  void backout() { qm_.backout(); }

 private:
  // Gets up to a batch under syncpoint: the first waits a little.
  void gather(std::vector<ChannelMessage>* batch) {
    // Later gets do not wait, so a batch holds what is there: with a batch size of 50 and three
    // messages queued, the fourth get ends it at three.
    for (int i = 0; i < o_.batchSize; ++i) {
      ChannelMessage m;
      if (!qm_.get(xmitq_, &m.md, vz::kGetSyncpoint, i == 0 ? kGetWaitMs : 0, 0, &m.data)) break;
      batch->push_back(std::move(m));
    }
  }

  // The batch's record on the sync queue, put outside the unit of work so
  // that it outlives this process: sequence, count, message identifiers.
  void record(std::uint32_t sequence, const std::vector<ChannelMessage>& batch) {
    // Layout: the mark in bytes 0 to 7, the sequence at 8, the count at 12, then 24 bytes for each
    // message. A batch of three makes 16 + 72 = 88 bytes.
    std::vector<unsigned char> body(kSenderRecord, kSenderRecord + 8);
    put32(body, sequence);
    put32(body, static_cast<std::uint32_t>(batch.size()));
    for (const auto& m : batch) body.insert(body.end(), m.md.messageId, m.md.messageId + 24);
    MessageDescriptor md = recordDescriptor(o_.channel);
    qm_.put(syncq_, &md, vz::kPutNoSyncpoint, body.data(), body.size());
  }

  // Removes the batch record within the unit of work and commits it.
  void finishBatch() {
    // The record is removed in the same unit of work as the batch's messages, so one commit takes
    // both away and a backout brings both back.
    MessageDescriptor md = recordDescriptor(o_.channel);
    std::vector<unsigned char> data;
    qm_.get(syncq_, &md, vz::kGetSyncpoint, 0, vz::kMatchCorrelationId, &data);
    qm_.commit();
  }

  void sendBatch(Conversation& c, std::uint32_t sequence, const std::vector<ChannelMessage>& batch) {
    for (const auto& m : batch) {
      std::size_t at = 0;
      bool first = true;
      // The test stands at the end so that an empty message is still sent, as one piece marked
      // both first and last.
      do {
        // The first piece also carries the descriptor and so has less room for data. If 1000 bytes
        // remain after the header and the descriptor took 300, a 2000-byte message would go as
        // 700, 1000 and 300.
        std::size_t room = c.room() - kPieceHeader - (first ? sizeof(MessageDescriptor) : 0);
        std::size_t n = std::min(room, m.data.size() - at);
        bool last = at + n == m.data.size();
        std::vector<unsigned char> piece;
        put32(piece, sequence);
        piece.push_back(static_cast<unsigned char>((first ? kFirstPiece : 0) | (last ? kLastPiece : 0)));
        if (first) {
          // The descriptor travels as its bytes in memory, so both ends must agree on its layout
          // and byte order.
          const auto* md = reinterpret_cast<const unsigned char*>(&m.md);
          piece.insert(piece.end(), md, md + sizeof m.md);
        }
        piece.insert(piece.end(), m.data.begin() + static_cast<std::ptrdiff_t>(at),
                     m.data.begin() + static_cast<std::ptrdiff_t>(at + n));
        c.send('M', piece);
        at += n;
        first = false;
      } while (at < m.data.size());
    }
    std::vector<unsigned char> end;
    put32(end, sequence);
    put32(end, static_cast<std::uint32_t>(batch.size()));
    c.send('E', end);
  }

  void awaitConfirm(Conversation& c, std::uint32_t sequence) {
    auto k = c.receive();
    // A wrong type or number ends the conversation with the batch uncommitted and its record in
    // place, to be settled by the next one.
    if (k[0] != 'K' || k.size() < 5 || get32(&k[1]) != sequence) c.protocol();
  }

  // A batch recorded by an earlier run: commit it when the receiver has it,
  // else send the same messages again under the same number. The number of
  // the last batch the receiver holds afterwards.
  std::uint32_t settleRecordedBatch(Conversation& c, std::uint32_t committed) {
    // Suppose batch 7 was recorded and the conversation broke. If the receiver now answers 7, it
    // has the batch, and the messages are only committed here; if it answers 6, they are sent
    // again as 7.
    MessageDescriptor md = recordDescriptor(o_.channel);
    std::vector<unsigned char> body;
    // Browsing leaves the record on the queue until finishBatch, so another failure during this
    // step can be settled in the same way.
    if (!qm_.get(syncq_, &md, vz::kGetBrowseFirst, 0, vz::kMatchCorrelationId, &body))
      return committed;
    if (body.size() < 16 || std::memcmp(body.data(), kSenderRecord, 8) != 0) c.protocol();
    std::uint32_t sequence = get32(&body[8]), count = get32(&body[12]);
    // The count comes from the record, so the length is checked against it before the loop copies
    // any identifiers.
    if (body.size() < 16 + 24 * std::size_t{count}) c.protocol();
    std::vector<ChannelMessage> batch;
    for (std::uint32_t i = 0; i < count; ++i) {
      ChannelMessage m;
      // Fetching by identifier in recorded order makes the batch the same as before, even if other
      // messages have arrived since.
      std::memcpy(m.md.messageId, &body[16 + 24 * i], 24);
      // A message already gone (its earlier commit went through) is skipped.
      if (qm_.get(xmitq_, &m.md, vz::kGetSyncpoint, 0, vz::kMatchMessageId, &m.data))
        batch.push_back(std::move(m));
    }
    if (sequence > committed) {
      sendBatch(c, sequence, batch);
      awaitConfirm(c, sequence);
      committed = sequence;
    }
    // Needed in both cases: it commits the gets made above and removes the record, which leaves
    // room for the next batch's.
    finishBatch();
    return committed;
  }

  const ChannelOptions& o_;
  Module& module_;
  QueueManager qm_;
  ObjectHandle xmitq_ = 0, syncq_ = 0;
};

// ---- Receiver --------------------------------------------------------------

// Reasons for which a message cannot go to the queue it is meant for, while
// the queue manager itself works: such a message goes to the dead-letter queue.
bool undeliverable(ReasonCode r) {
  // A reason not listed is thrown on by deliver and ends the channel, so adding one here changes
  // that into a dead-letter message and a channel that goes on.
  switch (r) {
    case vz::kRcUnknownObjectName: case vz::kRcUnknownAliasBaseQueue:
    case vz::kRcAliasBaseTypeError: case vz::kRcUnknownObjectQueueManager:
    case vz::kRcUnknownRemoteQueueManager: case vz::kRcUnknownTransmissionQueue:
    case vz::kRcTransmissionQueueTypeError: case vz::kRcTransmissionQueueUsageError:
    case vz::kRcUnknownDefaultTransmissionQueue: case vz::kRcDefaultTransmissionQueueTypeError:
    case vz::kRcDefaultTransmissionQueueUsageError: case vz::kRcObjectTypeError:
    case vz::kRcOptionNotValidForType: case vz::kRcObjectNameError:
    case vz::kRcObjectQueueManagerNameError: case vz::kRcQueueManagerNameError:
    case vz::kRcNotAuthorized: case vz::kRcPutInhibited: case vz::kRcQueueDeleted:
    case vz::kRcQueueFull: case vz::kRcMessageTooBigForQueue:
    case vz::kRcMessageTooBigForQueueManager: case vz::kRcPersistentNotAllowed:
    case vz::kRcFormatError:
      return true;
    default:
      return false;
  }
}

class Receiver {
 public:
  Receiver(const ChannelOptions& o, Module& module) : o_(o), module_(module), qm_(o.queueManager) {
    syncq_ = qm_.open(o.syncQueue, vz::kOpenInputShared | vz::kOpenOutput | vz::kOpenBrowse |
                                       vz::kOpenFailIfQuiescing);
    // Read once at start, so a dead-letter queue named later is noticed only when the receiver is
    // started again.
    std::tie(qmName_, deadLetterQueue_) = qm_.names();
  }

  void converse(const ConnectionParameters& p) {
    Conversation c(module_, o_.channel);
    c.accept(p);
    auto start = c.receive();
    if (start[0] != 'S') c.protocol();
    // Read from the queue for each conversation, so the answer rests on what was really committed.
    std::uint32_t committed = lastCommitted();
    std::vector<unsigned char> answer;
    put32(answer, committed);
    c.send('A', answer);
    PieceReader pieces;
    for (;;) {
      auto body = c.receive();
      if (body[0] == 'M') {
        PieceReader::Step step = pieces.add(body.data(), body.size());
        if (step == PieceReader::Step::kBroken) c.protocol();
        // Pieces of a batch that is already committed are still put together but not delivered, so
        // a repeated batch does not put its messages twice.
        if (step == PieceReader::Step::kMessage && pieces.sequence() > committed) {
          deliver(pieces.message());
        }
      } else if (body[0] == 'E' && body.size() >= 9) {
        std::uint32_t sequence = get32(&body[1]);
        if (sequence > committed) {
          // This commits the delivered messages too. It must come before the confirmation below,
          // because the sender removes its own copies on receiving that.
          saveCommitted(sequence);
          committed = sequence;
        } else {
          qm_.backout();  // a batch put before: nothing of it again
        }
        // A repeated batch is confirmed as well; the sender is waiting for the number in either
        // case.
        std::vector<unsigned char> k;
        put32(k, sequence);
        c.send('K', k);
      } else if (body[0] == 'Q') {
        // Drops any messages put since the last commit, whose batch was never closed by an 'E'.
        qm_.backout();
        return;
      } else {
        c.protocol();
      }
    }
  }

  void backout() { qm_.backout(); }

 private:
  // Puts a message where its transmission header says, or, when it has none,
  // on the receiver's queue (-q); in the batch's unit of work. One that
  // cannot go there goes to the dead-letter queue behind a DeadLetterRecord.
  void deliver(ChannelMessage& m) {
    // Once this stays 0 the normal put is tried; any other value is the reason written into the
    // dead-letter record.
    Destination to;
    ReasonCode why = 0;
    switch (readDestination(m, &to)) {
      case Addressing::kAddressed: break;
      case Addressing::kBroken: why = vz::kRcFormatError; break;
      case Addressing::kNone:
        to.queue = o_.targetQueue;
        if (to.queue.empty()) why = vz::kRcUnknownObjectName;
        break;
    }
    if (!why) {
      try {
        // All context is set from the descriptor, so the message keeps the origin details it came
        // with. The handle has to be opened with the matching option, as output() does.
        qm_.put(output(to), &m.md, vz::kPutSyncpoint | vz::kPutSetAllContext, m.data.data(),
                m.data.size());
        return;
      } catch (const QmFailure& f) {
        if (!undeliverable(f.reason)) throw;
        why = f.reason;
        // The handle may no longer be usable, for example after its queue was deleted, so the next
        // message for this destination opens a new one. If the open itself failed, there is no
        // entry to drop.
        dropOutput(to);
      }
    }
    deadLetter(m, to, why);
  }

  // An output handle for each destination, opened at its first message.
  ObjectHandle output(const Destination& to) {
    auto key = std::make_pair(to.queue, to.queueManager);
    auto it = outputs_.find(key);
    if (it != outputs_.end()) return it->second;
    ObjectHandle h = qm_.open(to.queue, vz::kOpenOutput | vz::kOpenSetAllContext |
                                            vz::kOpenFailIfQuiescing, to.queueManager);
    // Stored only after the open succeeded. The map belongs to the Receiver, so handles are used
    // again in later conversations.
    outputs_.emplace(key, h);
    return h;
  }
  void dropOutput(const Destination& to) {
    auto it = outputs_.find({to.queue, to.queueManager});
    if (it == outputs_.end()) return;
    qm_.close(it->second);
    outputs_.erase(it);
  }

  // Without a dead-letter queue the failure ends the channel: the batch is
  // backed out and stays with the sender.
  void deadLetter(ChannelMessage& m, const Destination& to, ReasonCode why) {
    std::string where = to.queue.empty() ? "no queue" : "queue " + to.queue;
    if (!to.queueManager.empty()) where += " of queue manager " + to.queueManager;
    // The exception leaves through converse to runReceiver, which returns 2; no confirmation has
    // been sent for the batch.
    if (deadLetterQueue_.empty()) throw QmFailure("VZPUT for " + where, why);
    vz::DeadLetterRecord r;
    r.reason = why;
    vz::writeField(r.destinationQueueName, to.queue);
    // An empty name means the local queue manager, so its real name is filled in for whoever reads
    // the record.
    vz::writeField(r.destinationQueueManagerName, to.queueManager.empty() ? qmName_ : to.queueManager);
    r.encoding = m.md.encoding;
    r.characterSet = m.md.characterSet;
    // The original format must be saved before the descriptor's own is overwritten below, or a
    // reader could not tell what follows the record.
    std::memcpy(r.format, m.md.format, sizeof r.format);
    r.putApplicationType = m.md.putApplicationType;
    std::memcpy(r.putApplicationName, m.md.putApplicationName, sizeof r.putApplicationName);
    std::memcpy(r.putDate, m.md.putDate, sizeof r.putDate);
    std::memcpy(r.putTime, m.md.putTime, sizeof r.putTime);
    std::vector<unsigned char> body(reinterpret_cast<const unsigned char*>(&r),
                                    reinterpret_cast<const unsigned char*>(&r) + sizeof r);
    body.insert(body.end(), m.data.begin(), m.data.end());
    std::memcpy(m.md.format, vz::kFormatDeadLetter, sizeof m.md.format);
    // A failure of this put is not caught in deliver, so a full dead-letter queue ends the
    // channel.
    qm_.put(output({deadLetterQueue_, ""}), &m.md, vz::kPutSyncpoint | vz::kPutSetAllContext,
            body.data(), body.size());
    show(kMsgChannelDeadLetter, o_.channel, where, why);
  }
  // 0 stands for no batch yet; the sender numbers from the answer plus 1, so its first batch is 1.
  std::uint32_t lastCommitted() {
    MessageDescriptor md = recordDescriptor(o_.channel);
    std::vector<unsigned char> body;
    if (!qm_.get(syncq_, &md, vz::kGetBrowseFirst, 0, vz::kMatchCorrelationId, &body)) return 0;
    if (body.size() < 12 || std::memcmp(body.data(), kReceiverRecord, 8) != 0) return 0;
    return get32(&body[8]);
  }

  // The batch's number replaces the one before, in the batch's unit of work.
  void saveCommitted(std::uint32_t sequence) {
    MessageDescriptor old = recordDescriptor(o_.channel);
    std::vector<unsigned char> data;
    // On the first batch there is no old record, and the false result is rightly ignored.
    qm_.get(syncq_, &old, vz::kGetSyncpoint, 0, vz::kMatchCorrelationId, &data);
    std::vector<unsigned char> body(kReceiverRecord, kReceiverRecord + 8);
    put32(body, sequence);
    MessageDescriptor md = recordDescriptor(o_.channel);
    qm_.put(syncq_, &md, vz::kPutSyncpoint, body.data(), body.size());
    // One commit covers the messages, the removal of the old number and the new number, so the
    // number never runs ahead of the messages or behind them.
    qm_.commit();
  }

  const ChannelOptions& o_;
  Module& module_;
  QueueManager qm_;
  ObjectHandle syncq_ = 0;
  std::string qmName_, deadLetterQueue_;
  std::map<std::pair<std::string, std::string>, ObjectHandle> outputs_;
};

bool loadModule(const ChannelOptions& o, Module* module) {
  std::string error;
  if (module->load(o.module, &error)) return true;
  show(kMsgChannelModule, o.channel, error);
  return false;
}

int queueManagerFailed(const ChannelOptions& o, const QmFailure& f) {
  show(kMsgChannelCallFailed, o.channel, f.what(), f.reason);
  return 2;
}

}  // namespace

// Returns 0 only when converse ends on an empty queue. The module is declared before the Sender,
// so it is still there when the Sender is destroyed.
int runSender(const ChannelOptions& o) {
  Module module;
  if (!loadModule(o, &module)) return 2;
  try {
    Sender sender(o, module);
    for (;;) {
      try {
        if (sender.converse()) return 0;
      } catch (const ConversationFailure&) {
        // Returns the gathered messages to the transmission queue, where settleRecordedBatch looks
        // for them by identifier in the next conversation. The batch record was put outside the
        // unit of work and stays.
        sender.backout();
        xcsSleep(kRetrySeconds);
      }
    }
  } catch (const QmFailure& f) {
    return queueManagerFailed(o, f);
  }
}

// Serves one conversation at a time and loops until something fails, so each return gives 2.
int runReceiver(const ChannelOptions& o) {
  Module module;
  if (!loadModule(o, &module)) return 2;
  try {
    Receiver receiver(o, module);
    Listener listener;
    std::string error;
    if (!listener.open(module, o.listen, &error)) {
      show(kMsgChannelModule, o.channel, error);
      return 2;
    }
    show(kMsgChannelListening, o.channel, listener.address());
    // When the output goes to a pipe or file it may be buffered; the flush makes sure the
    // listening message is out before the wait for a caller.
    std::fflush(stdout);
    for (;;) {
      ConnectionParameters p;
      if (!listener.accept(&p, &error)) {
        show(kMsgChannelModule, o.channel, error);
        return 2;
      }
      try {
        receiver.converse(p);
      } catch (const ConversationFailure&) {
        // No pause is needed as in the sender, since the loop goes back to accept the next caller.
        // The backout removes the unfinished batch's messages, which the sender will send again.
        receiver.backout();
      }
    }
  } catch (const QmFailure& f) {
    return queueManagerFailed(o, f);
  }
}

}  // namespace chl
