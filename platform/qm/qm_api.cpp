// qm_api.cpp - connection handles of the process and the call boundary.
#include "qm_api.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>

#include "qm_checks.h"
#include "qm_connection.h"
#include "qm_paths.h"

namespace vzqm::api {

namespace {

// A connection and the thread that made it; lookup refuses the handle on every other thread.
struct Entry {
  std::unique_ptr<Connection> connection;
  std::thread::id owner;
};

// The mutex guards the map and the handle counter, not the calls: lookup lets it go before the
// call runs, so a get that waits does not hold up other threads.
struct Registry {
  std::mutex mutex;
  std::unordered_map<vz::ConnectionHandle, Entry> entries;
  // Starts at 1 because 0 in threadConnection means that the thread has no connection.
  vz::ConnectionHandle next = 1;
  pid_t pid = ::getpid();
};

// Lets connect notice that this thread is already connected; forget and atForkChild set it back to
// 0.
thread_local vz::ConnectionHandle threadConnection = 0;

void atForkPrepare();
void atForkParent();
void atForkChild();
void atExit();

// Never destroyed: connections must outlive every static destructor that
// might still call us; the exit handler ends them instead.
Registry& registry() {
  // A function-local static is initialised once even when threads race here, so the fork and exit
  // handlers are registered a single time.
  static Registry* r = [] {
    auto* reg = new Registry;
    pthread_atfork(atForkPrepare, atForkParent, atForkChild);
    std::atexit(atExit);
    return reg;
  }();
  return *r;
}

// Holding the mutex across the fork means no other thread is halfway through changing the map when
// it is copied. Parent and child each unlock their own copy; without this the child could inherit
// a mutex locked by a thread it does not have.
void atForkPrepare() { registry().mutex.lock(); }
void atForkParent() { registry().mutex.unlock(); }
void atForkChild() {
  // The child shares the parent's SQLite files and lock files but owns none
  // of its connections: drop them without touching the store.
  Registry& r = registry();
  // release() gives up ownership without deleting, so the Connection destructor never runs in the
  // child. The objects stay allocated on purpose.
  for (auto& [h, e] : r.entries) e.connection.release()->abandon();
  r.entries.clear();
  // Makes atExit in the child end the connections the child goes on to make itself.
  r.pid = ::getpid();
  threadConnection = 0;
  r.mutex.unlock();
}

void atExit() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  // The recorded pid differs only in a process that did not pass through atForkChild; the
  // connections it sees are not its own to end.
  if (r.pid != ::getpid()) return;
  for (auto& [h, e] : r.entries) {
    // A failure is dropped so that the remaining connections still get their disconnect, and
    // because an exception leaving an exit handler would terminate the process.
    try {
      e.connection->disconnect();
    } catch (...) {
    }
  }
  r.entries.clear();
}

std::string nameField(const char* field) {
  std::string name;
  if (!field) return name;
  for (int i = 0; i < 48 && field[i] != '\0' && field[i] != ' '; ++i) name += field[i];
  return name;
}

// An unknown handle and another thread's handle get the same reason. The reference outlives the
// lock because the Connection sits on the heap, so a rehash of the map does not move it, and
// disconnect removes it only on the owning thread.
Connection& lookup(vz::ConnectionHandle handle) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.entries.find(handle);
  if (it == r.entries.end() || it->second.owner != std::this_thread::get_id())
    throw QmError(vz::kRcConnectionHandleError);
  return *it->second.connection;
}

void forget(vz::ConnectionHandle handle) {
  Registry& r = registry();
  // Declared outside the locked block so that the Connection is destroyed after the mutex is
  // released, and other threads need not wait for its destructor.
  std::unique_ptr<Connection> gone;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.entries.find(handle);
    if (it == r.entries.end()) return;
    gone = std::move(it->second.connection);
    r.entries.erase(it);
  }
  if (threadConnection == handle) threadConnection = 0;
}

// Turns whatever the call returns or throws into the two codes, either of which may be null.
// std::bad_alloc needs its handler before std::exception, its base, or it would be reported as an
// unexpected error. With a null conn, as in connect, nothing is logged.
template <typename F>
void guarded(vz::CompletionCode* cc, vz::ReasonCode* rc, Connection* conn, F&& f) {
  Outcome out;
  try {
    out = f();
  } catch (const QmError& e) {
    out = {e.completion(), e.reason()};
    if (e.reason() == vz::kRcUnexpectedError && conn) logEvent(conn->queueManager(), e.what());
  } catch (const std::bad_alloc&) {
    out = {vz::kCompFailed, vz::kRcStorageNotAvailable};
  } catch (const std::exception& e) {
    out = {vz::kCompFailed, vz::kRcUnexpectedError};
    if (conn) logEvent(conn->queueManager(), e.what());
  }
  if (cc) *cc = out.completion;
  if (rc) *rc = out.reason;
}

// Runs a call on the connection named by the handle.
template <typename F>
void onConnection(vz::ConnectionHandle handle, vz::CompletionCode* cc, vz::ReasonCode* rc, F&& f) {
  // A refused handle is answered here and `f` never runs; there is no connection whose log could
  // take an entry.
  Connection* conn = nullptr;
  try {
    conn = &lookup(handle);
  } catch (const QmError& e) {
    if (cc) *cc = e.completion();
    if (rc) *rc = e.reason();
    return;
  }
  guarded(cc, rc, conn, [&] { return f(*conn); });
}

}  // namespace

void connect(const char* name, vz::ConnectOptions* options, vz::ConnectionHandle* connection,
             vz::CompletionCode* cc, vz::ReasonCode* rc) {
  guarded(cc, rc, nullptr, [&]() -> Outcome {
    if (!connection) throw QmError(vz::kRcConnectionHandleError);
    // Any version of the connect options from 1 up is accepted.
    if (options && !validStructure(options, std::numeric_limits<Int32>::max()))
      throw QmError(vz::kRcConnectOptionsError);
    std::string wanted = nameField(name);
    // A second connect on the same thread makes no new connection: the same queue manager gives
    // the existing handle with a warning, a different one fails. An empty name is first resolved
    // to the default, so it matches a connection made by that name.
    if (threadConnection) {
      Connection& held = lookup(threadConnection);
      std::string target = wanted.empty() ? defaultQueueManager() : wanted;
      if (target != held.queueManager()) throw QmError(vz::kRcAnotherQueueManagerConnected);
      *connection = threadConnection;
      return {vz::kCompWarning, vz::kRcAlreadyConnected};
    }
    // Connects before taking the mutex, so a slow connect does not block other threads' calls. If
    // it throws, the registry and threadConnection are unchanged.
    auto conn = std::make_unique<Connection>(wanted);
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
  // The handle comes by pointer here, so null must be answered before it is read.
  if (!connection) {
    if (cc) *cc = vz::kCompFailed;
    if (rc) *rc = vz::kRcConnectionHandleError;
    return;
  }
  vz::ConnectionHandle h = *connection;
  onConnection(h, cc, rc, [&](Connection& c) {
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
  // Capturing by reference works in these wrappers because onConnection runs the lambda before it
  // returns.
  onConnection(connection, cc, rc,
               [&](Connection& c) { return c.open(descriptor, options, object); });
}

void close(vz::ConnectionHandle connection, vz::ObjectHandle* object, vz::Int32 options,
           vz::CompletionCode* cc, vz::ReasonCode* rc) {
  onConnection(connection, cc, rc, [&](Connection& c) { return c.close(object, options); });
}

void get(vz::ConnectionHandle connection, vz::ObjectHandle object, vz::MessageDescriptor* md,
         vz::GetMessageOptions* gmo, vz::Int32 bufferLength, void* buffer, vz::Int32* dataLength,
         vz::CompletionCode* cc, vz::ReasonCode* rc) {
  onConnection(connection, cc, rc, [&](Connection& c) {
    return c.get(object, md, gmo, bufferLength, buffer, dataLength);
  });
}

void put(vz::ConnectionHandle connection, vz::ObjectHandle object, vz::MessageDescriptor* md,
         vz::PutMessageOptions* pmo, vz::Int32 dataLength, const void* data,
         vz::CompletionCode* cc, vz::ReasonCode* rc) {
  onConnection(connection, cc, rc,
               [&](Connection& c) { return c.put(object, md, pmo, dataLength, data); });
}

void put1(vz::ConnectionHandle connection, vz::ObjectDescriptor* descriptor,
          vz::MessageDescriptor* md, vz::PutMessageOptions* pmo, vz::Int32 dataLength,
          const void* data, vz::CompletionCode* cc, vz::ReasonCode* rc) {
  onConnection(connection, cc, rc,
               [&](Connection& c) { return c.put1(descriptor, md, pmo, dataLength, data); });
}

void inquire(vz::ConnectionHandle connection, vz::ObjectHandle object, vz::Int32 selectorCount,
             const vz::Int32* selectors, vz::Int32 integerCount, vz::Int32* integers,
             vz::Int32 characterLength, char* characters, vz::CompletionCode* cc,
             vz::ReasonCode* rc) {
  // Counts and pointers go on exactly as given; a refusal comes back as a QmError that guarded
  // turns into codes.
  onConnection(connection, cc, rc, [&](Connection& c) {
    return c.inquire(object, selectorCount, selectors, integerCount, integers, characterLength,
                     characters);
  });
}

void set(vz::ConnectionHandle connection, vz::ObjectHandle object, vz::Int32 selectorCount,
         const vz::Int32* selectors, vz::Int32 integerCount, const vz::Int32* integers,
         vz::Int32 characterLength, const char* characters, vz::CompletionCode* cc,
         vz::ReasonCode* rc) {
  onConnection(connection, cc, rc, [&](Connection& c) {
    return c.set(object, selectorCount, selectors, integerCount, integers, characterLength,
                 characters);
  });
}

void commit(vz::ConnectionHandle connection, vz::CompletionCode* cc, vz::ReasonCode* rc) {
  // The owner check in lookup applies here too, so a unit of work can be committed or backed out
  // only by the thread that connected.
  onConnection(connection, cc, rc, [&](Connection& c) { return c.commit(); });
}

void backout(vz::ConnectionHandle connection, vz::CompletionCode* cc, vz::ReasonCode* rc) {
  onConnection(connection, cc, rc, [&](Connection& c) { return c.backout(); });
}

void begin(vz::ConnectionHandle connection, vz::BeginOptions* options, vz::CompletionCode* cc,
           vz::ReasonCode* rc) {
  onConnection(connection, cc, rc, [&](Connection& c) { return c.begin(options); });
}

}  // namespace vzqm::api
