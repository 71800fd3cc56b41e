// ivzmgr.h - IvzMgr: one queue manager. It makes and ends the connection,
// runs the unit-of-work calls and answers the queue manager's attributes.
// Every other object reaches the queue manager through an IvzMgr named as its
// connection reference; the manager lists those objects and closes them when
// it disconnects.
//
// Shared handles: the queue interface answers a second connect from the same
// thread with the existing handle and reason 2002. All IvzMgr objects of the
// process are kept in one list, so that only the last connected object that
// holds a handle disconnects it; an earlier disconnect reports 0 and 0.
//
// Manager behaviour (class-wide, initially 7):
//   bit 1  a disconnect asked for by the application commits (clear: the
//          unit of work is backed out first);
//   bit 2  commit, backout and begin connect first when not connected;
//   bit 4  the disconnect made when an IvzMgr is destroyed commits (clear:
//          backed out first).
//
// Reason 6124 (completion 2): a unit-of-work call while not connected.
//
// Thread safety: the process-wide list is read and changed only under its
// lock; an IvzMgr and its objects are used by one thread at a time.
#pragma once

#include "ivzobj.h"

class IvzMgr : public IvzObj {
 public:
  static constexpr long kBehaviorCommitOnDisconnect = 0x1;
  static constexpr long kBehaviorImplicitConnect = 0x2;
  static constexpr long kBehaviorCommitOnDestruction = 0x4;

  IvzMgr();
  // name: 48 characters; empty or blanks mean the default queue manager.
  explicit IvzMgr(const char* name);
  IvzMgr(const IvzMgr& other);  // as IvzMgr(), then operator=
  // Disconnects, then takes the other's name, options and codes. The object
  // stays its own connection reference.
  IvzMgr& operator=(const IvzMgr& other);
  // Disconnects (behaviour bit 4 decides commit or backout), releases every
  // object that names this manager, and leaves the process-wide list.
  ~IvzMgr() override;

  static long behavior();
  static void setBehavior(long behavior);

  // ---- Connection -------------------------------------------------------
  // The connected state afterwards. VZCONNX when the connect options'
  // `options` is not 0, else VZCONN.
  bool connect();
  // Closes every object of this manager and the manager object; the last
  // connected IvzMgr of a handle disconnects it. True when not connected
  // afterwards.
  bool disconnect();
  bool connectionStatus() const { return (managerState_ & kConnected) != 0; }
  // Whether this group of objects made the connection (and will end it).
  bool ownsConnection() const { return (managerState_ & kOwner) != 0; }
  vz::ConnectionHandle handle() const { return connectionHandle_; }
  long connectOptions() const { return connectOptions_.options; }
  void setConnectOptions(long options) { connectOptions_.options = static_cast<vz::Int32>(options); }

  // ---- Unit of work -----------------------------------------------------
  bool commit();
  bool backout();
  bool begin();

  // ---- Names ------------------------------------------------------------
  using IvzObj::description;
  using IvzObj::name;
  // The object's name; for the default queue manager (empty name) the real
  // name, inquired from the queue manager.
  bool name(IvzStr& name) override;
  bool description(IvzStr& description) override;  // 2014, 64 characters

  // ---- Attributes -------------------------------------------------------
  bool authorityEvent(long& value);
  long authorityEvent();
  bool characterSet(long& value);
  long characterSet();
  bool commandInputQueueName(IvzStr& text);
  IvzStr commandInputQueueName();
  bool commandLevel(long& value);
  long commandLevel();
  bool deadLetterQueueName(IvzStr& text);
  IvzStr deadLetterQueueName();
  bool defaultTransmissionQueueName(IvzStr& text);
  IvzStr defaultTransmissionQueueName();
  bool distributionLists(long& value);
  long distributionLists();
  bool inhibitEvent(long& value);
  long inhibitEvent();
  bool localEvent(long& value);
  long localEvent();
  bool maximumHandles(long& value);
  long maximumHandles();
  bool maximumMessageLength(long& value);
  long maximumMessageLength();
  bool maximumPriority(long& value);
  long maximumPriority();
  bool maximumUncommittedMessages(long& value);
  long maximumUncommittedMessages();
  bool performanceEvent(long& value);
  long performanceEvent();
  bool platform(long& value);
  long platform();
  bool remoteEvent(long& value);
  long remoteEvent();
  bool startStopEvent(long& value);
  long startStopEvent();
  bool syncPointAvailability(long& value);
  long syncPointAvailability();
  bool triggerInterval(long& value);
  long triggerInterval();

 private:
  friend class IvzObj;
  friend class IvzQue;

  static constexpr unsigned kConnected = 0x1;
  static constexpr unsigned kOwner = 0x2;
  static constexpr unsigned kBeingDestroyed = 0x4;

  void construct(const char* name);
  bool unitOfWorkReady();
  // Closes every object of this manager, then the manager object.
  void closeObjects();

  vz::ConnectionHandle connectionHandle_ = 0;
  vz::BeginOptions beginOptions_;
  vz::ConnectOptions connectOptions_;
  unsigned managerState_ = 0;
  IvzObj* firstObject_ = nullptr;  // objects naming this manager, newest first
  IvzMgr* nextManager_ = nullptr;  // process-wide list, newest first
  IvzMgr* previousManager_ = nullptr;
};
