// vzversion.h - version resources of Windows program and library files (PE
// images, 32- and 64-bit), as the platform stand-in reads them.
//
// The calls keep the shape of the original platform: ask for the size of a
// file's version information, read the information into a buffer of that
// size, then query values in it by path:
//
//   "\"                                        the fixed file information
//                                              (52 bytes, binary)
//   "\VarFileInfo\Translation"                  pairs of 16-bit language and
//                                              code page, little-endian
//   "\StringFileInfo\040904B0\CompanyName"      a version string
//
// Path parts are separated by backslashes and compared case-insensitively
// (ASCII letters) with the keys of the resource. Version strings, stored as
// UTF-16 in the file, are given as NUL-terminated UTF-8; unpaired surrogates
// become U+FFFD.
//
// The files read are untrusted. A file that is not a PE image, has no
// version resource, or whose headers, resource tree or version block point
// outside the file or disagree with each other gives no information; no
// input makes a call read outside the file or its own buffers. Files are
// read with pread, never mapped, so a file that shrinks meanwhile is safe.
//
// Threads: every call may be made from any thread; an information buffer is
// the caller's and may be queried from several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vzver {

// Size in bytes of the buffer that getFileVersionInfo needs for the file, or
// 0 when the file has no version information or cannot be read. *handle (may
// be null) is set to 0; it exists for the shape of the call.
std::uint32_t getFileVersionInfoSize(const char* fileName, std::uint32_t* handle);

// Reads the file's version information into data (size bytes, as given by
// getFileVersionInfoSize). False when the file has none, cannot be read, or
// its information no longer fits in size bytes. handle is ignored.
bool getFileVersionInfo(const char* fileName, std::uint32_t handle, std::uint32_t size, void* data);

// Looks up subBlock in information read by getFileVersionInfo (or
// versionInfoFromImage). On success *buffer points into the information
// and *length is the value's size: for a version string the UTF-8 bytes
// including the NUL, for other values their bytes. False when the path is
// not in the information, or block is not version information.
bool verQueryValue(const void* block, const char* subBlock, const void** buffer,
                   std::uint32_t* length);

// The same information built from an image already in memory (used by the
// tests and the fuzz target). False when it has none.
bool versionInfoFromImage(const void* image, std::size_t size, std::vector<unsigned char>* info);

}  // namespace vzver
