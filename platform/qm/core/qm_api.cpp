// qm_api.cpp - connection handles of the process and the call boundary.
#include "qm_api.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <unordered_map>

#include "qm_checks.h"
#include "qm_connection.h"
#include "qm_database.h"
#include "qm_paths.h"
#include "vzaccess.h"
#include "vzfault.h"
#include "xcs.h"

namespace vzqm::api {

namespace {

struct Entry {
  std::unique_ptr<Session> connection;
  std::thread::id owner;
};

struct Registry {
  std::mutex mutex;
  std::unordered_map<vz::ConnectionHandle, Entry> entries;
  vz::ConnectionHandle next = 1;
  pid_t pid = ::getpid();
};

thread_local vz::ConnectionHandle threadConnection = 0;

void atForkPrepare();
void atForkParent();
void atForkChild();
void atExit();

// A test of a program that uses the queue manager asks for its Nth store call
// to fail once (the point qm.store of the test fault list, vzfault.h),
// counted from the process's first queue call: an I/O error unless the rule
// says otherwise.
void armStoreFaultForTest() {
  std::optional<vzfault::Rule> r = vzfault::rule("qm.store");
  if (!r) return;
  int result = SQLITE_IOERR;
  switch (r->action.effect) {
    case vzfault::Effect::kFull: result = SQLITE_FULL; break;
    case vzfault::Effect::kBusy: result = SQLITE_BUSY; break;
    case vzfault::Effect::kCode: result = static_cast<int>(r->action.code); break;
    case vzfault::Effect::kDefault:
    case vzfault::Effect::kIo: break;
  }
  Database::failNthCall(r->nth, result);
}

// Never destroyed: connections must outlive every static destructor that
// might still call us; the exit handler ends them instead.
Registry& registry() {
  static Registry* r = [] {
    auto* reg = new Registry;
    pthread_atfork(atForkPrepare, atForkParent, atForkChild);
    std::atexit(atExit);
    armStoreFaultForTest();
    return reg;
  }();
  return *r;
}

void atForkPrepare() { registry().mutex.lock(); }
void atForkParent() { registry().mutex.unlock(); }
void atForkChild() {
  // The child shares the parent's SQLite files and lock files but owns none
  // of its connections: drop them without touching the store.
  Registry& r = registry();
  for (auto& [h, e] : r.entries) e.connection.release()->abandon();
  r.entries.clear();
  r.pid = ::getpid();
  threadConnection = 0;
  r.mutex.unlock();
}

void atExit() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (r.pid != ::getpid()) return;
  for (auto& [h, e] : r.entries) {
    try {
      e.connection->disconnect();
    } catch (...) {
    }
  }
  r.entries.clear();
}

Session& lookup(vz::ConnectionHandle handle) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.entries.find(handle);
  if (it == r.entries.end() || it->second.owner != std::this_thread::get_id())
    throw QmError(vz::kRcConnectionHandleError);
  return *it->second.connection;
}

void forget(vz::ConnectionHandle handle) {
  Registry& r = registry();
  std::unique_ptr<Session> gone;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.entries.find(handle);
    if (it == r.entries.end()) return;
    gone = std::move(it->second.connection);
    r.entries.erase(it);
  }
  if (threadConnection == handle) threadConnection = 0;
}

// First-failure reports of the queue manager: component and the error code
// whose text carries the cause ("A system call failed unexpectedly: <t1>").
constexpr std::int32_t kFfstComponent = 0x51;
constexpr std::uint32_t kFfstSystemCallFailed = 0x20006119;

// A failure the caller cannot tell the cause of from its reason alone (an
// unexpected error) goes to the queue manager's error log and a first-failure
// report; a refusal for want of access goes to the log only.
void report(const std::string& queueManager, ReasonCode reason, const std::string& cause) {
  if (reason != vz::kRcUnexpectedError && reason != vz::kRcNotAuthorized &&
      reason != vz::kRcStorageNotAvailable)
    return;
  if (!queueManager.empty()) logEvent(queueManager, cause);
  if (reason != vz::kRcUnexpectedError) return;
  MessageInserts inserts{};
  inserts.integerInsert1 = reason;
  inserts.textInsert1 = cause.c_str();
  inserts.textInsert2 = queueManager.c_str();
  xcsFFST(kFfstComponent, 0, 0, kFfstSystemCallFailed, inserts, nullptr, 0, 0);
}

// Runs one call and turns what it throws into the call's codes. The queue
// manager's name is taken by value: a disconnect frees its connection while
// the failure it throws is still on the way here.
template <typename F>
void guarded(vz::CompletionCode* cc, vz::ReasonCode* rc, std::string queueManager, F&& f) {
  Outcome out;
  try {
    out = f();
  } catch (const QmError& e) {
    out = {e.completion(), e.reason()};
    report(queueManager, e.reason(), e.what());
  } catch (const std::bad_alloc&) {
    out = {vz::kCompFailed, vz::kRcStorageNotAvailable};
  } catch (const std::exception& e) {
    out = {vz::kCompFailed, vz::kRcUnexpectedError};
    report(queueManager, out.reason, e.what());
  }
  if (cc) *cc = out.completion;
  if (rc) *rc = out.reason;
}

// Runs a call on the connection named by the handle.
template <typename F>
void onConnection(vz::ConnectionHandle handle, vz::CompletionCode* cc, vz::ReasonCode* rc, F&& f) {
  Session* conn = nullptr;
  try {
    conn = &lookup(handle);
  } catch (const QmError& e) {
    if (cc) *cc = e.completion();
    if (rc) *rc = e.reason();
    return;
  }
  guarded(cc, rc, conn->queueManager(), [&] { return f(*conn); });
}

}  // namespace

void connect(const char* name, vz::ConnectOptions* options, vz::ConnectionHandle* connection,
             vz::CompletionCode* cc, vz::ReasonCode* rc) {
  registry();  // the process's first call sets it up
  std::string wanted = nameField(name);
  std::string target = wanted.empty() ? defaultQueueManager() : wanted;
  // Only a queue manager that exists has a log to write to.
  std::string logTo = validName(target) && queueManagerExists(target)
                          ? target
                          : std::string();
  guarded(cc, rc, logTo, [&]() -> Outcome {
    if (!connection) throw QmError(vz::kRcConnectionHandleError);
    // Any version of the connect options from 1 up is accepted.
    if (options && !validStructure(options, std::numeric_limits<Int32>::max()))
      throw QmError(vz::kRcConnectOptionsError);
    if (threadConnection) {
      Session& held = lookup(threadConnection);
      if (target != held.queueManager()) throw QmError(vz::kRcAnotherQueueManagerConnected);
      *connection = threadConnection;
      return {vz::kCompWarning, vz::kRcAlreadyConnected};
    }
    std::string why;
    if (!vzaccess::mayUse(qmgrsDirectory(), &why))
      throw QmError(vz::kRcNotAuthorized, vz::kCompFailed, "not authorised: " + why);
    // A queue manager kept on PostgreSQL names its server in its directory.
    std::unique_ptr<Session> conn = std::make_unique<Connection>(wanted);
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    vz::ConnectionHandle h = r.next++;
    r.entries.emplace(h, Entry{std::move(conn), std::this_thread::get_id()});
    threadConnection = h;
    *connection = h;
    return {};
  });
}

void disconnect(vz::ConnectionHandle* connection, vz::CompletionCode* cc, vz::ReasonCode* rc) {
  if (!connection) {
    if (cc) *cc = vz::kCompFailed;
    if (rc) *rc = vz::kRcConnectionHandleError;
    return;
  }
  vz::ConnectionHandle h = *connection;
  onConnection(h, cc, rc, [&](Session& c) {
    struct Forget {
      vz::ConnectionHandle h;
      vz::ConnectionHandle* out;
      ~Forget() {
        *out = -1;
        forget(h);
      }
    } forgetAfter{h, connection};
    return c.disconnect();
  });
}

void open(vz::ConnectionHandle connection, vz::ObjectDescriptor* descriptor, vz::Int32 options,
          vz::ObjectHandle* object, vz::CompletionCode* cc, vz::ReasonCode* rc) {
  onConnection(connection, cc, rc,
               [&](Session& c) { return c.open(descriptor, options, object); });
}

void close(vz::ConnectionHandle connection, vz::ObjectHandle* object, vz::Int32 options,
           vz::CompletionCode* cc, vz::ReasonCode* rc) {
  onConnection(connection, cc, rc, [&](Session& c) { return c.close(object, options); });
}

void get(vz::ConnectionHandle connection, vz::ObjectHandle object, vz::MessageDescriptor* md,
         vz::GetMessageOptions* gmo, vz::Int32 bufferLength, void* buffer, vz::Int32* dataLength,
         vz::CompletionCode* cc, vz::ReasonCode* rc) {
  onConnection(connection, cc, rc, [&](Session& c) {
    return c.get(object, md, gmo, bufferLength, buffer, dataLength);
  });
}

void put(vz::ConnectionHandle connection, vz::ObjectHandle object, vz::MessageDescriptor* md,
         vz::PutMessageOptions* pmo, vz::Int32 dataLength, const void* data,
         vz::CompletionCode* cc, vz::ReasonCode* rc) {
  onConnection(connection, cc, rc,
               [&](Session& c) { return c.put(object, md, pmo, dataLength, data); });
}

void put1(vz::ConnectionHandle connection, vz::ObjectDescriptor* descriptor,
          vz::MessageDescriptor* md, vz::PutMessageOptions* pmo, vz::Int32 dataLength,
          const void* data, vz::CompletionCode* cc, vz::ReasonCode* rc) {
  onConnection(connection, cc, rc,
               [&](Session& c) { return c.put1(descriptor, md, pmo, dataLength, data); });
}

void inquire(vz::ConnectionHandle connection, vz::ObjectHandle object, vz::Int32 selectorCount,
             const vz::Int32* selectors, vz::Int32 integerCount, vz::Int32* integers,
             vz::Int32 characterLength, char* characters, vz::CompletionCode* cc,
             vz::ReasonCode* rc) {
  onConnection(connection, cc, rc, [&](Session& c) {
    return c.inquire(object, selectorCount, selectors, integerCount, integers, characterLength,
                     characters);
  });
}

void set(vz::ConnectionHandle connection, vz::ObjectHandle object, vz::Int32 selectorCount,
         const vz::Int32* selectors, vz::Int32 integerCount, const vz::Int32* integers,
         vz::Int32 characterLength, const char* characters, vz::CompletionCode* cc,
         vz::ReasonCode* rc) {
  onConnection(connection, cc, rc, [&](Session& c) {
    return c.set(object, selectorCount, selectors, integerCount, integers, characterLength,
                 characters);
  });
}

void commit(vz::ConnectionHandle connection, vz::CompletionCode* cc, vz::ReasonCode* rc) {
  onConnection(connection, cc, rc, [&](Session& c) { return c.commit(); });
}

void backout(vz::ConnectionHandle connection, vz::CompletionCode* cc, vz::ReasonCode* rc) {
  onConnection(connection, cc, rc, [&](Session& c) { return c.backout(); });
}

void begin(vz::ConnectionHandle connection, vz::BeginOptions* options, vz::CompletionCode* cc,
           vz::ReasonCode* rc) {
  onConnection(connection, cc, rc, [&](Session& c) { return c.begin(options); });
}

namespace {

// The transaction id of a caller's record; false when it is malformed.
bool readTransactionId(const VZXID* xid, TransactionId* out) {
  if (!xid || xid->formatId == -1 || xid->gtridLength < 1 || xid->gtridLength > 64 ||
      xid->bqualLength < 1 || xid->bqualLength > 64)
    return false;
  out->formatId = xid->formatId;
  out->gtrid.assign(xid->data, static_cast<std::size_t>(xid->gtridLength));
  out->bqual.assign(xid->data + xid->gtridLength, static_cast<std::size_t>(xid->bqualLength));
  return true;
}

// Runs `f` on the connection behind the session.
template <typename F>
Outcome onInDoubtStore(Session& s, F&& f) {
  return f(dynamic_cast<Connection&>(s));
}

// The outcome as commit (true) or backout; throws for any other value.
bool committing(std::int32_t outcome) {
  if (outcome != VZ_OUTCOME_COMMIT && outcome != VZ_OUTCOME_BACKOUT)
    throw QmError(VZ_RC_TX_OUTCOME_ERROR);
  return outcome == VZ_OUTCOME_COMMIT;
}

}  // namespace

void prepare(vz::ConnectionHandle connection, const VZXID* xid, vz::CompletionCode* cc,
             vz::ReasonCode* rc) {
  onConnection(connection, cc, rc, [&](Session& s) {
    TransactionId id;
    if (!readTransactionId(xid, &id)) throw QmError(VZ_RC_TX_REQUEST_ERROR);
    return onInDoubtStore(s, [&](auto& c) { return c.prepare(id); });
  });
}

void resolve(vz::ConnectionHandle connection, const VZXID* xid, std::int32_t outcome,
             vz::CompletionCode* cc, vz::ReasonCode* rc) {
  onConnection(connection, cc, rc, [&](Session& s) {
    TransactionId id;
    if (!readTransactionId(xid, &id)) throw QmError(VZ_RC_TX_REQUEST_ERROR);
    bool commit = committing(outcome);
    return onInDoubtStore(s, [&](auto& c) { return c.resolve(id, commit); });
  });
}

void resolve(vz::ConnectionHandle connection, std::uint32_t firstHalf, std::uint32_t secondHalf,
             std::int32_t outcome, vz::CompletionCode* cc, vz::ReasonCode* rc) {
  onConnection(connection, cc, rc, [&](Session& s) {
    bool commit = committing(outcome);
    std::uint64_t number = (std::uint64_t{firstHalf} << 32) | secondHalf;
    // Numbers beyond what the store gives out name no unit of work.
    if (number == 0 || number > static_cast<std::uint64_t>(INT64_MAX / 2))
      throw QmError(VZ_RC_TX_NOT_KNOWN);
    return onInDoubtStore(
        s, [&](auto& c) { return c.resolve(static_cast<std::int64_t>(number), commit); });
  });
}

void listInDoubt(vz::ConnectionHandle connection, std::int32_t count, VZINDOUBT* units,
                 std::int32_t* total, vz::CompletionCode* cc, vz::ReasonCode* rc) {
  onConnection(connection, cc, rc, [&](Session& s) -> Outcome {
    if (count < 0 || (count > 0 && !units) || !total) throw QmError(VZ_RC_TX_REQUEST_ERROR);
    std::vector<InDoubtUnit> all;
    onInDoubtStore(s, [&](auto& c) {
      all = c.inDoubt();
      return Outcome{};
    });
    *total = static_cast<std::int32_t>(all.size());
    for (std::size_t i = 0; i < all.size() && i < static_cast<std::size_t>(count); ++i) {
      VZINDOUBT& u = units[i];
      u = VZINDOUBT{};
      u.firstHalf = static_cast<std::uint32_t>(static_cast<std::uint64_t>(all[i].number) >> 32);
      u.secondHalf = static_cast<std::uint32_t>(all[i].number & 0xFFFFFFFF);
      u.xid.formatId = all[i].xid.formatId;
      u.xid.gtridLength = static_cast<std::int32_t>(all[i].xid.gtrid.size());
      u.xid.bqualLength = static_cast<std::int32_t>(all[i].xid.bqual.size());
      std::memcpy(u.xid.data, all[i].xid.gtrid.data(), all[i].xid.gtrid.size());
      std::memcpy(u.xid.data + all[i].xid.gtrid.size(), all[i].xid.bqual.data(),
                  all[i].xid.bqual.size());
      u.puts = static_cast<std::int32_t>(all[i].puts);
      u.gets = static_cast<std::int32_t>(all[i].gets);
      std::snprintf(u.prepared, sizeof u.prepared, "%s", all[i].prepared.c_str());
    }
    return {};
  });
}

}  // namespace vzqm::api
