// channel.cpp - the sender and the receiver of a channel (see channel.h).
#include "channel.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "conversation.h"
#include "pieces.h"
#include "protocol.h"
#include "start_watch.h"
#include "status.h"
#include "tls.h"
#include "vzcalls.h"
#include "xcs.h"

namespace chl {

namespace {

constexpr std::int32_t kMsgChannelCallFailed = 0x20009251;
constexpr std::int32_t kMsgChannelListening = 0x20009254;
constexpr std::int32_t kMsgChannelModule = 0x20009255;
constexpr std::int32_t kMsgChannelDeadLetter = 0x20009256;
constexpr std::int32_t kMsgChannelRefusedPartner = 0x20009257;
constexpr std::int32_t kMsgChannelRefusedByPartner = 0x20009258;
constexpr std::int32_t kMsgChannelStarted = 0x20009259;
constexpr std::int32_t kMsgChannelRetrying = 0x20009260;
constexpr std::int32_t kMsgChannelEnded = 0x20009261;
constexpr std::int32_t kMsgChannelCannotRun = 0x20009262;
constexpr std::int32_t kMsgChannelConversationEnded = 0x20009263;
constexpr std::int32_t kMsgChannelStartTooSlow = 0x20009265;
constexpr std::int32_t kMsgChannelTransmissionQueueInUse = 0x20009266;
constexpr std::int32_t kMsgChannelTransmissionQueueKept = 0x20009267;

using Clock = std::chrono::steady_clock;
constexpr int kRetrySeconds = 1;
constexpr int kRetryLineSeconds = 5;       // at most one retry line this often
constexpr std::int32_t kGetWaitMs = 500;
constexpr int kHandshakeMs = 5000;         // start, names and TLS, from the accept
constexpr int kReceiveTimeoutMs = 15000;   // silence mid-conversation
constexpr int kBeatMs = 3000;              // a sender with nothing to send says so this often
constexpr int kMaxConversations = 8;       // at once; further ones are refused
constexpr int kChannelWaitMs = kReceiveTimeoutMs + 2000;  // for the conversation before
constexpr char kSenderRecord[] = "VZCHLSN2";
constexpr char kReceiverRecord[] = "VZCHLRC2";
// Records of the earlier form, with 32-bit sequence numbers, are still read.
constexpr char kOldSenderRecord[] = "VZCHLSND";
constexpr char kOldReceiverRecord[] = "VZCHLRCV";

// Refusal reasons in an 'R' unit (and the exit status of a sender refused).
constexpr std::uint32_t kRefusedChannel = 1, kRefusedQueueManager = 2, kRefusedMode = 3,
                        kRefusedCertificate = 4, kRefusedBusy = 5, kRefusedVersion = 6;

// Shows a numbered message on the console and in the log; errors also on
// standard error.
void show(std::int32_t number, const std::string& t1, const std::string& t2 = "",
          std::int32_t i1 = 0, std::uint32_t options = kXcsOutConsole | kXcsOutLog,
          const std::string& t3 = "", bool error = false) {
  MessageInserts in{};
  in.integerInsert1 = i1;
  in.textInsert1 = t1.c_str();
  in.textInsert2 = t2.c_str();
  in.textInsert3 = t3.c_str();
  xcsDisplayMessageForSubpool(xcsIC_NULL_SUBPOOL, static_cast<std::uint32_t>(number), in, options);
  if (error) {
    char text[1024];
    xcsGetMessage(static_cast<std::uint32_t>(number), kXcsPartNumbered, in, text, sizeof text, 0, 0);
    std::fputs(text, stderr);
    std::fflush(stderr);
  }
}
void showError(std::int32_t number, const std::string& t1, const std::string& t2 = "",
               std::int32_t i1 = 0, const std::string& t3 = "") {
  show(number, t1, t2, i1, kXcsOutConsole | kXcsOutLog, t3, true);
}

// A failed queue manager call ends the channel program.
struct QmFailure : std::runtime_error {
  // The reason travels with the exception because deliver decides by it between the dead-letter
  // queue and ending the channel.
  QmFailure(const std::string& call, ReasonCode r) : std::runtime_error(call), reason(r) {}
  ReasonCode reason;
};
// The partner is not the one this channel is for: a sender ends (exit 3).
struct Refused : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// Another sender kept the transmission queue for longer than this one waits.
struct TransmissionQueueInUse {};

// A text that fills the whole width leaves no closing null, so such fields must be read by width;
// a longer text is cut.
void fill(char* field, std::size_t width, const std::string& text) {
  std::memset(field, 0, width);
  std::memcpy(field, text.data(), text.size() < width ? text.size() : width);
}

// The queue interface calls the channel makes, each failure thrown.
class QueueManager {
 public:
  explicit QueueManager(const std::string& name) {
    char qm[48];
    fill(qm, sizeof qm, name);
    CompletionCode cc;
    ReasonCode rc;
    VZCONN(qm, &hconn_, &cc, &rc);
    if (cc == vz::kCompFailed) throw QmFailure("VZCONN", rc);
  }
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
  void close(ObjectHandle h) {
    CompletionCode cc;
    ReasonCode rc;
    VZCLOSE(hconn_, &h, 0, &cc, &rc);
  }
  // One integer attribute of an object opened for inquire.
  Int32 inquire(ObjectHandle h, Int32 selector) {
    Int32 value = 0;
    CompletionCode cc;
    ReasonCode rc;
    VZINQ(hconn_, h, 1, &selector, 1, &value, 0, nullptr, &cc, &rc);
    if (cc == vz::kCompFailed) throw QmFailure("VZINQ", rc);
    return value;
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
    char text[96];
    VZINQ(hconn_, h, 2, selectors, 0, nullptr, sizeof text, text, &cc, &rc);
    close(h);
    if (cc == vz::kCompFailed) throw QmFailure("VZINQ", rc);
    return {vz::readField(text, 48), vz::readField(text + 48, 48)};
  }
  // Gets one message into *data (grown as needed). False when none (2033).
  bool get(ObjectHandle h, MessageDescriptor* md, Int32 options, Int32 waitMs, Int32 match,
           std::vector<unsigned char>* data) {
    for (;;) {
      GetMessageOptions gmo;
      gmo.options = options | (waitMs ? vz::kGetWait : 0) | vz::kGetFailIfQuiescing;
      gmo.waitInterval = waitMs;
      gmo.matchOptions = match;
      MessageDescriptor probe = *md;
      if (data->size() < 4096) data->resize(4096);
      Int32 length = 0;
      CompletionCode cc;
      ReasonCode rc;
      VZGET(hconn_, h, &probe, &gmo, static_cast<Int32>(data->size()), data->data(), &length, &cc,
            &rc);
      if (rc == vz::kRcNoMessageAvailable) return false;
      if (rc == vz::kRcTruncatedMessageFailed) {
        data->resize(static_cast<std::size_t>(length));
        continue;
      }
      if (cc == vz::kCompFailed) throw QmFailure("VZGET", rc);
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

std::unique_ptr<Tls> makeTls(const ChannelOptions& o, bool server) {
  TlsFiles files = defaultTlsFiles(o.queueManager);
  if (!o.keyFile.empty()) files.key = o.keyFile;
  if (!o.certFile.empty()) files.cert = o.certFile;
  if (!o.caFile.empty()) files.ca = o.caFile;
  std::string error;
  auto t = Tls::create(server, files, &error);
  if (!t) throw std::invalid_argument(error);
  return t;
}

std::string seconds(Clock::time_point since) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s",
                std::chrono::duration<double>(Clock::now() - since).count());
  return text;
}

// ---- Sender ----------------------------------------------------------------

// Batches a sender keeps in flight: it sends the next batch while the
// confirmations of the ones before are still outstanding, so that the
// receiver puts and commits one batch while the sender gets and sends the
// next.
constexpr std::uint64_t kWindow = 2;
// Each batch in flight holds its gets in a unit of work of its own, on a
// connection of its own, and so do the batch being sent and the one after
// it, which is gathered while the oldest batch is confirmed and committed.
constexpr std::uint64_t kLanes = kWindow + 2;

// The identifier of a message, as a record keeps it.
using MessageId = std::array<unsigned char, 24>;

// The batch's record on the sync queue: sequence, count, message
// identifiers. It must be on disk before the batch's end goes, and outside
// the batch's own unit of work, which stays open until the receiver
// confirmed the batch. Its own message identifier goes to *recordId, to take
// that record off again.
void putRecord(QueueManager& qm, ObjectHandle syncq, const std::string& channel, Int32 options,
               std::uint64_t sequence, const std::vector<ChannelMessage>& batch, MessageId* recordId) {
  std::vector<unsigned char> body(kSenderRecord, kSenderRecord + 8);
  put64(body, sequence);
  put32(body, static_cast<std::uint32_t>(batch.size()));
  for (const auto& m : batch) body.insert(body.end(), m.md.messageId, m.md.messageId + 24);
  MessageDescriptor md = recordDescriptor(channel);
  qm.put(syncq, &md, options, body.data(), body.size());
  std::memcpy(recordId->data(), md.messageId, 24);
}

// Takes one record off the sync queue within the unit of work.
void takeRecord(QueueManager& qm, ObjectHandle syncq, const std::string& channel,
                const MessageId& recordId) {
  MessageDescriptor md = recordDescriptor(channel);
  std::memcpy(md.messageId, recordId.data(), 24);
  std::vector<unsigned char> data;
  qm.get(syncq, &md, vz::kGetSyncpoint, 0, vz::kMatchMessageId | vz::kMatchCorrelationId, &data);
}

// One connection to the sender's queue manager on a thread of its own (a
// connection belongs to the thread that made it), holding the unit of work
// of one batch in flight: its gets stay uncommitted until the receiver
// confirmed the batch. The channel's thread posts one job at a time.
//
// A lane connects on its own thread as soon as it is made, and nobody waits
// for that until its first job: the lanes connect at the same time, while
// the conversation starts, so that a short run does not pay for its
// connections one after the other. A failure to connect is thrown by the
// first job's wait.
class Lane {
 public:
  explicit Lane(const ChannelOptions& o) : o_(o) { thread_ = std::thread([this] { run(); }); }
  ~Lane() { stop(); }
  Lane(const Lane&) = delete;
  // Asks the lane's thread to back out, disconnect and end, without waiting
  // for it (the destructor waits): lanes told one after the other end at the
  // same time.
  void quit() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      quit_ = true;
    }
    wake_.notify_all();
  }
  Lane& operator=(const Lane&) = delete;

  // Runs `job` on the lane's thread once the job before has ended.
  void post(std::function<void(Lane&)> job) {
    wait();
    std::lock_guard<std::mutex> hold(lock_);
    job_ = std::move(job);
    wake_.notify_all();
  }
  // Until the job posted last has ended; throws what it threw.
  void wait() {
    std::unique_lock<std::mutex> hold(lock_);
    done_.wait(hold, [&] { return ready_ && !job_; });
    if (auto e = std::exchange(error_, nullptr)) std::rethrow_exception(e);
  }
  void run(std::function<void(Lane&)> job) {
    post(std::move(job));
    wait();
  }

  // Jobs, on the lane's thread. Gets up to a batch under syncpoint; the
  // first get waits up to waitMs.
  void gather(Int32 waitMs) {
    batch.clear();
    for (int i = 0; i < o_.batchSize; ++i) {
      ChannelMessage m;
      if (!qm_->get(xmitq_, &m.md, vz::kGetSyncpoint, i == 0 ? waitMs : 0, 0, &m.data)) break;
      batch.push_back(std::move(m));
    }
  }
  // The receiver confirmed the batch: its gets and the removal of its
  // record are committed together, and with them the record of the batch
  // `next` holds (numbered `sequence`), when there is one: one sync of the
  // log makes both safe.
  void finish(Lane* next, std::uint64_t sequence) {
    takeRecord(*qm_, syncq_, o_.channel, recordId);
    if (next) putRecord(*qm_, syncq_, o_.channel, vz::kPutSyncpoint, sequence, next->batch, &next->recordId);
    qm_->commit();
    batch.clear();
  }
  void backout() {
    qm_->backout();
    batch.clear();
  }

  // The batch gathered last and its record; read by the channel's thread
  // between jobs.
  std::vector<ChannelMessage> batch;
  MessageId recordId{};

 private:
  void run() {
    try {
      qm_.emplace(o_.queueManager);
      xmitq_ = qm_->open(o_.transmissionQueue, vz::kOpenInputShared | vz::kOpenFailIfQuiescing);
      syncq_ = qm_->open(o_.syncQueue, vz::kOpenInputShared | vz::kOpenOutput | vz::kOpenFailIfQuiescing);
    } catch (...) {
      qm_.reset();
      std::lock_guard<std::mutex> hold(lock_);
      error_ = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> hold(lock_);
      ready_ = true;
    }
    done_.notify_all();
    for (;;) {
      std::function<void(Lane&)> job;
      {
        std::unique_lock<std::mutex> hold(lock_);
        wake_.wait(hold, [&] { return job_ || quit_; });
        if (!job_) break;
        job = job_;
      }
      std::exception_ptr failed;
      try {
        if (!qm_) throw QmFailure("VZCONN", vz::kRcUnexpectedError);
        job(*this);
      } catch (...) {
        failed = std::current_exception();
      }
      {
        std::lock_guard<std::mutex> hold(lock_);
        job_ = nullptr;
        if (failed) error_ = failed;
      }
      done_.notify_all();
    }
    qm_.reset();  // backs out what is left and disconnects, on this thread
  }
  void stop() {
    if (!thread_.joinable()) return;
    quit();
    thread_.join();
  }

  const ChannelOptions& o_;
  std::optional<QueueManager> qm_;
  ObjectHandle xmitq_ = 0, syncq_ = 0;
  std::mutex lock_;
  std::condition_variable wake_, done_;
  std::function<void(Lane&)> job_;
  std::exception_ptr error_;
  bool ready_ = false, quit_ = false;
  std::thread thread_;
};

class Sender {
 public:
  Sender(const ChannelOptions& o, Module& module, ChannelStatus& status)
      : o_(o), module_(module), status_(status), qm_(o.queueManager) {
    syncq_ = qm_.open(o.syncQueue, vz::kOpenInputShared | vz::kOpenOutput | vz::kOpenBrowse |
                                       vz::kOpenFailIfQuiescing);
    qmName_ = qm_.names().first;
    takeTransmissionQueue();
  }
  ~Sender() {
    for (auto& l : lanes_) l->quit();
  }
  const std::string& queueManagerName() const { return qmName_; }

  // One conversation: start, settle the batches recorded by an earlier
  // conversation, then send batches, up to kWindow of them unconfirmed. True
  // when it ended because the transmission queue was empty (endWhenEmpty).
  bool converse() {
    Conversation c(module_);
    c.openTo(outgoing(module_.protocol(), o_.partner, o_.localName));
    Start start;
    start.mode = o_.plain ? kModePlain : kModeTls;
    start.channel = o_.channel;
    start.senderQm = qmName_;
    start.receiverQm = o_.partnerQueueManager;
    auto body = encodeStart(start);
    c.unit(body[0], body.data() + 1, body.size() - 1);
    auto answer = c.receive();
    refusedIf(answer);
    if (answer[0] != unit::kHello) throw ConversationFailure("the partner did not answer the start");
    std::string subject;
    if (!o_.plain) {
      c.startTls(makeTls(o_, false));
      std::string cn = c.tls()->peerCommonName();
      subject = c.tls()->peerSubject();
      if (cn != o_.partnerQueueManager)
        throw Refused("the partner's certificate names queue manager '" + cn + "', not " +
                      o_.partnerQueueManager);
    }
    status_.partner(c.partner().empty() ? o_.partner : c.partner(), subject);
    answer = c.receive();
    refusedIf(answer);
    if (answer[0] != unit::kAnswer || answer.size() != 1 + kSequenceLength)
      throw ConversationFailure("the partner did not say its last batch");
    std::uint64_t committed = settleRecordedBatches(c, get64(&answer[kSequenceAt]));
    status_.state("running");
    // Batch s travels on lane s % kLanes: the lanes of the batches in flight
    // and of the one being sent are never the one that gathers the next.
    std::deque<Flight> flying;  // ends sent, not confirmed yet
    std::uint64_t ahead = 0;    // the batch whose gather was posted early (0: none)
    auto lastSent = Clock::now();
    for (;;) {
      std::uint64_t sequence = committed + flying.size() + 1;
      Lane& lane = *lanes_[sequence % kLanes];
      if (ahead == sequence) lane.wait();
      // A batch gathered early that found nothing is gathered again: the
      // queue is looked at now, and with the wait below.
      if (ahead != sequence || lane.batch.empty()) {
        // Wait for the first message only when no confirmation is due.
        Int32 wait = flying.empty() && !o_.endWhenEmpty ? kGetWaitMs : 0;
        lane.run([wait](Lane& l) { l.gather(wait); });
      }
      ahead = 0;
      if (lane.batch.empty()) {
        if (!flying.empty()) {
          committed = confirmOldest(c, &flying, nullptr, 0);
          continue;
        }
        if (o_.endWhenEmpty) {
          c.unit(unit::kQuit);
          c.flush();
          return true;
        }
        if (Clock::now() - lastSent > std::chrono::milliseconds(kBeatMs)) {
          c.unit(unit::kBeat);
          c.flush();
          lastSent = Clock::now();
        }
        continue;
      }
      if (flying.empty()) status_.inDoubt(sequence);
      // The next batch is gathered on its own lane while this one goes, the
      // oldest is confirmed and its commit syncs the log.
      ahead = sequence + 1;
      lanes_[ahead % kLanes]->post([](Lane& l) { l.gather(0); });
      sendPieces(c, sequence, lane.batch);
      // The record must be safe before the end goes. With the window full,
      // it goes into the commit of the oldest batch, once that is confirmed.
      if (flying.size() == kWindow)
        committed = confirmOldest(c, &flying, &lane, sequence);
      else
        putRecord(qm_, syncq_, o_.channel, vz::kPutNoSyncpoint, sequence, lane.batch, &lane.recordId);
      sendEnd(c, sequence, lane.batch.size());
      std::uint64_t bytes = 0;
      for (const auto& m : lane.batch) bytes += m.data.size();
      flying.push_back({sequence, lane.batch.size(), bytes});
      lastSent = Clock::now();
    }
  }

  // After a failed conversation every unit of work is backed out.
  void backout() {
    for (auto& l : lanes_) l->run([](Lane& x) { x.backout(); });
    qm_.backout();
  }

 private:
  // The transmission queue is this sender's alone, so that no two senders
  // (or a sender and its predecessor still ending) take its messages out of
  // order. An exclusive open succeeds only when nothing else has the queue
  // open for input (the queue manager first lets go of a holder whose
  // process died); it is exchanged for the shared handles of this sender
  // and its lanes, which each hold a batch's gets, and a sender that came
  // in between shows in the count of input handles: then both let go and
  // try again. While another holds the queue the sender says so once and
  // waits, up to o_.transmissionQueueWaitSeconds.
  void takeTransmissionQueue() {
    auto since = Clock::now();
    std::minstd_rand jitter(static_cast<unsigned>(getpid()));
    bool said = false;
    while (!tryTakeTransmissionQueue()) {
      auto waited = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - since);
      if (waited.count() >= o_.transmissionQueueWaitSeconds) throw TransmissionQueueInUse();
      if (!said) {
        show(kMsgChannelTransmissionQueueInUse, o_.channel, o_.transmissionQueue,
             o_.transmissionQueueWaitSeconds);
        status_.error(vz::kRcObjectInUse, "transmission queue " + o_.transmissionQueue +
                                              " in use by another sender");
        status_.state("retrying");
        said = true;
      }
      // Two senders that met back off for different times.
      std::this_thread::sleep_for(std::chrono::milliseconds(500 + jitter() % 500));
    }
  }
  bool tryTakeTransmissionQueue() {
    try {
      qm_.close(qm_.open(o_.transmissionQueue, vz::kOpenInputExclusive | vz::kOpenFailIfQuiescing));
    } catch (const QmFailure& f) {
      if (f.reason == vz::kRcObjectInUse) return false;
      throw;
    }
    bool opened = false;
    try {
      xmitq_ = qm_.open(o_.transmissionQueue,
                        vz::kOpenInputShared | vz::kOpenInquire | vz::kOpenFailIfQuiescing);
      opened = true;
      for (std::uint64_t i = 0; i < kLanes; ++i) lanes_.push_back(std::make_unique<Lane>(o_));
      // The lanes connect and open the queue at the same time, on their own
      // threads; the count means something once every one of them has.
      for (auto& l : lanes_) l->wait();
      if (qm_.inquire(xmitq_, vz::kSelOpenInputCount) == static_cast<Int32>(1 + kLanes)) return true;
    } catch (const QmFailure& f) {
      // Another sender's exclusive open, for the moment it lasts.
      if (f.reason != vz::kRcObjectInUse) throw;
    }
    lanes_.clear();
    if (opened) qm_.close(xmitq_);
    return false;
  }

  // A refusal ends the sender, except one for being busy, which says
  // nothing against this sender: that conversation is tried again.
  static void refusedIf(const std::vector<unsigned char>& u) {
    if (u[0] != unit::kRefused) return;
    std::string text = u.size() > kRefusedTextAt
                           ? std::string(u.begin() + kRefusedTextAt, u.end())
                           : "no reason given";
    if (u.size() >= kRefusedTextAt && get32(&u[kRefusedReasonAt]) == kRefusedBusy)
      throw ConversationFailure("the partner is busy: " + text);
    throw Refused(text);
  }

  // The pieces of every message of a batch, flushed.
  void sendPieces(Conversation& c, std::uint64_t sequence, const std::vector<ChannelMessage>& batch) {
    std::vector<unsigned char> piece;
    const std::size_t room = c.room() - kUnitHeader - kPieceHeader;
    for (const auto& m : batch) {
      std::size_t at = 0;
      bool first = true;
      do {
        std::size_t n = std::min(room - (first ? sizeof(MessageDescriptor) : 0), m.data.size() - at);
        bool last = at + n == m.data.size();
        piece.clear();
        put64(piece, sequence);
        piece.push_back(static_cast<unsigned char>((first ? kFirstPiece : 0) | (last ? kLastPiece : 0)));
        if (first) {
          const auto* md = reinterpret_cast<const unsigned char*>(&m.md);
          piece.insert(piece.end(), md, md + sizeof m.md);
        }
        piece.insert(piece.end(), m.data.begin() + static_cast<std::ptrdiff_t>(at),
                     m.data.begin() + static_cast<std::ptrdiff_t>(at + n));
        c.unit(unit::kPiece, piece);
        at += n;
        first = false;
      } while (at < m.data.size());
    }
    c.flush();
  }

  // The end of a batch: the receiver commits it and confirms.
  static void sendEnd(Conversation& c, std::uint64_t sequence, std::size_t count) {
    std::vector<unsigned char> end;
    put64(end, sequence);
    put32(end, static_cast<std::uint32_t>(count));
    c.unit(unit::kEnd, end);
    c.flush();
  }

  struct Flight {
    std::uint64_t sequence;
    std::size_t messages;
    std::uint64_t bytes;
  };

  // Waits for the oldest batch's confirmation and commits it on its lane,
  // with the record of `next`'s batch when there is one. The number of the
  // batch committed.
  std::uint64_t confirmOldest(Conversation& c, std::deque<Flight>* flying, Lane* next,
                              std::uint64_t nextSequence) {
    Flight f = flying->front();
    awaitConfirm(c, f.sequence);
    flying->pop_front();
    lanes_[f.sequence % kLanes]->run([next, nextSequence](Lane& l) { l.finish(next, nextSequence); });
    status_.batch(f.messages, f.bytes);
    if (flying->empty() && !next)
      status_.inDoubt(std::nullopt);
    else
      status_.inDoubt(flying->empty() ? nextSequence : flying->front().sequence);
    return f.sequence;
  }

  void awaitConfirm(Conversation& c, std::uint64_t sequence) {
    auto k = c.receive();
    refusedIf(k);
    if (k[0] != unit::kConfirm || k.size() != 1 + kSequenceLength || get64(&k[kSequenceAt]) != sequence)
      throw ConversationFailure("the partner did not confirm batch " + std::to_string(sequence));
  }

  struct Recorded {
    std::uint64_t sequence;
    std::vector<MessageId> ids;
    MessageId recordId;
  };

  // The batches an earlier run recorded (up to kWindow), oldest first.
  std::vector<Recorded> recordedBatches() {
    std::vector<Recorded> all;
    Int32 browse = vz::kGetBrowseFirst;
    for (;;) {
      MessageDescriptor md = recordDescriptor(o_.channel);
      std::vector<unsigned char> body;
      if (!qm_.get(syncq_, &md, browse, 0, vz::kMatchCorrelationId, &body)) break;
      browse = vz::kGetBrowseNext;
      Recorded r;
      std::size_t at;
      if (body.size() >= 20 && std::memcmp(body.data(), kSenderRecord, 8) == 0) {
        r.sequence = get64(&body[8]);
        at = 16;
      } else if (body.size() >= 16 && std::memcmp(body.data(), kOldSenderRecord, 8) == 0) {
        r.sequence = get32(&body[8]);
        at = 12;
      } else {
        throw QmFailure("the batch record on " + o_.syncQueue + " is not one", vz::kRcFormatError);
      }
      std::uint32_t count = get32(&body[at]);
      at += 4;
      if (body.size() < at + 24 * std::size_t{count})
        throw QmFailure("the batch record on " + o_.syncQueue + " is short", vz::kRcFormatError);
      for (std::uint32_t i = 0; i < count; ++i) {
        MessageId id;
        std::memcpy(id.data(), &body[at + 24 * i], 24);
        r.ids.push_back(id);
      }
      std::memcpy(r.recordId.data(), md.messageId, 24);
      all.push_back(std::move(r));
    }
    std::sort(all.begin(), all.end(),
              [](const Recorded& a, const Recorded& b) { return a.sequence < b.sequence; });
    return all;
  }

  // Batches recorded by an earlier run, oldest first: each one the receiver
  // holds is committed here without sending; the others are sent again,
  // message for message, under their own numbers. The number of the last
  // batch the receiver holds afterwards.
  std::uint64_t settleRecordedBatches(Conversation& c, std::uint64_t committed) {
    for (const Recorded& r : recordedBatches()) {
      if (r.sequence > committed + 1)
        throw ConversationFailure("the partner holds batch " + std::to_string(committed) +
                                  ", older than the batch in doubt " + std::to_string(r.sequence));
      std::vector<ChannelMessage> batch;
      for (const MessageId& id : r.ids) {
        ChannelMessage m;
        std::memcpy(m.md.messageId, id.data(), 24);
        // A message already gone (its earlier commit went through) is skipped.
        if (qm_.get(xmitq_, &m.md, vz::kGetSyncpoint, 0, vz::kMatchMessageId, &m.data))
          batch.push_back(std::move(m));
      }
      if (r.sequence > committed) {
        status_.inDoubt(r.sequence);
        sendPieces(c, r.sequence, batch);
        sendEnd(c, r.sequence, batch.size());
        awaitConfirm(c, r.sequence);
        committed = r.sequence;
      }
      takeRecord(qm_, syncq_, o_.channel, r.recordId);
      qm_.commit();
      status_.inDoubt(std::nullopt);
    }
    return committed;
  }

  const ChannelOptions& o_;
  Module& module_;
  ChannelStatus& status_;
  QueueManager qm_;
  ObjectHandle xmitq_ = 0, syncq_ = 0;
  std::string qmName_;
  std::vector<std::unique_ptr<Lane>> lanes_;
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

// The receiver's own identity, put in place of the one a message came with:
// the receiving side's applications see a user whom their own queue manager
// vouches for. The origin (application, date and time of the put) stays.
void ownIdentity(MessageDescriptor& md) {
  static const std::uint32_t uid = geteuid();
  static const std::string user = [] {
    passwd* pw = getpwuid(uid);
    return std::string(pw ? pw->pw_name : "");
  }();
  vz::writeField(md.userId, user, ' ');
  std::memset(md.accountingToken, 0, sizeof md.accountingToken);
  md.accountingToken[0] = 4;
  std::memcpy(md.accountingToken + 1, &uid, 4);
  std::memset(md.applicationIdData, ' ', sizeof md.applicationIdData);
}

// One authenticated conversation's work on the receiving queue manager, on
// the thread that runs it (its own connection).
class Receiver {
 public:
  Receiver(const ChannelOptions& o, ChannelStatus& status)
      : o_(o), status_(status), qm_(o.queueManager) {
    syncq_ = qm_.open(o.syncQueue, vz::kOpenInputShared | vz::kOpenOutput | vz::kOpenBrowse |
                                       vz::kOpenFailIfQuiescing);
    std::tie(qmName_, deadLetterQueue_) = qm_.names();
  }
  ~Receiver() {
    try {
      qm_.backout();
    } catch (...) {
    }
  }

  // Batches until the sender ends or fails. A batch is committed, with its
  // number, before it is confirmed; it is accepted only as the next number
  // after the last one committed, and only when every message it announced
  // arrived. The batch last committed is confirmed again and not put twice.
  void converse(Conversation& c) {
    std::uint64_t committed = lastCommitted();
    std::vector<unsigned char> answer;
    put64(answer, committed);
    c.unit(unit::kAnswer, answer);
    c.flush();
    PieceReader pieces;
    std::uint64_t delivered = 0, bytes = 0;
    std::uint64_t batch = 0;  // the number of the batch under way (0: none)
    for (;;) {
      auto body = c.receive();
      switch (body[0]) {
        case unit::kPiece: {
          PieceReader::Step step = pieces.add(body.data(), body.size());
          if (step == PieceReader::Step::kBroken) protocol("a broken message piece");
          std::uint64_t s = pieces.sequence();
          if (batch && batch != s) protocol("a piece of another batch inside batch " + std::to_string(batch));
          if (s != committed + 1 && (s != committed || s == 0))
            protocol("batch " + std::to_string(s) + " after batch " + std::to_string(committed));
          batch = s;
          if (step == PieceReader::Step::kMessage && s == committed + 1) {
            bytes += pieces.message().data.size();
            deliver(pieces.message());
            ++delivered;
          }
          break;
        }
        case unit::kEnd: {
          if (body.size() != kEndLength) protocol("a broken end of batch");
          std::uint64_t s = get64(&body[kSequenceAt]);
          std::uint32_t count = get32(&body[kEndCountAt]);
          if ((batch && batch != s) || pieces.inMessage()) protocol("an end of batch inside a message");
          if (s == committed + 1) {
            if (count != delivered)
              protocol("batch " + std::to_string(s) + " announced " + std::to_string(count) +
                       " messages and brought " + std::to_string(delivered));
            saveCommitted(s);
            committed = s;
            status_.batch(delivered, bytes);
          } else if (s == committed && s != 0) {
            qm_.backout();  // a batch put before: nothing of it again
          } else {
            protocol("batch " + std::to_string(s) + " after batch " + std::to_string(committed));
          }
          std::vector<unsigned char> k;
          put64(k, s);
          c.unit(unit::kConfirm, k);
          c.flush();
          batch = 0;
          delivered = bytes = 0;
          break;
        }
        case unit::kBeat:
          if (batch) protocol("a pause inside batch " + std::to_string(batch));
          break;
        case unit::kQuit:
          qm_.backout();
          return;
        default:
          protocol(std::string("a unit of type ") + std::to_string(body[0]));
      }
    }
  }

 private:
  [[noreturn]] void protocol(const std::string& what) {
    qm_.backout();
    throw ConversationFailure("the partner sent " + what);
  }

  // Puts a message where its transmission header says, or, when it has none,
  // on the receiver's queue (-q); in the batch's unit of work. One that
  // cannot go there goes to the dead-letter queue behind a DeadLetterRecord.
  void deliver(ChannelMessage& m) {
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
        ownIdentity(m.md);
        qm_.put(output(to), &m.md, vz::kPutSyncpoint | vz::kPutSetAllContext, m.data.data(),
                m.data.size());
        return;
      } catch (const QmFailure& f) {
        if (!undeliverable(f.reason)) throw;
        why = f.reason;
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
    if (deadLetterQueue_.empty()) throw QmFailure("VZPUT for " + where, why);
    vz::DeadLetterRecord r;
    r.reason = why;
    vz::writeField(r.destinationQueueName, to.queue);
    vz::writeField(r.destinationQueueManagerName, to.queueManager.empty() ? qmName_ : to.queueManager);
    r.encoding = m.md.encoding;
    r.characterSet = m.md.characterSet;
    std::memcpy(r.format, m.md.format, sizeof r.format);
    r.putApplicationType = m.md.putApplicationType;
    std::memcpy(r.putApplicationName, m.md.putApplicationName, sizeof r.putApplicationName);
    std::memcpy(r.putDate, m.md.putDate, sizeof r.putDate);
    std::memcpy(r.putTime, m.md.putTime, sizeof r.putTime);
    std::vector<unsigned char> body(reinterpret_cast<const unsigned char*>(&r),
                                    reinterpret_cast<const unsigned char*>(&r) + sizeof r);
    body.insert(body.end(), m.data.begin(), m.data.end());
    std::memcpy(m.md.format, vz::kFormatDeadLetter, sizeof m.md.format);
    ownIdentity(m.md);
    qm_.put(output({deadLetterQueue_, ""}), &m.md, vz::kPutSyncpoint | vz::kPutSetAllContext,
            body.data(), body.size());
    show(kMsgChannelDeadLetter, o_.channel, where, why);
  }
  std::uint64_t lastCommitted() {
    MessageDescriptor md = recordDescriptor(o_.channel);
    std::vector<unsigned char> body;
    if (!qm_.get(syncq_, &md, vz::kGetBrowseFirst, 0, vz::kMatchCorrelationId, &body)) return 0;
    if (body.size() >= 16 && std::memcmp(body.data(), kReceiverRecord, 8) == 0) return get64(&body[8]);
    if (body.size() >= 12 && std::memcmp(body.data(), kOldReceiverRecord, 8) == 0) return get32(&body[8]);
    throw QmFailure("the batch record on " + o_.syncQueue + " is not one", vz::kRcFormatError);
  }

  // The batch's number replaces the one before, in the batch's unit of work.
  void saveCommitted(std::uint64_t sequence) {
    MessageDescriptor old = recordDescriptor(o_.channel);
    std::vector<unsigned char> data;
    qm_.get(syncq_, &old, vz::kGetSyncpoint, 0, vz::kMatchCorrelationId, &data);
    std::vector<unsigned char> body(kReceiverRecord, kReceiverRecord + 8);
    put64(body, sequence);
    MessageDescriptor md = recordDescriptor(o_.channel);
    qm_.put(syncq_, &md, vz::kPutSyncpoint, body.data(), body.size());
    qm_.commit();
  }

  const ChannelOptions& o_;
  ChannelStatus& status_;
  QueueManager qm_;
  ObjectHandle syncq_ = 0;
  std::string qmName_, deadLetterQueue_;
  std::map<std::pair<std::string, std::string>, ObjectHandle> outputs_;
};

bool loadModule(const ChannelOptions& o, Module* module) {
  std::string error;
  if (module->load(o.module, &error)) return true;
  showError(kMsgChannelModule, o.channel, error);
  return false;
}

int queueManagerFailed(const ChannelOptions& o, const QmFailure& f, ChannelStatus* status) {
  const char* text = xcsReasonText(f.reason);
  std::string what = std::string(f.what()) + (text ? std::string(" (") + text + ")" : "");
  showError(kMsgChannelCallFailed, o.channel, what, f.reason);
  if (status) {
    status->error(f.reason, what);
    status->state("stopped");
  }
  return 2;
}

// Says a retry at most once every few seconds, with the reason's text.
class RetryLine {
 public:
  void say(const std::string& channel, const std::string& why) {
    auto now = Clock::now();
    if (said_ && now - last_ < std::chrono::seconds(kRetryLineSeconds)) {
      ++quiet_;
      return;
    }
    std::string text = why;
    if (quiet_) text += " (" + std::to_string(quiet_) + " more failures since the last line)";
    show(kMsgChannelRetrying, channel, text, 0, kXcsOutConsole | kXcsOutLog, "", true);
    said_ = true;
    last_ = now;
    quiet_ = 0;
  }

 private:
  bool said_ = false;
  Clock::time_point last_;
  int quiet_ = 0;
};

// ---- The receiver's listener -----------------------------------------------

class ReceiverService {
 public:
  ReceiverService(const ChannelOptions& o, Module& module, const std::string& qmName,
                  ChannelStatus& status)
      : o_(o), module_(module), qmName_(qmName), status_(status) {}

  // Serves the conversation on a thread of its own; a conversation beyond
  // kMaxConversations is refused at once.
  void take(const ConnectionParameters& p) {
    if (active_.load() >= kMaxConversations) {
      Conversation c(module_);
      try {
        c.accept(p);
        refuse(c, kRefusedBusy, "too many conversations at once");
      } catch (const ConversationFailure&) {
      }
      return;
    }
    ++active_;
    std::thread([this, p] {
      serve(p);
      --active_;
    }).detach();
  }

 private:
  void refuse(Conversation& c, std::uint32_t reason, const std::string& text) {
    std::string partner = c.partner();
    note(kMsgChannelRefusedPartner, text, partner);
    std::vector<unsigned char> r;
    put32(r, reason);
    r.insert(r.end(), text.begin(), text.end());
    c.unit(unit::kRefused, r);
    c.flush();
  }

  // Lines caused by outside input: at most one a second per kind of message,
  // then a count in the next one.
  void note(std::int32_t number, const std::string& text, const std::string& partner) {
    std::lock_guard<std::mutex> hold(noteLock_);
    auto now = Clock::now();
    auto& n = notes_[number];
    if (n.said && now - n.last < std::chrono::seconds(1)) {
      ++n.quiet;
      return;
    }
    std::string t = text;
    if (n.quiet) t += " (and " + std::to_string(n.quiet) + " more like it not shown)";
    show(number, o_.channel, t, 0, kXcsOutConsole | kXcsOutLog, partner.empty() ? "?" : partner,
         number == kMsgChannelRefusedPartner);
    n = {true, now, 0};
  }

  void serve(ConnectionParameters p) {
    Conversation c(module_);
    try {
      c.accept(p);
      c.setReceiveTimeout(kReceiveTimeoutMs);
      // One deadline for the whole start, however its bytes come, over
      // either module: a caller who has not been admitted by then is cut
      // off, silent or still sending.
      auto deadline = Clock::now() + std::chrono::milliseconds(kHandshakeMs);
      {
        auto watched = startWatch_.watch(c, deadline);
        c.limitUnits(kStartLength);
        if (!admit(c, deadline)) return;
      }
      c.limitUnits(kMaxUnit);
      std::unique_lock<std::timed_mutex> slot(channel_, std::defer_lock);
      if (!slot.try_lock_for(std::chrono::milliseconds(kChannelWaitMs))) {
        refuse(c, kRefusedBusy, "another conversation of this channel is under way");
        return;
      }
      status_.partner(c.partner(), c.tls() ? c.tls()->peerSubject() : "");
      status_.state("running");
      Receiver r(o_, status_);
      r.converse(c);
      status_.write();
    } catch (const ConversationFailure& f) {
      status_.write();
      if (c.aborted())
        note(kMsgChannelStartTooSlow, std::to_string(kHandshakeMs / 1000) + " s", c.partner());
      else
        note(kMsgChannelConversationEnded, f.what(), c.partner());
    } catch (const QmFailure& f) {
      // The queue manager failed: the receiver cannot go on.
      queueManagerFailed(o_, f, &status_);
      std::fflush(nullptr);
      _exit(2);
    } catch (const std::exception& e) {
      note(kMsgChannelConversationEnded, e.what(), c.partner());
    }
  }

  // The start: names, mode and (with TLS) the partner's certificate. False
  // when the partner was refused.
  bool admit(Conversation& c, Clock::time_point deadline) {
    auto body = c.receive();
    Start s;
    if (!parseStart(body.data(), body.size(), &s))
      throw ConversationFailure("the partner did not start as a channel does");
    if (s.version != kVersion) {
      refuse(c, kRefusedVersion, "protocol version " + std::to_string(s.version) + " is not spoken here");
      return false;
    }
    if (s.channel != o_.channel) {
      refuse(c, kRefusedChannel, "channel " + s.channel + " is not served here (this is " + o_.channel + ")");
      return false;
    }
    if (s.receiverQm != qmName_) {
      refuse(c, kRefusedQueueManager, "the partner asked for queue manager " + s.receiverQm +
                                          "; this is " + qmName_);
      return false;
    }
    if (s.senderQm != o_.partnerQueueManager) {
      refuse(c, kRefusedQueueManager, "queue manager " + s.senderQm + " is not this channel's partner (" +
                                          o_.partnerQueueManager + ")");
      return false;
    }
    if (s.mode != (o_.plain ? kModePlain : kModeTls)) {
      refuse(c, kRefusedMode, o_.plain ? "this channel runs in clear text and the partner wants TLS"
                                       : "this channel runs with TLS and the partner wants clear text");
      return false;
    }
    c.unit(unit::kHello);
    if (!o_.plain) {
      c.startTls(makeTls(o_, true));
      std::string cn = c.tls()->peerCommonName();
      if (cn != o_.partnerQueueManager) {
        refuse(c, kRefusedCertificate, "the partner's certificate names queue manager '" + cn +
                                           "', not " + o_.partnerQueueManager);
        return false;
      }
    }
    if (Clock::now() > deadline) throw ConversationFailure("the partner took too long to start");
    return true;
  }

  const ChannelOptions& o_;
  Module& module_;
  std::string qmName_;
  ChannelStatus& status_;
  std::atomic<int> active_{0};
  StartWatch startWatch_;
  std::timed_mutex channel_;
  struct Note {
    bool said = false;
    Clock::time_point last;
    int quiet = 0;
  };
  std::mutex noteLock_;
  std::map<std::int32_t, Note> notes_;
};

// Checks the TLS files before anything starts, so that a missing or unsafe
// key is said at once and not at each conversation.
bool tlsUsable(const ChannelOptions& o, bool server) {
  if (o.plain) return true;
  try {
    makeTls(o, server);
    return true;
  } catch (const std::exception& e) {
    showError(kMsgChannelCannotRun, o.channel, e.what());
    return false;
  }
}

}  // namespace

int runSender(const ChannelOptions& o) {
  Module module;
  if (!loadModule(o, &module)) return 2;
  if (!tlsUsable(o, false)) return 2;
  ChannelStatus status(o.channel, "sender", o.queueManager, o.module, !o.plain);
  status.resume();
  auto since = Clock::now();
  std::uint64_t before = status.messages(), beforeBatches = status.batches(), beforeBytes = status.bytes();
  auto ran = [&] {
    return std::to_string(status.messages() - before) + " messages in " +
           std::to_string(status.batches() - beforeBatches) + " batches, " +
           std::to_string(status.bytes() - beforeBytes) + " bytes, " + seconds(since);
  };
  try {
    Sender sender(o, module, status);
    show(kMsgChannelStarted, o.channel,
         "sender of " + sender.queueManagerName() + " to " + o.partnerQueueManager + " at " + o.partner +
             " over " + o.module + (o.plain ? ", clear text" : ", TLS"));
    status.state("starting");
    RetryLine retry;
    for (;;) {
      try {
        if (sender.converse()) {
          status.state("stopped");
          show(kMsgChannelEnded, o.channel, "the transmission queue is empty; " + ran());
          return 0;
        }
      } catch (const ConversationFailure& f) {
        sender.backout();
        if (f.tlsFailed) {
          showError(kMsgChannelRefusedByPartner, o.channel, f.what());
          status.error(0, f.what());
          status.state("stopped");
          show(kMsgChannelEnded, o.channel, ran());
          return 3;
        }
        status.error(f.reason, f.what());
        status.retry();
        retry.say(o.channel, f.what());
        xcsSleep(kRetrySeconds);
      } catch (const Refused& r) {
        sender.backout();
        showError(kMsgChannelRefusedByPartner, o.channel, r.what());
        status.error(0, r.what());
        status.state("stopped");
        show(kMsgChannelEnded, o.channel, ran());
        return 3;
      } catch (const std::invalid_argument& e) {
        sender.backout();
        showError(kMsgChannelCannotRun, o.channel, e.what());
        status.state("stopped");
        return 2;
      }
    }
  } catch (const QmFailure& f) {
    int rc = queueManagerFailed(o, f, &status);
    show(kMsgChannelEnded, o.channel, ran());
    return rc;
  } catch (const TransmissionQueueInUse&) {
    showError(kMsgChannelTransmissionQueueKept, o.channel, o.transmissionQueue,
              o.transmissionQueueWaitSeconds);
    status.state("stopped");
    show(kMsgChannelEnded, o.channel, ran());
    return 2;
  }
}

int runReceiver(const ChannelOptions& o) {
  Module module;
  if (!loadModule(o, &module)) return 2;
  if (!tlsUsable(o, true)) return 2;
  ChannelStatus status(o.channel, "receiver", o.queueManager, o.module, !o.plain);
  status.resume();
  std::string qmName;
  try {
    QueueManager qm(o.queueManager);
    qmName = qm.names().first;
  } catch (const QmFailure& f) {
    return queueManagerFailed(o, f, &status);
  }
  Listener listener;
  listener.receiveTimeoutSeconds = kReceiveTimeoutMs / 1000;
  std::string error;
  if (!listener.open(module, o.listen, &error)) {
    showError(kMsgChannelCannotRun, o.channel, error);
    status.error(0, error);
    status.state("stopped");
    return 2;
  }
  status.state("running");
  show(kMsgChannelStarted, o.channel,
       "receiver of " + qmName + " for " + o.partnerQueueManager + " over " + o.module +
           (o.plain ? ", clear text" : ", TLS"));
  show(kMsgChannelListening, o.channel, listener.address());
  std::fflush(stdout);
  ReceiverService service(o, module, qmName, status);
  for (;;) {
    ConnectionParameters p;
    if (!listener.accept(&p, &error)) {
      showError(kMsgChannelModule, o.channel, error);
      status.error(0, error);
      status.state("stopped");
      return 2;
    }
    service.take(p);
  }
}

}  // namespace chl
