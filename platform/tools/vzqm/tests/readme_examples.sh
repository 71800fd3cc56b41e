#!/bin/bash
# readme_examples.sh SOURCE_DIR BUILD_DIR - runs the shell examples of
# README.md that are marked `sh test`, in the order they stand, in one shell,
# as a reader would: from a directory that looks like the top of the source
# tree (its build/ is BUILD_DIR), with HOME a fresh directory. The first
# command that fails fails the test, so the README cannot drift from the
# commands it shows.
set -u
src=$1
build=$2
readme=$src/README.md

count=$(grep -c '^```sh test$' "$readme")
if [ "$count" -lt 1 ]; then
  echo "readme_examples: no example in $readme is marked 'sh test'" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/readme-XXXXXX")
mkdir -p "$work/home" "$work/top"
for entry in "$src"/*; do ln -s "$entry" "$work/top/${entry##*/}"; done
rm -f "$work/top/build"
ln -s "$build" "$work/top/build"

# Each example in turn, said before it runs; -e ends at the first failure
# and -x shows each command as it runs.
awk '
  /^```sh test$/ { inside = 1; n++; print "echo \"== README example " n "\""; next }
  /^```/         { inside = 0 }
  inside
' "$readme" > "$work/examples.sh"

# In a session of its own, so that whatever an example left running (an
# application the trigger monitor started in the background) ends with it.
cd "$work/top"
HOME=$work/home setsid env -u VZ_ROOT bash -ex "$work/examples.sh" &
session=$!
wait "$session"
status=$?
kill -TERM -- "-$session" 2>/dev/null
rm -rf "$work"
if [ "$status" -ne 0 ]; then
  echo "readme_examples: a README example failed (exit status $status); see the last command above" >&2
fi
exit "$status"
