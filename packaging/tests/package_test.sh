#!/bin/sh
# package_test.sh BUILD_DIR SOURCE_DIR CC CXX
# Builds the Debian packages (cpack): norvane (runtime, nothing graphical),
# norvane-dev and norvane-gui; checks what each holds and needs, that apt
# would install them, unpacks them into a throw-away root, makes the default platform root there with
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
dev=$(ls "$work"/out/norvane-dev_*.deb)
gui=$(ls "$work"/out/norvane-gui_*.deb)
version=$(dpkg-deb --field "$deb" Version)
dpkg-deb --info "$deb" | grep -q 'postinst' || { echo "package has no postinst"; exit 1; }
dpkg-deb --field "$deb" Depends | grep -q 'libsqlite3' || { echo "package depends on no SQLite"; exit 1; }
# A headless server gets nothing graphical with the runtime package.
if dpkg-deb --field "$deb" Depends | grep -i -e 'qt' -e 'libx11' -e 'libgl' -e 'wayland'; then
  echo "the runtime package depends on graphical libraries"; exit 1
fi
dpkg-deb --field "$gui" Depends | grep -q 'libqt6widgets' || { echo "norvane-gui does not depend on Qt Widgets"; exit 1; }
for p in "$dev" "$gui"; do
  dpkg-deb --field "$p" Depends | grep -q "norvane (= $version)" || {
    echo "$(basename "$p") does not depend on norvane (= $version)"; exit 1; }
done
# apt resolves their dependencies from what a machine of this kind has (a
# simulation: the test changes nothing on the machine).
if command -v apt-get >/dev/null; then
  apt-get -s install "$deb" >"$work/apt.out" 2>&1 || { cat "$work/apt.out"; exit 1; }
  grep -q '^Conf norvane ' "$work/apt.out" || { cat "$work/apt.out"; exit 1; }
  apt-get -s install "$deb" "$dev" "$gui" >"$work/apt.out" 2>&1 || { cat "$work/apt.out"; exit 1; }
  for p in norvane norvane-dev norvane-gui; do
    grep -q "^Conf $p " "$work/apt.out" || { cat "$work/apt.out"; exit 1; }
  done
fi
triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
libdir=lib/$triplet
# Each package holds its own part: nothing for developers or for a display
# in the runtime package, every ELF file of which loads no graphical library.
dpkg-deb -c "$deb" | awk '{print $6}' >"$work/runtime.list"
dpkg-deb -c "$dev" | awk '{print $6}' >"$work/dev.list"
dpkg-deb -c "$gui" | awk '{print $6}' >"$work/gui.list"
if grep -e '^\./usr/include/' -e '/pkgconfig/' -e '/cmake/' -e '/man3/' -e "/$libdir/lib[^/]*\.so\$" \
     -e 'pkgremove-dialog' -e 'wizstart_qt' "$work/runtime.list"; then
  echo "the runtime package holds the files above, which belong to -dev or -gui"; exit 1
fi
for f in ./usr/include/ivzi/vzcalls.h ./usr/include/ivzi/vzreason.h "./usr/$libdir/libvzm.so" \
         "./usr/$libdir/pkgconfig/vzm.pc" "./usr/$libdir/cmake/Norvane/NorvaneConfig.cmake" \
         ./usr/share/man/man3/vzcalls.3.gz ./usr/share/man/man3/VZPUT.3.gz ./usr/share/doc/norvane-dev/copyright; do
  grep -qx "$f" "$work/dev.list" || { echo "norvane-dev lacks $f"; exit 1; }
done
for f in "./usr/$libdir/norvane/pkgremove-dialog" "./usr/$libdir/norvane/libwizstart_qt.so" \
         ./usr/share/doc/norvane-gui/copyright; do
  grep -qx "$f" "$work/gui.list" || { echo "norvane-gui lacks $f"; exit 1; }
done
dpkg-deb -e "$deb" "$work/control"
grep -q '^libvzm 1 norvane' "$work/control/shlibs" || { echo "norvane has no shlibs line for libvzm"; exit 1; }
grep -q 'ldconfig' "$work/control/triggers" || { echo "norvane does not trigger ldconfig"; exit 1; }
root=$work/root
dpkg-deb -x "$deb" "$root"
for f in $(sed -n 's|^\./||p' "$work/runtime.list"); do
  [ -f "$root/$f" ] && [ ! -L "$root/$f" ] || continue
  case $(file -b "$root/$f") in
    ELF*) if readelf -d "$root/$f" | grep NEEDED | grep -i -e 'qt' -e 'libX' -e 'libGL'; then
            echo "$f loads a graphical library"; exit 1; fi ;;
  esac
done
dpkg-deb -x "$dev" "$root"
dpkg-deb -x "$gui" "$root"
usr=$root/usr
for f in bin/trigserv bin/vzqm $libdir/libvzm.so include/ivzi/vzcalls.h $libdir/pkgconfig/objmgr.pc \
         $libdir/cmake/Norvane/NorvaneConfig.cmake share/man/man1/trigserv.1.gz lib/systemd/system/trigserv@.service; do
  [ -e "$usr/$f" ] || { echo "package lacks /usr/$f"; exit 1; }
done
[ -f "$root/etc/norvane/trigserv.env" ] || { echo "package lacks /etc/norvane/trigserv.env"; exit 1; }
for f in share/doc/norvane/copyright share/doc/norvane/changelog.gz lib/systemd/system/vzqm@.service \
         share/bash-completion/completions/vzqm share/bash-completion/completions/vzreg \
         share/bash-completion/completions/vztrace share/bash-completion/completions/quill; do
  [ -e "$usr/$f" ] || { echo "package lacks /usr/$f"; exit 1; }
done
gzip -t "$usr/share/doc/norvane/changelog.gz" || { echo "changelog.gz is not gzip"; exit 1; }

# Libraries for applications carry a versioned soname, and the development
# link points at it; the stand-ins only the suite loads are in the private
# directory, not where applications look; nothing is left in /usr/lib itself.
for lib in vzm VZIC32 objbase_nt objbase objmgr; do
  so=$usr/$libdir/lib$lib.so
  soname=$(readelf -d "$so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  [ "$soname" = "lib$lib.so.1" ] || { echo "lib$lib.so has soname '$soname', expected lib$lib.so.1"; exit 1; }
  [ "$(readlink "$so")" = "lib$lib.so.1" ] || { echo "lib$lib.so links to $(readlink "$so")"; exit 1; }
  [ -f "$usr/$libdir/lib$lib.so.1" ] || { echo "package lacks /usr/$libdir/lib$lib.so.1"; exit 1; }
done
for lib in vzwin wsock32 AVZXCS2 AVZCMEMA vznetbios spxcomm nbcomm AVZZST nQUILL; do
  [ -f "$usr/$libdir/norvane/lib$lib.so" ] || { echo "package lacks /usr/$libdir/norvane/lib$lib.so"; exit 1; }
  [ ! -e "$usr/$libdir/lib$lib.so" ] || { echo "lib$lib.so is where applications look"; exit 1; }
done
if ls "$usr"/lib/*.so* >/dev/null 2>&1; then echo "libraries left in /usr/lib:"; ls "$usr"/lib/*.so*; exit 1; fi
# The programs reach the private directory through their RUNPATH, and a
# public library reaches the stand-ins it is built on through its own.
readelf -d "$usr/bin/vzqm" | grep -q "RUNPATH.*\$ORIGIN/../$libdir/norvane" || {
  echo "vzqm has no RUNPATH to the private directory"; readelf -d "$usr/bin/vzqm" | grep -i path; exit 1; }
readelf -d "$usr/$libdir/libvzm.so.1" | grep -q 'RUNPATH.*\$ORIGIN/norvane' || {
  echo "libvzm.so.1 does not reach the private directory"; readelf -d "$usr/$libdir/libvzm.so.1" | grep -i path; exit 1; }
# pkg-config files name /usr in full and give applications no RUNPATH.
for pc in "$usr/$libdir"/pkgconfig/*.pc; do
  if grep -n -e 'rpath' -e '\.\.' "$pc"; then echo "$pc has an rpath or a relative path"; exit 1; fi
  grep -qx 'prefix=/usr' "$pc" || { echo "$pc: prefix is not /usr"; exit 1; }
done
# Purge keeps the data unless debconf was told otherwise, and the question
# defaults to keeping it.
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

# Applications see only the unpacked files: pkg-config reads the unpacked
# root as the system root, and the loader finds the libraries there (at /usr
# itself they are on its path).
export PKG_CONFIG_LIBDIR=$usr/$libdir/pkgconfig PKG_CONFIG_SYSROOT_DIR=$root
# /usr's directories are the system's to pkg-config, which would leave them out.
export PKG_CONFIG_ALLOW_SYSTEM_LIBS=1 PKG_CONFIG_ALLOW_SYSTEM_CFLAGS=1
unset PKG_CONFIG_PATH
export LD_LIBRARY_PATH=$usr/$libdir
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

# A C program gets the meaning of a reason code from the installed header and
# its own library alone.
# shellcheck disable=SC2046
"$cc" -std=c11 -Wall -Werror -pedantic $san $(pkg-config --cflags vzreason) "$source/packaging/tests/reason_text.c" \
  $(pkg-config --libs vzreason) -o "$work/reason_text"
"$work/reason_text"
readelf -d "$work/reason_text" | grep NEEDED | grep -q 'libvzreason.so.1' || {
  echo "the reason-text program does not load libvzreason.so.1"; exit 1; }

# find_package(Norvane) from a CMake project.
mkdir "$work/cmakeapp"
cat >"$work/cmakeapp/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(vzapp LANGUAGES C CXX)
find_package(Norvane 1.0 REQUIRED COMPONENTS objmgr vzm reason)
add_executable(request request.cpp)
set_target_properties(request PROPERTIES CXX_STANDARD 20)
target_link_libraries(request PRIVATE Norvane::objmgr)
add_executable(capp capp.c)
target_link_libraries(capp PRIVATE Norvane::vzm)
add_executable(reason_text reason_text.c)
target_link_libraries(reason_text PRIVATE Norvane::reason)
CMAKE
cp "$source/samples/vzsample_request.cpp" "$work/cmakeapp/request.cpp"
cp "$source/packaging/tests/capp.c" "$source/packaging/tests/reason_text.c" "$work/cmakeapp/"
cmake -S "$work/cmakeapp" -B "$work/cmakeapp/build" -G Ninja -DCMAKE_PREFIX_PATH="$usr" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_FLAGS="$san" \
  -DCMAKE_CXX_FLAGS="$san" -DCMAKE_EXE_LINKER_FLAGS="$san" >/dev/null
cmake --build "$work/cmakeapp/build" >/dev/null
"$work/cmakeapp/build/capp" QM1 CQ
"$work/cmakeapp/build/reason_text"
echo "package installs; programs and applications run from its files"
