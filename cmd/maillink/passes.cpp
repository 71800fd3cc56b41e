// passes.cpp - the two passes of every poll.
#include "maillink.h"

namespace maillink {

std::int32_t ProcessMailInDatabase(const char*, MetaInfo*) {
  Traced t(kFnProcessMailIn);
  return t.ret(0);
}

std::int32_t ProcessWorkQueue() {
  Traced t(kFnProcessWorkQueue);
  return t.ret(vz::kRcNoMessageAvailable);
}

}  // namespace maillink
