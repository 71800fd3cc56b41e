// objmgr_util.h - small helpers shared by the queue-manager classes.
#pragma once

#include <cstddef>

#include "ivzsem.h"
#include "ivzstr.h"
#include "vzrecords.h"

namespace objmgr {

// A fixed-width character field as text: up to the first NUL, trailing
// blanks removed.
inline IvzStr fieldText(const char* field, std::size_t width) {
  return IvzStr(vz::readField(field, width).c_str());
}
template <std::size_t N>
inline IvzStr fieldText(const char (&field)[N]) {
  return fieldText(field, N);
}

}  // namespace objmgr
