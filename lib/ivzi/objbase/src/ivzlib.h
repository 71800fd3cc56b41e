// ivzlib.h - services shared by the classes of the library, and the one
// place where the two builds differ (trace and pointer checks through the
// common services, or none).
#pragma once

#include <cstddef>

#include "ivzsem.h"
#include "ivzstr.h"

namespace ivz {

// One trace line; nothing in the build without common services.
void trace(const char* line);

// Whether length bytes at address may be read / written: the common
// services' pointer check, or in the build without them any non-null pointer.
bool canRead(const void* address, std::size_t length);
bool canWrite(const void* address, std::size_t length);

// The library-wide lock of the static string copy, created once on first use
// and never destroyed.
IvzSem& libraryLock();

// A fixed-width character field as text: up to the first NUL within the
// width, trailing blanks removed when stripBlanks.
IvzStr fieldText(const char* field, std::size_t width, bool stripBlanks);

// Whether the first `width` bytes of name equal the field, name being read no
// further than its terminator (a shorter name counts as padded with NULs).
bool fieldEquals(const char* field, std::size_t width, const char* name);

// Whether [address, address + length) overlaps [block, block + blockLength).
bool overlaps(const void* address, std::size_t length, const void* block,
              std::size_t blockLength);

}  // namespace ivz
