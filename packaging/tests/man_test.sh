#!/bin/sh
# man_test.sh BUILD_DIR SOURCE_DIR
# Installs into a fresh prefix and renders every installed manual page with
# man -l, warnings on; any warning fails, and so does markup of the source
# format left in the text (**bold**, " :: ", list items run into a
# paragraph). Every installed program must have its section 1 page; every C
# macro a section 3 page names must exist in the headers; the C example of
# vzcalls(3) is compiled and run against a fresh queue manager.
set -eu
build=$1
src=${2:-}
prefix=$(mktemp -d "${TMPDIR:-/tmp}/vzman.XXXXXX")
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
mandir=$prefix/share/man
command -v man >/dev/null || { echo "man is not installed: skipped"; exit 0; }
fail=0
for program in "$prefix"/bin/*; do
  name=$(basename "$program")
  [ -f "$mandir/man1/$name.1" ] || { echo "no manual page for $name"; fail=1; }
done
pages=0
for page in "$mandir"/man1/*.1 "$mandir"/man3/*.3; do
  [ -f "$page" ] || continue
  pages=$((pages + 1))
  # A page that includes another (.so) names it relative to the man tree.
  warnings=$(cd "$mandir" && MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null) || {
    echo "$page: man failed"; fail=1; }
  [ -z "$warnings" ] || { echo "$page:"; echo "$warnings"; fail=1; }
  # The page must say something: its NAME line.
  text=$(cd "$mandir" && MANWIDTH=80 man -E UTF-8 -l "$page" 2>/dev/null)
  echo "$text" | grep -q "^NAME" || { echo "$page: no NAME section"; fail=1; }
  # A roff escape written in the source shows up literally.
  if echo "$text" | grep -q '\\[-e&]'; then echo "$page: shows a roff escape"; fail=1; fi
  # Nor may the source format's own markup.
  if echo "$text" | grep -n -e '\*\*' -e ' :: ' -e '^ *- [A-Za-z]' -e ' ::$'; then
    echo "$page: shows markup of the source format"; fail=1
  fi
done
[ -f "$mandir/man3/vzcalls.3" ] || { echo "no section 3 page for the calls"; fail=1; }
echo "$pages pages rendered"

if [ -n "$src" ]; then
  # Macros named in the pages of section 3 are the headers' own.
  defined=$(cat "$src"/platform/include/*.h | sed -n 's/^#define \(VZ_[A-Z0-9_]*\).*/\1/p' | sort -u)
  for page in "$mandir"/man3/*.3; do
    for macro in $(grep -o 'VZ_[A-Z][A-Z0-9_]*' "$page" | sort -u); do
      # Environment variables are not macros.
      case $macro in VZ_ROOT|VZ_GROUP|VZ_USER|VZ_NETBIOS_DIR|VZ_IPX_ADDRESS) continue ;; esac
      echo "$defined" | grep -qx "$macro" || { echo "$page names $macro, which no header defines"; fail=1; }
    done
  done
  # The C example of vzcalls(3), compiled and run as a reader would.
  work=$(mktemp -d "${TMPDIR:-/tmp}/vzmanex.XXXXXX")
  sed -n '/^    #include <stdio.h>/,/^[^ ]/p' "$src/packaging/man/vzcalls.3.txt" | sed -n 's/^    //p' > "$work/app.c"
  # A build under the sanitizers: the example needs their runtime first.
  sanitize=
  grep -q '^VZ_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null && sanitize=-fsanitize=address,undefined
  if ! cc -std=c11 -Wall -Werror $sanitize -I"$src/platform/include" "$work/app.c" -L"$build/lib" -lvzm \
       -Wl,-rpath,"$build/lib" -o "$work/app"; then
    echo "the example of vzcalls(3) does not compile"; fail=1
  else
    export VZ_ROOT=$work/root
    "$build/bin/vzqm" create QM1 >/dev/null
    "$build/bin/vzqm" define QM1 queue Q1 >/dev/null
    out=$("$work/app" QM1 Q1) || { echo "the example of vzcalls(3) failed: $out"; fail=1; }
    [ "$out" = hello ] || { echo "the example of vzcalls(3) printed '$out'"; fail=1; }
    "$build/bin/vzqm" stop QM1 --immediate >/dev/null
    echo "the example of vzcalls(3) compiled and ran"
  fi
  rm -rf "$work"
fi
exit $fail
