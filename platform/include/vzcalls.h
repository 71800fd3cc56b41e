// vzcalls.h - the queue interface calls and their codes.
//
// Two libraries export exactly these calls: libvzm (server binding, with
// zrtVZCONN) and libVZIC32 (client binding). Both reach the same embedded
// queue manager, whose state lives under $VZ_ROOT/data/qmgrs/<QM>/, so any
// number of processes on the machine share one queue manager.
//
// Every call ends with two out-parameters, completion code (0 done, 1 done
// with a warning, 2 failed) and reason code (0 with completion 0). Records go
// by address (vzrecords.h) and are owned by the caller; the queue manager
// writes back into them where a call says so.
//
// Threads: a connection handle belongs to the thread that connected (2018 on
// any other); a second connect from the same thread to the same queue manager
// returns the same handle with completion 1 and reason 2002 (2103 for another
// queue manager). Distinct threads may each hold their own connection. A child
// made by fork() holds no connection of its parent.
//
// What the calls rely on and give:
// - Connect: a blank name reaches the default queue manager (made with
//   `vzqm create QM --default`; none: 2058). Unknown or stopped: 2059; being
//   stopped: 2161 (quiescing) or 2162. A bad name: 2058.
// - Records: structureId and version are checked (2026 descriptor, 2186 get
//   options, 2044 object descriptor, 2173 put options). A version-1 record is
//   read and written only up to its version-1 end. A queue manager created
//   with a command level below 500 refuses every version-2 record.
// - Units of work: get and put take part with option 0x2 (get 0x1000: only
//   persistent messages); without it they do not. Put under syncpoint is
//   invisible to everyone, the putter included, until commit, but counts in the
//   current depth. A backout returns got messages with backoutCount raised.
//   VZDISC commits; so does a normal end of the process. The work of a process
//   that dies is backed out by the next process that uses the queue manager.
// - Durability: a put or get of a persistent message outside a unit of work,
//   and the commit of a unit of work holding one, is on disk when the call
//   returns. Non-persistent messages survive any process's death.
// - Get: priority then arrival order (or arrival alone on a queue whose
//   messageDeliverySequence is 1). Matching: with version-1 get options every
//   non-null identifier of the descriptor must match; with version 2 only
//   those that matchOptions names (and are non-null). A waiting get wakes as
//   soon as a message it could take is committed by any process. 2080 leaves
//   the message and the browse cursor where they were and returns the full
//   length and the message's descriptor; 2079 (completion 1) took the message.
//   Lock and unlock (0x200, 0x400) are refused with 2046.
// - Put: a null or 0x40-requested message id is made by the queue manager
//   (24 bytes, unique among all processes: "VZQ ", 12 characters of the queue
//   manager name, an 8-byte counter); the put writes the identifiers and the
//   context it gave back into the descriptor. Priority -1 and persistence 2
//   take the queue's defaults; a priority above 9 is stored as 9 (1/2049).
// - Stopping: `vzqm stop` quiesces (calls and waiting gets with 0x2000 fail
//   with 2161, new connects too), then stops: a connection's next call gets
//   2162 (a waiting get is woken with it), every later call 2009.
// - Triggering: a committed put that makes a trigger condition true puts one
//   TriggerMessage (format "VZTRIG  ", character fields blank-padded) on the
//   queue's initiation queue in the same transaction. First: the queue held no
//   message of triggerMessagePriority or above; depth: triggerDepth reached
//   (triggering is then switched off); every: one per message. First and depth
//   need no handle open for input on the queue; none needs get inhibited.
#pragma once

#include "vzrecords.h"

#ifdef __cplusplus
namespace vz {

using ConnectionHandle = Int32;
using ObjectHandle = Int32;
using CompletionCode = Int32;
using ReasonCode = Int32;

// Completion codes.
inline constexpr CompletionCode kCompOk = 0;
inline constexpr CompletionCode kCompWarning = 1;
inline constexpr CompletionCode kCompFailed = 2;

// Reason codes given by the queue manager.
inline constexpr ReasonCode kRcNone = 0;
inline constexpr ReasonCode kRcAliasBaseTypeError = 2001;
inline constexpr ReasonCode kRcAlreadyConnected = 2002;
inline constexpr ReasonCode kRcBackedOut = 2003;
inline constexpr ReasonCode kRcBufferError = 2004;
inline constexpr ReasonCode kRcBufferLengthError = 2005;
inline constexpr ReasonCode kRcCharAttrLengthError = 2006;
inline constexpr ReasonCode kRcCharAttrsError = 2007;
inline constexpr ReasonCode kRcCharAttrsTooShort = 2008;
inline constexpr ReasonCode kRcConnectionBroken = 2009;
inline constexpr ReasonCode kRcDataLengthError = 2010;
inline constexpr ReasonCode kRcDynamicQueueNameError = 2011;
inline constexpr ReasonCode kRcExpiryError = 2013;
inline constexpr ReasonCode kRcFeedbackError = 2014;
inline constexpr ReasonCode kRcGetInhibited = 2016;
inline constexpr ReasonCode kRcHandleNotAvailable = 2017;
inline constexpr ReasonCode kRcConnectionHandleError = 2018;
inline constexpr ReasonCode kRcObjectHandleError = 2019;
inline constexpr ReasonCode kRcInhibitValueError = 2020;
inline constexpr ReasonCode kRcIntAttrCountError = 2021;
inline constexpr ReasonCode kRcIntAttrCountTooSmall = 2022;
inline constexpr ReasonCode kRcIntAttrsArrayError = 2023;
inline constexpr ReasonCode kRcSyncpointLimitReached = 2024;
inline constexpr ReasonCode kRcMaxConnsLimitReached = 2025;
inline constexpr ReasonCode kRcDescriptorError = 2026;
inline constexpr ReasonCode kRcMissingReplyToQueue = 2027;
inline constexpr ReasonCode kRcMessageTooBigForQueue = 2030;
inline constexpr ReasonCode kRcMessageTooBigForQueueManager = 2031;
inline constexpr ReasonCode kRcNoMessageAvailable = 2033;
inline constexpr ReasonCode kRcNoMessageUnderCursor = 2034;
inline constexpr ReasonCode kRcNotAuthorized = 2035;
inline constexpr ReasonCode kRcNotOpenForBrowse = 2036;
inline constexpr ReasonCode kRcNotOpenForInput = 2037;
inline constexpr ReasonCode kRcNotOpenForInquire = 2038;
inline constexpr ReasonCode kRcNotOpenForOutput = 2039;
inline constexpr ReasonCode kRcNotOpenForSet = 2040;
inline constexpr ReasonCode kRcObjectChanged = 2041;
inline constexpr ReasonCode kRcObjectInUse = 2042;
inline constexpr ReasonCode kRcObjectTypeError = 2043;
inline constexpr ReasonCode kRcObjectDescriptorError = 2044;
inline constexpr ReasonCode kRcOptionNotValidForType = 2045;
inline constexpr ReasonCode kRcOptionsError = 2046;
inline constexpr ReasonCode kRcPersistenceError = 2047;
inline constexpr ReasonCode kRcPersistentNotAllowed = 2048;
inline constexpr ReasonCode kRcPriorityExceedsMaximum = 2049;
inline constexpr ReasonCode kRcPriorityError = 2050;
inline constexpr ReasonCode kRcPutInhibited = 2051;
inline constexpr ReasonCode kRcQueueDeleted = 2052;
inline constexpr ReasonCode kRcQueueFull = 2053;
inline constexpr ReasonCode kRcQueueNotEmpty = 2055;
inline constexpr ReasonCode kRcQueueManagerNameError = 2058;
inline constexpr ReasonCode kRcQueueManagerNotAvailable = 2059;
inline constexpr ReasonCode kRcSecurityError = 2063;
inline constexpr ReasonCode kRcSelectorCountError = 2065;
inline constexpr ReasonCode kRcSelectorLimitExceeded = 2066;
inline constexpr ReasonCode kRcSelectorError = 2067;
inline constexpr ReasonCode kRcSelectorNotForType = 2068;
inline constexpr ReasonCode kRcSignalOutstanding = 2069;
inline constexpr ReasonCode kRcStorageNotAvailable = 2071;
inline constexpr ReasonCode kRcSyncpointNotAvailable = 2072;
inline constexpr ReasonCode kRcTriggerControlError = 2075;
inline constexpr ReasonCode kRcTriggerDepthError = 2076;
inline constexpr ReasonCode kRcTriggerMessagePriorityError = 2077;
inline constexpr ReasonCode kRcTriggerTypeError = 2078;
inline constexpr ReasonCode kRcTruncatedMessageAccepted = 2079;
inline constexpr ReasonCode kRcTruncatedMessageFailed = 2080;
inline constexpr ReasonCode kRcUnknownAliasBaseQueue = 2082;
inline constexpr ReasonCode kRcUnknownObjectName = 2085;
inline constexpr ReasonCode kRcUnknownObjectQueueManager = 2086;
inline constexpr ReasonCode kRcUnknownRemoteQueueManager = 2087;
inline constexpr ReasonCode kRcWaitIntervalError = 2090;
inline constexpr ReasonCode kRcTransmissionQueueTypeError = 2091;
inline constexpr ReasonCode kRcTransmissionQueueUsageError = 2092;
inline constexpr ReasonCode kRcContextHandleError = 2097;
inline constexpr ReasonCode kRcContextNotAvailable = 2098;
inline constexpr ReasonCode kRcObjectAlreadyExists = 2100;
inline constexpr ReasonCode kRcAnotherQueueManagerConnected = 2103;
inline constexpr ReasonCode kRcFormatError = 2110;
inline constexpr ReasonCode kRcNoExternalParticipants = 2121;
// 2128: a unit of work is already in progress (VZBEGIN with work outstanding).
inline constexpr ReasonCode kRcUnitOfWorkNotAvailable = 2128;
inline constexpr ReasonCode kRcUnitOfWorkInProgress = 2128;
inline constexpr ReasonCode kRcBeginOptionsError = 2134;
inline constexpr ReasonCode kRcMultipleReasons = 2136;
inline constexpr ReasonCode kRcConnectOptionsError = 2139;
inline constexpr ReasonCode kRcObjectNameError = 2152;
inline constexpr ReasonCode kRcObjectQueueManagerNameError = 2153;
inline constexpr ReasonCode kRcRecordsPresentError = 2154;
inline constexpr ReasonCode kRcObjectRecordsError = 2155;
inline constexpr ReasonCode kRcResponseRecordsError = 2156;
inline constexpr ReasonCode kRcQueueManagerQuiescing = 2161;
inline constexpr ReasonCode kRcQueueManagerStopping = 2162;
inline constexpr ReasonCode kRcPutMessageRecordFlagsError = 2158;
inline constexpr ReasonCode kRcPutMessageRecordsError = 2159;
inline constexpr ReasonCode kRcPutMessageOptionsError = 2173;
inline constexpr ReasonCode kRcGetMessageOptionsError = 2186;
inline constexpr ReasonCode kRcUnexpectedError = 2195;
inline constexpr ReasonCode kRcUnknownTransmissionQueue = 2196;
inline constexpr ReasonCode kRcUnknownDefaultTransmissionQueue = 2197;
inline constexpr ReasonCode kRcDefaultTransmissionQueueTypeError = 2198;
inline constexpr ReasonCode kRcDefaultTransmissionQueueUsageError = 2199;
inline constexpr ReasonCode kRcWrongGetOptionsVersion = 2256;
inline constexpr ReasonCode kRcWrongDescriptorVersion = 2257;

// Open options.
inline constexpr Int32 kOpenInputAsDefined = 0x1;
inline constexpr Int32 kOpenInputShared = 0x2;
inline constexpr Int32 kOpenInputExclusive = 0x4;
inline constexpr Int32 kOpenBrowse = 0x8;
inline constexpr Int32 kOpenOutput = 0x10;
inline constexpr Int32 kOpenInquire = 0x20;
inline constexpr Int32 kOpenSet = 0x40;
inline constexpr Int32 kOpenSaveAllContext = 0x80;
inline constexpr Int32 kOpenPassIdentityContext = 0x100;
inline constexpr Int32 kOpenPassAllContext = 0x200;
inline constexpr Int32 kOpenSetIdentityContext = 0x400;
inline constexpr Int32 kOpenSetAllContext = 0x800;
inline constexpr Int32 kOpenAlternateUserAuthority = 0x1000;
inline constexpr Int32 kOpenFailIfQuiescing = 0x2000;

// Close options.
inline constexpr Int32 kCloseNone = 0;
inline constexpr Int32 kCloseDelete = 0x1;
inline constexpr Int32 kCloseDeletePurge = 0x2;

// Get options.
inline constexpr Int32 kGetWait = 0x1;
inline constexpr Int32 kGetSyncpoint = 0x2;
inline constexpr Int32 kGetNoSyncpoint = 0x4;
inline constexpr Int32 kGetBrowseFirst = 0x10;
inline constexpr Int32 kGetBrowseNext = 0x20;
inline constexpr Int32 kGetAcceptTruncated = 0x40;
inline constexpr Int32 kGetMessageUnderCursor = 0x100;
inline constexpr Int32 kGetLock = 0x200;
inline constexpr Int32 kGetUnlock = 0x400;
inline constexpr Int32 kGetBrowseMessageUnderCursor = 0x800;
inline constexpr Int32 kGetSyncpointIfPersistent = 0x1000;
inline constexpr Int32 kGetFailIfQuiescing = 0x2000;
inline constexpr Int32 kGetConvert = 0x4000;
inline constexpr Int32 kWaitUnlimited = -1;

// Match options (version-2 get options): kMatch* in vzrecords.h, beside the
// get options record whose default they make.

// Put options.
inline constexpr Int32 kPutSyncpoint = 0x2;
inline constexpr Int32 kPutNoSyncpoint = 0x4;
inline constexpr Int32 kPutNewMessageId = 0x40;
inline constexpr Int32 kPutNewCorrelationId = 0x80;
inline constexpr Int32 kPutNoContext = 0x4000;
inline constexpr Int32 kPutDefaultContext = 0x20;
inline constexpr Int32 kPutPassIdentityContext = 0x100;
inline constexpr Int32 kPutPassAllContext = 0x200;
inline constexpr Int32 kPutSetIdentityContext = 0x400;
inline constexpr Int32 kPutSetAllContext = 0x800;
inline constexpr Int32 kPutFailIfQuiescing = 0x2000;

// Persistence.
inline constexpr Int32 kNotPersistent = 0;
inline constexpr Int32 kPersistent = 1;
inline constexpr Int32 kPersistenceAsQueueDefault = 2;

// Message types.
inline constexpr Int32 kMsgTypeRequest = 1;
inline constexpr Int32 kMsgTypeReply = 2;
inline constexpr Int32 kMsgTypeReport = 4;
inline constexpr Int32 kMsgTypeDatagram = 8;

// Queue types, definition types, default input open options.
inline constexpr Int32 kQueueTypeLocal = 1;
inline constexpr Int32 kQueueTypeModel = 2;
inline constexpr Int32 kQueueTypeAlias = 3;
inline constexpr Int32 kQueueTypeRemote = 6;
inline constexpr Int32 kDefinitionPredefined = 1;
inline constexpr Int32 kDefinitionPermanentDynamic = 2;
inline constexpr Int32 kDefinitionTemporaryDynamic = 3;
inline constexpr Int32 kDefaultInputShared = 2;
inline constexpr Int32 kDefaultInputExclusive = 4;
inline constexpr Int32 kUsageNormal = 0;
inline constexpr Int32 kUsageTransmission = 1;

// Trigger control and types.
inline constexpr Int32 kTriggerOff = 0;
inline constexpr Int32 kTriggerOn = 1;
inline constexpr Int32 kTriggerTypeNone = 0;
inline constexpr Int32 kTriggerTypeFirst = 1;
inline constexpr Int32 kTriggerTypeEvery = 2;
inline constexpr Int32 kTriggerTypeDepth = 3;

// Inhibit values.
inline constexpr Int32 kAllowed = 0;
inline constexpr Int32 kInhibited = 1;

// Attribute selectors (integers below 2000, characters from 2001).
inline constexpr Int32 kSelApplicationType = 1;
inline constexpr Int32 kSelCodedCharSetId = 2;
inline constexpr Int32 kSelCurrentDepth = 3;
inline constexpr Int32 kSelDefaultInputOpenOption = 4;
inline constexpr Int32 kSelDefaultPersistence = 5;
inline constexpr Int32 kSelDefaultPriority = 6;
inline constexpr Int32 kSelDefinitionType = 7;
inline constexpr Int32 kSelHardenGetBackout = 8;
inline constexpr Int32 kSelInhibitGet = 9;
inline constexpr Int32 kSelInhibitPut = 10;
inline constexpr Int32 kSelMaximumHandles = 11;
inline constexpr Int32 kSelUsage = 12;
inline constexpr Int32 kSelMaximumMessageLength = 13;
inline constexpr Int32 kSelMaximumPriority = 14;
inline constexpr Int32 kSelMaximumDepth = 15;
inline constexpr Int32 kSelMessageDeliverySequence = 16;
inline constexpr Int32 kSelOpenInputCount = 17;
inline constexpr Int32 kSelOpenOutputCount = 18;
inline constexpr Int32 kSelQueueType = 20;
inline constexpr Int32 kSelRetentionInterval = 21;
inline constexpr Int32 kSelBackoutThreshold = 22;
inline constexpr Int32 kSelShareability = 23;
inline constexpr Int32 kSelTriggerControl = 24;
inline constexpr Int32 kSelTriggerInterval = 25;
inline constexpr Int32 kSelTriggerMessagePriority = 26;
inline constexpr Int32 kSelTriggerType = 28;
inline constexpr Int32 kSelTriggerDepth = 29;
inline constexpr Int32 kSelSyncPointAvailability = 30;
inline constexpr Int32 kSelCommandLevel = 31;
// The first command level with version-2 records (object descriptor, get
// and put options, message descriptor) and distribution lists.
inline constexpr Int32 kCommandLevelVersion2 = 500;
inline constexpr Int32 kSelPlatform = 32;
inline constexpr Int32 kSelMaximumUncommittedMessages = 33;
inline constexpr Int32 kSelDistributionLists = 34;
inline constexpr Int32 kSelDepthHighLimit = 40;
inline constexpr Int32 kSelDepthLowLimit = 41;
inline constexpr Int32 kSelDepthMaximumEvent = 42;
inline constexpr Int32 kSelDepthHighEvent = 43;
inline constexpr Int32 kSelDepthLowEvent = 44;
inline constexpr Int32 kSelScope = 45;
inline constexpr Int32 kSelServiceIntervalEvent = 46;
inline constexpr Int32 kSelAuthorityEvent = 47;
inline constexpr Int32 kSelInhibitEvent = 48;
inline constexpr Int32 kSelLocalEvent = 49;
inline constexpr Int32 kSelRemoteEvent = 50;
inline constexpr Int32 kSelStartStopEvent = 52;
inline constexpr Int32 kSelPerformanceEvent = 53;
inline constexpr Int32 kSelServiceInterval = 54;
inline constexpr Int32 kSelApplicationId = 2001;          // 256
inline constexpr Int32 kSelBaseQueueName = 2002;          // 48
inline constexpr Int32 kSelCommandInputQueueName = 2003;  // 48
inline constexpr Int32 kSelCreationDate = 2004;           // 12
inline constexpr Int32 kSelCreationTime = 2005;           // 8
inline constexpr Int32 kSelDeadLetterQueueName = 2006;    // 48
inline constexpr Int32 kSelEnvironmentData = 2007;        // 128
inline constexpr Int32 kSelInitiationQueueName = 2008;    // 48
inline constexpr Int32 kSelProcessDescription = 2011;     // 64
inline constexpr Int32 kSelProcessName = 2012;            // 48
inline constexpr Int32 kSelQueueDescription = 2013;       // 64
inline constexpr Int32 kSelQueueManagerDescription = 2014;// 64
inline constexpr Int32 kSelQueueManagerName = 2015;       // 48
inline constexpr Int32 kSelQueueName = 2016;              // 48
inline constexpr Int32 kSelRemoteQueueManagerName = 2017; // 48
inline constexpr Int32 kSelRemoteQueueName = 2018;        // 48
inline constexpr Int32 kSelBackoutRequeueName = 2019;     // 48
inline constexpr Int32 kSelUserData = 2021;               // 128
inline constexpr Int32 kSelTriggerData = 2023;            // 64
inline constexpr Int32 kSelTransmissionQueueName = 2024;  // 48
inline constexpr Int32 kSelDefaultTransmissionQueueName = 2025; // 48

// Width in characters of a character attribute, 0 for an unknown selector.
int characterAttributeWidth(Int32 selector);

}  // namespace vz
#endif  // __cplusplus

// The calls. Names and argument order are those of the queue interface. A C
// program sees the same declarations with the records of vzrecords_c.h.
#ifdef __cplusplus
extern "C" {
using vz::BeginOptions;
using vz::CompletionCode;
using vz::ConnectionHandle;
using vz::ConnectOptions;
using vz::GetMessageOptions;
using vz::Int32;
using vz::MessageDescriptor;
using vz::ObjectDescriptor;
using vz::ObjectHandle;
using vz::PutMessageOptions;
using vz::ReasonCode;
#endif

// Queue manager name: 48 characters, blank- or NUL-padded; all blank is the
// default queue manager.
void VZCONN(const char* queueManagerName, ConnectionHandle* connection, CompletionCode* cc,
            ReasonCode* rc);
void VZCONNX(const char* queueManagerName, ConnectOptions* options, ConnectionHandle* connection,
             CompletionCode* cc, ReasonCode* rc);
// Server-binding connect (libvzm only); same contract as VZCONN.
void zrtVZCONN(const char* queueManagerName, ConnectionHandle* connection, CompletionCode* cc,
               ReasonCode* rc);
void VZDISC(ConnectionHandle* connection, CompletionCode* cc, ReasonCode* rc);
void VZOPEN(ConnectionHandle connection, ObjectDescriptor* descriptor, Int32 options,
            ObjectHandle* object, CompletionCode* cc, ReasonCode* rc);
void VZCLOSE(ConnectionHandle connection, ObjectHandle* object, Int32 options, CompletionCode* cc,
             ReasonCode* rc);
void VZGET(ConnectionHandle connection, ObjectHandle object, MessageDescriptor* descriptor,
           GetMessageOptions* options, Int32 bufferLength, void* buffer, Int32* dataLength,
           CompletionCode* cc, ReasonCode* rc);
void VZPUT(ConnectionHandle connection, ObjectHandle object, MessageDescriptor* descriptor,
           PutMessageOptions* options, Int32 dataLength, const void* data, CompletionCode* cc,
           ReasonCode* rc);
void VZPUT1(ConnectionHandle connection, ObjectDescriptor* objectDescriptor,
            MessageDescriptor* descriptor, PutMessageOptions* options, Int32 dataLength,
            const void* data, CompletionCode* cc, ReasonCode* rc);
void VZINQ(ConnectionHandle connection, ObjectHandle object, Int32 selectorCount,
           const Int32* selectors, Int32 integerCount, Int32* integers, Int32 characterLength,
           char* characters, CompletionCode* cc, ReasonCode* rc);
void VZSET(ConnectionHandle connection, ObjectHandle object, Int32 selectorCount,
           const Int32* selectors, Int32 integerCount, const Int32* integers,
           Int32 characterLength, const char* characters, CompletionCode* cc, ReasonCode* rc);
void VZCMIT(ConnectionHandle connection, CompletionCode* cc, ReasonCode* rc);
void VZBACK(ConnectionHandle connection, CompletionCode* cc, ReasonCode* rc);
void VZBEGIN(ConnectionHandle connection, BeginOptions* options, CompletionCode* cc,
             ReasonCode* rc);
#ifdef __cplusplus
}
#endif
