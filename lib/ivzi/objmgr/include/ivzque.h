// ivzque.h - IvzQue: a queue as the application sees it.
//
// It gets messages into an IvzMsg and puts messages from one, opening the
// queue itself with the options each call needs (object behaviour bit 8),
// growing an automatic message buffer until a message fits, falling back to
// the version-1 records when the queue manager refuses version 2 (and from
// then on building new messages and get options as version 1), and answering
// the queue's attributes.
//
// A queue is also a message tracker (IvzMtr): its message id, correlation id,
// group id, feedback and accounting token are the per-destination values
// that a distribution-list put sends and returns (IvzDst).
//
// A queue closes and reopens itself for more options only when nothing is
// lost by it; reasons of this class (completion 2):
//   6100  temporary close refused: exclusive input, directly or by default
//   6101  temporary close refused: type or definition cannot be determined
//   6103  temporary close refused: a temporary dynamic queue would be deleted
//   6105  a get continued from a browse position after the queue was reopened
//   6110  put of a message that has no buffer
//   6121  the context reference queue is not a live queue object
//   6122  the context reference queue cannot be opened
//   6125  not open with the access the call needs, implicit open off
//
// Thread safety: all queue objects of the process are kept in one list under
// one lock, which also serialises every put; gets are not serialised. A
// queue object and its messages are used by one thread at a time.
#pragma once

#include <cstddef>

#include "ivzgmo.h"
#include "ivzmsg.h"
#include "ivzmtr.h"
#include "ivzobj.h"
#include "ivzpmo.h"

class IvzDst;

class IvzQue : public IvzObj, public IvzMtr {
 public:
  IvzQue();
  explicit IvzQue(const char* name);
  IvzQue(const IvzQue& other);  // as IvzQue(), then operator=
  // The object's assignment, then the tracker's. Not the list membership.
  IvzQue& operator=(const IvzQue& other);
  ~IvzQue() override;

  // ---- Get --------------------------------------------------------------
  // Gets into msg. An automatic buffer of length 0 starts at 2048 bytes and
  // grows to the message's length when it does not fit (2080), with the
  // descriptor restored before the retry. The forms without options use new
  // IvzGmo defaults.
  bool get(IvzMsg& msg);
  bool get(IvzMsg& msg, IvzGmo& gmo);
  // With an explicit buffer size: an automatic buffer is resized to `size`
  // and a longer message is not retried (2080, or truncated when accepted).
  bool get(IvzMsg& msg, std::size_t size);
  bool get(IvzMsg& msg, IvzGmo& gmo, std::size_t size);

  // ---- Put --------------------------------------------------------------
  bool put(IvzMsg& msg);
  bool put(IvzMsg& msg, IvzPmo& pmo);

  // Refused unless nothing is lost by closing and reopening the queue.
  bool closeTemporarily() override;

  // ---- Distribution list membership ---------------------------------------
  // Leaves the current list (closing it) and joins `list` (closing it too).
  void setDistributionListReference(IvzDst* list);
  IvzDst* distributionListReference() const { return distributionList_; }

  // ---- Descriptor fields ------------------------------------------------
  IvzStr dynamicQueueName() const;
  bool setDynamicQueueName(const char* name);   // refused with 6104 while open
  IvzStr queueManagerName() const;
  bool setQueueManagerName(const char* name);   // refused with 6104 while open

  // ---- Names ------------------------------------------------------------
  using IvzObj::description;
  using IvzObj::name;
  bool description(IvzStr& description) override;  // 2013, 64 characters

  // ---- Attributes -------------------------------------------------------
  bool backoutRequeueName(IvzStr& text);
  IvzStr backoutRequeueName();
  bool backoutThreshold(long& value);
  long backoutThreshold();
  bool baseQueueName(IvzStr& text);
  IvzStr baseQueueName();
  bool creationDate(IvzStr& text);
  IvzStr creationDate();
  bool creationTime(IvzStr& text);
  IvzStr creationTime();
  bool currentDepth(long& value);
  long currentDepth();
  bool defaultInputOpenOption(long& value);
  long defaultInputOpenOption();
  bool defaultPersistence(long& value);
  long defaultPersistence();
  bool defaultPriority(long& value);
  long defaultPriority();
  bool definitionType(long& value);
  long definitionType();
  bool depthHighEvent(long& value);
  long depthHighEvent();
  bool depthHighLimit(long& value);
  long depthHighLimit();
  bool depthLowEvent(long& value);
  long depthLowEvent();
  bool depthLowLimit(long& value);
  long depthLowLimit();
  bool depthMaximumEvent(long& value);
  long depthMaximumEvent();
  bool distributionLists(long& value);
  long distributionLists();
  bool setDistributionLists(long value);
  bool hardenGetBackout(long& value);
  long hardenGetBackout();
  bool inhibitGet(long& value);
  long inhibitGet();
  bool setInhibitGet(long value);
  bool inhibitPut(long& value);
  long inhibitPut();
  bool setInhibitPut(long value);
  bool initiationQueueName(IvzStr& text);
  IvzStr initiationQueueName();
  bool maximumDepth(long& value);
  long maximumDepth();
  bool maximumMessageLength(long& value);
  long maximumMessageLength();
  bool messageDeliverySequence(long& value);
  long messageDeliverySequence();
  bool openInputCount(long& value);
  long openInputCount();
  bool openOutputCount(long& value);
  long openOutputCount();
  bool processName(IvzStr& text);
  IvzStr processName();
  bool queueType(long& value);
  long queueType();
  bool remoteQueueManagerName(IvzStr& text);
  IvzStr remoteQueueManagerName();
  bool remoteQueueName(IvzStr& text);
  IvzStr remoteQueueName();
  bool retentionInterval(long& value);
  long retentionInterval();
  bool scope(long& value);
  long scope();
  bool serviceInterval(long& value);
  long serviceInterval();
  bool serviceIntervalEvent(long& value);
  long serviceIntervalEvent();
  bool shareability(long& value);
  long shareability();
  bool transmissionQueueName(IvzStr& text);
  IvzStr transmissionQueueName();
  bool triggerControl(long& value);
  long triggerControl();
  bool setTriggerControl(long value);
  bool triggerData(IvzStr& text);
  IvzStr triggerData();
  bool setTriggerData(const char* data);
  bool triggerDepth(long& value);
  long triggerDepth();
  bool setTriggerDepth(long value);
  bool triggerMessagePriority(long& value);
  long triggerMessagePriority();
  bool setTriggerMessagePriority(long value);
  bool triggerType(long& value);
  long triggerType();
  bool setTriggerType(long value);
  bool usage(long& value);
  long usage();

 protected:
  // Closes the queue's distribution list first when it is open; refuses the
  // open when that close fails (the list's codes then become the queue's).
  bool openInformationPrepare() override;
  // Hooks around each put call, run under the put lock.
  virtual bool putInformationPrepare(const IvzMsg& msg, IvzPmo& pmo);
  virtual void putInformationDisperse(IvzPmo& pmo);

 private:
  friend class IvzDst;

  // What the temporary-close checks found; the first set one is reported.
  struct CloseRefusal {
    bool typeUnknown = false;       // 6101
    bool temporaryDynamic = false;  // 6103
    bool exclusiveInput = false;    // 6100
  };
  // The checks of a local queue `local`, against this queue's open options.
  void checkLocalQueue(IvzQue& local, CloseRefusal& refusal);
  bool resolveContext(IvzPmo& pmo);
  void linkQueue();
  void unlinkQueue();

  IvzDst* distributionList_ = nullptr;
  IvzQue* nextMember_ = nullptr;
  IvzQue* previousMember_ = nullptr;
  IvzQue* nextQueue_ = nullptr;  // process-wide list, newest first
  IvzQue* previousQueue_ = nullptr;
  bool fixedSizeGet_ = false;
};
