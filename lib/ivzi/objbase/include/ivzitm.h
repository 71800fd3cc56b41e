// ivzitm.h - IvzItm (long name IvzItem): something that can be written into a
// message's data and read back from it.
//
// copyOut(IvzMsg&) writes the item into the message; pasteIn(IvzMsg&) reads
// it from the message's data offset. Whole-message items (string, binary
// value, trigger message) replace the message's data and set its encoding,
// character set and format; header items (IvzHdr) stand in front of the data
// the message already holds. IvzMsg::writeItem and readItem call these and
// then take over the item's codes.
#pragma once

#include "ivzerr.h"

class IvzMsg;

class IvzItm : public IvzErr {
 public:
  IvzItm();
  IvzItm(const IvzItm& other);
  IvzItm& operator=(const IvzItm& other);  // the codes only
  ~IvzItm() override;

  virtual bool copyOut(IvzMsg& message) = 0;
  virtual bool pasteIn(IvzMsg& message) = 0;

  // True when id is not null, at least 4 bytes remain at the message's data
  // offset and they equal the first 4 bytes of id. Otherwise an information
  // trace line and false; no codes are set.
  static bool structureIdIs(const char* id, const IvzMsg& message);
};
