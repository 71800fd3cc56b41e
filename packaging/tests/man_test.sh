#!/bin/sh
# man_test.sh BUILD_DIR SOURCE_DIR
# Installs into a fresh prefix and renders every installed manual page with
# man -l, warnings on; any warning fails, and so does markup of the source
# format left in the text (**bold**, " :: ", list items run into a
# paragraph). Every installed program must have its section 1 page; every C
# macro a section 3 page names must exist in the headers; the example of each
# section 3 page is compiled against the installed files and run against a
# fresh queue manager.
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
  [ -f "$mandir/man1/$name.1.gz" ] || { echo "no manual page for $name"; fail=1; }
done
pages=0
for page in "$mandir"/man1/*.1.gz "$mandir"/man3/*.3.gz; do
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
[ -f "$mandir/man3/vzcalls.3.gz" ] || { echo "no section 3 page for the calls"; fail=1; }
# Pages are installed compressed; a page documented on another is a link.
if find "$mandir" -type f ! -name '*.gz' | grep .; then echo "manual pages installed uncompressed"; fail=1; fi
[ -L "$mandir/man1/trigclnt.1.gz" ] || { echo "trigclnt.1.gz is not a link"; fail=1; }
echo "$pages pages rendered"

if [ -n "$src" ]; then
  # Macros named in the pages of section 3 are the headers' own.
  defined=$(cat "$src"/platform/include/*.h | sed -n 's/^#define \(VZ_[A-Z0-9_]*\).*/\1/p' | sort -u)
  for page in "$mandir"/man3/*.3.gz; do
    for macro in $(zcat "$page" | grep -o 'VZ_[A-Z][A-Z0-9_]*' | sort -u); do
      # Environment variables are not macros.
      case $macro in VZ_ROOT|VZ_GROUP|VZ_USER|VZ_NETBIOS_DIR|VZ_IPX_ADDRESS) continue ;; esac
      echo "$defined" | grep -qx "$macro" || { echo "$page names $macro, which no header defines"; fail=1; }
    done
  done
  # The example of every section 3 page, compiled against the installed
  # headers and libraries with the flags its page gives ("pkg-config --cflags
  # --libs MODULE") and run as the page says ("run as *app QM QUEUE*") on a
  # fresh queue manager of its own; each must end with 0.
  work=$(mktemp -d "${TMPDIR:-/tmp}/vzmanex.XXXXXX")
  libdir=$(dirname "$(ls "$prefix"/lib/*/libvzm.so "$prefix"/lib/libvzm.so 2>/dev/null | head -1)")
  export PKG_CONFIG_LIBDIR=$libdir/pkgconfig
  unset PKG_CONFIG_PATH
  # A build under the sanitizers: the examples need their runtime first.
  sanitize=
  grep -q '^VZ_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null && sanitize=-fsanitize=address,undefined
  export VZ_ROOT=$work/root
  examples=0
  n=0
  for txt in "$src"/packaging/man/*.3.txt; do
    page=$(basename "$txt" .3.txt)
    # The verbatim lines of the EXAMPLE section from the first #include up to
    # the first line that is not verbatim.
    awk '/^# /{ex = ($0 == "# EXAMPLE")} ex && /^    #include/{code = 1}
         ex && code && /^[^ ]/{exit} ex && code {sub(/^    /, ""); print}' "$txt" >"$work/$page.src"
    [ -s "$work/$page.src" ] || continue
    examples=$((examples + 1))
    n=$((n + 1))
    module=$(sed -n 's/.*pkg-config --cflags --libs \([a-z0-9]*\).*/\1/p' "$txt" | tail -1)
    [ -n "$module" ] || module=vzm
    if grep -q -e 'std::' -e '<cstdio>' "$work/$page.src"; then
      cp "$work/$page.src" "$work/$page.cpp"
      compile="c++ -std=c++20 -Wall -Werror $sanitize $work/$page.cpp"
    else
      cp "$work/$page.src" "$work/$page.c"
      compile="cc -std=c11 -Wall -Werror $sanitize $work/$page.c"
    fi
    # shellcheck disable=SC2046
    if ! $compile $(pkg-config --cflags --libs "$module") -Wl,-rpath,"$libdir" -o "$work/$page" \
         >"$work/$page.cc.out" 2>&1; then
      echo "the example of $page(3) does not compile:"; cat "$work/$page.cc.out"; fail=1; continue
    fi
    # The page's own words for its arguments; QM and QUEUE stand for a fresh
    # queue manager and its queues.
    run=$(tr '\n' ' ' <"$txt" | sed -n 's/.*run as \*app\([^*]*\)\*.*/\1/p')
    [ -n "$run" ] || run=" QM QUEUE"
    qm=QMX$n
    set --
    for word in $run; do
      case $word in
        QM) set -- "$@" "$qm" ;;
        QUEUE|QUEUE1) set -- "$@" Q1 ;;
        QUEUE2) set -- "$@" Q2 ;;
        *) set -- "$@" "$word" ;;
      esac
    done
    "$build/bin/vzqm" create "$qm" >/dev/null
    "$build/bin/vzqm" define "$qm" queue Q1 >/dev/null
    "$build/bin/vzqm" define "$qm" queue Q2 >/dev/null
    if ! out=$("$work/$page" "$@" 2>&1); then
      echo "the example of $page(3) failed, run as '$*': $out"; fail=1
    elif [ "$page" = vzcalls ] && [ "$out" != hello ]; then
      echo "the example of vzcalls(3) printed '$out'"; fail=1
    fi
    "$build/bin/vzqm" stop "$qm" --immediate >/dev/null 2>&1 || true
  done
  [ "$examples" -ge 1 ] || { echo "no example found in the pages of section 3"; fail=1; }
  echo "$examples examples of section 3 compiled and ran"
  rm -rf "$work"
fi
exit $fail
