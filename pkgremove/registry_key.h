// registry_key.h - the uninstaller's registry keys: a key opened by path
// under the local machine, with the removal operations it needs.
//
// A key is opened with full access; its path is kept even when the open
// failed. Releasing the object closes the key. Not shared between threads.
#pragma once

#include <cstdint>
#include <string>

#include "vzregistry.h"

namespace pkgremove {

class Report;

inline constexpr char kComponentsKey[] = "SOFTWARE\\Tarvex\\Norvane\\CurrentVersion\\Components";
inline constexpr char kSharedDllsKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";
inline constexpr char kEnvironmentKey[] =
    "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
inline constexpr char kShellFoldersKey[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User shell folders";

class CRegistryKey {
 public:
  CRegistryKey() = default;
  CRegistryKey(const CRegistryKey&) = delete;
  CRegistryKey& operator=(const CRegistryKey&) = delete;
  virtual ~CRegistryKey();

  // Closes the key held, keeps the path and opens it; true on success.
  bool Open(vzreg::HKEY root, const std::string& subkey, std::uint32_t reserved = 0,
            std::uint32_t access = vzreg::kKeyAllAccess);
  // The open result of the last Open (kRegOk, kRegNotFound, ...).
  vzreg::Result OpenResult() const { return openResult_; }
  bool IsOpen() const { return key_ != nullptr; }
  const std::string& Path() const { return path_; }
  vzreg::HKEY Handle() const { return key_; }

  // *size in: buffer size; out: bytes read (or needed). True when read.
  bool Query(const char* name, void* buffer, std::uint32_t* size, std::uint32_t* type = nullptr);
  // A string value read into a buffer of `bufferSize` bytes, without its NUL;
  // false when missing, not a string or longer than the buffer.
  bool QueryString(const char* name, std::string* value, std::uint32_t bufferSize = 260);
  bool DeleteValue(const char* name);
  bool SetValue(const char* name, const void* data, std::uint32_t length, std::uint32_t type);

  // Deletes the key with every subkey, deepest first; true when the key was
  // deleted.
  bool DeleteTree();
  // Deletes every value whose name begins with `text` (bytes compared).
  void DeleteValuesWithPrefix(const std::string& text);
  // Cuts the entry `entry` out of the list value `valueName` (entries
  // separated by ";"): only a whole entry that equals it ignoring the case
  // of A-Z, with the separators that follow it. Other entries keep their
  // text. An empty result deletes the value; otherwise it is stored as an
  // expandable string. A value longer than 259 bytes is left alone.
  void RemoveEnvEntry(const char* valueName, const std::string& entry);

 protected:
  void Close();

 private:
  std::string path_;
  vzreg::HKEY key_ = nullptr;
  vzreg::Result openResult_ = vzreg::kRegNotFound;
};

// The shared-DLL reference counts: one value per file, named by the file's
// full path, holding a 32-bit count.
class CSharedDllsKey : public CRegistryKey {
 public:
  // Opens the shared-DLL key.
  CSharedDllsKey();
  // Drops the record of every file below `directory` (which ends with "/"):
  // a file whose count is 0 is deleted as well. A record whose data is not
  // a 32-bit count, or whose name is not a plain absolute path below the
  // directory, is left alone; the first kind is reported.
  void CleanSharedDlls(const std::string& directory, Report* report = nullptr);
};

}  // namespace pkgremove
