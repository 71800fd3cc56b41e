// registry_key.cpp - registry operations of the uninstaller.
#include "registry_key.h"

#include <unistd.h>

#include <cstring>
#include <vector>

#include "messages.h"
#include "paths.h"
#include "safe_fs.h"
#include "vzbytes.h"

namespace pkgremove {

using namespace vzreg;

// Wraps one registry key handle, which is closed before each new open and on destruction, and
// builds the removal operations on it. The operations test the handle first, so on a key that
// failed to open they change nothing. Loops that delete while enumerating advance their index only
// past items that stay, because a deletion moves the next item into the freed position.
CRegistryKey::~CRegistryKey() { Close(); }

void CRegistryKey::Close() {
  if (key_) regCloseKey(key_);
  key_ = nullptr;
}

bool CRegistryKey::Open(HKEY root, const std::string& subkey, std::uint32_t,
                        std::uint32_t access) {
  Close();
  path_ = subkey;
  openResult_ = regOpenKey(root, subkey.c_str(), access, &key_);
  // The other operations take a non-null handle as an open key, so a failed open must leave null
  // here.
  if (openResult_ != kRegOk) key_ = nullptr;
  return key_ != nullptr;
}

bool CRegistryKey::Query(const char* name, void* buffer, std::uint32_t* size,
                         std::uint32_t* type) {
  if (!key_) return false;
  std::uint32_t t = 0;
  bool ok = regQueryValue(key_, name, &t, buffer, size) == kRegOk;
  if (type) *type = t;
  return ok;
}

// strnlen is bounded by the bytes read, so data stored without a closing NUL is not overrun. On
// false, *value keeps what it held before.
bool CRegistryKey::QueryString(const char* name, std::string* value, std::uint32_t bufferSize) {
  std::vector<char> buffer(bufferSize);
  std::uint32_t size = bufferSize, type = 0;
  if (!Query(name, buffer.data(), &size, &type)) return false;
  if (type != kRegSz && type != kRegExpandSz) return false;
  *value = std::string(buffer.data(), strnlen(buffer.data(), size));
  return true;
}

bool CRegistryKey::DeleteValue(const char* name) {
  return key_ && regDeleteValue(key_, name) == kRegOk;
}

bool CRegistryKey::SetValue(const char* name, const void* data, std::uint32_t length,
                            std::uint32_t type) {
  return key_ && regSetValue(key_, name, type, data, length) == kRegOk;
}

// Children are opened by path_ plus their name under the local machine, so this key must have been
// opened under that root too.
bool CRegistryKey::DeleteTree() {
  if (!key_) return false;
  std::uint32_t index = 0;
  while (true) {
    char name[256];
    std::uint32_t size = sizeof name;
    Result r = regEnumKey(key_, index, name, &size);
    if (r == kRegNoMoreItems) break;
    if (r != kRegOk) return false;
    CRegistryKey child;
    bool deleted = child.Open(localMachine(), path_ + "\\" + name) && child.DeleteTree();
    // A deleted child moves the next one into its place.
    if (!deleted) ++index;
  }
  // Close drops the handle but not path_, which the delete by path still needs.
  Close();
  return regDeleteKey(localMachine(), path_.c_str()) == kRegOk;
}

// An empty text matches every name, so a caller must handle that case itself, as RemovalWorker
// does.
void CRegistryKey::DeleteValuesWithPrefix(const std::string& text) {
  if (!key_) return;
  std::uint32_t index = 0;
  while (true) {
    char name[256];
    std::uint32_t size = sizeof name;
    if (regEnumValue(key_, index, name, &size, nullptr, nullptr, nullptr) != kRegOk) return;
    if (std::strncmp(name, text.c_str(), text.size()) == 0 && regDeleteValue(key_, name) == kRegOk)
      continue;
    ++index;
  }
}

void CRegistryKey::RemoveEnvEntry(const char* valueName, const std::string& entry) {
  std::string value;
  if (entry.empty() || !QueryString(valueName, &value, 260)) return;
  const std::string wanted = LowerAscii(entry);
  std::size_t start = 0;
  while (start <= value.size()) {
    std::size_t end = value.find(';', start);
    if (end == std::string::npos) end = value.size();
    if (LowerAscii(value.substr(start, end - start)) == wanted) {
      // The cut runs over the entry and every separator that follows it.
      std::size_t cutEnd = end;
      while (cutEnd < value.size() && value[cutEnd] == ';') ++cutEnd;
      // Removing "b" from "A;B;;C": start is 2, end is 3 and cutEnd is 5, so "A;" and "C" join to
      // "A;C".
      std::string rest = value.substr(0, start) + value.substr(cutEnd);
      if (rest.empty()) {
        DeleteValue(valueName);
      } else {
        // The extra byte stores the closing NUL with the text.
        SetValue(valueName, rest.c_str(), static_cast<std::uint32_t>(rest.size() + 1),
                 kRegExpandSz);
      }
      return;
    }
    start = end + 1;
  }
}

CSharedDllsKey::CSharedDllsKey() { Open(localMachine(), kSharedDllsKey); }

void CSharedDllsKey::CleanSharedDlls(const std::string& directory, Report* report) {
  if (!IsOpen()) return;
  if (!UsableDirectory(directory)) {
    if (report) report->Skipped("shared-DLL records not cleaned below \"" + directory + "\"");
    return;
  }
  const std::string dir = LowerAscii(directory);
  std::uint32_t index = 0;
  while (true) {
    char name[256];
    std::uint32_t nameSize = sizeof name, type = 0, dataSize = 4;
    unsigned char data[4] = {};
    Result r = regEnumValue(Handle(), index, name, &nameSize, &type, data, &dataSize);
    if (r == kRegNoMoreItems) return;
    if (r == kRegMoreData && nameSize >= sizeof name) {
      ++index;  // a name longer than a path the key can hold: not ours
      continue;
    }
    std::string file = r == kRegOk || r == kRegMoreData ? std::string(name) : std::string();
    if (r != kRegOk && r != kRegMoreData) return;
    const std::string lower = LowerAscii(file);
    if (lower.compare(0, dir.size(), dir) != 0 || !PlainAbsolutePath(file)) {
      ++index;
      continue;
    }
    if (r == kRegMoreData || dataSize != 4 || (type != kRegDword && type != kRegBinary)) {
      if (report) report->Skipped("shared-DLL record \"" + file + "\" is not a 32-bit count; left alone");
      ++index;
      continue;
    }
    std::uint32_t count = vzbytes::getLe32(data);
    if (count == 0) UnlinkFileNoFollow(file);
    if (!DeleteValue(file.c_str())) ++index;
  }
}

}  // namespace pkgremove
