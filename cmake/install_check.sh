#!/bin/sh
# install_check.sh BUILD_DIR SOURCE
# Installs the build into a fresh prefix, compiles SOURCE (an application on
# the object interface) against the installed headers and libraries only,
# and runs it far enough to show that it loads.
set -eu
build=$1
source=$2
prefix=$(mktemp -d "${TMPDIR:-/tmp}/vzinstall.XXXXXX")
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
# The libraries are in the multiarch directory (lib/<triplet>).
libdir=$(dirname "$(ls "$prefix"/lib/*/libobjmgr.so "$prefix"/lib/libobjmgr.so 2>/dev/null | head -1)")
${CXX:-c++} -std=c++20 -DIVZ_NO_COMMON_SERVICES -I"$prefix/include/ivzi" "$source" \
  -L"$libdir" -Wl,-rpath,"$libdir" -lobjmgr -lobjbase_nt -lVZIC32 -o "$prefix/app"
# Without arguments the sample shows its usage and exits 1: it loaded.
set +e
"$prefix/app" >/dev/null 2>&1
rc=$?
set -e
[ "$rc" -eq 1 ] || { echo "installed application exited $rc"; exit 1; }
# An installed program runs too.
"$prefix/bin/vzqm" list >/dev/null 2>&1 || [ $? -ne 127 ]
echo "installed application builds and loads"
