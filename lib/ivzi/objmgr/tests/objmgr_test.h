// objmgr_test.h - support for the objmgr tests: a fresh platform root with a
// queue manager QM1 (the default) made by the vzqm command, a record of the
// queue interface calls the library makes, and helpers that look at queues
// through a connection of their own.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "objmgr.h"
#include "vztest.h"

namespace objmgr_test {

// One queue interface call as the library made it. The call recorder wraps
// the calls of the client binding (the test program's own definitions are
// found first by the dynamic linker) and forwards each to the binding.
struct RecordedCall {
  std::string call;       // "VZGET", "VZPUT", ...
  vz::CompletionCode cc = 0;
  vz::ReasonCode rc = 0;
  vz::ConnectionHandle connection = 0;
  vz::Int32 bufferLength = 0;     // VZGET
  vz::Int32 dataLength = 0;       // VZGET (out), VZPUT (in)
  vz::Int32 mdVersion = 0;        // VZGET, VZPUT: descriptor version passed
  IvzBin mdMessageId;             // VZGET, VZPUT: message id passed in
  IvzBin mdCorrelationId;         // VZGET, VZPUT: correlation id passed in
  vz::Int32 optionsVersion = 0;   // VZGET get options, VZPUT put options, VZOPEN descriptor
  vz::Int32 options = 0;          // open, get or put options; VZINQ, VZSET: first selector
  vz::Int32 characterLength = 0;  // VZINQ, VZSET
  vz::Int32 recordsPresent = 0;   // VZOPEN, VZPUT
  vz::Int32 recordFields = 0;     // VZPUT
  bool putRecordPointer = false;  // VZPUT: PutMessageRecords passed
  bool responseRecordPointer = false;
  std::vector<std::string> objectNames;  // VZOPEN: the object records, in order
};

// Calls made since the last clearCalls(), in order.
std::vector<RecordedCall> recordedCalls();
void clearCalls();
// The recorded calls named `call`.
std::vector<RecordedCall> callsNamed(const std::string& call);

// Runs the vzqm command; fails the test when it does not exit 0.
vztest::RunResult vzqm(const std::vector<std::string>& args);

// Messages of a queue as another connection (another thread) sees them:
// committed messages only.
struct SeenMessage {
  std::string data;
  IvzBin messageId;
  IvzBin correlationId;
  vz::MessageDescriptor md;
};
// Gets (destructively) every message available on QM/queue.
std::vector<SeenMessage> drain(const std::string& queue, const std::string& manager = "QM1");
// Puts a message with `data` (and a correlation id, when not null) from
// another connection.
void putFromOutside(const std::string& queue, const std::string& data,
                    const unsigned char* correlationId = nullptr,
                    const std::string& manager = "QM1");

// A message holding `text` as its data (format "VZSTR   ").
void setText(IvzMsg& msg, const std::string& text);
std::string textOf(const IvzMsg& msg);

// A fresh root with queue manager QM1 (default) and the local queue Q1.
class ObjmgrTest : public vztest::RootTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  static void defineQueue(const std::string& name, const std::vector<std::string>& extra = {},
                          const std::string& manager = "QM1");
};

}  // namespace objmgr_test
