// ivzmsg.h - IvzMsg: a message as an application sees it - its data, held in
// the cache (IvzCac), and its MessageDescriptor, read and written field by
// field. A message is a message tracker (IvzMtr) whose attributes live in
// the descriptor; the cache and the tracker share one error state.
//
// A new message gets the descriptor defaults, with `version` the class's
// version-supported setting (initially 2). The queue classes lower that
// setting when a queue manager refuses version 2; messages built earlier keep
// their version.
//
// Character fields read back as the text up to the first NUL with trailing
// blanks removed (format(): blanks kept) and are written with the fixed-width
// copy of IvzStr, NUL-padded (format: blank-padded).
//
// Thread safety: an object is used by one thread at a time. The
// version-supported setting and the template descriptor may be used from any
// thread.
#pragma once

#include <cstddef>

#include "ivzcac.h"
#include "ivzitm.h"
#include "ivzmtr.h"
#include "ivzstr.h"
#include "vzrecords.h"

class IvzQue;
class IvzDst;

class IvzMsg : public IvzCac, public IvzMtr {
 public:
  IvzMsg();
  IvzMsg(const IvzMsg& other);  // a new message, then operator=
  // The cache's assignment, the tracked attributes, the whole descriptor and
  // totalMessageLength.
  IvzMsg& operator=(const IvzMsg& other);
  ~IvzMsg() override;

  // ---- Character fields -------------------------------------------------
  IvzStr applicationIdData() const;
  IvzStr applicationOriginData() const;
  IvzStr putApplicationName() const;
  IvzStr putDate() const;
  IvzStr putTime() const;
  IvzStr replyToQueueManagerName() const;
  IvzStr replyToQueueName() const;
  IvzStr userId() const;
  void setApplicationIdData(const char* text = nullptr);
  void setApplicationOriginData(const char* text = nullptr);
  void setPutApplicationName(const char* text = nullptr);
  void setPutDate(const char* text = nullptr);
  void setPutTime(const char* text = nullptr);
  void setReplyToQueueManagerName(const char* text = nullptr);
  void setReplyToQueueName(const char* text = nullptr);
  void setUserId(const char* text = nullptr);

  // The 8 format characters up to the first NUL, blanks kept.
  IvzStr format() const;
  void setFormat(const char* name = nullptr);  // blank-padded
  // True when name is not null and its first 8 bytes equal the format field
  // (a shorter name counts as padded with NUL bytes).
  bool formatIs(const char* name) const;

  // ---- Integer fields ---------------------------------------------------
  long report() const;
  long messageType() const;
  long expiry() const;
  long encoding() const;
  long characterSet() const;
  long priority() const;
  long persistence() const;
  long backoutCount() const;
  long putApplicationType() const;
  long messageSequenceNumber() const;
  long offset() const;
  long messageFlags() const;
  long originalLength() const;
  void setReport(long value);
  void setMessageType(long value);
  void setExpiry(long value);
  void setEncoding(long value);
  void setCharacterSet(long value);
  void setPriority(long value);
  void setPersistence(long value);
  void setBackoutCount(long value);
  void setPutApplicationType(long value);
  void setMessageSequenceNumber(long value);
  void setOffset(long value);
  void setMessageFlags(long value);
  void setOriginalLength(long value);

  // Full length of the message the last get delivered into this object; it
  // exceeds messageLength() when the data was truncated.
  std::size_t totalMessageLength() const { return totalMessageLength_; }

  // ---- Items ------------------------------------------------------------
  // item.copyOut(*this) / item.pasteIn(*this), then the item's codes become
  // the message's own, whatever the result; the item's result.
  bool writeItem(IvzItm& item);
  bool readItem(IvzItm& item);

 protected:
  // For the queue classes: the version new messages get from now on.
  static void setVersionSupported(long version);
  static long versionSupported();

  // For the queue classes, which pass the descriptor to the get and put calls
  // as a whole and record the length the queue manager reported.
  vz::MessageDescriptor& descriptor() { return descriptor_; }
  const vz::MessageDescriptor& descriptor() const { return descriptor_; }
  void setTotalMessageLength(std::size_t length) { totalMessageLength_ = length; }

 private:
  friend class IvzQue;
  friend class IvzDst;

  void bindTracker();

  vz::MessageDescriptor descriptor_;
  std::size_t totalMessageLength_ = 0;
};
