#!/bin/sh
# package_test.sh BUILD_DIR SOURCE_DIR CC CXX
# Builds the Debian package (cpack), checks that apt would install it, unpacks
# it into a throw-away root, makes the default platform root there with
# setup-root and checks owner and modes,
# then works from the unpacked files only: an installed program (vzqm), the
# installed trigger monitor starting the installed sample server, a C++
# application and a C application built with pkg-config, and a CMake project
# using find_package(Norvane).
set -eu
build=$1
source=$2
cc=$3
cxx=$4
# A build under the sanitizers: applications built on its libraries need the
# sanitizers' runtime first.
san=
grep -q '^VZ_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null && san=-fsanitize=address,undefined
work=$(mktemp -d "${TMPDIR:-/tmp}/vzpkg.XXXXXX")
monitor=""
cleanup() {
  [ -z "$monitor" ] || kill -KILL "$monitor" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

(cd "$build" && cpack -G DEB -B "$work/out" >/dev/null)
deb=$(ls "$work"/out/norvane_*.deb)
dpkg-deb --info "$deb" | grep -q 'postinst' || { echo "package has no postinst"; exit 1; }
dpkg-deb --field "$deb" Depends | grep -q 'libsqlite3' || { echo "package depends on no SQLite"; exit 1; }
# apt resolves its dependencies from what a machine of this kind has (a
# simulation: the test changes nothing on the machine).
if command -v apt-get >/dev/null; then
  apt-get -s install "$deb" >"$work/apt.out" 2>&1 || { cat "$work/apt.out"; exit 1; }
  grep -q '^Conf norvane ' "$work/apt.out" || { cat "$work/apt.out"; exit 1; }
fi
root=$work/root
dpkg-deb -x "$deb" "$root"
usr=$root/usr
for f in bin/trigserv bin/vzqm lib/libvzm.so include/ivzi/vzcalls.h lib/pkgconfig/objmgr.pc \
         lib/cmake/Norvane/NorvaneConfig.cmake share/man/man1/trigserv.1 lib/systemd/system/trigserv@.service; do
  [ -e "$usr/$f" ] || { echo "package lacks /usr/$f"; exit 1; }
done
[ -f "$root/etc/norvane/trigserv.env" ] || { echo "package lacks /etc/norvane/trigserv.env"; exit 1; }
for f in share/doc/norvane/copyright share/doc/norvane/changelog.gz lib/systemd/system/vzqm@.service \
         share/bash-completion/completions/vzqm share/bash-completion/completions/vzreg \
         share/bash-completion/completions/vztrace share/bash-completion/completions/quill; do
  [ -e "$usr/$f" ] || { echo "package lacks /usr/$f"; exit 1; }
done
gzip -t "$usr/share/doc/norvane/changelog.gz" || { echo "changelog.gz is not gzip"; exit 1; }
# Purge keeps the data unless debconf was told otherwise, and the question
# defaults to keeping it.
dpkg-deb -e "$deb" "$work/control"
for f in config templates postrm; do
  [ -f "$work/control/$f" ] || { echo "package control has no $f"; exit 1; }
done
grep -q '^Default: false$' "$work/control/templates" || { echo "purge question does not default to keep"; exit 1; }
grep -q 'stay in /var/lib/norvane' "$work/control/postrm" || { echo "postrm does not say where the data stays"; exit 1; }
grep -q '^ExecStart=/usr/bin/trigserv ' "$usr/lib/systemd/system/trigserv@.service" || {
  echo "the packaged unit does not start /usr/bin/trigserv"; exit 1; }

# The platform root as the package makes it, with the caller's group in place
# of vzm (a test does not add groups to the machine).
group=$(id -gn)
VZ_GROUP=$group VZ_USER= "$usr/libexec/norvane/setup-root" "$root/var/lib/norvane"
check_mode() {
  actual=$(stat -c '%a %G' "$1")
  [ "$actual" = "$2 $group" ] || { echo "$1: $actual, expected $2 $group"; exit 1; }
}
check_mode "$root/var/lib/norvane" 755
check_mode "$root/var/lib/norvane/registry" 2775
check_mode "$root/var/lib/norvane/data" 2775
for d in data/qmgrs data/errors data/trace ipc; do
  check_mode "$root/var/lib/norvane/$d" 2770
done

export VZ_ROOT=$root/var/lib/norvane
vzqm=$usr/bin/vzqm
"$vzqm" create QM1 --default --dlq DLQ >/dev/null
"$vzqm" define QM1 queue DLQ >/dev/null
"$vzqm" define QM1 queue INITQ >/dev/null
"$vzqm" define QM1 process SERVER --appltype 11 --applicid "$usr/bin/vzsample_server" --envrdata "&" >/dev/null
"$vzqm" define QM1 queue REQUEST --initq INITQ --process SERVER --trigger first >/dev/null
"$vzqm" define QM1 queue REPLY >/dev/null
"$vzqm" define QM1 queue CQ >/dev/null

# Applications see only the unpacked files.
export PKG_CONFIG_PATH=$usr/lib/pkgconfig
unset PKG_CONFIG_LIBDIR
# shellcheck disable=SC2046
"$cxx" -std=c++20 $san $(pkg-config --cflags objmgr) "$source/samples/vzsample_request.cpp" \
  $(pkg-config --libs objmgr) -o "$work/request"
# shellcheck disable=SC2046
"$cc" -std=c11 -Wall -Werror $san $(pkg-config --cflags vzm) "$source/packaging/tests/capp.c" \
  $(pkg-config --libs vzm) -o "$work/capp"

# The installed monitor starts the installed server on the first request; the
# C++ application gets the reply (the server answers in capitals).
mkfifo "$work/monitor.out"
"$usr/bin/trigserv" -m QM1 -q INITQ >"$work/monitor.out" 2>&1 &
monitor=$!
# One read end, opened once: a later reader never waits for a gone writer.
exec 3<"$work/monitor.out"
while IFS= read -r line <&3; do
  case $line in *"Waiting for a trigger message"*) break ;; esac
done
cat <&3 >/dev/null &
exec 3<&-
reply=$("$work/request" -m QM1 -q REQUEST -r REPLY -w 60 "hello from the package")
echo "$reply" | grep -q "HELLO FROM THE PACKAGE" || { echo "no reply: $reply"; exit 1; }
kill -TERM "$monitor"
wait "$monitor" || true
monitor=""

# The C application puts and gets a message through the calls.
"$work/capp" QM1 CQ

# find_package(Norvane) from a CMake project.
mkdir "$work/cmakeapp"
cat >"$work/cmakeapp/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(vzapp LANGUAGES C CXX)
find_package(Norvane 1.0 REQUIRED COMPONENTS objmgr vzm)
add_executable(request request.cpp)
set_target_properties(request PROPERTIES CXX_STANDARD 20)
target_link_libraries(request PRIVATE Norvane::objmgr)
add_executable(capp capp.c)
target_link_libraries(capp PRIVATE Norvane::vzm)
CMAKE
cp "$source/samples/vzsample_request.cpp" "$work/cmakeapp/request.cpp"
cp "$source/packaging/tests/capp.c" "$work/cmakeapp/capp.c"
cmake -S "$work/cmakeapp" -B "$work/cmakeapp/build" -G Ninja -DCMAKE_PREFIX_PATH="$usr" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_FLAGS="$san" \
  -DCMAKE_CXX_FLAGS="$san" -DCMAKE_EXE_LINKER_FLAGS="$san" >/dev/null
cmake --build "$work/cmakeapp/build" >/dev/null
"$work/cmakeapp/build/capp" QM1 CQ
echo "package installs; programs and applications run from its files"
