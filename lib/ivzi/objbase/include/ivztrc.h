// ivztrc.h - trace and pointer checks through the common services.
//
// Present only in the library built with the common services (`objbase`).
// Each operation first starts the common services once per process
// (xcsInitialize with kind 0x30); the library never ends them.
//
// Thread safety: every operation may be called from any thread.
#pragma once

#ifndef IVZ_NO_COMMON_SERVICES

#include <cstddef>

class IvzTrc {
 public:
  IvzTrc() = delete;

  // xcsCheckPointer with mode 1 (read) or 2 (write); true when it gives 0.
  static bool checkReadPointer(const void* address, std::size_t length);
  static bool checkWritePointer(const void* address, std::size_t length);

  // Function entry: the identifier component * 1024 + function, with its top
  // four bits set (0x2401 enters as 0xF0002401).
  static void traceEntry(long component, long function);
  // Function exit: the identifier unchanged, and the result.
  static void traceExit(long component, long function, long result);
  // One line of text into the trace.
  static void traceMessage(const char* text);
};

#endif  // IVZ_NO_COMMON_SERVICES
