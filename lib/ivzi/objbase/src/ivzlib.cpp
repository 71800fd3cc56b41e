// ivzlib.cpp - shared services of the library: trace and pointer-check
// dispatch, the library lock, and fixed-width field helpers.
#include "ivzlib.h"

#include <cstdint>
#include <cstring>

#ifndef IVZ_NO_COMMON_SERVICES
#include "ivztrc.h"
#endif

namespace ivz {

void trace(const char* line) {
#ifndef IVZ_NO_COMMON_SERVICES
  IvzTrc::traceMessage(line);
#else
  (void)line;
#endif
}

bool canRead(const void* address, std::size_t length) {
#ifndef IVZ_NO_COMMON_SERVICES
  return IvzTrc::checkReadPointer(address, length);
#else
  (void)length;
  return address != nullptr;
#endif
}

bool canWrite(const void* address, std::size_t length) {
#ifndef IVZ_NO_COMMON_SERVICES
  return IvzTrc::checkWritePointer(address, length);
#else
  (void)length;
  return address != nullptr;
#endif
}

IvzSem& libraryLock() {
  // A function-local static is initialised exactly once, also when two
  // threads arrive at the same moment; the lock is never destroyed, so it
  // stays usable from other objects' destructors at process exit.
  static IvzSem* lock = new IvzSem;
  return *lock;
}

IvzStr fieldText(const char* field, std::size_t width, bool stripBlanks) {
  std::size_t n = 0;
  while (n < width && field[n] != '\0') ++n;
  if (stripBlanks) {
    while (n > 0 && field[n - 1] == ' ') --n;
  }
  IvzStr text;
  if (n > 0) text.set(field, n);
  return text;
}

bool fieldEquals(const char* field, std::size_t width, const char* name) {
  if (name == nullptr) return false;
  std::size_t i = 0;
  for (; i < width && name[i] != '\0'; ++i) {
    if (field[i] != name[i]) return false;
  }
  for (; i < width; ++i) {
    if (field[i] != '\0') return false;
  }
  return true;
}

bool overlaps(const void* address, std::size_t length, const void* block,
              std::size_t blockLength) {
  if (address == nullptr || block == nullptr || length == 0 || blockLength == 0) return false;
  auto a = reinterpret_cast<std::uintptr_t>(address);
  auto b = reinterpret_cast<std::uintptr_t>(block);
  return a < b + blockLength && b < a + length;
}

}  // namespace ivz
