#!/bin/sh
# `make deps` run by a user who cannot install (not root, no sudo): it
# installs nothing, names what is missing and the one command to run as root,
# and fails. The user is nobody; sudo is kept off its PATH.
# Usage: deps_test.sh SOURCE_DIR
set -eu
src=$1
if [ "$(id -u)" != 0 ]; then echo "needs root to run as another user; skipped"; exit 77; fi
bin=$(mktemp -d)
trap 'rm -rf "$bin"' EXIT
for tool in make sh dpkg-query grep id apt-get env; do
  path=$(command -v "$tool") || { echo "no $tool here; skipped"; exit 77; }
  ln -s "$path" "$bin/$tool"
done
chmod 755 "$bin"
out=$bin/out
set +e
setpriv --reuid=65534 --regid=65534 --clear-groups env PATH="$bin" HOME=/ \
  make -s -C "$src" deps DEPS="dash norvane-no-such-package" >"$out" 2>&1
status=$?
set -e
cat "$out"
[ "$status" != 0 ] || { echo "FAIL: make deps succeeded without root"; exit 1; }
grep -q "missing Debian packages: norvane-no-such-package$" "$out" ||
  { echo "FAIL: the missing package is not named"; exit 1; }
grep -q "needs root, and sudo is not installed" "$out" || { echo "FAIL: no reason given"; exit 1; }
grep -q "^  apt-get update && apt-get install -y --no-install-recommends norvane-no-such-package$" "$out" ||
  { echo "FAIL: no command to run as root"; exit 1; }
echo "make deps says what it needs"
