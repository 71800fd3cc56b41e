// registry.cpp - the registry calls of the platform stand-in, on the file
// $VZ_ROOT/registry/HKLM.reg.
//
// Reads take no lock: a writer never changes the file in place but renames a
// complete new file over it, so a reader sees either the old or the new text.
// Writers serialise on an exclusive flock of HKLM.reg.lock (a separate file,
// since the data file itself is replaced by every change), read the current
// text under that lock, change it and rename the new text into place.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <unordered_set>

#include "regfile.h"
#include "vzaccess.h"
#include "vzregistry.h"

// Implements the registry calls as whole-file operations: a call resolves its handle to a path,
// loads the file into a fresh Key tree and walks to that path. Readers answer from that private
// tree and drop it. Writers pass a callback to modify, which loads, changes and saves under one
// lock, so a change is based on the latest text. A handle holds just a path and access bits, no
// pointer into a tree, so it outlives its key; later calls then report the key as deleted.
// Failures go through failWith, which pairs the code with a per-thread message.
struct vzreg::KeyHandle {
  std::string path;  // relative to the root, parts joined by backslashes
  std::uint32_t access = 0;
};

namespace vzreg {

namespace {

using file::Key;

// Per thread, so a failure in one thread can't overwrite the text another is about to read.
// Success does not clear it, so it means something just after a failed call.
thread_local std::string lastError;

Result failWith(Result r, std::string text) {
  lastError = std::move(text);
  return r;
}

// Live handles, so that a closed or foreign pointer is refused rather than
// used.
std::mutex handlesMutex;
// Allocated once and never freed, so handles can still be looked up or closed while static objects
// are being destroyed. Apart from this first creation, access it with handlesMutex held.
std::unordered_set<KeyHandle*>& liveHandles() {
  static auto* set = new std::unordered_set<KeyHandle*>;
  return *set;
}

// The empty path makes findKey return the tree's root. This object is static and not in
// liveHandles, so lookupHandle and regCloseKey must test for it before they consult the set.
KeyHandle* rootHandle() {
  static KeyHandle root{"", kKeyAllAccess};
  return &root;
}

// Resolves a handle to a copy of its data; false when it is not a live one.
bool lookupHandle(HKEY key, KeyHandle* out) {
  if (key == rootHandle()) {
    *out = *rootHandle();
    return true;
  }
  std::lock_guard lock(handlesMutex);
  // The set is searched by pointer value, so an unknown pointer is rejected without being
  // dereferenced. The copy that follows is made under the mutex, so a close in another thread
  // can't free the handle halfway through.
  if (!key || !liveHandles().count(key)) return false;
  *out = *key;
  return true;
}

HKEY newHandle(std::string path, std::uint32_t access) {
  auto* h = new KeyHandle{std::move(path), access};
  std::lock_guard lock(handlesMutex);
  liveHandles().insert(h);
  return h;
}

std::string registryDir() { return platformRoot() + "/registry"; }

std::string errnoText(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// Returns false with errno still describing the failure, since callers build their message from
// it. *missing is set just for ENOENT, which lets loadTree tell "no registry yet" from a real read
// error.
bool readWhole(const std::string& path, std::string* text, bool* missing) {
  *missing = false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *missing = errno == ENOENT;
    return false;
  }
  text->clear();
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may overwrite errno, so the read error is kept across it.
      int e = errno;
      ::close(fd);
      errno = e;
      return false;
    }
    if (n == 0) break;
    text->append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

// The keys only root may change: what the product is and where it lives,
// and the menu folder of all users. They are kept in a file of their own,
// <root>/admin/HKLM.reg, in a directory that only its owner (root) may
// write; the group's registry file may hold everything else. Copies of
// these keys found in the group's file are not trusted: they are left out
// when reading.
const char* const kProtectedKeys[] = {
    "SOFTWARE\\Tarvex\\Norvane",
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User shell folders",
};

std::string adminDir() { return platformRoot() + "/admin"; }

// Reads one registry file into `tree` (which it adds to). A missing file
// adds nothing.
Result loadFile(const std::string& path, Key* tree, std::string* textOut) {
  std::string text;
  bool missing = false;
  if (!readWhole(path, &text, &missing)) {
    if (missing) return kRegOk;
    return failWith(kRegBadFile, errnoText("cannot read", path));
  }
  if (auto err = file::parse(text, tree, false))
    return failWith(kRegBadFile, path + ": line " + std::to_string(err->line) + ": " + err->message);
  if (textOut) *textOut = std::move(text);
  return kRegOk;
}

Key* findKey(Key* root, const std::string& path);

// Removes the protected key trees from `tree`.
void dropProtected(Key* tree) {
  for (const char* path : kProtectedKeys) {
    std::vector<std::string> parts;
    file::splitPath(path, &parts);
    Key* up = tree;
    for (std::size_t i = 0; up && i + 1 < parts.size(); ++i) up = up->findSubkey(parts[i]);
    if (up) up->removeSubkey(parts.back());
  }
}

// Copies the protected key trees of `from` into `to`, replacing what `to`
// has there.
void copyProtected(const Key& from, Key* to) {
  for (const char* path : kProtectedKeys) {
    Key* source = findKey(const_cast<Key*>(&from), path);
    if (!source) continue;
    std::vector<std::string> parts;
    file::splitPath(path, &parts);
    Key* k = to;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) k = k->addSubkey(parts[i]);
    k->removeSubkey(parts.back());
    Key* slot = k->addSubkey(source->name);
    *slot = std::move(*source->clone());
  }
}

// The texts of the two files a tree is kept in.
struct SplitText {
  std::string group;  // registry/HKLM.reg
  std::string admin;  // admin/HKLM.reg ("" when there are no protected keys)
};

SplitText splitTree(const Key& tree) {
  SplitText t;
  std::unique_ptr<Key> group = tree.clone();
  dropProtected(group.get());
  t.group = file::format(*group, "", true);
  Key admin;
  copyProtected(tree, &admin);
  if (!admin.subkeys.empty()) t.admin = file::format(admin, "", true);
  return t;
}

// Reads the registry into a tree: the group's file without the protected
// keys, and those from the administrator's file. Missing files are an
// empty registry. `loaded` (may be null) gets the texts the two files would
// have if written from the tree now, to tell later which one changed.
Result loadTree(std::unique_ptr<Key>* tree, SplitText* loaded = nullptr) {
  *tree = std::make_unique<Key>();
  if (Result r = loadFile(registryFile(), tree->get(), nullptr)) return r;
  dropProtected(tree->get());
  Key admin;
  if (Result r = loadFile(adminRegistryFile(), &admin, nullptr)) return r;
  copyProtected(admin, tree->get());
  if (loaded) *loaded = splitTree(**tree);
  return kRegOk;
}

// Null means either a malformed path or a missing key; callers that must tell them apart run
// checkPath first. The empty path is handled before splitPath because that function refuses empty
// parts.
Key* findKey(Key* root, const std::string& path) {
  if (path.empty()) return root;
  std::vector<std::string> parts;
  if (!file::splitPath(path, &parts)) return nullptr;
  Key* k = root;
  for (const auto& p : parts) {
    k = k->findSubkey(p);
    if (!k) return nullptr;
  }
  return k;
}

// write may accept fewer bytes than asked, so the loop resumes at the offset reached: if 4096 of
// 10000 bytes go out, the next call starts at 4096 with 5904 left.
bool writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Writes `text` to a temporary file beside `path` and renames it over
// `path`. A directory the caller may not write gives kRegAccessDenied with
// `deniedText`.
Result replaceFile(const std::string& path, const std::string& text, mode_t mode, bool groupFile,
                   const std::string& deniedText) {
  std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0 && (errno == EACCES || errno == EPERM))
    return failWith(kRegAccessDenied, errnoText("cannot create", tmp) + "; " + deniedText);
  if (fd < 0) return failWith(kRegIoFailed, errnoText("cannot create", tmp));
  if (groupFile) {
    vzaccess::secure(fd, mode);
  } else {
    ::fchmod(fd, mode);
  }
  if (!writeAll(fd, text) || ::fsync(fd) != 0) {
    std::string why = errnoText("cannot write", tmp);
    ::close(fd);
    ::unlink(tmp.c_str());
    return failWith(kRegIoFailed, why);
  }
  ::close(fd);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    std::string why = errnoText("cannot replace", path);
    ::unlink(tmp.c_str());
    return failWith(kRegIoFailed, why);
  }
  // Make the rename itself durable.
  std::string dir = path.substr(0, path.rfind('/'));
  int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return kRegOk;
}

// Writes the file(s) of the tree whose text differs from `loaded`: the
// administrator's file first, so that a caller who may not change the
// protected keys changes nothing at all.
Result saveTree(const Key& tree, const SplitText& loaded) {
  SplitText now = splitTree(tree);
  if (now.admin != loaded.admin) {
    std::string dir = adminDir();
    if (::mkdir(dir.c_str(), vzaccess::kAdminRegistryDirectoryMode) == 0) {
      ::chmod(dir.c_str(), vzaccess::kAdminRegistryDirectoryMode);
    } else if (errno == EACCES || errno == EPERM) {
      return failWith(kRegAccessDenied, errnoText("cannot create", dir) +
                                            "; the product's keys may be changed by root only");
    }
    Result r = replaceFile(adminRegistryFile(), now.admin.empty() ? file::format(Key(), "", true)
                                                                  : now.admin,
                           vzaccess::kAdminRegistryFileMode, false,
                           "the product's keys may be changed by root only");
    if (r != kRegOk) return r;
  }
  if (now.group != loaded.group) {
    // Readable by everybody, writable by root and the product group.
    return replaceFile(registryFile(), now.group, vzaccess::kRegistryFileMode, true,
                       "the registry may be changed by root and the group " +
                           std::string(vzaccess::kProductGroup) + " only");
  }
  return kRegOk;
}

// Runs `change` on the current tree under the registry's exclusive lock and
// saves the tree when the change succeeds and says it changed something.
Result modify(const std::function<Result(Key* root, bool* changed)>& change) {
  std::string dir = registryDir();
  const mode_t dirMode = vzaccess::kRegistryDirectoryMode;
  bool made = ::mkdir(dir.c_str(), dirMode) == 0;
  if (!made && errno != EEXIST) {
    // The root itself may be missing: make it and try once more.
    ::mkdir(platformRoot().c_str(), 0755);
    made = ::mkdir(dir.c_str(), dirMode) == 0;
    if (!made && errno != EEXIST) return failWith(kRegIoFailed, errnoText("cannot create", dir));
  }
  if (made) vzaccess::securePath(dir, dirMode);
  std::string lockPath = registryFile() + ".lock";
  int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, vzaccess::kRegistryFileMode);
  if (lockFd < 0 && (errno == EACCES || errno == EPERM))
    return failWith(kRegAccessDenied, errnoText("cannot open", lockPath) +
                                          "; the registry may be changed by root and the group " +
                                          vzaccess::kProductGroup + " only");
  if (lockFd < 0) return failWith(kRegIoFailed, errnoText("cannot open", lockPath));
  vzaccess::secure(lockFd, vzaccess::kRegistryFileMode);
  while (::flock(lockFd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      std::string why = errnoText("cannot lock", lockPath);
      ::close(lockFd);
      return failWith(kRegIoFailed, why);
    }
  }
  // Writers of the protected keys also take the administrator's lock (after
  // the group's, always in this order), which others can't replace. Anyone
  // who may read it may lock it; a missing one that can't be made is
  // skipped (the write of those keys then fails anyway).
  std::string adminLockPath = adminRegistryFile() + ".lock";
  int adminLockFd = ::open(adminLockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                           vzaccess::kAdminRegistryFileMode);
  if (adminLockFd < 0) adminLockFd = ::open(adminLockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (adminLockFd >= 0) {
    while (::flock(adminLockFd, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  std::unique_ptr<Key> tree;
  SplitText loaded;
  Result r = loadTree(&tree, &loaded);
  bool changed = false;
  if (r == kRegOk) r = change(tree.get(), &changed);
  if (r == kRegOk && changed) r = saveTree(*tree, loaded);
  if (adminLockFd >= 0) ::close(adminLockFd);
  ::close(lockFd);  // releases the lock
  return r;
}

// Joins without checking: "A" and "B\C" give "A\B\C", and a null or empty `rel` names the base
// itself. A leading backslash in `rel` yields an empty part, which checkPath then refuses, so run
// that on the result.
std::string joinPath(const std::string& base, const char* rel) {
  if (!rel || !*rel) return base;
  return base.empty() ? std::string(rel) : base + "\\" + rel;
}

// Checks the handle and the access it needs; fills `h`.
Result checkHandle(HKEY key, std::uint32_t need, KeyHandle* h) {
  if (!lookupHandle(key, h)) return failWith(kRegInvalidHandle, "invalid registry handle");
  // All bits in `need` must be present, not just one. A `need` of 0 tests only that the handle is
  // live.
  if ((h->access & need) != need)
    return failWith(kRegAccessDenied, "handle of key \"" + h->path + "\" lacks the access needed");
  return kRegOk;
}

Result checkPath(const std::string& path) {
  std::vector<std::string> parts;
  if (!path.empty() && !file::splitPath(path, &parts))
    return failWith(kRegInvalidParameter, "invalid key path \"" + path + "\"");
  return kRegOk;
}

Result checkValueName(const char* name) {
  if (name && std::strpbrk(name, "\r\n"))
    return failWith(kRegInvalidParameter, "value name holds a line end");
  if (name && std::strlen(name) > 16383) return failWith(kRegInvalidParameter, "value name too long");
  return kRegOk;
}

Result keyGone(const std::string& path) {
  return failWith(kRegKeyDeleted, "key \"" + path + "\" has been deleted");
}

// Copies `name` into a caller's buffer of *size bytes.
Result copyName(const std::string& name, char* buf, std::uint32_t* size) {
  // *size counts the terminating NUL on input but not on output. For "Path" a buffer of 5 is
  // enough and *size becomes 4; with a buffer of 4 the call fails, also reporting 4, so the caller
  // must add one before retrying.
  if (name.size() + 1 > *size) {
    *size = static_cast<std::uint32_t>(name.size());
    return failWith(kRegMoreData, "name buffer too short");
  }
  std::memcpy(buf, name.c_str(), name.size() + 1);
  *size = static_cast<std::uint32_t>(name.size());
  return kRegOk;
}

// Copies value data into a caller's buffer; data may be null.
Result copyData(const std::string& value, void* data, std::uint32_t* size) {
  // Without a size there is nothing to report or copy. With a size but null data the call is a
  // length query: it stores the needed size and succeeds. A short buffer stays untouched, so 10
  // bytes offered 4 give kRegMoreData and *size 10.
  if (!size) return kRegOk;
  std::uint32_t needed = static_cast<std::uint32_t>(value.size());
  if (data && *size < needed) {
    *size = needed;
    return failWith(kRegMoreData, "data buffer too short");
  }
  if (data && needed) std::memcpy(data, value.data(), needed);
  *size = needed;
  return kRegOk;
}

}  // namespace

HKEY localMachine() { return rootHandle(); }

// The environment is read on each call, and an empty VZ_ROOT counts as unset.
std::string platformRoot() {
  const char* root = std::getenv("VZ_ROOT");
  return root && *root ? std::string(root) : std::string("/var/lib/norvane");
}

std::string registryFile() { return registryDir() + "/HKLM.reg"; }

std::string adminRegistryFile() { return adminDir() + "/HKLM.reg"; }

std::string regLastError() { return lastError; }

// The requested access is stored in the handle as given; checkHandle tests it when the handle is
// used. *key is nulled first, so a failed call leaves no stale handle behind. The `if (Result r =
// ...)` form here and below relies on kRegOk being zero.
Result regOpenKey(HKEY parent, const char* path, std::uint32_t access, HKEY* key) {
  if (key) *key = nullptr;
  KeyHandle h;
  if (Result r = checkHandle(parent, 0, &h)) return r;
  if (!key) return failWith(kRegInvalidParameter, "no place for the key handle");
  std::string full = joinPath(h.path, path);
  if (Result r = checkPath(full)) return r;
  std::unique_ptr<Key> tree;
  if (Result r = loadTree(&tree)) return r;
  if (!findKey(tree.get(), full)) return failWith(kRegNotFound, "key \"" + full + "\" not found");
  *key = newHandle(full, access);
  return kRegOk;
}

Result regCreateKey(HKEY parent, const char* path, std::uint32_t access, HKEY* key) {
  if (key) *key = nullptr;
  KeyHandle h;
  if (Result r = checkHandle(parent, 0, &h)) return r;
  if (!key) return failWith(kRegInvalidParameter, "no place for the key handle");
  std::string full = joinPath(h.path, path);
  if (Result r = checkPath(full)) return r;
  {
    std::unique_ptr<Key> tree;
    if (Result r = loadTree(&tree)) return r;
    // An existing key is opened without the lock and without needing the right to create subkeys.
    if (findKey(tree.get(), full)) {
      *key = newHandle(full, access);
      return kRegOk;
    }
  }
  if ((h.access & kKeyCreateSubKey) == 0)
    return failWith(kRegAccessDenied, "handle of key \"" + h.path + "\" may not create subkeys");
  Result r = modify([&](Key* root, bool* changed) {
    // Checked again under the lock, since the parent may have been deleted meanwhile; the walk
    // below would otherwise silently recreate it.
    if (!findKey(root, h.path)) return keyGone(h.path);
    std::vector<std::string> parts;
    file::splitPath(full, &parts);
    Key* k = root;
    for (const auto& p : parts) {
      // Another writer may have added some of these keys since the unlocked look, so each level is
      // searched first. If all are there now, `changed` stays false and the file is not rewritten.
      if (Key* sub = k->findSubkey(p)) {
        k = sub;
      } else {
        k = k->addSubkey(p);
        *changed = true;
      }
    }
    return kRegOk;
  });
  if (r == kRegOk) *key = newHandle(full, access);
  return r;
}

Result regCloseKey(HKEY key) {
  if (key == rootHandle()) return kRegOk;
  {
    std::lock_guard lock(handlesMutex);
    if (!key || liveHandles().erase(key) == 0)
      return failWith(kRegInvalidHandle, "invalid registry handle");
  }
  // Once erased from the set the handle can't be found by lookupHandle, and earlier lookups took
  // copies under the mutex, so it can be freed outside the lock.
  delete key;
  return kRegOk;
}

Result regQueryValue(HKEY key, const char* name, std::uint32_t* type, void* data,
                     std::uint32_t* size) {
  KeyHandle h;
  if (Result r = checkHandle(key, kKeyQueryValue, &h)) return r;
  if (data && !size) return failWith(kRegInvalidParameter, "data buffer without a size");
  std::unique_ptr<Key> tree;
  if (Result r = loadTree(&tree)) return r;
  Key* k = findKey(tree.get(), h.path);
  if (!k) return keyGone(h.path);
  const char* n = name ? name : "";
  file::Value* v = k->findValue(n);
  if (!v) return failWith(kRegNotFound, "value \"" + std::string(n) + "\" not found in \"" + h.path + "\"");
  // Set before the copy, so the caller learns the type even when the buffer is too short.
  if (type) *type = v->type;
  return copyData(v->data, data, size);
}

Result regSetValue(HKEY key, const char* name, std::uint32_t type, const void* data,
                   std::uint32_t size) {
  KeyHandle h;
  if (Result r = checkHandle(key, kKeySetValue, &h)) return r;
  if (Result r = checkValueName(name)) return r;
  if (!data && size > 0) return failWith(kRegInvalidParameter, "no data for a non-empty value");
  if (size > kRegMaxValueSize) return failWith(kRegInvalidParameter, "value data too large");
  std::string bytes(static_cast<const char*>(data), size);
  // Stored strings end in a NUL: "abc" passed with size 3 is kept as 4 bytes, and an empty string
  // as one NUL. Other types keep exactly the bytes given.
  if ((type == kRegSz || type == kRegExpandSz) && (bytes.empty() || bytes.back() != '\0'))
    bytes.push_back('\0');
  std::string n = name ? name : "";
  return modify([&](Key* root, bool* changed) {
    Key* k = findKey(root, h.path);
    if (!k) return keyGone(h.path);
    // `bytes` can be moved out because modify runs the callback at most once.
    k->setValue(n, type, std::move(bytes));
    *changed = true;
    return kRegOk;
  });
}

Result regDeleteValue(HKEY key, const char* name) {
  KeyHandle h;
  if (Result r = checkHandle(key, kKeySetValue, &h)) return r;
  std::string n = name ? name : "";
  return modify([&](Key* root, bool* changed) {
    Key* k = findKey(root, h.path);
    if (!k) return keyGone(h.path);
    if (!k->removeValue(n)) return failWith(kRegNotFound, "value \"" + n + "\" not found in \"" + h.path + "\"");
    *changed = true;
    return kRegOk;
  });
}

// Each call loads the file afresh, so an index is a position in the current list, not a cursor.
// Deleting subkey 0 moves the former subkey 1 to 0; a loop that deletes as it goes should keep
// asking for index 0.
Result regEnumKey(HKEY key, std::uint32_t index, char* name, std::uint32_t* nameSize) {
  KeyHandle h;
  if (Result r = checkHandle(key, kKeyEnumerateSubKeys, &h)) return r;
  if (!name || !nameSize) return failWith(kRegInvalidParameter, "no name buffer");
  std::unique_ptr<Key> tree;
  if (Result r = loadTree(&tree)) return r;
  Key* k = findKey(tree.get(), h.path);
  if (!k) return keyGone(h.path);
  if (index >= k->subkeys.size()) return failWith(kRegNoMoreItems, "no more subkeys");
  return copyName(k->subkeys[index]->name, name, nameSize);
}

Result regEnumValue(HKEY key, std::uint32_t index, char* name, std::uint32_t* nameSize,
                    std::uint32_t* type, void* data, std::uint32_t* dataSize) {
  KeyHandle h;
  if (Result r = checkHandle(key, kKeyQueryValue, &h)) return r;
  if (!name || !nameSize) return failWith(kRegInvalidParameter, "no name buffer");
  if (data && !dataSize) return failWith(kRegInvalidParameter, "data buffer without a size");
  std::unique_ptr<Key> tree;
  if (Result r = loadTree(&tree)) return r;
  Key* k = findKey(tree.get(), h.path);
  if (!k) return keyGone(h.path);
  if (index >= k->values.size()) return failWith(kRegNoMoreItems, "no more values");
  const file::Value& v = k->values[index];
  if (type) *type = v.type;
  // Both copies run even if the name doesn't fit, so one call reports both needed sizes; a name
  // failure takes precedence in the result.
  Result nameResult = copyName(v.name, name, nameSize);
  Result dataResult = copyData(v.data, data, dataSize);
  return nameResult != kRegOk ? nameResult : dataResult;
}

// The key that holds the last component of `path` (null when some key on the
// way is missing); the last component goes to *leaf.
static Key* parentOf(Key* root, const std::string& path, std::string* leaf) {
  std::vector<std::string> parts;
  file::splitPath(path, &parts);
  Key* up = root;
  // Stops one part short of the end: for "A\B\C" it walks A and B and leaves C as the leaf. For a
  // single part it doesn't run, and the root is the parent.
  for (std::size_t i = 0; up && i + 1 < parts.size(); ++i) up = up->findSubkey(parts[i]);
  *leaf = parts.empty() ? std::string() : parts.back();
  return up;
}

Result regDeleteKey(HKEY parent, const char* path) {
  KeyHandle h;
  if (Result r = checkHandle(parent, 0, &h)) return r;
  if (!path || !*path) return failWith(kRegInvalidParameter, "no key to delete");
  std::string full = joinPath(h.path, path);
  if (Result r = checkPath(full)) return r;
  return modify([&](Key* root, bool* changed) {
    std::string leaf;
    Key* up = parentOf(root, full, &leaf);
    Key* k = up ? up->findSubkey(leaf) : nullptr;
    if (!k) return failWith(kRegNotFound, "key \"" + full + "\" not found");
    // Only a key without subkeys goes; its values are removed with it. Use regDeleteTree to remove
    // a whole branch.
    if (!k->subkeys.empty()) return failWith(kRegAccessDenied, "key \"" + full + "\" has subkeys");
    up->removeSubkey(leaf);
    *changed = true;
    return kRegOk;
  });
}

Result regDeleteTree(HKEY parent, const char* path) {
  KeyHandle h;
  if (Result r = checkHandle(parent, 0, &h)) return r;
  if (!path || !*path) return failWith(kRegInvalidParameter, "no key to delete");
  std::string full = joinPath(h.path, path);
  if (Result r = checkPath(full)) return r;
  return modify([&](Key* root, bool* changed) {
    std::string leaf;
    Key* up = parentOf(root, full, &leaf);
    // The parent owns its subkeys through unique_ptr, so removing this one entry frees everything
    // below it.
    if (!up || !up->removeSubkey(leaf)) return failWith(kRegNotFound, "key \"" + full + "\" not found");
    *changed = true;
    return kRegOk;
  });
}

Result regImport(const char* fileName) {
  if (!fileName) return failWith(kRegInvalidParameter, "no file to import");
  std::string text;
  bool missing = false;
  if (!readWhole(fileName, &text, &missing)) return failWith(kRegBadFile, errnoText("cannot read", fileName));
  // Checked once before the lock, so a bad file never touches the registry.
  {
    Key scratch;
    if (auto err = file::parse(text, &scratch, true))
      return failWith(kRegBadFile, std::string(fileName) + ": line " + std::to_string(err->line) + ": " + err->message);
  }
  // The scratch parse proved the syntax; this one applies the text to the tree as it stands under
  // the lock. It works on a clone because a failing parse may leave its target half changed.
  return modify([&](Key* root, bool* changed) {
    std::unique_ptr<Key> copy = root->clone();
    if (auto err = file::parse(text, copy.get(), true))
      return failWith(kRegBadFile, std::string(fileName) + ": line " + std::to_string(err->line) + ": " + err->message);
    *root = std::move(*copy);
    *changed = true;
    return kRegOk;
  });
}

Result regExport(HKEY key, std::string* text) {
  KeyHandle h;
  if (Result r = checkHandle(key, kKeyQueryValue | kKeyEnumerateSubKeys, &h)) return r;
  if (!text) return failWith(kRegInvalidParameter, "no place for the text");
  std::unique_ptr<Key> tree;
  if (Result r = loadTree(&tree)) return r;
  Key* k = findKey(tree.get(), h.path);
  if (!k) return keyGone(h.path);
  *text = file::format(*k, h.path, true);
  return kRegOk;
}

// Formats the caller's bytes without touching the registry file. Unlike regSetValue it adds no NUL
// to strings; null data counts as empty whatever `size` says.
std::string regFormatValue(const char* name, std::uint32_t type, const void* data, std::uint32_t size) {
  file::Value v{name ? name : "", type, std::string(static_cast<const char*>(data), data ? size : 0)};
  return file::formatValue(v);
}

// Needs no handle and turns each failure, including an unreadable file or a non-string type, into
// `fallback`. A value that exists but is empty returns "", not `fallback`. Expandable strings come
// back unexpanded.
std::string regGetString(const char* path, const char* name, const std::string& fallback) {
  std::unique_ptr<Key> tree;
  if (loadTree(&tree) != kRegOk) return fallback;
  Key* k = findKey(tree.get(), path ? path : "");
  if (!k) return fallback;
  file::Value* v = k->findValue(name ? name : "");
  if (!v || (v->type != kRegSz && v->type != kRegExpandSz)) return fallback;
  std::string s = v->data;
  // Cuts at the first NUL, which drops the stored terminator and anything after it: "ab\0cd\0"
  // gives "ab".
  std::size_t nul = s.find('\0');
  if (nul != std::string::npos) s.resize(nul);
  return s;
}

std::string workPath() {
  std::string p = regGetString(kProductKey, "WorkPath");
  // A missing value and an empty one both lead to the default directory under the platform root.
  return p.empty() ? platformRoot() + "/data" : p;
}

std::string filePath() { return regGetString(kProductKey, "FilePath"); }

namespace {

// Owned by root (or the caller) and writable by its owner alone.
bool ownerOnly(const struct stat& st) {
  return (st.st_uid == 0 || st.st_uid == ::geteuid()) && (st.st_mode & 022) == 0;
}

}  // namespace

bool regProtectedKeysTrusted(std::string* why) {
  auto fail = [&](const std::string& text) {
    if (why) *why = text;
    return false;
  };
  const std::string file = adminRegistryFile();
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) return errno == ENOENT || fail(errnoText("cannot see", file));
  if (!S_ISREG(st.st_mode)) return fail(file + " is not a plain file");
  if (!ownerOnly(st)) return fail(file + " may be written by others than its owner, or its owner is not root");
  // Every directory above, as the kernel resolves it; a link on the way
  // counts only when it lies where others can't change it.
  std::string literal;
  std::size_t start = 1;
  while (start < file.size()) {
    std::size_t end = file.find('/', start);
    if (end == std::string::npos) break;  // the file itself, checked above
    std::string parent = literal.empty() ? "/" : literal;
    literal += "/" + file.substr(start, end - start);
    start = end + 1;
    struct stat link {};
    if (::lstat(literal.c_str(), &link) != 0) return fail(errnoText("cannot see", literal));
    if (S_ISLNK(link.st_mode)) {
      struct stat up {};
      if (::stat(parent.c_str(), &up) != 0 || link.st_uid != 0 ||
          !(ownerOnly(up) || ((up.st_mode & S_ISVTX) && up.st_uid == 0)))
        return fail("the link " + literal + " on the way to " + file + " may be changed by others");
    }
  }
  char real[PATH_MAX];
  if (!::realpath(file.c_str(), real)) return fail(errnoText("cannot resolve", file));
  std::string dir = real;
  std::string child = dir;
  while (true) {
    std::size_t slash = dir.rfind('/');
    dir = slash == 0 ? "/" : dir.substr(0, slash);
    struct stat d {}, c {};
    if (::stat(dir.c_str(), &d) != 0 || ::lstat(child.c_str(), &c) != 0)
      return fail(errnoText("cannot see", dir));
    // A sticky directory of root's keeps others from replacing root's entries.
    bool sticky = (d.st_mode & S_ISVTX) && d.st_uid == 0 && c.st_uid == 0;
    if (!ownerOnly(d) && !sticky)
      return fail("the directory " + dir + " above " + file + " may be written by others");
    if (dir == "/") break;
    child = dir;
  }
  return true;
}

}  // namespace vzreg
