// ivzobj.h - IvzObj: the abstract base of everything the queue manager lets
// an application open - the queue manager itself (IvzMgr), queues and
// distribution lists (IvzQue, IvzDst) and process definitions (IvzPro).
//
// An object holds its ObjectDescriptor, its open and close options, the
// object handle while it is open, and its connection reference: the IvzMgr
// whose connection it uses. It opens and closes itself, reopens itself with
// more options when an operation needs them (openFor), and inquires and sets
// attributes, opening itself for that when the class-wide object behaviour
// allows it (bit 8, the default).
//
// Outcome reporting: operations return true on success; the completion and
// reason codes of every queue interface call, and of the failures below, go
// into the object's IvzErr. Reasons of this class (completion 2):
//   6102  temporary close refused: the object holds saved context
//   6104  name, alternate user id or open options changed while open (or the
//         name of a connected queue manager object)
//   6109  no connection reference
//   6120  close with a connection reference that is not connected
//   6125  not open with the option an attribute call needs, implicit open off
//
// Thread safety: an object and its queue manager object are used by one
// thread at a time. The object behaviour and the default descriptor are
// class-wide and not locked.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ivzerr.h"
#include "ivzstr.h"
#include "vzcalls.h"

class IvzMgr;
class IvzQue;
class IvzDst;

// Reason codes of the queue-manager classes.
enum IvzMgrReason : long {
  IVZ_RC_EXCLUSIVE_INPUT = 6100,        // temporary close refused: exclusive input
  IVZ_RC_TYPE_UNKNOWN = 6101,           // temporary close refused: type not determined
  IVZ_RC_CONTEXT_SAVED = 6102,          // temporary close refused: saved context
  IVZ_RC_TEMPORARY_DYNAMIC = 6103,      // temporary close refused: queue would be deleted
  IVZ_RC_OBJECT_OPEN = 6104,            // change refused while open or connected
  IVZ_RC_BROWSE_POSITION_LOST = 6105,   // browse continued after a reopen
  IVZ_RC_NO_CONNECTION_REFERENCE = 6109,
  IVZ_RC_NOT_CONNECTED = 6120,          // close through a disconnected reference
  IVZ_RC_CONTEXT_QUEUE_GONE = 6121,     // the context reference is not a live queue
  IVZ_RC_CONTEXT_QUEUE_NOT_OPEN = 6122, // the context reference cannot be opened
  IVZ_RC_NO_UNIT_OF_WORK_CONNECTION = 6124,
  IVZ_RC_NOT_OPEN_FOR_ACCESS = 6125,    // needed access missing and implicit open off
};

class IvzObj : public virtual IvzErr {
 public:
  // State bits.
  static constexpr long kStateOpen = 0x1;
  static constexpr long kStateContextSaved = 0x2;
  static constexpr long kStateBrowseHeld = 0x4;
  static constexpr long kStateBrowseLost = 0x8;
  // Object behaviour bit: operations open or reopen the object themselves.
  static constexpr long kBehaviorImplicitOpen = 0x8;

  IvzObj();
  // The other's open and close options and descriptor, not open, joined to
  // the other's connection reference.
  IvzObj(const IvzObj& other);
  // Closes this object if open, then takes the other's codes, connection
  // reference, close and open options and descriptor.
  IvzObj& operator=(const IvzObj& other);
  // Leaves the connection reference, which closes the object if it is open.
  ~IvzObj() override;

  static long behavior();
  static void setBehavior(long behavior);

  // ---- Names and options --------------------------------------------------
  // Refused with 6104 while open, and for a queue manager object while it is
  // connected. At most 48 characters are kept.
  bool setName(const char* name);
  virtual bool name(IvzStr& name);
  IvzStr name();
  virtual bool description(IvzStr& description) = 0;
  IvzStr description();
  bool setAlternateUserId(const char* id);  // refused with 6104 while open
  IvzStr alternateUserId() const;
  bool setOpenOptions(long options);        // refused with 6104 while open
  long openOptions() const { return openOptions_; }
  long closeOptions() const { return closeOptions_; }
  void setCloseOptions(long options) { closeOptions_ = static_cast<std::int32_t>(options); }
  long objectType() const { return descriptor_.objectType; }

  // ---- Connection -------------------------------------------------------
  IvzMgr* connectionReference() const { return connectionReference_; }
  // Leaves the current reference (closing this object if it is open) and
  // joins mgr's list of objects. A queue manager object is its own reference.
  void setConnectionReference(IvzMgr* mgr);
  // The reference's connection handle, 0 without a reference.
  vz::ConnectionHandle connectionHandle() const;

  // ---- Open and close ---------------------------------------------------
  // Opens with the open options, connecting the reference first if needed.
  // The open state after the attempt.
  bool open();
  // Makes sure the object is open with at least `options` (0: input as the
  // queue defines), closing it temporarily and reopening it when needed.
  bool openFor(long options);
  // True when the object is not open afterwards. A failed close call still
  // leaves the object closed.
  bool close();
  // Close without the close options, refused while context is saved.
  virtual bool closeTemporarily();
  bool openStatus() const { return (state_ & kStateOpen) != 0; }
  vz::ObjectHandle objectHandle() const { return objectHandle_; }

  // ---- Attributes -------------------------------------------------------
  // Open with inquire (0x20) or set (0x40) access, implicitly when the object
  // behaviour allows it. On failure the value is -2.
  bool inquire(long selector, long& value);
  // `length` characters of the attribute into buffer (blank-padded, not
  // terminated).
  bool inquire(long selector, char*& buffer, std::size_t length);
  bool set(long selector, long value);
  // The text in a field of `length` characters, NUL-padded.
  bool set(long selector, const char* text, std::size_t length);

 protected:
  // Hooks around the open call: prepare runs just before it (the object is
  // not opened when it returns false), disperse just after it.
  virtual bool openInformationPrepare();
  virtual void openInformationDisperse();

  // Integer attribute accessors in the two forms of the subclasses.
  bool integerAttribute(long selector, long& value) { return inquire(selector, value); }
  long integerAttribute(long selector);
  // Character attribute of `width` characters; on success the text without
  // trailing blanks.
  bool textAttribute(long selector, std::size_t width, IvzStr& text);
  IvzStr textAttribute(long selector, std::size_t width);

  // Sets the codes of this object, or of another object of the family.
  void setCodes(long completion, long reason);
  static void setCodes(IvzObj& object, long completion, long reason);
  // Fails the operation: completion 2 with `reason`; always false, so that a
  // refusal reads `return refuse(reason);`.
  bool refuse(long reason);
  // Copies the codes of a queue interface call into this object; true when
  // the call did not fail (completion 0 or 1).
  bool takeCallCodes(vz::CompletionCode cc, vz::ReasonCode rc);

  vz::ObjectDescriptor& descriptor() { return descriptor_; }
  const vz::ObjectDescriptor& descriptor() const { return descriptor_; }
  long state() const { return state_; }
  void setStateBits(long bits) { state_ |= static_cast<std::uint8_t>(bits); }
  void clearStateBits(long bits) { state_ &= static_cast<std::uint8_t>(~bits); }
  // Replaces the open options without the open check (for the hooks).
  void replaceOpenOptions(long options) { openOptions_ = static_cast<std::int32_t>(options); }

  // Makes sure the object is open with the access an operation needs: all
  // bits of `needed` (any one of them when anyBit). Otherwise openFor(request)
  // when the object behaviour allows implicit open, else 6125.
  bool ensureAccess(long needed, bool anyBit, long request);

  // Makes sure the connection reference is connected: 6109 without one; a
  // failed connect hands the reference's codes to this object.
  bool obtainConnection();

 private:
  friend class IvzMgr;
  friend class IvzQue;
  friend class IvzDst;

  void linkInto(IvzMgr* mgr);
  void unlinkFrom(IvzMgr* mgr);

  std::int32_t openOptions_ = vz::kOpenInquire;
  std::int32_t closeOptions_ = vz::kCloseNone;
  IvzMgr* connectionReference_ = nullptr;
  IvzObj* next_ = nullptr;      // in the reference's list of objects
  IvzObj* previous_ = nullptr;
  bool linked_ = false;         // whether this object is in the reference's list
  vz::ObjectHandle objectHandle_ = 0;
  std::uint8_t state_ = 0;
  vz::ObjectDescriptor descriptor_;
};
