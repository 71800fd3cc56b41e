// ivztrc.cpp - trace and pointer checks through the common services. Empty
// in the build without them.
#include "ivztrc.h"

#ifndef IVZ_NO_COMMON_SERVICES

#include <cstdint>
#include <mutex>

#include "xcs.h"

namespace {

// Filled by the common services when the library starts them.
xcsHSUBPOOL librarySubpool;

// Starts the common services the first time any IvzTrc operation runs, once
// per process also when two threads arrive together. The result is not
// looked at, and the library never ends them.
void startCommonServices() {
  static std::once_flag started;
  std::call_once(started, [] {
    unsigned char workArea[64] = {};
    xcsInitialize(0x30, 0, workArea, 0, &librarySubpool);
  });
}

// component * 1024 + function in 32-bit arithmetic.
std::uint32_t identifier(long component, long function) {
  return static_cast<std::uint32_t>(component) * 1024u + static_cast<std::uint32_t>(function);
}

}  // namespace

bool IvzTrc::checkReadPointer(const void* address, std::size_t length) {
  startCommonServices();
  return xcsCheckPointer(address, length, 1) == 0;
}

bool IvzTrc::checkWritePointer(const void* address, std::size_t length) {
  startCommonServices();
  return xcsCheckPointer(address, length, 2) == 0;
}

void IvzTrc::traceEntry(long component, long function) {
  startCommonServices();
  // Subtracting 0x10000000 wraps a small identifier round to one with its top
  // four bits set: 0x2401 becomes 0xF0002401.
  xtr_FNC_entry(identifier(component, function) - 0x10000000u, 0);
}

void IvzTrc::traceExit(long component, long function, long result) {
  startCommonServices();
  xtr_FNC_retcode(identifier(component, function), static_cast<std::int32_t>(result));
}

void IvzTrc::traceMessage(const char* text) {
  startCommonServices();
  xtr_text(text);
}

#endif  // IVZ_NO_COMMON_SERVICES
