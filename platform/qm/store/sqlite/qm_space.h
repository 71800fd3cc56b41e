// qm_space.h - room for the store when its disk fills.
//
// Beside the store lies a reserve file (qm.reserve) of kReserveBytes that
// holds disk space for the day the disk is full. The first store write that
// finds the disk full gives the reserve's space back to the file system and
// fails with 2071 (storage not available); the space it freed lets the store
// finish its journal work, so gets, which shrink the store, keep working and
// consumers can drain the queues. The reserve is made again, by the queue
// manager's recovery rounds, once the file system has room for it with as much
// again to spare.
//
// Threads: every function may be called from any thread; processes share the
// reserve through the file system.
#pragma once

#include <sys/types.h>

#include <string>

namespace vzqm {

inline constexpr off_t kReserveBytes = 8 << 20;

std::string reservePath(const std::string& storePath);
// Makes the reserve when it is missing and there is room; never throws.
void keepReserve(const std::string& storePath);
// Frees the reserve's space; true when there was a reserve to free.
bool releaseReserve(const std::string& storePath);

}  // namespace vzqm
