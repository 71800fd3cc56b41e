// cmem.cpp - libAVZCMEMA: the error reports and memory calls that the
// transport modules make. Reports go to the general error log through the
// common services; memory comes from the common services' allocator, so a
// module and its caller can free each other's blocks.
#include <cstdint>

#include "vzcomms.h"
#include "xcs.h"

namespace {
constexpr std::int32_t kComponentComms = 8;
constexpr std::int32_t kTagComms = 0x434D;  // "CM"
}  // namespace

extern "C" {

void cciReportError(const void* /*record*/, std::int32_t number, std::int32_t integer1,
                    std::int32_t integer2, const char* text1, const char* text2,
                    const char* text3) {
  MessageInserts inserts{};
  inserts.integerInsert1 = integer1;
  inserts.integerInsert2 = integer2;
  inserts.textInsert1 = text1;
  inserts.textInsert2 = text2;
  inserts.textInsert3 = text3;
  xcsDisplayMessageForSubpool(xcsIC_NULL_SUBPOOL, static_cast<std::uint32_t>(number), inserts,
                              kXcsOutLog);
}

std::int32_t ccxAllocMem(void* /*conversation*/, std::int32_t flags, std::int32_t size,
                         void** address) {
  if (!address) return kXcsBadParameter;
  *address = nullptr;
  if (size < 0) return kXcsBadParameter;
  return xcsGetMem(kComponentComms, kTagComms, static_cast<std::size_t>(size), flags, address);
}

std::int32_t ccxFreeMem(void* /*conversation*/, void* address) {
  return xcsFreeMem(kComponentComms, address);
}

std::int32_t cciAllocMem(void* conversation, std::int32_t flags, std::int32_t size,
                         void** address) {
  return ccxAllocMem(conversation, flags, size, address);
}

std::int32_t cciFreeMem(void* conversation, void* address) {
  return ccxFreeMem(conversation, address);
}

}  // extern "C"
