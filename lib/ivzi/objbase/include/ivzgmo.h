// ivzgmo.h - IvzGmo: the GetMessageOptions record (vzrecords.h) that the
// queue classes pass to the get call, with a shortcut for taking part in a
// unit of work.
//
// A new object gets the record defaults, with `version` the class's
// version-supported setting (initially 2), which the queue classes lower when
// a queue manager refuses version 2.
//
// Thread safety: an object is used by one thread at a time. The
// version-supported setting and the template record may be used from any
// thread.
#pragma once

#include "ivzerr.h"
#include "ivzstr.h"
#include "vzrecords.h"

class IvzQue;
class IvzDst;

class IvzGmo : public IvzErr {
 public:
  IvzGmo();
  IvzGmo(const IvzGmo& other);
  IvzGmo& operator=(const IvzGmo& other);  // the codes, then the whole record
  ~IvzGmo() override;

  // Up to the first NUL, trailing blanks removed.
  IvzStr resolvedQueueName() const;

  // True when the options hold 0x2 or 0x1000.
  bool syncPointParticipation() const;
  // true: sets 0x2, clears 0x4 and 0x1000. false: clears 0x2 and 0x1000,
  // sets 0x4. Other bits stay.
  void setSyncPointParticipation(bool participate);

  long options() const;
  void setOptions(long options);
  long waitInterval() const;
  void setWaitInterval(long interval);
  long matchOptions() const;
  void setMatchOptions(long options);
  char groupStatus() const;
  void setGroupStatus(char status);
  char segmentStatus() const;
  void setSegmentStatus(char status);
  char segmentation() const;
  void setSegmentation(char segmentation);

 protected:
  // For the queue classes: the version new option records get from now on.
  static void setVersionSupported(long version);
  static long versionSupported();

  // For the queue classes, which pass the record to the get call.
  vz::GetMessageOptions& record() { return record_; }
  const vz::GetMessageOptions& record() const { return record_; }

 private:
  friend class IvzQue;
  friend class IvzDst;

  vz::GetMessageOptions record_;
};
