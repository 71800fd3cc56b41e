// ivzpro.h - IvzPro: a process definition, the object that names an
// application to start on a trigger. It answers the definition's attributes;
// the object is opened for inquiry implicitly.
//
// Thread safety: an object is used by one thread at a time.
#pragma once

#include "ivzobj.h"

class IvzPro : public IvzObj {
 public:
  IvzPro();
  explicit IvzPro(const char* name);
  IvzPro(const IvzPro& other);
  IvzPro& operator=(const IvzPro& other);
  ~IvzPro() override;

  using IvzObj::description;
  using IvzObj::name;
  bool description(IvzStr& description) override;  // 2011, 64 characters

  bool applicationId(IvzStr& text);    // 2001, 256 characters
  IvzStr applicationId();
  bool applicationType(long& value);   // 1
  long applicationType();
  bool environmentData(IvzStr& text);  // 2007, 128 characters
  IvzStr environmentData();
  bool userData(IvzStr& text);         // 2021, 128 characters
  IvzStr userData();
};
