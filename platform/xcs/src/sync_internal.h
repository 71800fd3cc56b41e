// sync_internal.h - paths of the named IPC objects, shared by the named
// objects (sync.cpp) and the shared IPC block (ipc.cpp).
#pragma once

#include <string>

#include "xcssync.h"

namespace xcsi {

// $VZ_ROOT/ipc, read afresh on every call.
std::string ipcDirectory();
// The file of a named object: the name with every byte outside
// [A-Za-z0-9._@-] (and a leading dot) written as %XX, plus the suffix.
std::string namedObjectPath(const std::string& name, const char* suffix);

}  // namespace xcsi
