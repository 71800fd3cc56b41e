// ivzdst.h - IvzDst: a distribution list. One object, opened once, through
// which one put reaches several queues; each member queue object receives its
// own outcome (completion and reason code) and its own message identifiers.
//
// Members are IvzQue objects that joined with setDistributionListReference;
// they are numbered from 1 at the newest member, and record i of every
// per-destination array belongs to member i. The list is closed whenever its
// membership changes, and a member queue is never open at the same time as
// its open list.
//
// Opening the list sends one ObjectRecord per member (object descriptor
// version 2); an inquire option is dropped, since a list cannot be inquired,
// and a list with no other option opens for output. Each put sends one
// PutMessageRecord per member with the fields the put options and the
// message ask for (message id with 0x40, correlation id with 0x80, group id
// when the message flags say so, plus the fields the application set).
//
// Reason 2071 (completion 2): the per-destination records cannot be had; an
// open then leaves the list closed, a put makes no put.
//
// Thread safety: a list and its members are used by one thread at a time.
#pragma once

#include <cstddef>

#include "ivzque.h"

class IvzDst : public IvzQue {
 public:
  IvzDst();
  IvzDst(const IvzDst& other);  // as IvzDst(), then operator=
  // Takes every member out of this list, then the queue assignment. Members
  // are not copied.
  IvzDst& operator=(const IvzDst& other);
  // Takes every member out of the list first.
  ~IvzDst() override;

  // Number of member queues.
  std::size_t memberCount() const;
  // Member i, numbered from 1 at the newest member; null past the end.
  IvzQue* member(std::size_t i) const;

 protected:
  bool openInformationPrepare() override;
  void openInformationDisperse() override;
  bool putInformationPrepare(const IvzMsg& msg, IvzPmo& pmo) override;
  void putInformationDisperse(IvzPmo& pmo) override;

 private:
  friend class IvzQue;

  void releaseOpenRecords();

  IvzQue* firstMember_ = nullptr;
};
