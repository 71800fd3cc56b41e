// ivztrg.h - IvzTrg (long name IvzTrigger): a trigger message as an item. An
// application started by a trigger monitor reads the TriggerMessage
// (vzrecords.h) that started it, or builds one, and can turn it into the
// all-character VZTMC2 form that trigger monitors pass to applications.
#pragma once

#include "ivzitm.h"
#include "ivzstr.h"
#include "vzrecords.h"

class IvzTrg : public IvzItm {
 public:
  IvzTrg();
  IvzTrg(const IvzTrg& other);
  IvzTrg& operator=(const IvzTrg& other);  // the codes, then the whole record
  ~IvzTrg() override;

  // Character fields: the text up to the first NUL, trailing blanks removed;
  // written NUL-padded at the field's width.
  IvzStr queueName() const;
  IvzStr processName() const;
  IvzStr triggerData() const;
  IvzStr applicationId() const;
  IvzStr environmentData() const;
  IvzStr userData() const;
  void setQueueName(const char* name);
  void setProcessName(const char* name);
  void setTriggerData(const char* data);
  void setApplicationId(const char* id);
  void setEnvironmentData(const char* data);
  void setUserData(const char* data);
  long applicationType() const;
  void setApplicationType(long type);

  // The whole data of a message of format "VZTRIG  ".
  bool copyOut(IvzMsg& message) override;
  bool pasteIn(IvzMsg& message) override;

  // The 732 bytes of the all-character form: blank-padded fields, the
  // application type as decimal text right-aligned in 4 characters (its first
  // 4 kept), and 48 blanks for the queue manager name.
  bool copyOut(vz::VZTMC2* target);

 private:
  vz::TriggerMessage record_;
};
