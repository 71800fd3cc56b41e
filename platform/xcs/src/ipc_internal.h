// ipc_internal.h - what the host side (ipc.cpp) and the client side
// (ipcclient.cpp) of the shared IPC block share: field access and the
// process's attached block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "xstipc.h"

namespace xcsi {

// Offsets of the stand-in's own part of the block (xstipc.h has the table).
namespace ipcoff {
inline constexpr std::size_t kMagic = 0;
inline constexpr std::size_t kLayout = 4;
inline constexpr std::size_t kSize = 8;
inline constexpr std::size_t kName = 16;
inline constexpr std::size_t kNextObjectId = 1024;
inline constexpr std::size_t kNextSemId = 1028;
inline constexpr std::size_t kNextShmId = 1032;
inline constexpr std::size_t kArgument2 = 1040;
inline constexpr std::size_t kSemaphores = 1536;  // 64 x {id, count, in use, reserved}
inline constexpr std::size_t kSegments = 2560;    // 64 x {id, size, owner pid, in use}
inline constexpr std::size_t kClients = 4096;     // 64 x xstCLIENTENTRY
inline constexpr std::size_t kSlot = 16;
}  // namespace ipcoff

inline std::int32_t* field(void* block, std::size_t offset) {
  return reinterpret_cast<std::int32_t*>(static_cast<unsigned char*>(block) + offset);
}
inline std::int32_t load32(const void* block, std::size_t offset) {
  return __atomic_load_n(
      reinterpret_cast<const std::int32_t*>(static_cast<const unsigned char*>(block) + offset),
      __ATOMIC_ACQUIRE);
}
inline void store32(void* block, std::size_t offset, std::int32_t value) {
  __atomic_store_n(field(block, offset), value, __ATOMIC_RELEASE);
}
inline xstCLIENTENTRY* clientEntries(void* block) {
  return reinterpret_cast<xstCLIENTENTRY*>(static_cast<unsigned char*>(block) + ipcoff::kClients);
}

// The block file of a queue manager name, and the names of its objects.
std::string blockPath(const std::string& name);
std::string serverObjectName(const std::string& name, std::int32_t id);
std::string segmentPath(const std::string& name, std::int32_t id);

// The block this process works on (the host's, or the last one a client
// attached), against which shared-memory handles are resolved.
void setAttachedBlock(const std::string& name, void* block);
void clearAttachedBlock(void* block);

// True when a host process serves the block now.
bool hostServes(const void* block);

}  // namespace xcsi
