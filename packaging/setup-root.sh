#!/bin/sh
# setup-root [ROOT] - makes the platform root every Norvane program uses when
# VZ_ROOT is unset (default /var/lib/norvane), owned by root and the product's
# group, with no access for others to the queue managers' data (the same
# modes the queue manager gives what it creates).
#
# The group is "vzm" (VZ_GROUP overrides it); it is created as a system group
# when missing, and so is the service user the units run as, "norvane"
# (VZ_USER overrides it; empty: none), a member of the group with no login and
# no home. Directories that exist keep their contents; owner and modes
# are set again. Runs as root; exit 0 done, 1 failed.
set -eu
root=${1:-/var/lib/norvane}
group=${VZ_GROUP:-vzm}
user=${VZ_USER-norvane}

if ! getent group "$group" >/dev/null; then
  groupadd --system "$group" || { echo "setup-root: cannot create group $group" >&2; exit 1; }
fi
if [ -n "$user" ] && ! getent passwd "$user" >/dev/null; then
  useradd --system --gid "$group" --no-create-home --home-dir /nonexistent \
          --shell /usr/sbin/nologin --comment "Norvane services" "$user" ||
    { echo "setup-root: cannot create user $user" >&2; exit 1; }
fi

# directory mode
make_dir() {
  install -d -m "$2" "$1"
  chown "$(id -u):$group" "$1"
  chmod "$2" "$1"
}

# The modes the programs themselves give these folders: the root and the data
# directory are searchable by everyone, the registry readable by everyone and
# written by root and the group; the queue managers' data, logs, trace and the
# IPC objects belong to the group alone. Set-group-id keeps new files and
# folders in the group.
make_dir "$root" 0755
make_dir "$root/registry" 2775
# The registry keys only root may change (what the product is and where it
# lives) are kept apart, writable by root alone.
make_dir "$root/admin" 0755
make_dir "$root/data" 2775
for dir in data/qmgrs data/errors data/trace ipc netbios quill; do
  make_dir "$root/$dir" 2770
done
