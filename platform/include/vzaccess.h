// vzaccess.h - who may use the message data under the platform root.
//
// The queue managers' data (<WorkPath>/qmgrs and all below it) and the
// registry belong to the product's group, "vzm": directories are made 2770
// (the set-group-id bit makes every file later created in them take the
// group too), files 0660, whatever the umask of the process that makes them.
// The registry is readable by everybody and writable by root and the group
// (directory 2775, files 0664). Using the queue managers is allowed to root
// and to members of the group; everybody else is refused (reason 2035).
//
// A machine without the group (it is made by `vzqm create` when the creator
// may add groups) keeps the same modes with the creator's own group, and then
// the owner of the data is the one user besides root who may use it.
//
// Threads: every function may be called from any thread.
#pragma once

#include <sys/types.h>

#include <string>

namespace vzaccess {

inline constexpr char kProductGroup[] = "vzm";
inline constexpr mode_t kDataDirectoryMode = 02770;
inline constexpr mode_t kDataFileMode = 0660;
inline constexpr mode_t kRegistryDirectoryMode = 02775;
inline constexpr mode_t kRegistryFileMode = 0664;
// The registry keys only root may change (vzregistry.h): readable by
// everybody, writable by their owner alone.
inline constexpr mode_t kAdminRegistryDirectoryMode = 0755;
inline constexpr mode_t kAdminRegistryFileMode = 0644;

// The product group's id; false when the machine has no such group.
bool productGroup(gid_t* gid);

// True when the calling process may use the data below `dataPath`: it runs as
// root, or is a member of the product group, or (no group on the machine) its
// user owns `dataPath`. On false, *why (may be null) says why, for a user.
bool mayUse(const std::string& dataPath, std::string* why);

// Gives an open file or directory the product group (when there is one and
// the process may give it) and exactly `mode`. False with errno set when the
// mode cannot be set.
bool secure(int fd, mode_t mode);
// The same by path (the path itself, not a link it may be).
bool securePath(const std::string& path, mode_t mode);

// Makes the product group when the machine has none (with groupadd). True
// when the group exists afterwards; otherwise false and *why says why.
bool ensureProductGroup(std::string* why);

}  // namespace vzaccess
