// vzregistry.h - the registry (HKEY_LOCAL_MACHINE) of the platform stand-in.
//
// The whole machine root lives in $VZ_ROOT/registry/HKLM.reg, a REGEDIT4 text
// file. Every change is made under an exclusive lock of that file: the file is
// read, changed, written to a temporary file and renamed over the original, so
// concurrent writers in several processes never lose an update and a reader
// never sees half a file. A malformed file is never emptied or rewritten: the
// call fails with kRegBadFile and regLastError() names the file and line.
//
// Key paths are relative to the root key and use backslashes
// ("SOFTWARE\Tarvex\Norvane\CurrentVersion"); key and value names compare
// case-insensitively and keep the case they were created with. Subkeys and
// values enumerate in the order they were created (a file read back keeps its
// order). The empty value name "" is the key's default value.
//
// Results are the Win32 error numbers that callers test for.
//
// Threads: every call may be made from any thread; a handle belongs to the
// caller until regCloseKey.
#pragma once

#include <cstdint>
#include <string>

namespace vzreg {

using Result = long;
inline constexpr Result kRegOk = 0;
inline constexpr Result kRegNotFound = 2;          // key or value does not exist
inline constexpr Result kRegAccessDenied = 5;      // handle lacks the access, or key has subkeys
inline constexpr Result kRegInvalidHandle = 6;
inline constexpr Result kRegInvalidParameter = 87;
inline constexpr Result kRegMoreData = 234;        // buffer too short; size set to what is needed
inline constexpr Result kRegNoMoreItems = 259;     // enumeration index past the end
inline constexpr Result kRegBadFile = 1009;        // the registry file is malformed or unreadable

// Access masks.
inline constexpr std::uint32_t kKeyQueryValue = 0x0001;
inline constexpr std::uint32_t kKeySetValue = 0x0002;
inline constexpr std::uint32_t kKeyCreateSubKey = 0x0004;
inline constexpr std::uint32_t kKeyEnumerateSubKeys = 0x0008;
inline constexpr std::uint32_t kKeyRead = 0x20019;
inline constexpr std::uint32_t kKeyWrite = 0x20006;
inline constexpr std::uint32_t kKeyAllAccess = 0xF003F;

// Value types.
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegExpandSz = 2;
inline constexpr std::uint32_t kRegBinary = 3;
inline constexpr std::uint32_t kRegDword = 4;

struct KeyHandle;
using HKEY = KeyHandle*;

// The predefined root; never closed.
HKEY localMachine();

Result regOpenKey(HKEY parent, const char* path, std::uint32_t access, HKEY* key);
// Opens the key, creating it and any missing parents.
Result regCreateKey(HKEY parent, const char* path, std::uint32_t access, HKEY* key);
Result regCloseKey(HKEY key);

// data may be null to ask only for the type and size. Strings are returned
// with their terminating NUL, and the size counts it. A short buffer gives
// kRegMoreData with *size set to the size needed.
Result regQueryValue(HKEY key, const char* name, std::uint32_t* type, void* data,
                     std::uint32_t* size);
Result regSetValue(HKEY key, const char* name, std::uint32_t type, const void* data,
                   std::uint32_t size);
Result regDeleteValue(HKEY key, const char* name);

// *nameSize in: the buffer size; out: the name's length without the NUL.
Result regEnumKey(HKEY key, std::uint32_t index, char* name, std::uint32_t* nameSize);
Result regEnumValue(HKEY key, std::uint32_t index, char* name, std::uint32_t* nameSize,
                    std::uint32_t* type, void* data, std::uint32_t* dataSize);
// Deletes a key that has no subkeys (kRegAccessDenied when it has some).
Result regDeleteKey(HKEY parent, const char* path);

// Text of the last failure in this thread (file and line for kRegBadFile).
std::string regLastError();

// Convenience for programs and stand-ins: a string value of a key under the
// local machine, or `fallback` when the key or value is missing.
std::string regGetString(const char* path, const char* name, const std::string& fallback = "");

// The product's own key and the two paths kept in it.
inline constexpr char kProductKey[] = "SOFTWARE\\Tarvex\\Norvane\\CurrentVersion";
// Platform root: $VZ_ROOT, or /var/lib/norvane when unset.
std::string platformRoot();
// "WorkPath" of the product key, or <root>/data when not set.
std::string workPath();
// "FilePath" of the product key, or "" when not set.
std::string filePath();

}  // namespace vzreg
