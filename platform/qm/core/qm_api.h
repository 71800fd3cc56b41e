// qm_api.h - the queue interface calls as the bindings export them.
//
// The bindings (libvzm, libVZIC32) forward each VZ call here. This layer owns
// the process-wide table of connection handles: a handle belongs to the
// thread that connected and is refused (2018) on any other thread; a second
// connect from the same thread to the same queue manager returns the same
// handle with completion 1 and reason 2002 (to another one: 2103). It turns
// every failure into the completion and reason codes of the call, so no
// exception ever leaves a call.
//
// At a normal end of the process, connections still open are disconnected,
// which commits their units of work. A process that dies any other way has
// its work backed out by the next process that uses the queue manager. A
// child made by fork() starts without connections; it must connect itself.
//
// Threads: every call may be made from any thread (see above for handles).
#pragma once

#include "vzcalls.h"
#include "vzxa.h"

namespace vzqm::api {

void connect(const char* name, vz::ConnectOptions* options, vz::ConnectionHandle* connection,
             vz::CompletionCode* cc, vz::ReasonCode* rc);
void disconnect(vz::ConnectionHandle* connection, vz::CompletionCode* cc, vz::ReasonCode* rc);
void open(vz::ConnectionHandle connection, vz::ObjectDescriptor* descriptor, vz::Int32 options,
          vz::ObjectHandle* object, vz::CompletionCode* cc, vz::ReasonCode* rc);
void close(vz::ConnectionHandle connection, vz::ObjectHandle* object, vz::Int32 options,
           vz::CompletionCode* cc, vz::ReasonCode* rc);
void get(vz::ConnectionHandle connection, vz::ObjectHandle object, vz::MessageDescriptor* md,
         vz::GetMessageOptions* gmo, vz::Int32 bufferLength, void* buffer, vz::Int32* dataLength,
         vz::CompletionCode* cc, vz::ReasonCode* rc);
void put(vz::ConnectionHandle connection, vz::ObjectHandle object, vz::MessageDescriptor* md,
         vz::PutMessageOptions* pmo, vz::Int32 dataLength, const void* data,
         vz::CompletionCode* cc, vz::ReasonCode* rc);
void put1(vz::ConnectionHandle connection, vz::ObjectDescriptor* descriptor,
          vz::MessageDescriptor* md, vz::PutMessageOptions* pmo, vz::Int32 dataLength,
          const void* data, vz::CompletionCode* cc, vz::ReasonCode* rc);
void inquire(vz::ConnectionHandle connection, vz::ObjectHandle object, vz::Int32 selectorCount,
             const vz::Int32* selectors, vz::Int32 integerCount, vz::Int32* integers,
             vz::Int32 characterLength, char* characters, vz::CompletionCode* cc,
             vz::ReasonCode* rc);
void set(vz::ConnectionHandle connection, vz::ObjectHandle object, vz::Int32 selectorCount,
         const vz::Int32* selectors, vz::Int32 integerCount, const vz::Int32* integers,
         vz::Int32 characterLength, const char* characters, vz::CompletionCode* cc,
         vz::ReasonCode* rc);
void commit(vz::ConnectionHandle connection, vz::CompletionCode* cc, vz::ReasonCode* rc);
void backout(vz::ConnectionHandle connection, vz::CompletionCode* cc, vz::ReasonCode* rc);
void begin(vz::ConnectionHandle connection, vz::BeginOptions* options, vz::CompletionCode* cc,
           vz::ReasonCode* rc);

// Units of work in doubt (vzxa.h).
void prepare(vz::ConnectionHandle connection, const VZXID* xid, vz::CompletionCode* cc,
             vz::ReasonCode* rc);
void resolve(vz::ConnectionHandle connection, const VZXID* xid, std::int32_t outcome,
             vz::CompletionCode* cc, vz::ReasonCode* rc);
void resolve(vz::ConnectionHandle connection, std::uint32_t firstHalf, std::uint32_t secondHalf,
             std::int32_t outcome, vz::CompletionCode* cc, vz::ReasonCode* rc);
void listInDoubt(vz::ConnectionHandle connection, std::int32_t count, VZINDOUBT* units,
                 std::int32_t* total, vz::CompletionCode* cc, vz::ReasonCode* rc);

}  // namespace vzqm::api
