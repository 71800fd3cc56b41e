// ivzmtr.h - IvzMtr (long name IvzMessageTracker): the five descriptor
// attributes by which messages are tracked and correlated.
//
// A tracker of its own starts with no storage for any attribute and takes it
// the first time the attribute is set. A message binds the tracker to the
// fields of its descriptor for the whole life of the object (bindTo/unbind),
// so that setting an attribute sets the descriptor field.
//
// IvzErr is a virtual base (a message and a queue are trackers and carry one
// error state).
//
// Thread safety: an object is used by one thread at a time.
#pragma once

#include <cstdint>

#include "ivzbin.h"
#include "ivzerr.h"

class IvzMtr : public virtual IvzErr {
 public:
  static constexpr std::size_t kAccountingTokenLength = 32;
  static constexpr std::size_t kIdLength = 24;

  IvzMtr();
  IvzMtr(const IvzMtr& other);  // a new tracker, then operator=
  // Takes over the codes and sets each attribute from the other's getter (an
  // attribute the other never set becomes all zero bytes).
  IvzMtr& operator=(const IvzMtr& other);
  ~IvzMtr() override;

  // The attribute at its full width, or an empty value while it has no
  // storage. feedback() is 0 then.
  IvzBin accountingToken() const;
  IvzBin correlationId() const;
  long feedback() const;
  IvzBin groupId() const;
  IvzBin messageId() const;

  // From bytes: the attribute's full width is copied; null gives all zeros.
  void setAccountingToken(const unsigned char* token = nullptr);
  void setCorrelationId(const unsigned char* id = nullptr);
  void setGroupId(const unsigned char* id = nullptr);
  void setMessageId(const unsigned char* id = nullptr);
  // From a value of exactly the width; an empty value gives zeros; any other
  // length fails with reason 6111 and leaves the attribute.
  bool setAccountingToken(const IvzBin& token);
  bool setCorrelationId(const IvzBin& id);
  bool setGroupId(const IvzBin& id);
  bool setMessageId(const IvzBin& id);
  void setFeedback(long feedback);

 protected:
  // Points the attributes at storage the caller owns (a message's
  // descriptor). Only used on a tracker that has taken no storage yet.
  void bindTo(unsigned char* accountingToken, unsigned char* correlationId,
              std::int32_t* feedback, unsigned char* groupId, unsigned char* messageId);
  // Forgets bound storage, so that the destructor frees only storage that
  // the tracker took itself.
  void unbind();

 private:
  bool setBytes(unsigned char*& field, std::size_t width, const unsigned char* bytes);
  bool setBinary(unsigned char*& field, std::size_t width, const IvzBin& value,
                 const char* traceLine);

  unsigned char* accountingToken_ = nullptr;
  unsigned char* correlationId_ = nullptr;
  std::int32_t* feedback_ = nullptr;
  unsigned char* groupId_ = nullptr;
  unsigned char* messageId_ = nullptr;
};
