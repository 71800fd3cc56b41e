// vzregistry.h - the registry (HKEY_LOCAL_MACHINE) of the platform stand-in.
//
// The whole machine root lives in $VZ_ROOT/registry/HKLM.reg, a REGEDIT4 text
// file, but for the few keys only root may change, which live in
// $VZ_ROOT/admin/HKLM.reg (see adminRegistryFile). Every change is made under an exclusive lock of that file: the file is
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
// Results are the Win32 error numbers that callers test for. Each call reads
// the file afresh (a handle names a key by its path), so a change made by one
// process is seen by the next call of every other process. A handle whose key
// was deleted gives kRegKeyDeleted; if a key of the same path is created
// again, the handle names the new key.
//
// Limits: key names are 1 to 255 bytes without control characters or
// backslashes; value names hold no line ends; value data is at most
// kRegMaxValueSize bytes.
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
inline constexpr Result kRegIoFailed = 1016;       // the registry file could not be written
inline constexpr Result kRegKeyDeleted = 1018;     // the handle's key has been deleted

inline constexpr std::uint32_t kRegMaxValueSize = 1u << 20;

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

// `path` is relative to `parent`; null or "" opens a new handle to `parent`'s
// key. Gives kRegNotFound when the key does not exist, kRegInvalidParameter
// for an invalid path. *key is null after a failure.
Result regOpenKey(HKEY parent, const char* path, std::uint32_t access, HKEY* key);
// Opens the key, creating it and any missing parents (which needs
// kKeyCreateSubKey on `parent` when something is created).
Result regCreateKey(HKEY parent, const char* path, std::uint32_t access, HKEY* key);
// Releases the handle (closing localMachine() is a harmless no-op); a handle
// already closed gives kRegInvalidHandle.
Result regCloseKey(HKEY key);

// Access needed: kKeyQueryValue to query and enumerate values, kKeySetValue
// to set and delete values, kKeyEnumerateSubKeys to enumerate subkeys;
// kRegAccessDenied otherwise. A null name is the default value "".

// data may be null to ask only for the type and size. Strings are returned
// with their terminating NUL, and the size counts it. A short buffer gives
// kRegMoreData with *size set to the size needed; the buffer is then left
// as it was.
Result regQueryValue(HKEY key, const char* name, std::uint32_t* type, void* data,
                     std::uint32_t* size);
// Any type number may be stored. String data (kRegSz, kRegExpandSz) without
// a terminating NUL gets one.
Result regSetValue(HKEY key, const char* name, std::uint32_t type, const void* data,
                   std::uint32_t size);
Result regDeleteValue(HKEY key, const char* name);

// Enumeration by index from 0, in creation order; kRegNoMoreItems past the
// end. *nameSize in: the buffer size; out: the name's length without the
// NUL. When the name (with its NUL) does not fit the result is kRegMoreData
// and *nameSize is the length needed without the NUL. For regEnumValue,
// type, data and dataSize may each be null; a short data buffer gives
// kRegMoreData with *dataSize set to the size needed (the name is filled in).
Result regEnumKey(HKEY key, std::uint32_t index, char* name, std::uint32_t* nameSize);
Result regEnumValue(HKEY key, std::uint32_t index, char* name, std::uint32_t* nameSize,
                    std::uint32_t* type, void* data, std::uint32_t* dataSize);
// Deletes a key that has no subkeys (kRegAccessDenied when it has some).
Result regDeleteKey(HKEY parent, const char* path);
// Deletes a key with all its subkeys and values, in one change.
Result regDeleteTree(HKEY parent, const char* path);

// Merges a REGEDIT4 file into the registry in one change: its keys and
// values are created or replaced, "[-KEY]" deletes a key tree and
// "name"=- a value. A malformed file changes nothing and gives kRegBadFile
// naming the file and line.
Result regImport(const char* fileName);
// The REGEDIT4 text of the key and everything below it (the whole registry
// for localMachine()), headed by the "REGEDIT4" line.
Result regExport(HKEY key, std::string* text);
// One value written as a line of that text ("name"=data, a line end last;
// long binary data goes on over several lines).
std::string regFormatValue(const char* name, std::uint32_t type, const void* data,
                           std::uint32_t size);

// Text of the last failure in this thread (file and line for kRegBadFile).
std::string regLastError();

// Convenience for programs and stand-ins: a string value (kRegSz or
// kRegExpandSz, not expanded) of a key under the local machine, without its
// NUL, or `fallback` when the key or value is missing, not a string, or the
// file cannot be read.
std::string regGetString(const char* path, const char* name, const std::string& fallback = "");

// The product's own key and the two paths kept in it.
inline constexpr char kProductKey[] = "SOFTWARE\\Tarvex\\Norvane\\CurrentVersion";
// Platform root: $VZ_ROOT, or /var/lib/norvane when unset.
std::string platformRoot();
// The registry file: <root>/registry/HKLM.reg, written by root and the
// product group.
std::string registryFile();
// The file of the keys that only root may change, <root>/admin/HKLM.reg:
// "SOFTWARE\Tarvex\Norvane" (what the product is, where it lives, its
// components) and the shell-folders key ("Common Programs"). Its directory
// (0755) and the file (0644) are writable by their owner alone, so a change
// of those keys by anyone else gives kRegAccessDenied and changes nothing;
// copies of them in the group's file are ignored. Both files read as one
// registry.
std::string adminRegistryFile();
// True when the keys that only root may change are kept where no one but
// root can change them: the file and every directory above it owned by root
// (or the caller) and writable by that owner alone, a sticky directory of
// root's counting when root owns the entry in it, and no link on the way
// that others could change. True too when there is no such file. On false,
// *why (may be null) says what is wrong.
bool regProtectedKeysTrusted(std::string* why);
// "WorkPath" of the product key, or <root>/data when not set or empty.
std::string workPath();
// "FilePath" of the product key, or "" when not set.
std::string filePath();

}  // namespace vzreg
