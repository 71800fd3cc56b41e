// ivzmgr.cpp - IvzMgr: connection, shared handles, units of work and the
// queue manager's attributes.
#include "ivzmgr.h"

#include <cstring>

#include "objmgr_util.h"

namespace {

// Manager behaviour, class-wide.
long managerBehavior = IvzMgr::kBehaviorCommitOnDisconnect | IvzMgr::kBehaviorImplicitConnect |
                       IvzMgr::kBehaviorCommitOnDestruction;

// The process-wide list of IvzMgr objects and its lock, created on first use
// and never freed (objects may be destroyed during static destruction).
IvzSem& managerListLock() {
  static IvzSem* sem = new IvzSem;
  return *sem;
}
IvzMgr* firstManager = nullptr;

constexpr std::size_t kDescriptionWidth = 64;

}  // namespace

// Without a name the descriptor's name stays empty, which selects the default queue manager on
// connect; name() can fill it in later.
IvzMgr::IvzMgr() { construct(nullptr); }

IvzMgr::IvzMgr(const char* name) { construct(name); }

// The new object has to be on the process-wide list and be its own connection reference before the
// assignment runs, since that calls disconnect() and relinks references.
IvzMgr::IvzMgr(const IvzMgr& other) : IvzErr(), IvzObj() {
  construct(nullptr);
  *this = other;
}

// The object becomes its own connection reference, so the open, close and inquire code in IvzObj
// works on a queue manager as on any other object. The head insertion happens under the lock
// because disconnect() walks this list from other manager objects.
void IvzMgr::construct(const char* name) {
  descriptor().objectType = vz::kObjectTypeQueueManager;
  IvzStr::copy(descriptor().objectName, sizeof descriptor().objectName, name, '\0');
  setConnectionReference(this);
  IvzSemLock hold(managerListLock());
  previousManager_ = nullptr;
  nextManager_ = firstManager;
  if (nextManager_ != nullptr) nextManager_->previousManager_ = this;
  firstManager = this;
}

// The old connection is given up first. The connection handle and state of `other` are not taken
// over here, so the target ends up disconnected and must connect for itself.
IvzMgr& IvzMgr::operator=(const IvzMgr& other) {
  if (this == &other) return *this;
  disconnect();
  IvzObj::operator=(other);
  // The object assignment joined the other manager's list; a queue manager
  // object is always its own connection reference.
  setConnectionReference(this);
  return *this;
}

// The order matters: disconnect() needs the objects still linked to close them, and needs this
// object still on the process-wide list to count itself as a sharer. Only then are the objects
// detached and the list entry removed.
IvzMgr::~IvzMgr() {
  if (connectionStatus()) {
    // Makes disconnect() consult the commit-on-destruction flag instead of commit-on-disconnect.
    managerState_ |= kBeingDestroyed;
    disconnect();
  }
  while (firstObject_ != nullptr) firstObject_->setConnectionReference(nullptr);
  {
    IvzSemLock hold(managerListLock());
    if (previousManager_ != nullptr) {
      previousManager_->nextManager_ = nextManager_;
    } else {
      firstManager = nextManager_;
    }
    if (nextManager_ != nullptr) nextManager_->previousManager_ = previousManager_;
  }
}

long IvzMgr::behavior() { return managerBehavior; }
void IvzMgr::setBehavior(long behavior) { managerBehavior = behavior; }

// ---- Connection ----------------------------------------------------------------

bool IvzMgr::connect() {
  if (connectionStatus()) return true;
  vz::ConnectionHandle handle = 0;
  vz::CompletionCode cc = 0;
  vz::ReasonCode rc = 0;
  // The extended call is used only when connect options are set; otherwise connectOptions_ is not
  // passed at all.
  if (connectOptions_.options != 0) {
    VZCONNX(descriptor().objectName, &connectOptions_, &handle, &cc, &rc);
  } else {
    VZCONN(descriptor().objectName, &handle, &cc, &rc);
  }
  if (takeCallCodes(cc, rc)) {
    connectionHandle_ = handle;
    managerState_ |= kConnected;
    // The connection existed before this call, so this object shares the handle without owning it.
    // Ownership decides in disconnect() whether VZDISC may be issued.
    if (rc == vz::kRcAlreadyConnected) {
      managerState_ &= ~kOwner;
    } else {
      managerState_ |= kOwner;
    }
  } else {
    connectionHandle_ = 0;
  }
  return connectionStatus();
}

// Closing leaves an object linked, so next_ remains valid during the walk. The manager is not on
// its own object list and is closed separately at the end.
void IvzMgr::closeObjects() {
  for (IvzObj* object = firstObject_; object != nullptr; object = object->next_) {
    if (object->openStatus()) object->close();
  }
  if (openStatus()) close();
}

// Ends this object's use of the connection, and the connection itself only when the last sharer
// leaves and one of the sharers made it. The result is true in either case; the outcome of VZDISC
// is found in the codes, which are zero when no call was made.
bool IvzMgr::disconnect() {
  if (!connectionStatus()) return true;
  // Must come before the handle and the connected state are cleared, because IvzObj::close()
  // refuses to work without a connection.
  closeObjects();

  vz::CompletionCode cc = 0;
  vz::ReasonCode rc = 0;
  {
    IvzSemLock hold(managerListLock());
    // Every connected manager object that holds this handle, and whether any
    // of them made the connection: ownership passes to whichever of them
    // disconnects last.
    int sharers = 0;
    bool owned = false;
    for (IvzMgr* m = firstManager; m != nullptr; m = m->nextManager_) {
      if (m->connectionStatus() && m->connectionHandle_ == connectionHandle_) {
        ++sharers;
        owned = owned || (m->managerState_ & kOwner) != 0;
      }
    }
    // Example: A made the connection and B joined it. When A leaves, sharers is 2, both are marked
    // as owners and A then clears its own mark. When B leaves, sharers is 1 and B owns, so B
    // issues VZDISC. If neither had made the connection, it would stay up after both left.
    if (owned) {
      for (IvzMgr* m = firstManager; m != nullptr; m = m->nextManager_) {
        if (m->connectionStatus() && m->connectionHandle_ == connectionHandle_) {
          m->managerState_ |= kOwner;
        }
      }
    }
    if (sharers == 1 && ownsConnection()) {
      const bool destroying = (managerState_ & kBeingDestroyed) != 0;
      const bool commits = destroying ? (managerBehavior & kBehaviorCommitOnDestruction) != 0
                                      : (managerBehavior & kBehaviorCommitOnDisconnect) != 0;
      // Unless the flag for this case asks for a commit, the work is backed out while the handle
      // is still valid. The backout codes are dropped; the caller sees those of VZDISC.
      if (!commits) {
        vz::CompletionCode backoutCc = 0;
        vz::ReasonCode backoutRc = 0;
        VZBACK(connectionHandle_, &backoutCc, &backoutRc);
      }
      // The call gets a copy, so whatever it does to the handle leaves the member untouched until
      // it is cleared below.
      vz::ConnectionHandle handle = connectionHandle_;
      VZDISC(&handle, &cc, &rc);
      managerState_ &= ~kBeingDestroyed;
    }
    connectionHandle_ = 0;
    managerState_ &= ~(kConnected | kOwner);
  }
  setCodes(cc, rc);
  return true;
}

// ---- Unit of work ----------------------------------------------------------------

bool IvzMgr::unitOfWorkReady() {
  if (!connectionStatus() && (managerBehavior & kBehaviorImplicitConnect)) connect();
  if (connectionStatus()) return true;
  return refuse(IVZ_RC_NO_UNIT_OF_WORK_CONNECTION);
}

bool IvzMgr::commit() {
  if (!unitOfWorkReady()) return false;
  vz::CompletionCode cc = 0;
  vz::ReasonCode rc = 0;
  VZCMIT(connectionHandle_, &cc, &rc);
  return takeCallCodes(cc, rc);
}

bool IvzMgr::backout() {
  if (!unitOfWorkReady()) return false;
  vz::CompletionCode cc = 0;
  vz::ReasonCode rc = 0;
  VZBACK(connectionHandle_, &cc, &rc);
  return takeCallCodes(cc, rc);
}

bool IvzMgr::begin() {
  if (!unitOfWorkReady()) return false;
  vz::CompletionCode cc = 0;
  vz::ReasonCode rc = 0;
  VZBEGIN(connectionHandle_, &beginOptions_, &cc, &rc);
  return takeCallCodes(cc, rc);
}

// ---- Names -------------------------------------------------------------------------

bool IvzMgr::name(IvzStr& text) {
  IvzObj::name(text);
  if (text.length() != 0) return true;
  // The default queue manager: ask it for its name, straight into the
  // descriptor, so that the object knows it from now on.
  char* field = descriptor().objectName;
  // The inquiry may open this object first, and open() saves and restores the name around VZOPEN.
  // The restored name is the empty one, and VZINQ writes the answer only after that.
  std::memset(field, 0, sizeof descriptor().objectName);
  const bool inquired = inquire(vz::kSelQueueManagerName, field, vz::kNameLength);
  // Read again even when the inquiry failed, so the text always matches what the descriptor holds.
  IvzObj::name(text);
  return inquired;
}

// Unlike the name, the description is not kept in the object; each call inquires again.
bool IvzMgr::description(IvzStr& text) {
  return textAttribute(vz::kSelQueueManagerDescription, kDescriptionWidth, text);
}

// ---- Attributes ----------------------------------------------------------------------

#define IVZ_MGR_INTEGER(accessor, selector)                                         \
  bool IvzMgr::accessor(long& value) { return integerAttribute(selector, value); } \
  long IvzMgr::accessor() { return integerAttribute(selector); }

// Each use defines two overloads: one reports success and fills its argument, the other returns
// the value directly, so a failure there shows only in the codes.
#define IVZ_MGR_TEXT(accessor, selector, width)                                         \
  bool IvzMgr::accessor(IvzStr& text) { return textAttribute(selector, width, text); } \
  IvzStr IvzMgr::accessor() { return textAttribute(selector, width); }

// Each accessor goes through inquire(), so calling one can connect and open the queue manager
// object when implicit opening is on. An integer accessor gives -2 if the inquiry fails.
IVZ_MGR_INTEGER(authorityEvent, vz::kSelAuthorityEvent)
IVZ_MGR_INTEGER(characterSet, vz::kSelCodedCharSetId)
IVZ_MGR_TEXT(commandInputQueueName, vz::kSelCommandInputQueueName, vz::kNameLength)
IVZ_MGR_INTEGER(commandLevel, vz::kSelCommandLevel)
IVZ_MGR_TEXT(deadLetterQueueName, vz::kSelDeadLetterQueueName, vz::kNameLength)
IVZ_MGR_TEXT(defaultTransmissionQueueName, vz::kSelDefaultTransmissionQueueName, vz::kNameLength)
IVZ_MGR_INTEGER(distributionLists, vz::kSelDistributionLists)
IVZ_MGR_INTEGER(inhibitEvent, vz::kSelInhibitEvent)
IVZ_MGR_INTEGER(localEvent, vz::kSelLocalEvent)
IVZ_MGR_INTEGER(maximumHandles, vz::kSelMaximumHandles)
IVZ_MGR_INTEGER(maximumMessageLength, vz::kSelMaximumMessageLength)
IVZ_MGR_INTEGER(maximumPriority, vz::kSelMaximumPriority)
IVZ_MGR_INTEGER(maximumUncommittedMessages, vz::kSelMaximumUncommittedMessages)
IVZ_MGR_INTEGER(performanceEvent, vz::kSelPerformanceEvent)
IVZ_MGR_INTEGER(platform, vz::kSelPlatform)
IVZ_MGR_INTEGER(remoteEvent, vz::kSelRemoteEvent)
IVZ_MGR_INTEGER(startStopEvent, vz::kSelStartStopEvent)
IVZ_MGR_INTEGER(syncPointAvailability, vz::kSelSyncPointAvailability)
IVZ_MGR_INTEGER(triggerInterval, vz::kSelTriggerInterval)

#undef IVZ_MGR_INTEGER
#undef IVZ_MGR_TEXT
