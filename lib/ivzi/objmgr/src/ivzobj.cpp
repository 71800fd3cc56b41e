// ivzobj.cpp - IvzObj: open, reopen with more options, close, and attribute
// inquiry and setting for every object the queue manager lets an
// application open.
#include "ivzobj.h"

#include <cstring>
#include <memory>
#include <new>

#include "ivzmgr.h"
#include "objmgr_util.h"

namespace {

// Object behaviour, class-wide.
long objectBehavior = IvzObj::kBehaviorImplicitOpen;

// The descriptor every new object starts from, built on first use.
const vz::ObjectDescriptor& defaultDescriptor() {
  static const vz::ObjectDescriptor descriptor{};
  return descriptor;
}

// Context open options and the requests they make redundant.
constexpr long kAnyInput = vz::kOpenInputAsDefined | vz::kOpenInputShared | vz::kOpenInputExclusive;
// A request with one of these bits makes openFor() add output, too.
constexpr long kAnyContext = vz::kOpenPassIdentityContext | vz::kOpenPassAllContext |
                             vz::kOpenSetIdentityContext | vz::kOpenSetAllContext;
// An object already open with one of these need not be reopened for pass-identity.
constexpr long kImpliesPassIdentity =
    vz::kOpenPassAllContext | vz::kOpenSetIdentityContext | vz::kOpenSetAllContext;

}  // namespace

IvzObj::IvzObj() : descriptor_(defaultDescriptor()) {}

// Options, descriptor and connection reference are copied, but not the open state or handle: the
// copy is a closed object linked to the same queue manager.
IvzObj::IvzObj(const IvzObj& other)
    : IvzErr(),
      openOptions_(other.openOptions_),
      closeOptions_(other.closeOptions_),
      descriptor_(other.descriptor_) {
  setConnectionReference(other.connectionReference_);
}

IvzObj& IvzObj::operator=(const IvzObj& other) {
  if (this == &other) return *this;
  // Closing comes first because it needs the old close options and the old connection, and because
  // setOpenOptions() refuses to change an open object.
  close();
  takeErrorCodes(other);
  setConnectionReference(other.connectionReference_);
  closeOptions_ = other.closeOptions_;
  setOpenOptions(other.openOptions_);
  descriptor_ = other.descriptor_;
  return *this;
}

// Dropping the reference closes the object and unlinks it, so the queue manager's list keeps no
// pointer to it.
IvzObj::~IvzObj() { setConnectionReference(nullptr); }

long IvzObj::behavior() { return objectBehavior; }
void IvzObj::setBehavior(long behavior) { objectBehavior = behavior; }

// ---- Names and options ------------------------------------------------------

bool IvzObj::setName(const char* name) {
  if (openStatus()) return refuse(IVZ_RC_OBJECT_OPEN);
  // VZCONN takes its name from this descriptor, so a queue manager's name is fixed for as long as
  // it is connected, even if the object itself is not open.
  if (descriptor_.objectType == vz::kObjectTypeQueueManager && connectionReference_ != nullptr &&
      connectionReference_->connectionStatus()) {
    return refuse(IVZ_RC_OBJECT_OPEN);
  }
  IvzStr::copy(descriptor_.objectName, sizeof descriptor_.objectName, name, '\0');
  return true;
}

bool IvzObj::name(IvzStr& name) {
  name = objmgr::fieldText(descriptor_.objectName);
  return true;
}

IvzStr IvzObj::name() {
  IvzStr text;
  name(text);
  return text;
}

IvzStr IvzObj::description() {
  IvzStr text;
  description(text);
  return text;
}

bool IvzObj::setAlternateUserId(const char* id) {
  if (openStatus()) return refuse(IVZ_RC_OBJECT_OPEN);
  IvzStr::copy(descriptor_.alternateUserId, sizeof descriptor_.alternateUserId, id, '\0');
  return true;
}

IvzStr IvzObj::alternateUserId() const { return objmgr::fieldText(descriptor_.alternateUserId); }

bool IvzObj::setOpenOptions(long options) {
  if (openStatus()) return refuse(IVZ_RC_OBJECT_OPEN);
  openOptions_ = static_cast<std::int32_t>(options);
  return true;
}

// ---- Connection reference ----------------------------------------------------

void IvzObj::linkInto(IvzMgr* mgr) {
  previous_ = nullptr;
  next_ = mgr->firstObject_;
  if (next_ != nullptr) next_->previous_ = this;
  mgr->firstObject_ = this;
  linked_ = true;
}

// Needs the manager whose list holds the object: with no predecessor, it is that manager's head
// pointer that moves on.
void IvzObj::unlinkFrom(IvzMgr* mgr) {
  if (previous_ != nullptr) {
    previous_->next_ = next_;
  } else {
    mgr->firstObject_ = next_;
  }
  if (next_ != nullptr) next_->previous_ = previous_;
  next_ = previous_ = nullptr;
  linked_ = false;
}

// Setting the same reference again changes nothing and leaves an open object open. A new one
// closes the object while the old connection handle can still be reached, and then moves it
// between lists.
void IvzObj::setConnectionReference(IvzMgr* mgr) {
  if (mgr == connectionReference_) return;
  if (connectionReference_ != nullptr && linked_) {
    close();
    unlinkFrom(connectionReference_);
  }
  connectionReference_ = mgr;
  // A queue manager refers to itself but is not put on its own list, which is why closeObjects()
  // closes it separately.
  if (mgr != nullptr && static_cast<IvzObj*>(mgr) != this) linkInto(mgr);
}

// Looked up at each use, not cached, so objects follow the manager through a disconnect and a new
// connect.
vz::ConnectionHandle IvzObj::connectionHandle() const {
  return connectionReference_ != nullptr ? connectionReference_->connectionHandle_ : 0;
}

bool IvzObj::obtainConnection() {
  if (connectionReference_ == nullptr) {
    return refuse(IVZ_RC_NO_CONNECTION_REFERENCE);
  }
  if (!connectionReference_->connectionStatus() && !connectionReference_->connect()) {
    // Passes the reason for the failed connect on to this object, where its caller will look. A
    // queue manager already holds its own codes.
    if (static_cast<IvzObj*>(connectionReference_) != this) takeErrorCodes(*connectionReference_);
  }
  return connectionReference_->connectionStatus();
}

// ---- Open and close ------------------------------------------------------------

bool IvzObj::openInformationPrepare() { return true; }
void IvzObj::openInformationDisperse() {}

// Runs a fixed sequence: connection, prepare hook, VZOPEN, codes, disperse hook. The prepare hook
// may still change the descriptor and the open options, so both are read after it; the disperse
// hook also runs after a failed open to let a subclass free what it prepared.
bool IvzObj::open() {
  if (openStatus()) return true;
  if (!obtainConnection()) return false;
  if (!openInformationPrepare()) return openStatus();

  // The queue manager object is opened by type alone; its name (which may
  // be empty for the default queue manager) is put back after the call.
  const bool managerObject = descriptor_.objectType == vz::kObjectTypeQueueManager;
  char savedName[sizeof descriptor_.objectName];
  if (managerObject) {
    std::memcpy(savedName, descriptor_.objectName, sizeof savedName);
    std::memset(descriptor_.objectName, 0, sizeof descriptor_.objectName);
  }
  descriptor_.version = descriptor_.recordsPresent != 0 ? 2 : 1;
  vz::ObjectHandle handle = 0;
  vz::CompletionCode cc = 0;
  vz::ReasonCode rc = 0;
  VZOPEN(connectionHandle(), &descriptor_, openOptions_, &handle, &cc, &rc);
  if (managerObject) std::memcpy(descriptor_.objectName, savedName, sizeof savedName);
  takeCallCodes(cc, rc);
  openInformationDisperse();
  // A warning counts as open as well: the handle is kept, and the codes tell the caller about it.
  if (cc == vz::kCompOk || cc == vz::kCompWarning) {
    objectHandle_ = handle;
    state_ |= kStateOpen;
  }
  return openStatus();
}

// Makes sure the object is open with at least the given options, closing and reopening it with the
// combined set when some are missing. Open for output and asked for inquire, it is reopened for
// both. An argument of 0 asks for some form of input and accepts whichever is already set.
bool IvzObj::openFor(long options) {
  if (!obtainConnection()) return false;

  bool heldBrowse = false;
  // Closes the object for a reopen, remembering whether a browse position
  // goes with it. A position already lost by an earlier reopen stays lost:
  // the close clears the state, and only a browse-first starts over.
  auto closeForReopen = [&]() {
    if (!openStatus()) return true;
    // Must be read before the close, which resets the whole state word.
    heldBrowse = (state_ & (kStateBrowseHeld | kStateBrowseLost)) != 0;
    return closeTemporarily();
  };

  if (options != 0) {
    long wanted = options;
    if (openStatus()) {
      // Bits already covered by stronger ones are dropped only while the object is open. If
      // pass-identity is requested and pass-all is held, nothing remains wanted and no reopen
      // takes place.
      if ((wanted & vz::kOpenPassIdentityContext) && (openOptions_ & kImpliesPassIdentity)) {
        wanted &= ~static_cast<long>(vz::kOpenPassIdentityContext);
      }
      if (openOptions_ & vz::kOpenSetAllContext) {
        wanted &= ~static_cast<long>(vz::kOpenPassAllContext | vz::kOpenSetIdentityContext);
      }
    }
    if (wanted & kAnyContext) wanted |= vz::kOpenOutput;
    if ((openOptions_ & wanted) != wanted) {
      if (!closeForReopen()) return false;
      // The input modes replace each other instead of adding up: going from shared to exclusive
      // must not leave both bits set.
      if (wanted & kAnyInput) openOptions_ &= ~static_cast<std::int32_t>(kAnyInput);
      openOptions_ |= static_cast<std::int32_t>(wanted);
    }
  } else if ((openOptions_ & kAnyInput) == 0) {
    if (!closeForReopen()) return false;
    openOptions_ |= vz::kOpenInputAsDefined;
  }

  if (!openStatus()) {
    open();
    // The new handle has no browse position, and the mark records that one was lost in the reopen.
    if (heldBrowse) state_ |= kStateBrowseLost;
  }
  return openStatus();
}

// An object that is not open counts as closed. Without a connection the close is refused and the
// state is left as it was. Once VZCLOSE has been issued, state and handle are cleared whatever it
// returned, so its failure appears in the codes and not in the result.
bool IvzObj::close() {
  if (!openStatus()) return true;
  if (connectionReference_ == nullptr) {
    return refuse(IVZ_RC_NO_CONNECTION_REFERENCE);
  }
  if (!connectionReference_->connectionStatus()) {
    return refuse(IVZ_RC_NOT_CONNECTED);
  }
  vz::ObjectHandle handle = objectHandle_;
  vz::CompletionCode cc = 0;
  vz::ReasonCode rc = 0;
  VZCLOSE(connectionHandle(), &handle, closeOptions_, &cc, &rc);
  takeCallCodes(cc, rc);
  state_ = 0;
  objectHandle_ = 0;
  return true;
}

// Used for reopening. The application's close options are set aside so that they do not take
// effect in the middle of its use of the object, and are restored even if the close fails. Saved
// context would be lost with the handle, so that case is refused.
bool IvzObj::closeTemporarily() {
  if (state_ & kStateContextSaved) return refuse(IVZ_RC_CONTEXT_SAVED);
  const std::int32_t saved = closeOptions_;
  closeOptions_ = vz::kCloseNone;
  const bool closed = close();
  closeOptions_ = saved;
  return closed;
}

// ---- Attributes ----------------------------------------------------------------

bool IvzObj::ensureAccess(long needed, bool anyBit, long request) {
  if (openStatus()) {
    const long held = openOptions_ & needed;
    if (anyBit ? held != 0 : held == needed) return true;
  }
  if (objectBehavior & kBehaviorImplicitOpen) return openFor(request);
  return refuse(IVZ_RC_NOT_OPEN_FOR_ACCESS);
}

bool IvzObj::inquire(long selector, long& value) {
  // Set before the first step that can fail, so the caller sees -2 on every failure path and never
  // a stale value.
  value = -2;
  if (!ensureAccess(vz::kOpenInquire, false, vz::kOpenInquire)) return false;
  const vz::Int32 selectors[1] = {static_cast<vz::Int32>(selector)};
  vz::Int32 answer = 0;
  vz::CompletionCode cc = 0;
  vz::ReasonCode rc = 0;
  VZINQ(connectionHandle(), objectHandle_, 1, selectors, 1, &answer, 0, nullptr, &cc, &rc);
  if (!takeCallCodes(cc, rc)) return false;
  value = answer;
  return true;
}

// The buffer must have room for `length` characters. No terminator is added here, so callers
// wanting a string must provide for one.
bool IvzObj::inquire(long selector, char*& buffer, std::size_t length) {
  if (!ensureAccess(vz::kOpenInquire, false, vz::kOpenInquire)) return false;
  const vz::Int32 selectors[1] = {static_cast<vz::Int32>(selector)};
  vz::CompletionCode cc = 0;
  vz::ReasonCode rc = 0;
  VZINQ(connectionHandle(), objectHandle_, 1, selectors, 0, nullptr,
        static_cast<vz::Int32>(length), buffer, &cc, &rc);
  return takeCallCodes(cc, rc);
}

bool IvzObj::set(long selector, long value) {
  if (!ensureAccess(vz::kOpenSet, false, vz::kOpenSet)) return false;
  const vz::Int32 selectors[1] = {static_cast<vz::Int32>(selector)};
  const vz::Int32 values[1] = {static_cast<vz::Int32>(value)};
  vz::CompletionCode cc = 0;
  vz::ReasonCode rc = 0;
  VZSET(connectionHandle(), objectHandle_, 1, selectors, 1, values, 0, nullptr, &cc, &rc);
  return takeCallCodes(cc, rc);
}

bool IvzObj::set(long selector, const char* text, std::size_t length) {
  if (!ensureAccess(vz::kOpenSet, false, vz::kOpenSet)) return false;
  // The nothrow form turns a failed allocation into a reason code instead of an exception. The
  // scratch area gives VZSET a field of exactly `length` characters, whatever the length of the
  // text.
  std::unique_ptr<char[]> scratch(new (std::nothrow) char[length == 0 ? 1 : length]);
  if (!scratch) return refuse(IVZ_RC_STORAGE_NOT_AVAILABLE);
  IvzStr::copy(scratch.get(), length, text, '\0');
  const vz::Int32 selectors[1] = {static_cast<vz::Int32>(selector)};
  vz::CompletionCode cc = 0;
  vz::ReasonCode rc = 0;
  VZSET(connectionHandle(), objectHandle_, 1, selectors, 0, nullptr,
        static_cast<vz::Int32>(length), scratch.get(), &cc, &rc);
  return takeCallCodes(cc, rc);
}

long IvzObj::integerAttribute(long selector) {
  long value = -2;
  inquire(selector, value);
  return value;
}

// The extra zeroed byte ends the text even if the answer fills the whole width. On failure `text`
// keeps its earlier content.
bool IvzObj::textAttribute(long selector, std::size_t width, IvzStr& text) {
  std::unique_ptr<char[]> scratch(new (std::nothrow) char[width + 1]);
  if (!scratch) return refuse(IVZ_RC_STORAGE_NOT_AVAILABLE);
  std::memset(scratch.get(), 0, width + 1);
  char* buffer = scratch.get();
  if (!inquire(selector, buffer, width)) return false;
  text = objmgr::fieldText(buffer, width);
  return true;
}

IvzStr IvzObj::textAttribute(long selector, std::size_t width) {
  IvzStr text;
  textAttribute(selector, width, text);
  return text;
}

// ---- Codes -----------------------------------------------------------------------

void IvzObj::setCodes(long completion, long reason) {
  setCompletionCode(completion);
  setReasonCode(reason);
}

// Returns false so that a method can set its reason and leave in one statement.
bool IvzObj::refuse(long reason) {
  setCodes(IVZ_CC_FAILED, reason);
  return false;
}

// Lets a subclass set the codes of another object, as IvzDst does for its member queues.
void IvzObj::setCodes(IvzObj& object, long completion, long reason) {
  object.setCodes(completion, reason);
}

// Only a failed completion gives false; a warning passes as success, with its reason left for the
// caller to read.
bool IvzObj::takeCallCodes(vz::CompletionCode cc, vz::ReasonCode rc) {
  setCodes(cc, rc);
  return cc != vz::kCompFailed;
}
