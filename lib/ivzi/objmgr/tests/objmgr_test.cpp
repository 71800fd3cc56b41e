// objmgr_test.cpp - the test support of objmgr_test.h, including the call
// recorder that wraps the client binding's calls.
#include "objmgr_test.h"

#include <dlfcn.h>

#include <cstring>
#include <thread>

namespace objmgr_test {

namespace {

// Guards `calls`, because drain and putFromOutside make their calls on threads of their own.
std::mutex recordLock;
// One list for the whole process, in the order the calls were recorded. It grows until clearCalls
// empties it.
std::vector<RecordedCall> calls;

void record(RecordedCall call) {
  std::lock_guard<std::mutex> hold(recordLock);
  calls.push_back(std::move(call));
}

// The binding's definition of a call, found past the test program's own.
template <typename F>
F next(const char* name) {
  // RTLD_NEXT starts the search after the object that contains this code. A default lookup could
  // return the wrapper itself, which would then call itself without end.
  void* symbol = dlsym(RTLD_NEXT, name);
  if (symbol == nullptr) {
    std::fprintf(stderr, "call recorder: %s not found: %s\n", name, dlerror());
    // Without the real function the wrapper would call a null pointer, so the program stops here
    // with the name of the call.
    std::abort();
  }
  return reinterpret_cast<F>(symbol);
}

// The codes default to 0 for wrappers that must note their input before the real call and fill in
// the result afterwards.
RecordedCall made(const char* name, vz::ConnectionHandle connection, vz::CompletionCode cc = 0,
                  vz::ReasonCode rc = 0) {
  RecordedCall c;
  c.call = name;
  c.connection = connection;
  c.cc = cc;
  c.rc = rc;
  return c;
}

}  // namespace

// Returns a copy made under the lock, so a caller can walk through it while other threads go on
// recording.
std::vector<RecordedCall> recordedCalls() {
  std::lock_guard<std::mutex> hold(recordLock);
  return calls;
}

void clearCalls() {
  std::lock_guard<std::mutex> hold(recordLock);
  calls.clear();
}

// Keeps the recorded order, so back() is the latest call of that name. The result is empty if
// there was none, and a caller must expect a match before using back() or an index.
std::vector<RecordedCall> callsNamed(const std::string& call) {
  std::vector<RecordedCall> named;
  for (auto& c : recordedCalls()) {
    if (c.call == call) named.push_back(c);
  }
  return named;
}

vztest::RunResult vzqm(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"vzqm"};
  argv.insert(argv.end(), args.begin(), args.end());
  vztest::RunResult result = vztest::run(argv);
  // The lambda is called on the spot to build the command line, and only when the check fails. A
  // failure is reported but doesn't stop the test; the result is returned either way.
  EXPECT_EQ(result.exitCode, 0) << "vzqm failed:" << [&] {
    std::string line;
    for (auto& a : args) line += " " + a;
    return line;
  }() << "\n" << result.out << result.err;
  return result;
}

void setText(IvzMsg& msg, const std::string& text) {
  IvzStr s(text.c_str());
  // A failed ASSERT leaves only this helper. The calling test is marked as failed but runs on.
  ASSERT_TRUE(msg.writeItem(s));
}

std::string textOf(const IvzMsg& msg) {
  // The length comes from the message and not from a terminating zero, so zero bytes inside the
  // data are kept. Without a buffer the length has to be 0.
  return std::string(msg.bufferPointer() ? msg.bufferPointer() : "", msg.messageLength());
}

// Removes all messages from the queue and returns them in the order they were delivered. It calls
// through the wrappers below, so its own connect, open and gets are recorded as well; a test that
// counts calls should look at them before draining or filter by connection.
std::vector<SeenMessage> drain(const std::string& queue, const std::string& manager) {
  std::vector<SeenMessage> seen;
  // A thread of its own has a connection of its own.
  std::thread([&] {
    char name[48] = {};
    vz::writeField(name, manager);
    vz::ConnectionHandle hconn = 0;
    vz::CompletionCode cc = 0;
    vz::ReasonCode rc = 0;
    VZCONN(name, &hconn, &cc, &rc);
    // The return leaves only the thread's lambda. The caller then gets an empty list along with
    // the reported failure.
    if (cc == vz::kCompFailed) {
      ADD_FAILURE() << "drain: connect " << rc;
      return;
    }
    vz::ObjectDescriptor od;
    vz::writeField(od.objectName, queue);
    vz::ObjectHandle hobj = 0;
    VZOPEN(hconn, &od, vz::kOpenInputShared, &hobj, &cc, &rc);
    if (cc == vz::kCompFailed) {
      ADD_FAILURE() << "drain: open " << queue << " " << rc;
    } else {
      for (;;) {
        // Version-1 records, which every command level takes.
        vz::MessageDescriptor md;
        // The descriptor is new in each pass, so it doesn't carry the ids that the previous get
        // wrote into it.
        md.version = 1;
        vz::GetMessageOptions gmo;
        gmo.version = 1;
        // Outside syncpoint each message is gone at once without a commit. Accepting truncation
        // also removes a message longer than the buffer, which would otherwise stay at the head
        // and end the loop with an error.
        gmo.options = vz::kGetNoSyncpoint | vz::kGetAcceptTruncated;
        std::vector<char> buffer(65536);
        vz::Int32 length = 0;
        VZGET(hconn, hobj, &md, &gmo, static_cast<vz::Int32>(buffer.size()), buffer.data(),
              &length, &cc, &rc);
        if (cc == vz::kCompFailed) {
          // An empty queue is the normal end of the loop; any other reason is reported as a
          // failure.
          if (rc != vz::kRcNoMessageAvailable) ADD_FAILURE() << "drain: get " << rc;
          break;
        }
        SeenMessage m;
        // The reported length can exceed the buffer for a truncated message: with 70000 reported,
        // only the 65536 bytes present are copied.
        m.data.assign(buffer.data(), std::min<std::size_t>(length, buffer.size()));
        m.messageId = IvzBin(md.messageId, sizeof md.messageId);
        m.correlationId = IvzBin(md.correlationId, sizeof md.correlationId);
        m.md = md;
        seen.push_back(std::move(m));
      }
      VZCLOSE(hconn, &hobj, vz::kCloseNone, &cc, &rc);
    }
    // Reached after a failed open too, so the connection doesn't outlive the thread.
    VZDISC(&hconn, &cc, &rc);
  }).join();
  return seen;
}

// Puts one message from a separate thread and connection, outside any unit of work the test has
// open. A correlationId, if given, must point to at least 24 bytes, as that many are copied.
void putFromOutside(const std::string& queue, const std::string& data,
                    const unsigned char* correlationId, const std::string& manager) {
  std::thread([&] {
    char name[48] = {};
    vz::writeField(name, manager);
    vz::ObjectDescriptor od;
    vz::writeField(od.objectName, queue);
    vz::MessageDescriptor md;
    md.version = 1;
    vz::writeField(md.format, vz::kFormatString, ' ');
    if (correlationId != nullptr) std::memcpy(md.correlationId, correlationId, 24);
    vz::PutMessageOptions pmo;
    pmo.options = vz::kPutNoSyncpoint;
    vz::ConnectionHandle hconn = 0;
    vz::CompletionCode cc = 0;
    vz::ReasonCode rc = 0;
    VZCONN(name, &hconn, &cc, &rc);
    // Leaves the lambda, skipping the put and the disconnect, as there is no connection to use or
    // to end. The put below uses EXPECT instead, so that the disconnect still runs.
    ASSERT_NE(cc, vz::kCompFailed) << "putFromOutside: connect " << rc;
    VZPUT1(hconn, &od, &md, &pmo, static_cast<vz::Int32>(data.size()), data.data(), &cc, &rc);
    EXPECT_EQ(cc, vz::kCompOk) << "putFromOutside: put " << rc;
    VZDISC(&hconn, &cc, &rc);
  }).join();
}

void ObjmgrTest::SetUp() {
  RootTest::SetUp();
  vzqm({"create", "QM1", "--default"});
  defineQueue("Q1");
  // The list outlives a single test, so without this a test would also see the calls of the one
  // before it.
  clearCalls();
}

void ObjmgrTest::TearDown() {
  // Both behavior settings belong to the classes and survive the test, so a change made by one
  // test is undone here.
  IvzObj::setBehavior(IvzObj::kBehaviorImplicitOpen);
  IvzMgr::setBehavior(7);
  RootTest::TearDown();
}

// The extra options follow the queue name: for "XMIT.Q" with {"--usage", "xmitq"} the command is
// vzqm define, the manager, queue XMIT.Q --usage xmitq.
void ObjmgrTest::defineQueue(const std::string& name, const std::vector<std::string>& extra,
                             const std::string& manager) {
  std::vector<std::string> args{"define", manager, "queue", name};
  args.insert(args.end(), extra.begin(), extra.end());
  vzqm(args);
}

}  // namespace objmgr_test

// ---- The call recorder ----------------------------------------------------------
//
// Each wrapper forwards to the binding and records what was passed and what
// came back.

using namespace objmgr_test;

extern "C" {

void VZCONN(const char* name, vz::ConnectionHandle* connection, vz::CompletionCode* cc,
            vz::ReasonCode* rc) {
  // Static, so the lookup happens once, on the first call, and its initialization is thread-safe
  // by the language rules.
  static auto real = next<decltype(&VZCONN)>("VZCONN");
  real(name, connection, cc, rc);
  // The handle is an output of the call and can be read only after it.
  RecordedCall c = made("VZCONN", *connection, *cc, *rc);
  record(c);
}

void VZCONNX(const char* name, vz::ConnectOptions* options, vz::ConnectionHandle* connection,
             vz::CompletionCode* cc, vz::ReasonCode* rc) {
  static auto real = next<decltype(&VZCONNX)>("VZCONNX");
  real(name, options, connection, cc, rc);
  RecordedCall c = made("VZCONNX", *connection, *cc, *rc);
  c.options = options->options;
  record(c);
}

void VZDISC(vz::ConnectionHandle* connection, vz::CompletionCode* cc, vz::ReasonCode* rc) {
  static auto real = next<decltype(&VZDISC)>("VZDISC");
  // The handle is passed by pointer and the call may reset it, so the value that was disconnected
  // is saved first.
  const vz::ConnectionHandle before = *connection;
  real(connection, cc, rc);
  record(made("VZDISC", before, *cc, *rc));
}

void VZOPEN(vz::ConnectionHandle connection, vz::ObjectDescriptor* od, vz::Int32 options,
            vz::ObjectHandle* object, vz::CompletionCode* cc, vz::ReasonCode* rc) {
  static auto real = next<decltype(&VZOPEN)>("VZOPEN");
  // The input is noted before the real call, since the descriptor is writable and may come back
  // changed: opening a model queue, for instance, yields a new name.
  RecordedCall c = made("VZOPEN", connection);
  c.optionsVersion = od->version;
  c.options = options;
  c.recordsPresent = od->recordsPresent;
  // The record pointer is followed only for version 2 or later and when it is set.
  if (od->version >= 2 && od->objectRecordPointer != nullptr) {
    for (vz::Int32 i = 0; i < od->recordsPresent; ++i) {
      c.objectNames.push_back(vz::readField(od->objectRecordPointer[i].objectName));
    }
  }
  real(connection, od, options, object, cc, rc);
  c.cc = *cc;
  c.rc = *rc;
  record(c);
}

void VZCLOSE(vz::ConnectionHandle connection, vz::ObjectHandle* object, vz::Int32 options,
             vz::CompletionCode* cc, vz::ReasonCode* rc) {
  static auto real = next<decltype(&VZCLOSE)>("VZCLOSE");
  real(connection, object, options, cc, rc);
  RecordedCall c = made("VZCLOSE", connection, *cc, *rc);
  c.options = options;
  record(c);
}

void VZGET(vz::ConnectionHandle connection, vz::ObjectHandle object, vz::MessageDescriptor* md,
           vz::GetMessageOptions* gmo, vz::Int32 bufferLength, void* buffer,
           vz::Int32* dataLength, vz::CompletionCode* cc, vz::ReasonCode* rc) {
  static auto real = next<decltype(&VZGET)>("VZGET");
  RecordedCall c = made("VZGET", connection);
  c.bufferLength = bufferLength;
  c.mdVersion = md->version;
  // Both ids are taken before the call, because the get overwrites them with those of the message
  // it returns.
  c.mdMessageId = IvzBin(md->messageId, sizeof md->messageId);
  c.mdCorrelationId = IvzBin(md->correlationId, sizeof md->correlationId);
  c.optionsVersion = gmo->version;
  c.options = gmo->options;
  real(connection, object, md, gmo, bufferLength, buffer, dataLength, cc, rc);
  c.cc = *cc;
  c.rc = *rc;
  // Known only after the call, unlike bufferLength, which is what the caller offered.
  c.dataLength = *dataLength;
  record(c);
}

void VZPUT(vz::ConnectionHandle connection, vz::ObjectHandle object, vz::MessageDescriptor* md,
           vz::PutMessageOptions* pmo, vz::Int32 dataLength, const void* data,
           vz::CompletionCode* cc, vz::ReasonCode* rc) {
  static auto real = next<decltype(&VZPUT)>("VZPUT");
  RecordedCall c = made("VZPUT", connection);
  c.dataLength = dataLength;
  c.mdVersion = md->version;
  c.mdMessageId = IvzBin(md->messageId, sizeof md->messageId);
  c.mdCorrelationId = IvzBin(md->correlationId, sizeof md->correlationId);
  c.optionsVersion = pmo->version;
  c.options = pmo->options;
  c.recordsPresent = pmo->recordsPresent;
  c.recordFields = pmo->putMessageRecordFields;
  // Only the presence of the records is kept. The pointers themselves could be stale by the time a
  // test looks at the entry.
  c.putRecordPointer = pmo->putMessageRecordPointer != nullptr;
  c.responseRecordPointer = pmo->responseRecordPointer != nullptr;
  real(connection, object, md, pmo, dataLength, data, cc, rc);
  c.cc = *cc;
  c.rc = *rc;
  record(c);
}

void VZCMIT(vz::ConnectionHandle connection, vz::CompletionCode* cc, vz::ReasonCode* rc) {
  static auto real = next<decltype(&VZCMIT)>("VZCMIT");
  real(connection, cc, rc);
  record(made("VZCMIT", connection, *cc, *rc));
}

void VZBACK(vz::ConnectionHandle connection, vz::CompletionCode* cc, vz::ReasonCode* rc) {
  static auto real = next<decltype(&VZBACK)>("VZBACK");
  real(connection, cc, rc);
  record(made("VZBACK", connection, *cc, *rc));
}

void VZINQ(vz::ConnectionHandle connection, vz::ObjectHandle object, vz::Int32 selectorCount,
           const vz::Int32* selectors, vz::Int32 integerCount, vz::Int32* integers,
           vz::Int32 characterLength, char* characters, vz::CompletionCode* cc,
           vz::ReasonCode* rc) {
  static auto real = next<decltype(&VZINQ)>("VZINQ");
  real(connection, object, selectorCount, selectors, integerCount, integers, characterLength,
       characters, cc, rc);
  RecordedCall c = made("VZINQ", connection, *cc, *rc);
  // Keeps the first selector in the options field, or 0 when there is none. The attribute tests
  // compare this value with the selector they expect.
  c.options = selectorCount > 0 ? selectors[0] : 0;
  c.characterLength = characterLength;
  record(c);
}

void VZSET(vz::ConnectionHandle connection, vz::ObjectHandle object, vz::Int32 selectorCount,
           const vz::Int32* selectors, vz::Int32 integerCount, const vz::Int32* integers,
           vz::Int32 characterLength, const char* characters, vz::CompletionCode* cc,
           vz::ReasonCode* rc) {
  static auto real = next<decltype(&VZSET)>("VZSET");
  real(connection, object, selectorCount, selectors, integerCount, integers, characterLength,
       characters, cc, rc);
  RecordedCall c = made("VZSET", connection, *cc, *rc);
  // Stored the same way as for VZINQ, so tests read the selector of a set from `options` too.
  c.options = selectorCount > 0 ? selectors[0] : 0;
  c.characterLength = characterLength;
  record(c);
}

void VZBEGIN(vz::ConnectionHandle connection, vz::BeginOptions* options, vz::CompletionCode* cc,
             vz::ReasonCode* rc) {
  static auto real = next<decltype(&VZBEGIN)>("VZBEGIN");
  real(connection, options, cc, rc);
  record(made("VZBEGIN", connection, *cc, *rc));
}

}  // extern "C"
