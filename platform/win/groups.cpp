// groups.cpp - local groups of the platform stand-in, in $VZ_ROOT/groups.
//
// One line per group: the name, a colon, the members separated by commas.
// Changes are made under an exclusive flock of groups.lock: the file is
// read, changed, written to a temporary file and renamed over the original.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <functional>
#include <sstream>

#include "vzregistry.h"
#include "vzwinsys.h"

namespace vzwin {

namespace {

// In-memory form of one line of the file. readGroups() builds these, changeGroups() passes them to
// a caller's change and writes the whole list back, and the two query functions work on a fresh
// read. Nothing is cached between calls, so changes by other processes are seen at the next call.
struct Group {
  std::string name;
  std::vector<std::string> members;
};

// The size test has to come first, because std::equal walks b for as many characters as a has. The
// casts keep negative char values away from std::tolower, which is undefined for them.
bool sameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Keeps out the characters that structure the file: a colon, comma or line break inside a name
// would be read back as a different group or as extra members. The longest accepted name is 256
// bytes.
bool validName(const std::string& name) {
  return !name.empty() && name.size() < 257 &&
         name.find_first_of(":,\n\r") == std::string::npos;
}

std::vector<Group> readGroups() {
  std::vector<Group> groups;
  // A missing file makes the first getline fail, so it reads as an empty list and not as an error.
  std::ifstream in(groupFile());
  std::string line;
  while (std::getline(in, line)) {
    std::size_t colon = line.find(':');
    // Lines without a colon or with an empty name are not loaded, and so they are also gone after
    // the next rewrite.
    if (colon == std::string::npos || colon == 0) continue;
    Group g{line.substr(0, colon), {}};
    std::stringstream rest(line.substr(colon + 1));
    std::string m;
    while (std::getline(rest, m, ','))
      if (!m.empty()) g.members.push_back(m);
    groups.push_back(std::move(g));
  }
  return groups;
}

// Runs change() on the groups under the lock and writes them back when it
// gives kOk.
Result changeGroups(const std::function<Result(std::vector<Group>&)>& change) {
  ::mkdir(vzreg::platformRoot().c_str(), 0755);
  // The lock is a separate file because rename() puts a new file in place of the groups file; a
  // lock held on the old one would not stop a process that opens the new one.
  std::string lockPath = groupFile() + ".lock";
  int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lockFd < 0) return kAccessDenied;
  // A signal can interrupt the wait for the lock, so only errors other than EINTR give up.
  while (::flock(lockFd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      ::close(lockFd);
      return kAccessDenied;
    }
  }
  std::vector<Group> groups = readGroups();
  Result r = change(groups);
  // When change() reports an error its edits exist only in the local vector, and the file stays
  // untouched.
  if (r == kOk) {
    std::string tmp = groupFile() + ".tmp";
    {
      std::ofstream out(tmp, std::ios::trunc);
      for (const auto& g : groups) {
        out << g.name << ':';
        for (std::size_t i = 0; i < g.members.size(); ++i) out << (i ? "," : "") << g.members[i];
        out << '\n';
      }
      // Buffered output may fail only when it is flushed, and a failed open also shows here.
      // Checking before the rename keeps a partly written file from replacing the good one.
      if (!out.flush()) r = kAccessDenied;
    }
    if (r == kOk && ::rename(tmp.c_str(), groupFile().c_str()) != 0) r = kAccessDenied;
  }
  ::close(lockFd);
  return r;
}

}  // namespace

std::string groupFile() { return vzreg::platformRoot() + "/groups"; }

Result netLocalGroupAdd(const std::string& name) {
  if (!isAdministrator()) return kAccessDenied;
  if (!validName(name)) return kInvalidParameter;
  // The duplicate check runs inside the callback, under the lock, so two processes adding the same
  // name cannot both find it free.
  return changeGroups([&](std::vector<Group>& groups) {
    for (const auto& g : groups)
      if (sameName(g.name, name)) return kGroupExists;
    groups.push_back({name, {}});
    return kOk;
  });
}

Result netLocalGroupDel(const std::string& name) {
  if (!isAdministrator()) return kAccessDenied;
  return changeGroups([&](std::vector<Group>& groups) {
    auto it = std::find_if(groups.begin(), groups.end(),
                           [&](const Group& g) { return sameName(g.name, name); });
    if (it == groups.end()) return kGroupNotFound;
    groups.erase(it);
    return kOk;
  });
}

Result netLocalGroupAddMember(const std::string& group, const std::string& member) {
  if (!isAdministrator()) return kAccessDenied;
  if (!validName(member)) return kInvalidParameter;
  return changeGroups([&](std::vector<Group>& groups) {
    for (auto& g : groups) {
      if (!sameName(g.name, group)) continue;
      for (const auto& m : g.members)
        if (sameName(m, member)) return kMemberInAlias;
      // The member is stored as spelled by the caller, although the duplicate check above ignores
      // case.
      g.members.push_back(member);
      return kOk;
    }
    return kGroupNotFound;
  });
}

// Takes no lock: the rename in changeGroups() swaps whole files, so a reader sees either the old
// list or the new one. A null members pointer turns the call into a test for existence, and on
// kGroupNotFound *members is left alone.
Result netLocalGroupMembers(const std::string& group, std::vector<std::string>* members) {
  for (const auto& g : readGroups()) {
    if (!sameName(g.name, group)) continue;
    if (members) *members = g.members;
    return kOk;
  }
  return kGroupNotFound;
}

std::vector<std::string> netLocalGroups() {
  std::vector<std::string> names;
  for (const auto& g : readGroups()) names.push_back(g.name);
  return names;
}

}  // namespace vzwin
