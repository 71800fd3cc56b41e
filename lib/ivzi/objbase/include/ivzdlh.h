// ivzdlh.h - IvzDlh (long name IvzDeadLetterHeader): the dead-letter header, a
// DeadLetterRecord (vzrecords.h) in front of the data of a message sent to a
// dead-letter queue. The message's format is then "VZDEAD  ".
#pragma once

#include <cstdint>

#include "ivzhdr.h"
#include "vzrecords.h"

class IvzDlh : public IvzHdr {
 public:
  IvzDlh();
  IvzDlh(const IvzDlh& other);
  // The codes, the whole record and headerFlags.
  IvzDlh& operator=(const IvzDlh& other);
  ~IvzDlh() override;

  bool copyOut(IvzMsg& message) override;
  bool pasteIn(IvzMsg& message) override;
  long characterSet() const override;
  long encoding() const override;
  IvzStr format() const override;
  long headerFlags() const override;
  void setCharacterSet(long characterSet) override;
  void setEncoding(long encoding) override;
  void setFormat(const char* name) override;
  void setHeaderFlags(long flags) override;

  // Character fields: the text up to the first NUL, trailing blanks removed;
  // written NUL-padded.
  IvzStr destinationQueueName() const;
  IvzStr destinationQueueManagerName() const;
  IvzStr putApplicationName() const;
  IvzStr putDate() const;
  IvzStr putTime() const;
  void setDestinationQueueName(const char* name);
  void setDestinationQueueManagerName(const char* name);
  void setPutApplicationName(const char* name);
  void setPutDate(const char* date);
  void setPutTime(const char* time);

  long reason() const;
  void setReason(long reason);
  long putApplicationType() const;
  void setPutApplicationType(long type);

 private:
  std::int32_t headerFlags_ = 0;  // not part of the record
  vz::DeadLetterRecord record_;
};
