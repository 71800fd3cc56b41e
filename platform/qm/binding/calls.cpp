// calls.cpp - the exported queue interface calls of both bindings. Each call
// forwards to the embedded queue manager (qm_api.h).
#include "qm_api.h"
#include "vzcalls.h"
#include "vzxa.h"

extern "C" {

// Gives the queue calls C linkage and passes their arguments on unchanged to vzqm::api. The
// functions keep no state and check nothing themselves, and since they return void, the outcome
// reaches the caller through the completion and reason code pointers. A program gets a connection
// handle first and passes it to the other calls, with an object handle from the open call where
// one is needed.
void VZCONN(const char* queueManagerName, ConnectionHandle* connection, CompletionCode* cc,
            ReasonCode* rc) {
  vzqm::api::connect(queueManagerName, nullptr, connection, cc, rc);
}

// Shares api::connect with VZCONN, which passes nullptr in place of the options.
void VZCONNX(const char* queueManagerName, ConnectOptions* options, ConnectionHandle* connection,
             CompletionCode* cc, ReasonCode* rc) {
  vzqm::api::connect(queueManagerName, options, connection, cc, rc);
}

// Takes the handle by pointer, unlike the calls that merely use a connection, so the queue manager
// can change the caller's copy.
void VZDISC(ConnectionHandle* connection, CompletionCode* cc, ReasonCode* rc) {
  vzqm::api::disconnect(connection, cc, rc);
}

void VZOPEN(ConnectionHandle connection, ObjectDescriptor* descriptor, Int32 options,
            ObjectHandle* object, CompletionCode* cc, ReasonCode* rc) {
  vzqm::api::open(connection, descriptor, options, object, cc, rc);
}

// Here the object handle goes by pointer and the connection by value, since only the object is
// being closed.
void VZCLOSE(ConnectionHandle connection, ObjectHandle* object, Int32 options, CompletionCode* cc,
             ReasonCode* rc) {
  vzqm::api::close(connection, object, options, cc, rc);
}

// The buffer's size goes in by value, while the data length comes back through its own pointer, so
// the two can differ.
void VZGET(ConnectionHandle connection, ObjectHandle object, MessageDescriptor* descriptor,
           GetMessageOptions* options, Int32 bufferLength, void* buffer, Int32* dataLength,
           CompletionCode* cc, ReasonCode* rc) {
  vzqm::api::get(connection, object, descriptor, options, bufferLength, buffer, dataLength, cc,
                 rc);
}

void VZPUT(ConnectionHandle connection, ObjectHandle object, MessageDescriptor* descriptor,
           PutMessageOptions* options, Int32 dataLength, const void* data, CompletionCode* cc,
           ReasonCode* rc) {
  vzqm::api::put(connection, object, descriptor, options, dataLength, data, cc, rc);
}

// Names its target by descriptor where VZPUT needs an object handle, so no VZOPEN has to come
// first.
void VZPUT1(ConnectionHandle connection, ObjectDescriptor* objectDescriptor,
            MessageDescriptor* descriptor, PutMessageOptions* options, Int32 dataLength,
            const void* data, CompletionCode* cc, ReasonCode* rc) {
  vzqm::api::put1(connection, objectDescriptor, descriptor, options, dataLength, data, cc, rc);
}

void VZINQ(ConnectionHandle connection, ObjectHandle object, Int32 selectorCount,
           const Int32* selectors, Int32 integerCount, Int32* integers, Int32 characterLength,
           char* characters, CompletionCode* cc, ReasonCode* rc) {
  vzqm::api::inquire(connection, object, selectorCount, selectors, integerCount, integers,
                     characterLength, characters, cc, rc);
}

// The mirror of VZINQ: the same selector and array layout, but the integers and characters are
// const here because they are input.
void VZSET(ConnectionHandle connection, ObjectHandle object, Int32 selectorCount,
           const Int32* selectors, Int32 integerCount, const Int32* integers,
           Int32 characterLength, const char* characters, CompletionCode* cc, ReasonCode* rc) {
  vzqm::api::set(connection, object, selectorCount, selectors, integerCount, integers,
                 characterLength, characters, cc, rc);
}

void VZCMIT(ConnectionHandle connection, CompletionCode* cc, ReasonCode* rc) {
  vzqm::api::commit(connection, cc, rc);
}

void VZBACK(ConnectionHandle connection, CompletionCode* cc, ReasonCode* rc) {
  vzqm::api::backout(connection, cc, rc);
}

void VZBEGIN(ConnectionHandle connection, BeginOptions* options, CompletionCode* cc,
             ReasonCode* rc) {
  vzqm::api::begin(connection, options, cc, rc);
}

void VZXPREP(ConnectionHandle connection, const VZXID* xid, CompletionCode* cc, ReasonCode* rc) {
  vzqm::api::prepare(connection, xid, cc, rc);
}

// The outcome is handed on as a plain number, without a range check here.
void VZXEND(ConnectionHandle connection, const VZXID* xid, int32_t outcome, CompletionCode* cc,
            ReasonCode* rc) {
  vzqm::api::resolve(connection, xid, outcome, cc, rc);
}

// Reaches another overload of api::resolve, chosen by the argument types: the unit is named by two
// 32-bit halves, not by an XID.
void VZXRES(ConnectionHandle connection, uint32_t firstHalf, uint32_t secondHalf, int32_t outcome,
            CompletionCode* cc, ReasonCode* rc) {
  vzqm::api::resolve(connection, firstHalf, secondHalf, outcome, cc, rc);
}

// The total has its own pointer, apart from the count passed in with the array.
void VZXLIST(ConnectionHandle connection, int32_t count, VZINDOUBT* units, int32_t* total,
             CompletionCode* cc, ReasonCode* rc) {
  vzqm::api::listInDoubt(connection, count, units, total, cc, rc);
}

}  // extern "C"
