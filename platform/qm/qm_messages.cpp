// qm_messages.cpp - gets, puts, distribution-list puts, put-one, message
// context and triggering.
#include <pwd.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <cstring>
#include <ctime>
#include <optional>

#include "qm_connection.h"
#include "qm_paths.h"
#include "qm_recovery.h"
#include "xcs.h"

namespace vzqm {

namespace {

// Any one of these makes a get a browse: it opens no transaction and leaves the message on the
// queue.
constexpr Int32 kBrowseOptions = vz::kGetBrowseFirst | vz::kGetBrowseNext |
                                 vz::kGetBrowseMessageUnderCursor;
// Both options name the message at the handle's cursor, so tryGet looks it up by its id and
// applies no match options.
constexpr Int32 kCursorOptions = vz::kGetMessageUnderCursor | vz::kGetBrowseMessageUnderCursor;
// These exclude one another. checkPutOptions counts the bits, and fillContext relies on at most
// one being set.
constexpr Int32 kPutContextOptions = vz::kPutDefaultContext | vz::kPutPassIdentityContext |
                                     vz::kPutPassAllContext | vz::kPutSetIdentityContext |
                                     vz::kPutSetAllContext | vz::kPutNoContext;
constexpr Int32 kApplicationTypeQueueManager = 7;
constexpr Int32 kApplicationTypeOwnPlatform = 11;
// Serves twice in get: as the least time between two searches for dead connections, and as the
// longest single sleep, so that a waiting get wakes often enough to make that search.
constexpr long kRecoveryIntervalMs = 500;

// An identifier of all zero bytes stands for none given: tryGet then does not match on it, and
// prepareMessage makes a new message identifier in its place.
bool isNull(const unsigned char* bytes, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (bytes[i]) return false;
  return true;
}

// The steady clock has no fixed starting point, so the value is of use only as a difference.
// Setting the system time cannot lengthen or shorten a wait measured with it.
long nowMs() {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count());
}

// The user the process runs as, as it goes into userId.
const std::string& userName() {
  // Looked up once per process. A later change of the effective user does not show here, while
  // defaultIdentity asks for the user number each time.
  static const std::string name = [] {
    struct passwd pw, *result = nullptr;
    char buf[1024];
    if (getpwuid_r(::geteuid(), &pw, buf, sizeof buf, &result) == 0 && result)
      return std::string(pw.pw_name);
    // Reached when the user has no entry or the entry does not fit in the buffer. The number then
    // takes the place of the name.
    return std::to_string(::geteuid());
  }();
  return name;
}

void copyIdentity(MessageDescriptor& to, const MessageDescriptor& from) {
  std::memcpy(to.userId, from.userId, sizeof to.userId);
  std::memcpy(to.accountingToken, from.accountingToken, sizeof to.accountingToken);
  std::memcpy(to.applicationIdData, from.applicationIdData, sizeof to.applicationIdData);
}

void copyOrigin(MessageDescriptor& to, const MessageDescriptor& from) {
  to.putApplicationType = from.putApplicationType;
  std::memcpy(to.putApplicationName, from.putApplicationName, sizeof to.putApplicationName);
  std::memcpy(to.putDate, from.putDate, sizeof to.putDate);
  std::memcpy(to.putTime, from.putTime, sizeof to.putTime);
  std::memcpy(to.applicationOriginData, from.applicationOriginData,
              sizeof to.applicationOriginData);
}

// Identity context for a message whose put neither sets, passes nor suppresses it. The token is
// cleared first because only its first five bytes are written: for user 1000 on a little-endian
// machine they are 4, E8, 03, 00, 00 in hexadecimal, and the rest stays zero.
void defaultIdentity(MessageDescriptor& md) {
  vz::writeField(md.userId, userName(), ' ');
  std::memset(md.accountingToken, 0, sizeof md.accountingToken);
  std::uint32_t uid = ::geteuid();
  md.accountingToken[0] = 4;  // length of what follows: the user number
  std::memcpy(md.accountingToken + 1, &uid, 4);
  std::memset(md.applicationIdData, ' ', sizeof md.applicationIdData);
}

// Stamps the message with the date and time of this call. evaluateTrigger uses it with the queue
// manager's type and name, fillContext with those of the running program.
void defaultOrigin(MessageDescriptor& md, Int32 type, const std::string& name) {
  md.putApplicationType = type;
  vz::writeField(md.putApplicationName, name, ' ');
  xcsQueryPutDateTime(md.putDate, md.putTime);
  std::memset(md.applicationOriginData, ' ', sizeof md.applicationOriginData);
}

// Anything but version 1 counts as version 2, so callers check the version first. The length
// bounds what is copied from or to the caller's record, which may be the shorter one.
std::size_t mdLength(Int32 version) {
  return version == 1 ? vz::kMessageDescriptorV1Length : vz::kMessageDescriptorV2Length;
}

}  // namespace

// Builds 24 bytes: 4 fixed, 12 from the queue manager's name, and 8 from a counter in shared
// memory. The counter is what tells two identifiers of one queue manager apart, whichever
// connection makes them.
void Connection::newIdentifier(unsigned char* id) {
  std::memcpy(id, "VZQ ", 4);
  vz::writeField(reinterpret_cast<char*>(id + 4), 12, qmName_, ' ');
  std::uint64_t n = shared_.nextIdentifier();
  // Highest byte first, whatever the machine's byte order: a counter of 258 leaves 1 in id[22] and
  // 2 in id[23].
  for (int i = 7; i >= 0; --i, n >>= 8) id[16 + i] = static_cast<unsigned char>(n & 0xff);
}

// ---------------------------------------------------------------------------
// Get.
// ---------------------------------------------------------------------------

Outcome Connection::get(ObjectHandle object, MessageDescriptor* callerMd,
                        GetMessageOptions* callerGmo, Int32 bufferLength, void* buffer,
                        Int32* dataLength) {
  // The null test and the structure id come before anything else is read from the record. With
  // both records bad, the caller gets the reason for the options, since they are checked first.
  if (!callerGmo || std::memcmp(callerGmo->structureId, "GMO ", 4) != 0 ||
      (callerGmo->version != 1 && callerGmo->version != 2))
    throw QmError(vz::kRcGetMessageOptionsError);
  if (!callerMd || std::memcmp(callerMd->structureId, "MD  ", 4) != 0 ||
      (callerMd->version != 1 && callerMd->version != 2))
    throw QmError(vz::kRcDescriptorError);
  // Only as many bytes are read as the caller's version has. Fields beyond that keep what the
  // constructor gave them.
  GetMessageOptions gmo;
  std::memcpy(&gmo, callerGmo,
              callerGmo->version == 1 ? vz::kGetMessageOptionsV1Length : sizeof gmo);
  // A version 1 caller has no match options to give, so both identifiers are compared. Leaving
  // them zero still takes any message, as tryGet skips null identifiers.
  if (callerGmo->version == 1) gmo.matchOptions = vz::kMatchMessageId | vz::kMatchCorrelationId;
  Int32 opts = gmo.options;
  checkRunning(opts & vz::kGetFailIfQuiescing);
  if (callerGmo->version == 2 && commandLevel() < vz::kCommandLevelVersion2) throw QmError(vz::kRcGetMessageOptionsError);
  if (callerMd->version == 2 && commandLevel() < vz::kCommandLevelVersion2) throw QmError(vz::kRcDescriptorError);
  MessageDescriptor md;
  std::memcpy(&md, callerMd, mdLength(callerMd->version));

  Handle& h = handle(object);
  // At most one browse or cursor option may be given, and the syncpoint options exclude one
  // another. A browse cannot be part of a unit of work because it changes nothing that could be
  // backed out. Lock, unlock and bit 0x8 are refused outright.
  if (std::popcount(static_cast<unsigned>(opts & (kBrowseOptions | vz::kGetMessageUnderCursor))) >
          1 ||
      ((opts & vz::kGetSyncpoint) && (opts & vz::kGetNoSyncpoint)) ||
      ((opts & vz::kGetSyncpointIfPersistent) &&
       (opts & (vz::kGetSyncpoint | vz::kGetNoSyncpoint))) ||
      ((opts & kBrowseOptions) && (opts & (vz::kGetSyncpoint | vz::kGetSyncpointIfPersistent))) ||
      (opts & (vz::kGetLock | vz::kGetUnlock | 0x8)))
    throw QmError(vz::kRcOptionsError);
  bool browse = opts & kBrowseOptions;
  if (browse && !(h.options & vz::kOpenBrowse)) throw QmError(vz::kRcNotOpenForBrowse);
  if (!browse && !h.inputMode) throw QmError(vz::kRcNotOpenForInput);
  bool wait = opts & vz::kGetWait;
  // A negative interval that passes this check is treated below as a wait without end.
  if (wait && gmo.waitInterval < vz::kWaitUnlimited) throw QmError(vz::kRcWaitIntervalError);
  if (bufferLength < 0) throw QmError(vz::kRcBufferLengthError);
  if (bufferLength > 0 && !buffer) throw QmError(vz::kRcBufferError);
  if (!dataLength) throw QmError(vz::kRcDataLengthError);

  // Taken once, outside the loop, so that fresh looks at the queue do not start the wait interval
  // again.
  long start = nowMs();
  for (;;) {
    // Looked up on every pass, since the queue can be deleted or inhibited for gets while this
    // call sleeps.
    auto base = definition(vz::kObjectTypeQueue, h.base);
    if (!base) throw QmError(vz::kRcQueueDeleted);
    if (base->i(vz::kSelInhibitGet) == vz::kInhibited) throw QmError(vz::kRcGetInhibited);
    // For a handle opened through an alias, both the alias and its base queue must allow gets. An
    // alias definition that has gone since the open does not stop the get.
    if (h.queueType == vz::kQueueTypeAlias) {
      auto alias = definition(vz::kObjectTypeQueue, h.name);
      if (alias && alias->i(vz::kSelInhibitGet) == vz::kInhibited)
        throw QmError(vz::kRcGetInhibited);
    }
    // The counter is read before the store, so a put that commits after the
    // look below changes it and the wait returns at once.
    unsigned slot = SharedArea::slotOf(h.base);
    std::uint32_t seen = shared_.counter(slot);
    Outcome out;
    // True also covers a message too long for the buffer. The outcome then says so, and the
    // descriptor is still handed back below.
    if (tryGet(h, md, gmo, bufferLength, buffer, dataLength, &out)) {
      std::size_t length = mdLength(callerMd->version);
      md.version = callerMd->version;
      // Skips the first 8 bytes, the structure id and the version, which stay the caller's.
      // Copying stops at the length of the caller's version so that nothing past a version 1
      // record is overwritten.
      std::memcpy(reinterpret_cast<char*>(callerMd) + 8, reinterpret_cast<const char*>(&md) + 8,
                  length - 8);
      vz::writeField(callerGmo->resolvedQueueName, h.base, ' ');
      if (callerGmo->version == 2) {
        callerGmo->groupStatus = ' ';
        callerGmo->segmentStatus = ' ';
        callerGmo->segmentation = ' ';
      }
      return out;
    }
    // Nothing there: sleep until something changes on the queue or the wait
    // interval ends. Every half second, look for a consumer that died holding
    // messages in its unit of work; recovering it makes them available.
    for (;;) {
      long now = nowMs();
      // The time of the last search is kept in the connection, not in this call, so a program
      // making many short gets does not search on each. The search comes before the time check
      // below, so even a get without wait may recover messages and look again.
      if (now - lastRecoveryMs_ >= kRecoveryIntervalMs) {
        lastRecoveryMs_ = now;
        if (recoverDeadConnections(*db_, shared_, qmName_, id_) > 0) break;
      }
      long elapsed = now - start;
      // Without a wait the first empty look ends the call. With an interval of 1200 and no
      // signals, the sleeps are about 500, 500 and 200 ms, after which 1200 has elapsed and the
      // call fails.
      if (!wait || (gmo.waitInterval >= 0 && elapsed >= gmo.waitInterval))
        throw QmError(vz::kRcNoMessageAvailable);
      long sleep = kRecoveryIntervalMs;
      if (gmo.waitInterval >= 0) sleep = std::min<long>(sleep, gmo.waitInterval - elapsed);
      shared_.wait(slot, seen, sleep);
      // Tested after each sleep, so that a call which asked to fail on quiescing does not sit out
      // the rest of its interval.
      checkRunning(opts & vz::kGetFailIfQuiescing);
      // An unchanged counter means the sleep merely ran out, so the queue is not read again. The
      // counter belongs to a slot rather than a queue, so a change is a reason to look, not a
      // promise of a message.
      if (shared_.counter(slot) != seen) break;
    }
  }
}

// One look at the queue, without waiting. It selects the first fitting row, copies it out, then
// deletes it, marks it as got in the unit of work, or just moves the browse cursor. False means
// that no message matched; a cursor whose message cannot be had throws instead.
bool Connection::tryGet(Handle& h, MessageDescriptor& md, const GetMessageOptions& gmo,
                        Int32 bufferLength, void* buffer, Int32* dataLength, Outcome* outcome) {
  Int32 opts = gmo.options;
  bool browse = opts & kBrowseOptions;
  bool underCursor = opts & kCursorOptions;
  if (underCursor && !h.cursor) throw QmError(vz::kRcNoMessageUnderCursor);
  bool matchMsgId = (gmo.matchOptions & vz::kMatchMessageId) &&
                    !isNull(md.messageId, sizeof md.messageId);
  bool matchCorrelId = (gmo.matchOptions & vz::kMatchCorrelationId) &&
                       !isNull(md.correlationId, sizeof md.correlationId);
  // Group identifiers are compared only when both records are version 2, as version 1 callers
  // supply neither the group nor the match option.
  bool matchGroupId = md.version == 2 && gmo.version == 2 &&
                      (gmo.matchOptions & vz::kMatchGroupId) &&
                      !isNull(md.groupId, sizeof md.groupId);
  // If the definition has gone by now, the search falls back to priority order and get notices the
  // deletion on its next pass.
  auto base = definition(vz::kObjectTypeQueue, h.base);
  bool fifo = base && base->i(vz::kSelMessageDeliverySequence) == 1;
  // Browse-next without a cursor has no starting point, so it begins at the head of the queue as
  // browse-first does.
  bool next = (opts & vz::kGetBrowseNext) && h.cursor;

  // State 10 is a message anyone may take. State 11 is an uncommitted put and 12 a message got in
  // a unit of work; neither is visible here.
  std::string sql =
      "SELECT id, priority, persistent, backouts, md, data FROM messages "
      "WHERE queue=?1 AND state=10";
  if (underCursor) {
    sql += " AND id=?5";
  } else {
    if (matchMsgId) sql += " AND msgid=?2";
    if (matchCorrelId) sql += " AND correlid=?3";
    if (matchGroupId) sql += " AND groupid=?4";
    // In priority order the cursor is a pair. After priority 5, id 40, the next is another
    // priority 5 with an id above 40, or else something below 5. A message of priority 7 arriving
    // later lies behind the cursor and is passed over until a browse starts from the head.
    if (next) sql += fifo ? " AND id>?5" : " AND (priority<?6 OR (priority=?6 AND id>?5))";
  }
  sql += fifo ? " ORDER BY id LIMIT 1" : " ORDER BY priority DESC, id LIMIT 1";

  // Whether the transaction must reach the disk depends on the message, which is not known until
  // it is read. The guess is that it is like the last one got through this handle.
  bool durable = !browse && h.lastGetPersistent && !(opts & vz::kGetSyncpoint);
  for (;;) {
    std::optional<Database::Transaction> t;
    if (!browse) t.emplace(*db_, durable);
    std::int64_t id = 0, length = 0;
    Int32 priority = 0;
    bool persistent = false;
    MessageDescriptor stored;
    bool fits = false;
    {
      Query q = db_->query(sql);
      q.bind(1, h.base);
      // The binds follow the same conditions as the text built above, so each number bound occurs
      // in it. A change to one needs the same change to the other.
      if (!underCursor) {
        if (matchMsgId) q.bindBlob(2, md.messageId, sizeof md.messageId);
        if (matchCorrelId) q.bindBlob(3, md.correlationId, sizeof md.correlationId);
        if (matchGroupId) q.bindBlob(4, md.groupId, sizeof md.groupId);
      }
      if (underCursor || next) q.bind(5, h.cursorId);
      if (next && !underCursor && !fifo) q.bind(6, h.cursorPriority);
      if (!q.step()) {
        // The row under the cursor is gone or has left state 10, for instance because another
        // connection got it after it was browsed.
        if (underCursor) throw QmError(vz::kRcNoMessageUnderCursor);
        return false;
      }
      id = q.integer(0);
      priority = static_cast<Int32>(q.integer(1));
      persistent = q.integer(2) != 0;
      // Bounded by both sizes, so a shorter stored descriptor leaves the remaining fields at their
      // defaults.
      std::memcpy(&stored, q.blob(4),
                  std::min<std::size_t>(static_cast<std::size_t>(q.bytes(4)), sizeof stored));
      // The count in force is in its own column. The stored descriptor holds the zero that
      // prepareMessage wrote.
      stored.backoutCount = static_cast<Int32>(q.integer(3));
      length = q.bytes(5);
      // Decided before copying: a message that does not fit and may not be cut leaves the caller's
      // buffer untouched.
      fits = length <= bufferLength || (opts & vz::kGetAcceptTruncated);
      if (fits && length > 0 && bufferLength > 0)
        std::memcpy(buffer, q.blob(5),
                    static_cast<std::size_t>(std::min<std::int64_t>(length, bufferLength)));
    }  // the select is reset here, before the table is written
    // The third syncpoint option can be settled only now, because it depends on the persistence of
    // the message found.
    bool syncpoint = !browse && ((opts & vz::kGetSyncpoint) ||
                                 ((opts & vz::kGetSyncpointIfPersistent) && persistent));
    if (!browse && persistent && !syncpoint && !durable) {
      // Guessed wrong: this get must be on disk when it returns. Again, durably.
      durable = true;
      // Nothing has been written so far, so starting over loses nothing. The new select may find
      // another message, but with durable set this branch cannot be taken twice.
      h.lastGetPersistent = true;
      continue;
    }
    if (!browse) h.lastGetPersistent = persistent;
    // Done even when the message does not fit, so the caller learns the full length and the
    // descriptor and can come back with a larger buffer.
    std::memcpy(reinterpret_cast<char*>(&md) + 8, reinterpret_cast<const char*>(&stored) + 8,
                sizeof md - 8);
    *dataLength = static_cast<Int32>(length);
    if (!fits) {
      // The message stays where it is and the browse cursor does not move.
      *outcome = {vz::kCompFailed, vz::kRcTruncatedMessageFailed};
      return true;
    }
    if (!browse) {
      DepthChanges changes;
      if (syncpoint) {
        // Checked before the row is marked, so a refused get leaves the message available to
        // others.
        if (uow_.count >= qmgr().i(vz::kSelMaximumUncommittedMessages))
          throw QmError(vz::kRcSyncpointLimitReached);
        // The row stays in the table under this connection's id until the unit of work ends. No
        // depth change is noted here, unlike for the delete below.
        db_->query("UPDATE messages SET state=12, uow=?2 WHERE id=?1")
            .bind(1, id)
            .bindConnection(2, id_)
            .run();
      } else {
        db_->query("DELETE FROM messages WHERE id=?1").bind(1, id).run();
        changes.add(h.base, -1);
      }
      // The unit of work is told about the row only after the commit. If the commit throws, it
      // does not list a get that never happened.
      commitWith(*t, changes);
      if (syncpoint) {
        recordUnitOfWork(persistent, id, h.base, false);
        uow_.gets.insert(h.base);
      }
      // Only a get that removes the message saves its context, not a browse. fillContext later
      // reads it from this handle for puts that pass context on.
      if (h.options & vz::kOpenSaveAllContext) {
        h.contextSaved = true;
        h.savedContext = stored;
      }
    } else {
      // Both parts are kept because browse-next in priority order needs the priority as well as
      // the id, and the row may be gone by then.
      h.cursor = true;
      h.cursorId = id;
      h.cursorPriority = priority;
    }
    *outcome = length > bufferLength ? Outcome{vz::kCompWarning, vz::kRcTruncatedMessageAccepted}
                                     : Outcome{};
    return true;
  }
}

// ---------------------------------------------------------------------------
// Put.
// ---------------------------------------------------------------------------

namespace {

// Needs nothing but the options, so put1 can call it before it opens anything.
void checkPutOptions(Int32 opts) {
  if (((opts & vz::kPutSyncpoint) && (opts & vz::kPutNoSyncpoint)) ||
      std::popcount(static_cast<unsigned>(opts & kPutContextOptions)) > 1)
    throw QmError(vz::kRcOptionsError);
}

void checkPutRecords(const MessageDescriptor* md, const PutMessageOptions* pmo) {
  if (!pmo || std::memcmp(pmo->structureId, "PMO ", 4) != 0 ||
      (pmo->version != 1 && pmo->version != 2))
    throw QmError(vz::kRcPutMessageOptionsError);
  if (!md || std::memcmp(md->structureId, "MD  ", 4) != 0 ||
      (md->version != 1 && md->version != 2))
    throw QmError(vz::kRcDescriptorError);
}

// The descriptor as the caller gave it, whatever its version.
MessageDescriptor readDescriptor(const MessageDescriptor* caller) {
  // Gives the rest of the code one shape to work with: version 2 fields a version 1 caller lacks
  // hold their defaults, and the copy is marked version 2 to match.
  MessageDescriptor md;
  std::memcpy(&md, caller, mdLength(caller->version));
  md.version = 2;
  return md;
}

PutMessageOptions readPutOptions(const PutMessageOptions* caller) {
  // The version is kept as given here, because putToList uses it to tell whether the caller's
  // record has the fields for put message records.
  PutMessageOptions pmo;
  std::memcpy(&pmo, caller, caller->version == 1 ? vz::kPutMessageOptionsV1Length : sizeof pmo);
  return pmo;
}

// Fields a put writes back into the caller's descriptor: identifiers and context.
void writeBackDescriptor(MessageDescriptor* caller, const MessageDescriptor& sent) {
  // The persistence and priority worked out from the queue's defaults are not handed back: the
  // caller's descriptor keeps the values it asked with and can be used again for the next put.
  std::memcpy(caller->messageId, sent.messageId, sizeof sent.messageId);
  std::memcpy(caller->correlationId, sent.correlationId, sizeof sent.correlationId);
  copyIdentity(*caller, sent);
  copyOrigin(*caller, sent);
}

}  // namespace

Outcome Connection::put(ObjectHandle object, MessageDescriptor* callerMd,
                        PutMessageOptions* callerPmo, Int32 dataLength, const void* data) {
  checkPutRecords(callerMd, callerPmo);
  checkRunning(callerPmo->options & vz::kPutFailIfQuiescing);
  if ((callerMd->version == 2 && commandLevel() < vz::kCommandLevelVersion2)) throw QmError(vz::kRcDescriptorError);
  if (callerPmo->version == 2 && commandLevel() < vz::kCommandLevelVersion2) throw QmError(vz::kRcPutMessageOptionsError);
  Handle& h = handle(object);
  if (!(h.options & vz::kOpenOutput)) throw QmError(vz::kRcNotOpenForOutput);
  return putOne(h, callerMd, callerPmo, dataLength, data);
}

Outcome Connection::putOne(Handle& h, MessageDescriptor* callerMd, PutMessageOptions* callerPmo,
                           Int32 dataLength, const void* data) {
  // Works on copies, so a put to a single queue that throws leaves the caller's descriptor and
  // options as they were. The order is: check, prepare the message, hold it in memory or store it
  // as a row, signal waiting gets, then write results back.
  MessageDescriptor md = readDescriptor(callerMd);
  PutMessageOptions pmo = readPutOptions(callerPmo);
  Int32 opts = pmo.options;
  checkPutOptions(opts);
  // The handle must have been opened with at least the context it passes or sets.
  if (((opts & vz::kPutPassIdentityContext) && !(h.options & 0xF00)) ||
      ((opts & vz::kPutPassAllContext) && !(h.options & 0xA00)) ||
      ((opts & vz::kPutSetIdentityContext) && !(h.options & 0xC00)) ||
      ((opts & vz::kPutSetAllContext) && !(h.options & 0x800)))
    throw QmError(vz::kRcOptionsError);
  if (dataLength < 0) throw QmError(vz::kRcDataLengthError);
  if (dataLength > 0 && !data) throw QmError(vz::kRcBufferError);

  // putToList leaves in md the descriptor of the first destination that was stored, and that is
  // what the caller gets back.
  if (h.list) {
    Outcome out = putToList(h, md, pmo, callerPmo, dataLength, data);
    writeBackDescriptor(callerMd, md);
    return out;
  }
  // This is the name the program opened, possibly an alias. It supplies the default priority and
  // persistence, while the message itself goes to h.base.
  auto opened = definition(vz::kObjectTypeQueue, h.name);
  Outgoing m = prepareMessage(md, pmo, opened.get());
  checkPutAllowed(h.base, opened.get(), m, dataLength);
  bool syncpoint = opts & vz::kPutSyncpoint;
  if (syncpoint && uow_.count >= qmgr().i(vz::kSelMaximumUncommittedMessages))
    throw QmError(vz::kRcSyncpointLimitReached);
  if (!syncpoint && uow_.slots.count(h.base)) {
    // Held puts to this queue go first: as rows they keep their place ahead.
    storeHeldPuts();
  }
  // In a unit of work the put is first offered to holdPut, which does all the bookkeeping itself
  // when it accepts. If it declines, or outside a unit of work, the message becomes a row here.
  if (!syncpoint || !holdPut(h.base, m, data, dataLength)) {
    std::set<std::string> signalled;
    bool definitionsChanged = false;
    std::int64_t row = 0;
    {
      // Only a persistent message outside a unit of work has to be on disk when the put returns. A
      // row of a unit of work is still uncommitted, so it is not forced now.
      Database::Transaction t(*db_, m.persistent && !syncpoint);
      // A message in a unit of work triggers nothing yet, since nobody else can see it. Its
      // priority is kept in uow_.puts instead.
      bool candidate = !syncpoint && triggerCandidate(h.base);
      // Must be read before the insert, or the new message would itself make the queue look
      // non-empty and a first-message trigger would not fire.
      bool wasEmpty = candidate && !queueHoldsMessages(h.base);
      DepthChanges changes;
      row = storeMessage(h.base, m, syncpoint, data, dataLength, changes);
      // Shares the transaction of the put, so the message, its trigger message and a trigger
      // switched off are committed together or not at all.
      if (candidate)
        evaluateTrigger(h.base, {m.priority}, wasEmpty, &signalled, &definitionsChanged, changes);
      commitWith(t, changes);
    }
    if (syncpoint) {
      recordUnitOfWork(m.persistent, row, h.base, true);
      uow_.puts[h.base].push_back(m.priority);
    } else {
      signalled.insert(h.base);
    }
    if (definitionsChanged) shared_.definitionsChanged();
    // Comes after the transaction has ended. A get woken earlier could look, find nothing and go
    // back to sleep.
    for (const auto& q : signalled) shared_.signal(SharedArea::slotOf(q));
  }

  // m.md rather than md, so that the caller sees the identifiers and context made for this
  // message.
  writeBackDescriptor(callerMd, m.md);
  callerPmo->knownDestinationCount = 1;
  callerPmo->unknownDestinationCount = 0;
  callerPmo->invalidDestinationCount = 0;
  bool remote = !h.remoteQm.empty();
  vz::writeField(callerPmo->resolvedQueueName, remote ? h.remoteName : h.base, ' ');
  vz::writeField(callerPmo->resolvedQueueManagerName, remote ? h.remoteQm : qmName_, ' ');
  return m.priorityCapped ? Outcome{vz::kCompWarning, vz::kRcPriorityExceedsMaximum} : Outcome{};
}

// Checks the descriptor and turns the defaults in it into actual values. It stores nothing, so a
// throw here leaves the queue alone, though a new identifier may already have been drawn.
Connection::Outgoing Connection::prepareMessage(const MessageDescriptor& md,
                                                const PutMessageOptions& pmo,
                                                const ObjectDef* opened) {
  Int32 options = pmo.options;
  if (md.persistence < vz::kNotPersistent || md.persistence > vz::kPersistenceAsQueueDefault)
    throw QmError(vz::kRcPersistenceError);
  if (md.priority < -1) throw QmError(vz::kRcPriorityError);
  // -1 is accepted as a value of its own, while zero and anything below -1 are refused.
  if (md.expiry < -1 || md.expiry == 0) throw QmError(vz::kRcExpiryError);
  if (md.messageType == vz::kMsgTypeRequest &&
      fieldIsBlank(md.replyToQueueName, sizeof md.replyToQueueName))
    throw QmError(vz::kRcMissingReplyToQueue);
  Outgoing m;
  m.md = md;
  std::memcpy(m.md.structureId, "MD  ", 4);
  m.md.version = 2;
  m.md.backoutCount = 0;
  // If the opened definition is gone, as-queue-default comes out as not persistent.
  m.persistent = md.persistence == vz::kPersistenceAsQueueDefault
                     ? (opened && opened->i(vz::kSelDefaultPersistence) == vz::kPersistent)
                     : md.persistence == vz::kPersistent;
  m.md.persistence = m.persistent ? vz::kPersistent : vz::kNotPersistent;
  // -1 asks for the queue's default. Without a definition to ask, it becomes 0.
  Int32 priority = md.priority == -1 && opened
                       ? static_cast<Int32>(opened->i(vz::kSelDefaultPriority))
                       : std::max<Int32>(md.priority, 0);
  Int32 maximum = static_cast<Int32>(qmgr().i(vz::kSelMaximumPriority));
  if (priority > maximum) {
    priority = maximum;
    // Only a priority the caller chose earns the warning. With a maximum of 9, an explicit 12 is
    // stored as 9 with a warning, while -1 on a queue whose default is 12 is stored as 9 silently.
    m.priorityCapped = md.priority != -1;
  }
  m.priority = m.md.priority = priority;
  if ((options & vz::kPutNewMessageId) || isNull(md.messageId, sizeof md.messageId))
    newIdentifier(m.md.messageId);
  // Unlike the message identifier, a null correlation identifier is left null unless a new one is
  // asked for.
  if (options & vz::kPutNewCorrelationId) newIdentifier(m.md.correlationId);
  fillContext(m.md, md, options, pmo.context);
  return m;
}

// The field ends at its width or at the first zero byte, whichever comes first. An empty field and
// one holding only spaces both count as blank, and bytes after a zero are not looked at.
bool Connection::fieldIsBlank(const char* field, std::size_t width) {
  for (std::size_t i = 0; i < width && field[i]; ++i)
    if (field[i] != ' ') return false;
  return true;
}

// Writes the identity half (user, token, application data) and the origin half (program, date,
// time) of the context. Each option decides where each half comes from: the caller, a message got
// earlier, this process, or nowhere. The passed-on cases are checked before any field is changed.
void Connection::fillContext(MessageDescriptor& md, const MessageDescriptor& caller,
                             Int32 options, Int32 contextHandle) {
  const Handle* source = nullptr;
  if (options & (vz::kPutPassIdentityContext | vz::kPutPassAllContext)) {
    // The handle must belong to this connection, have been opened to save context, and not be a
    // distribution list.
    auto it = handles_.find(contextHandle);
    if (it == handles_.end() || !(it->second.options & vz::kOpenSaveAllContext) ||
        it->second.list)
      throw QmError(vz::kRcContextHandleError);
    // The handle qualifies, but tryGet has not yet removed a message through it, so there is no
    // context to pass.
    if (!it->second.contextSaved) throw QmError(vz::kRcContextNotAvailable);
    source = &it->second;
  }
  if (options & vz::kPutNoContext) {
    std::memset(md.userId, ' ', sizeof md.userId);
    std::memset(md.accountingToken, 0, sizeof md.accountingToken);
    std::memset(md.applicationIdData, ' ', sizeof md.applicationIdData);
    md.putApplicationType = 0;
    std::memset(md.putApplicationName, ' ', sizeof md.putApplicationName);
    std::memset(md.putDate, ' ', sizeof md.putDate);
    std::memset(md.putTime, ' ', sizeof md.putTime);
    std::memset(md.applicationOriginData, ' ', sizeof md.applicationOriginData);
  } else if (options & vz::kPutSetAllContext) {
    copyIdentity(md, caller);
    copyOrigin(md, caller);
  } else if (options & vz::kPutSetIdentityContext) {
    copyIdentity(md, caller);
    defaultOrigin(md, kApplicationTypeOwnPlatform, program_invocation_short_name);
  } else if (options & vz::kPutPassAllContext) {
    // source is set here, as the same option led into the lookup above.
    copyIdentity(md, source->savedContext);
    copyOrigin(md, source->savedContext);
  } else if (options & vz::kPutPassIdentityContext) {
    copyIdentity(md, source->savedContext);
    defaultOrigin(md, kApplicationTypeOwnPlatform, program_invocation_short_name);
  } else {
    // Covers both the explicit default-context option and no context option at all.
    defaultIdentity(md);
    defaultOrigin(md, kApplicationTypeOwnPlatform, program_invocation_short_name);
  }
}

// The checks that need the base queue's definition. For a put through an alias, the alias and the
// base must both allow puts, while the length limit and definition type are the base's. A length
// equal to a limit still passes.
void Connection::checkPutAllowed(const std::string& base, const ObjectDef* opened,
                                 const Outgoing& m, Int32 dataLength) {
  auto def = definition(vz::kObjectTypeQueue, base);
  if (!def) throw QmError(vz::kRcQueueDeleted);
  if ((opened && opened->i(vz::kSelInhibitPut) == vz::kInhibited) ||
      def->i(vz::kSelInhibitPut) == vz::kInhibited)
    throw QmError(vz::kRcPutInhibited);
  if (dataLength > def->i(vz::kSelMaximumMessageLength))
    throw QmError(vz::kRcMessageTooBigForQueue);
  if (dataLength > qmgr().i(vz::kSelMaximumMessageLength))
    throw QmError(vz::kRcMessageTooBigForQueueManager);
  if (m.persistent && def->i(vz::kSelDefinitionType) == vz::kDefinitionTemporaryDynamic)
    throw QmError(vz::kRcPersistentNotAllowed);
}

// Runs inside the caller's transaction, and `changes` must be the same object the caller hands to
// commitWith, as it carries the depth changes made so far. Throws when the queue is full or
// deleted, leaving no row for this message.
std::int64_t Connection::storeMessage(const std::string& queue, const Outgoing& m,
                                      bool syncpoint, const void* data, Int32 dataLength,
                                      DepthChanges& changes, bool recheck) {
  auto def = definition(vz::kObjectTypeQueue, queue);
  if (!def) throw QmError(vz::kRcQueueDeleted);
  std::int64_t limit = def->i(vz::kSelMaximumDepth);
  // Puts that units of work still hold in memory take up room too. With a maximum of 5, a depth of
  // 3 and 2 held, the queue counts as full. The test is >= because the new message is not yet in
  // the sum.
  if (queueDepth(queue, changes) + shared_.pendingCount(queue) >= limit)
    throw QmError(vz::kRcQueueFull);
  std::int64_t row = insertMessage(queue, m, syncpoint ? 11 : 10, data, dataLength);
  // With recheck the limit travels with the change, otherwise -1 does, as for the trigger messages
  // of evaluateTrigger.
  changes.add(queue, 1, recheck ? limit : -1);
  return row;
}

// The bare insert, with no depth check and no note of the change. storeMessage does both around
// it, and storeHeldPuts notes the changes itself.
std::int64_t Connection::insertMessage(const std::string& queue, const Outgoing& m, int state,
                                       const void* data, Int32 dataLength) {
  Query q = db_->query(
      "INSERT INTO messages(queue, priority, state, uow, persistent, msgid, correlid, groupid, md, "
      "data) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
  q.bind(1, queue).bind(2, m.priority).bind(3, state);
  // Only an uncommitted put belongs to a connection. A message available at once carries 0.
  q.bindConnection(4, state == 11 ? id_ : 0);
  q.bind(5, m.persistent ? 1 : 0)
      .bindBlob(6, m.md.messageId, sizeof m.md.messageId)
      .bindBlob(7, m.md.correlationId, sizeof m.md.correlationId)
      .bindBlob(8, m.md.groupId, sizeof m.md.groupId)
      .bindBlob(9, &m.md, sizeof m.md)
      .bindBlob(10, data, static_cast<std::size_t>(dataLength));
  q.run();
  // Has to be read before anything else is inserted through this database connection, as it
  // reports the latest insert.
  return db_->lastInsertId();
}

// Keeps a put of a unit of work in memory and counts it in shared memory, so that other
// connections see the room it takes. True means held and recorded; false means the caller must
// store it as a row, with earlier held puts already made rows; a full queue throws.
bool Connection::holdPut(const std::string& queue, const Outgoing& m, const void* data,
                         Int32 dataLength) {
  // Once part of the unit of work is in rows, later puts follow as rows, which keeps the messages
  // in the order they were put.
  if (uow_.rows) return false;
  if (uow_.heldBytes + static_cast<std::size_t>(dataLength) > kHeldBytesLimit) {
    storeHeldPuts();
    return false;
  }
  auto def = definition(vz::kObjectTypeQueue, queue);
  if (!def) throw QmError(vz::kRcQueueDeleted);
  auto known = uow_.slots.find(queue);
  if (known != uow_.slots.end() && !shared_.pendingValid(known->second, queue, id_)) {
    // The queue was deleted since this unit of work first put to it: what it
    // held for it went with it. The name may stand for a new queue now.
    shared_.releasePending(known->second, id_);
    // Other queues' held puts stay, so the byte total is added up again from what is left. The
    // slot entry goes too, so that the name is claimed afresh below.
    std::erase_if(uow_.held, [&](const HeldPut& p) { return p.queue == queue; });
    uow_.heldBytes = 0;
    for (const auto& p : uow_.held) uow_.heldBytes += p.data.size();
    uow_.slots.erase(known);
    known = uow_.slots.end();
  }
  int slot = known != uow_.slots.end() ? known->second : shared_.claimPending(queue, id_);
  if (slot < 0) {
    // No counter for the queue or no free slot: rows, as the store counts them.
    storeHeldPuts();
    return false;
  }
  // Does nothing when the queue already has its slot. It is entered before the checks below, so
  // releaseHeldPuts gives the slot back even if this put is refused.
  uow_.slots.emplace(queue, slot);
  // Counted first, then compared: of two connections putting at once, each
  // sees the other's count or the other sees its own (see commitWith).
  shared_.addPending(slot, 1);
  std::int64_t committed = 0;
  if (!shared_.depth(queue, &committed)) {
    // Deleted just now: checked as a row, as before the unit of work held puts.
    shared_.addPending(slot, -1);
    storeHeldPuts();
    return false;
  }
  // Greater-than, not >= as in storeMessage, because this put is already in the pending count.
  // With a maximum of 10 and 8 committed, a pending count of 2 including this one passes; 3 is
  // refused and the count taken back.
  if (committed + shared_.pendingCount(queue) > def->i(vz::kSelMaximumDepth)) {
    shared_.addPending(slot, -1);
    throw QmError(vz::kRcQueueFull);
  }
  // The bytes are copied because the caller may reuse its buffer as soon as the put returns.
  uow_.held.push_back(
      {queue, m, std::string(static_cast<const char*>(data), static_cast<std::size_t>(dataLength))});
  uow_.heldBytes += static_cast<std::size_t>(dataLength);
  uow_.active = true;
  uow_.persistent = uow_.persistent || m.persistent;
  ++uow_.count;
  uow_.puts[queue].push_back(m.priority);
  return true;
}

// Turns the held puts into uncommitted rows, in the order they were put, and closes the unit of
// work to further holding. putOne and putToList call it before a put outside the unit of work to
// the same queue, and holdPut when it cannot hold.
void Connection::storeHeldPuts() {
  if (!uow_.held.empty()) {
    DepthChanges changes;
    std::vector<std::pair<std::int64_t, std::string>> rows;
    {
      Database::Transaction t(*db_, false);
      std::map<std::string, bool> stillThere;
      // Asked once per queue, so that all puts to one queue are treated alike. Those whose queue
      // has been deleted are dropped, not stored.
      for (const auto& [queue, slot] : uow_.slots)
        stillThere[queue] = shared_.pendingValid(slot, queue, id_);
      for (const auto& p : uow_.held) {
        if (!stillThere[p.queue]) continue;
        // No depth check here: holdPut already measured each of these against the maximum, and
        // their pending counts are still in place.
        rows.emplace_back(insertMessage(p.queue, p.message, 11, p.data.data(),
                                        static_cast<Int32>(p.data.size())),
                          p.queue);
        changes.add(p.queue, 1);
      }
      commitWith(t, changes);
    }
    // Done only after the commit, so the unit of work does not list rows that a failed transaction
    // took away.
    uow_.putRows.insert(uow_.putRows.end(), rows.begin(), rows.end());
  }
  // The pending counts go only after the rows are committed. Released earlier, the room these
  // messages take would for a moment be counted nowhere, and another put could use it.
  releaseHeldPuts();
  // Set even if nothing was held. putToList uses that to make all its destinations go as rows.
  uow_.rows = true;
}

// Drops the held puts without storing them, so storeHeldPuts calls it only once they are rows. The
// count and priorities of the unit of work are left alone.
void Connection::releaseHeldPuts() {
  for (const auto& [queue, slot] : uow_.slots) shared_.releasePending(slot, id_);
  uow_.slots.clear();
  uow_.held.clear();
  uow_.heldBytes = 0;
}

// Works in stages: check the records, prepare one message per destination, hold or store each,
// then report. A fault of one destination goes into its outcome and the others carry on; only when
// none succeeds does the whole call fail.
Outcome Connection::putToList(Handle& h, MessageDescriptor& md, PutMessageOptions& pmo,
                              PutMessageOptions* callerPmo, Int32 dataLength, const void* data) {
  Int32 n = static_cast<Int32>(h.destinations.size());
  Int32 fields = 0;
  unsigned char* records = nullptr;
  vz::ResponseRecord* responses = nullptr;
  if (pmo.version >= 2 && pmo.recordsPresent != 0) {
    // There must be one record per destination of the list, including those that failed to open,
    // as records are found by position.
    if (pmo.recordsPresent != n) throw QmError(vz::kRcRecordsPresentError);
    fields = pmo.putMessageRecordFields;
    if (fields & ~0x1f) throw QmError(vz::kRcPutMessageRecordFlagsError);
    records = static_cast<unsigned char*>(pmo.putMessageRecordPointer);
    // The pointer wins over the offset. The offset counts from the caller's own options record,
    // not from the copy in pmo, because the records lie next to the original.
    if (!records && pmo.putMessageRecordOffset > 0)
      records = reinterpret_cast<unsigned char*>(callerPmo) + pmo.putMessageRecordOffset;
    if (fields && !records) throw QmError(vz::kRcPutMessageRecordsError);
    // Response records may be left out. The caller then gets just the counts and the combined
    // outcome.
    responses = pmo.responseRecordPointer;
    if (!responses && pmo.responseRecordOffset > 0)
      responses = reinterpret_cast<vz::ResponseRecord*>(reinterpret_cast<char*>(callerPmo) +
                                                        pmo.responseRecordOffset);
  }
  // A record holds only the fields asked for, packed in a fixed order. With message identifier and
  // feedback that is 24 + 4 = 28 bytes, so the record of destination 2 starts at byte 56.
  std::size_t recordLength = vz::putMessageRecordLength(fields);
  Int32 opts = pmo.options;
  bool syncpoint = opts & vz::kPutSyncpoint;

  // Each destination gets its own descriptor: the record's fields override
  // the message's, and a new identifier is made per destination.
  std::vector<Outgoing> outgoing(static_cast<std::size_t>(n));
  std::vector<Outcome> outcomes(static_cast<std::size_t>(n));
  bool anyPersistent = false;
  for (Int32 i = 0; i < n; ++i) {
    const Destination& d = h.destinations[i];
    if (d.openReason) {
      outcomes[i] = {vz::kCompFailed, d.openReason};
      continue;
    }
    MessageDescriptor dmd = md;
    if (records) {
      unsigned char* r = records + recordLength * static_cast<std::size_t>(i);
      // The order of these lines is the layout of the record: each field present moves r on to the
      // next, so they cannot be rearranged.
      if (fields & vz::kPmrMessageId) std::memcpy(dmd.messageId, r, 24), r += 24;
      if (fields & vz::kPmrCorrelationId) std::memcpy(dmd.correlationId, r, 24), r += 24;
      if (fields & vz::kPmrGroupId) std::memcpy(dmd.groupId, r, 24), r += 24;
      if (fields & vz::kPmrFeedback) std::memcpy(&dmd.feedback, r, 4), r += 4;
      // Takes effect only when the put sets identity or all context. In every other case
      // fillContext overwrites the token.
      if (fields & vz::kPmrAccountingToken) std::memcpy(dmd.accountingToken, r, 32);
    }
    try {
      auto opened = definition(vz::kObjectTypeQueue, d.name);
      outgoing[i] = prepareMessage(dmd, pmo, opened.get());
      checkPutAllowed(d.base, opened.get(), outgoing[i], dataLength);
      anyPersistent = anyPersistent || outgoing[i].persistent;
    } catch (const QmError& e) {
      // These reasons concern the call as a whole and not one destination. Nothing has been stored
      // yet, so the call can simply end.
      if (e.reason() == vz::kRcUnexpectedError || e.reason() == vz::kRcStorageNotAvailable ||
          e.reason() == vz::kRcContextHandleError || e.reason() == vz::kRcContextNotAvailable)
        throw;
      outcomes[i] = {vz::kCompFailed, e.reason()};
    }
  }
  std::set<std::string> signalled;
  bool definitionsChanged = false;
  std::vector<bool> stored(static_cast<std::size_t>(n), false);
  std::vector<bool> held(static_cast<std::size_t>(n), false);
  std::vector<std::int64_t> rows(static_cast<std::size_t>(n), 0);
  if (!syncpoint) {
    // Held puts to these queues go first: as rows they keep their place ahead.
    bool any = false;
    for (const auto& d : h.destinations) any = any || (!d.openReason && uow_.slots.count(d.base));
    if (any) storeHeldPuts();
  }
  Int32 asRows = 0;  // destinations stored as rows of the unit of work
  if (syncpoint && !uow_.rows) {
    // Either every destination's put is held or, from the start, none.
    bool room = uow_.heldBytes + static_cast<std::size_t>(n) * static_cast<std::size_t>(dataLength) <=
                kHeldBytesLimit;
    for (Int32 i = 0; room && i < n; ++i) {
      const std::string& base = h.destinations[i].base;
      // Destinations sharing a base queue share one slot, which the first of them claims.
      if (outcomes[i].completion == vz::kCompFailed || uow_.slots.count(base)) continue;
      int slot = shared_.claimPending(base, id_);
      if (slot < 0) room = false;
      else uow_.slots.emplace(base, slot);
    }
    // Gives back the slots claimed so far and marks the unit of work as using rows, so the first
    // holdPut below declines at once.
    if (!room) storeHeldPuts();
  }
  if (syncpoint) {
    for (Int32 i = 0; i < n; ++i) {
      if (outcomes[i].completion == vz::kCompFailed) continue;
      try {
        if (uow_.count >= qmgr().i(vz::kSelMaximumUncommittedMessages))
          throw QmError(vz::kRcSyncpointLimitReached);
        // From here on the destinations go as rows in the next loop. Puts held earlier in this
        // loop have by then been made rows by storeHeldPuts, and their held mark keeps them from
        // being stored a second time.
        if (!holdPut(h.destinations[i].base, outgoing[i], data, dataLength)) break;
        held[i] = stored[i] = true;
        if (outgoing[i].priorityCapped)
          outcomes[i] = {vz::kCompWarning, vz::kRcPriorityExceedsMaximum};
      } catch (const QmError& e) {
        if (e.reason() != vz::kRcQueueFull && e.reason() != vz::kRcQueueDeleted &&
            e.reason() != vz::kRcSyncpointLimitReached)
          throw;
        outcomes[i] = {vz::kCompFailed, e.reason()};
      }
    }
  }
  {
    // One transaction for all destinations stored as rows, forced to disk if any of them is
    // persistent and there is no unit of work.
    Database::Transaction t(*db_, anyPersistent && !syncpoint);
    DepthChanges changes;
    for (Int32 i = 0; i < n; ++i) {
      if (outcomes[i].completion == vz::kCompFailed || held[i]) continue;
      const Destination& d = h.destinations[i];
      try {
        // Rows of this call enter uow_.count only after the commit, so they are added here. With a
        // limit of 10, a count of 8 and two rows stored, 8 + 2 >= 10 refuses the next.
        if (syncpoint && uow_.count + asRows >= qmgr().i(vz::kSelMaximumUncommittedMessages))
          throw QmError(vz::kRcSyncpointLimitReached);
        bool candidate = !syncpoint && triggerCandidate(d.base);
        bool wasEmpty = candidate && !queueHoldsMessages(d.base);
        rows[i] = storeMessage(d.base, outgoing[i], syncpoint, data, dataLength, changes);
        if (candidate)
          evaluateTrigger(d.base, {outgoing[i].priority}, wasEmpty, &signalled,
                          &definitionsChanged, changes);
        stored[i] = true;
        if (syncpoint) ++asRows;
        if (outgoing[i].priorityCapped)
          outcomes[i] = {vz::kCompWarning, vz::kRcPriorityExceedsMaximum};
      } catch (const QmError& e) {
        // A destination refused for one of these reasons is reported and the rest go on. Any other
        // error leaves the block before commitWith, so none of these rows is committed.
        if (e.reason() != vz::kRcQueueFull && e.reason() != vz::kRcQueueDeleted &&
            e.reason() != vz::kRcSyncpointLimitReached)
          throw;
        outcomes[i] = {vz::kCompFailed, e.reason()};
      }
    }
    commitWith(t, changes);
  }
  Int32 good = 0;
  bool first = true;
  for (Int32 i = 0; i < n; ++i) {
    // Filled for each destination, good or bad, and before the throw below, so the caller can read
    // the separate reasons even when the call fails.
    if (responses) responses[i] = {outcomes[i].completion, outcomes[i].reason};
    if (!stored[i]) continue;
    ++good;
    const Destination& d = h.destinations[i];
    if (held[i]) {
      // Already counted in the unit of work by holdPut.
    } else if (syncpoint) {
      recordUnitOfWork(outgoing[i].persistent, rows[i], d.base, true);
      uow_.puts[d.base].push_back(outgoing[i].priority);
    } else {
      signalled.insert(d.base);
    }
    if (records) {
      unsigned char* r = records + recordLength * static_cast<std::size_t>(i);
      // Only the identifiers are handed back, as they may have been made here. The other fields
      // stay as the caller filled them.
      if (fields & vz::kPmrMessageId) std::memcpy(r, outgoing[i].md.messageId, 24), r += 24;
      if (fields & vz::kPmrCorrelationId) std::memcpy(r, outgoing[i].md.correlationId, 24);
    }
    if (first) {
      md = outgoing[i].md;
      first = false;
    }
  }
  if (definitionsChanged) shared_.definitionsChanged();
  for (const auto& q : signalled) shared_.signal(SharedArea::slotOf(q));
  callerPmo->knownDestinationCount = good;
  callerPmo->unknownDestinationCount = 0;
  // Includes destinations that failed to open as well as those whose put was refused.
  callerPmo->invalidDestinationCount = n - good;
  std::memset(callerPmo->resolvedQueueName, ' ', sizeof callerPmo->resolvedQueueName);
  vz::writeField(callerPmo->resolvedQueueManagerName, qmName_, ' ');
  Outcome all = combine(outcomes);
  if (good == 0) throw QmError(all.reason, vz::kCompFailed);
  return all;
}

// An open, a put and a close in one call. The temporary handle lives in handles_ only as long as
// the call, whichever way it ends.
Outcome Connection::put1(ObjectDescriptor* descriptor, MessageDescriptor* callerMd,
                         PutMessageOptions* callerPmo, Int32 dataLength, const void* data) {
  checkPutRecords(callerMd, callerPmo);
  Int32 opts = callerPmo->options;
  // Done before the open, so contradictory options do not create a handle.
  checkPutOptions(opts);
  // The context bits are passed on unchanged, because putOne tests the handle for the same bits
  // before it lets a put set or pass context.
  Int32 openOptions = vz::kOpenOutput | (opts & 0xF00) | (opts & vz::kPutFailIfQuiescing);
  ObjectHandle object = 0;
  Outcome opened = open(descriptor, openOptions, &object);
  Outcome out;
  try {
    out = put(object, callerMd, callerPmo, dataLength, data);
  } catch (...) {
    try {
      // An error while closing is swallowed here, so that the caller gets the reason the put
      // failed.
      closeHandle(handle(object), 0);
    } catch (...) {
    }
    handles_.erase(object);
    throw;
  }
  closeHandle(handle(object), 0);
  handles_.erase(object);
  // A warning from the open is reported only if the put had nothing to say.
  if (out.reason == 0 && opened.reason != 0) out = opened;
  return out;
}

// ---------------------------------------------------------------------------
// Triggering.
// ---------------------------------------------------------------------------

bool Connection::triggerCandidate(const std::string& queue) {
  // A first test that saves most of the work for queues without triggering. evaluateTrigger reads
  // the definition again and has the last word.
  auto def = definition(vz::kObjectTypeQueue, queue);
  return def && def->i(vz::kSelTriggerControl) == vz::kTriggerOn &&
         def->i(vz::kSelTriggerType) != vz::kTriggerTypeNone;
}

bool Connection::queueHoldsMessages(const std::string& queue) {
  // Only messages that count for triggering: those of the trigger priority or above.
  auto def = definition(vz::kObjectTypeQueue, queue);
  Int32 minimum = def ? static_cast<Int32>(def->i(vz::kSelTriggerMessagePriority)) : 0;
  // State 12 counts because a message got in a unit of work that has not ended is still in the
  // table and may come back. Uncommitted puts, state 11, do not count.
  Query q = db_->query(
      "SELECT 1 FROM messages WHERE queue=?1 AND state IN (10, 12) AND priority>=?2 LIMIT 1");
  q.bind(1, queue).bind(2, minimum);
  return q.step();
}

// Decides whether the given puts call for trigger messages and stores them on the initiation queue
// in the caller's transaction. A condition that is not met or a faulty setup just returns, so it
// does not fail the put. Signalling and announcing a changed definition are left to the caller,
// after its commit.
void Connection::evaluateTrigger(const std::string& queue, const std::vector<Int32>& priorities,
                                 bool wasEmpty, std::set<std::string>* signalled,
                                 bool* definitionsChanged, DepthChanges& changes) {
  // Read afresh inside the transaction: a depth trigger switches triggering
  // off, and two committers must not both see it on.
  auto def = loadObject(*db_, vz::kObjectTypeQueue, queue);
  if (!def || def->queueType != vz::kQueueTypeLocal ||
      def->i(vz::kSelTriggerControl) != vz::kTriggerOn)
    return;
  Int32 type = static_cast<Int32>(def->i(vz::kSelTriggerType));
  Int32 minimum = static_cast<Int32>(def->i(vz::kSelTriggerMessagePriority));
  int eligible = 0;
  // Each comparison adds 0 or 1: priorities 2, 5 and 7 with a minimum of 5 give 2.
  for (Int32 p : priorities) eligible += p >= minimum;
  if (type == vz::kTriggerTypeNone || eligible == 0) return;
  if (def->i(vz::kSelInhibitGet) == vz::kInhibited) return;

  std::string initq = def->s(vz::kSelInitiationQueueName);
  auto init = initq.empty() ? nullptr : loadObject(*db_, vz::kObjectTypeQueue, initq);
  if (!init || init->queueType != vz::kQueueTypeLocal ||
      init->i(vz::kSelInhibitPut) == vz::kInhibited) {
    logEvent(qmName_, "no trigger message for queue " + queue + ": initiation queue '" + initq +
                          "' is missing, not local or put-inhibited");
    return;
  }
  std::string processName = def->s(vz::kSelProcessName);
  auto process = processName.empty() ? nullptr
                                     : loadObject(*db_, vz::kObjectTypeProcess, processName);
  if (!process) {
    logEvent(qmName_, "no trigger message for queue " + queue + ": process definition '" +
                          processName + "' is missing");
    return;
  }
  if (type != vz::kTriggerTypeEvery) {
    // An application that has the queue open for input is already serving it.
    Query q = db_->query("SELECT 1 FROM handles WHERE queue=?1 AND input>0 LIMIT 1");
    q.bind(1, queue);
    if (q.step()) return;
  }
  int count = 0;
  switch (type) {
    case vz::kTriggerTypeFirst:
      if (!wasEmpty) return;
      count = 1;
      break;
    case vz::kTriggerTypeEvery:
      // One trigger message for each eligible put, so several priorities handed over together can
      // give several messages.
      count = eligible;
      break;
    case vz::kTriggerTypeDepth: {
      Query q = db_->query(
          "SELECT count(*) FROM messages WHERE queue=?1 AND state IN (10, 12) AND priority>=?2");
      q.bind(1, queue).bind(2, minimum);
      q.step();
      // The count runs in the same transaction and so includes the message just put. With a
      // trigger depth of 3 and two messages already there, the third put fires.
      if (q.integer(0) < def->i(vz::kSelTriggerDepth)) return;
      count = 1;
      // Switching off in this transaction means that one committer fires and the next finds
      // triggering off. It stays off until something sets the attribute again.
      def->ints[vz::kSelTriggerControl] = vz::kTriggerOff;
      storeObject(*db_, *def, false);
      *definitionsChanged = true;
      break;
    }
    default:
      return;
  }

  vz::TriggerMessage tm;
  vz::writeField(tm.queueName, queue, ' ');
  vz::writeField(tm.processName, processName, ' ');
  vz::writeField(tm.triggerData, def->s(vz::kSelTriggerData), ' ');
  tm.applicationType = static_cast<Int32>(process->i(vz::kSelApplicationType));
  vz::writeField(tm.applicationId, process->s(vz::kSelApplicationId), ' ');
  vz::writeField(tm.environmentData, process->s(vz::kSelEnvironmentData), ' ');
  vz::writeField(tm.userData, process->s(vz::kSelUserData), ' ');

  Outgoing m;
  std::memcpy(m.md.format, vz::kFormatTrigger, 8);
  m.md.messageType = vz::kMsgTypeDatagram;
  // Trigger messages are not persistent, whatever the message that caused them. Their priority is
  // the initiation queue's default.
  m.md.persistence = vz::kNotPersistent;
  m.priority = m.md.priority = static_cast<Int32>(init->i(vz::kSelDefaultPriority));
  defaultIdentity(m.md);
  defaultOrigin(m.md, kApplicationTypeQueueManager, qmName_);
  for (int i = 0; i < count; ++i) {
    // The messages of one round differ only in this identifier.
    newIdentifier(m.md.messageId);
    try {
      storeMessage(initq, m, false, &tm, sizeof tm, changes, false);
    } catch (const QmError& e) {
      // A full or deleted initiation queue costs the trigger message, which is logged, but not the
      // application's put. Other errors go on to the caller and undo both.
      if (e.reason() != vz::kRcQueueFull && e.reason() != vz::kRcQueueDeleted) throw;
      logEvent(qmName_, "trigger message for queue " + queue + " not put: initiation queue " +
                            initq + " gives reason " + std::to_string(e.reason()));
      return;
    }
  }
  // The name is only noted here, since a program waiting on the initiation queue can see the
  // message only after the caller's commit.
  signalled->insert(initq);
}

}  // namespace vzqm
