// memory.cpp - storage of the common services: the C heap, zeroed on get.
#include <cstdlib>

#include "xcs.h"

extern "C" {

std::int32_t xcsGetMem(std::int32_t, std::int32_t, std::size_t size, std::int32_t, void** pointer) {
  if (!pointer) return kXcsBadParameter;
  *pointer = std::calloc(1, size ? size : 1);
  return *pointer ? 0 : kXcsNoStorage;
}

std::int32_t xcsReallocMem(std::int32_t, std::int32_t, std::size_t size, std::int32_t,
                           void** pointer) {
  if (!pointer) return kXcsBadParameter;
  void* grown = std::realloc(*pointer, size ? size : 1);
  if (!grown) {
    // The contract says null on failure; free the old block so that the
    // caller, who no longer holds its address, does not leak it.
    std::free(*pointer);
    *pointer = nullptr;
    return kXcsNoStorage;
  }
  *pointer = grown;
  return 0;
}

std::int32_t xcsFreeMem(std::int32_t, void* pointer) {
  std::free(pointer);
  return 0;
}

}  // extern "C"
