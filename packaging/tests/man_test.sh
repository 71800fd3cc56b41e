#!/bin/sh
# man_test.sh BUILD_DIR
# Installs into a fresh prefix and renders every installed manual page with
# man -l, warnings on; any warning fails. Every installed program must have
# its section 1 page.
set -eu
build=$1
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
done
[ -f "$mandir/man3/vzcalls.3" ] || { echo "no section 3 page for the calls"; fail=1; }
echo "$pages pages rendered"
exit $fail
