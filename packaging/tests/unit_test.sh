#!/bin/sh
# unit_test.sh BUILD_DIR
# Installs into a fresh prefix and starts the trigger monitor the way its
# systemd unit does: the ExecStart line of the installed trigserv@.service
# with %i the queue manager and ${VAR} taken from the installed environment
# file. Then stops it as systemd stops it, with SIGTERM, and checks that it
# ended on the signal (a clean stop for systemd) and left no handle open on
# the initiation queue. systemd-analyze verify checks the unit when present.
set -eu
build=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/vzunit.XXXXXX")
monitor=""
cleanup() {
  [ -z "$monitor" ] || kill -KILL "$monitor" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
unit=$prefix/lib/systemd/system/trigserv@.service
envfile=$prefix/etc/norvane/trigserv.env
[ -f "$unit" ] && [ -f "$envfile" ] || { echo "unit or environment file not installed"; exit 1; }
grep -q '^Restart=on-failure$' "$unit" || { echo "unit does not restart on failure"; exit 1; }
grep -q "^EnvironmentFile=-$prefix/etc/norvane/trigserv.env$" "$unit" || {
  echo "unit does not read the installed environment file"; exit 1; }

# Every installed unit, as an instance of its template.
if command -v systemd-analyze >/dev/null; then
  mkdir "$work/units"
  for template in "$prefix"/lib/systemd/system/*@.service; do
    name=$(basename "$template" .service)
    instance=$work/units/${name}TEST.service
    sed 's/^Group=vzm$/Group=root/; s/^User=norvane$/User=root/' "$template" > "$instance"
    case $name in
      vzqm@) grep -q '^ExecStop=.*vzqm stop %i --timeout ' "$instance" ||
               { echo "$name does not quiesce with a timeout"; exit 1; } ;;
      # The link ends with 0 when its queue manager stops: on-failure would never restart it.
      maillink@) grep -q '^Restart=always$' "$instance" || { echo "$name is not restarted after a clean end"; exit 1; } ;;
      *) grep -q '^Restart=on-failure$' "$instance" || { echo "$name does not restart on failure"; exit 1; } ;;
    esac
    for setting in User=root NoNewPrivileges=yes PrivateTmp=yes 'ProtectSystem=\(strict\|full\)'; do
      grep -q "^$setting\$" "$instance" || { echo "$name lacks $setting"; exit 1; }
    done
    if ! out=$(systemd-analyze verify --man=no "$instance" 2>&1); then
      echo "$out"; exit 1
    fi
    [ -z "$out" ] || { echo "systemd-analyze verify $name: $out"; exit 1; }
    echo "systemd-analyze verify $name: clean"
  done
else
  echo "systemd-analyze not present: unit verification skipped"
fi

# The environment of the unit, from the installed file; the root is ours.
export VZ_ROOT=$work/root
initq=$(sed -n 's/^TRIGSERV_INITQ=//p' "$envfile")
[ -n "$initq" ] || { echo "environment file names no initiation queue"; exit 1; }
command=$(sed -n 's/^ExecStart=//p' "$unit" | sed "s/%i/QM1/g; s/\${TRIGSERV_INITQ}/$initq/g")

vzqm=$prefix/bin/vzqm
"$vzqm" create QM1 >/dev/null
# The queue manager comes with the default initiation queue; another name is defined.
"$vzqm" show QM1 queue "$initq" >/dev/null 2>&1 || "$vzqm" define QM1 queue "$initq" >/dev/null

# The line has no shell syntax in it: split on blanks, as systemd does here.
# shellcheck disable=SC2086
set -- $command
mkfifo "$work/out"
"$@" >"$work/out" 2>&1 &
monitor=$!
# The read end is opened once and handed on, so that no reader ever waits
# for a writer that has already gone.
exec 3<"$work/out"
# Wait until the monitor says it waits (the event, not a time).
while IFS= read -r line <&3; do
  echo "trigserv: $line"
  case $line in *"Waiting for a trigger message"*) break ;; esac
done
# Keep draining its output so that it never blocks on a full pipe.
cat <&3 >/dev/null &
exec 3<&-
"$vzqm" show QM1 queue "$initq" | grep -q '^openInputCount: 1$' || {
  echo "the monitor does not hold the initiation queue open"; exit 1; }

kill -TERM "$monitor"
set +e
wait "$monitor"
status=$?
set -e
monitor=""
[ "$status" -eq 143 ] || { echo "trigserv ended with $status after SIGTERM, not on the signal"; exit 1; }
# The queue manager backs out a dead connection when the queue is next used.
set +e
"$vzqm" get QM1 "$initq" >/dev/null 2>&1
got=$?
set -e
[ "$got" -eq 3 ] || { echo "get after the stop ended with $got, not 3 (no message)"; exit 1; }
"$vzqm" show QM1 queue "$initq" | grep -q '^openInputCount: 0$' || {
  echo "the stopped monitor left the initiation queue open"; exit 1; }
echo "trigserv started as its unit does and stopped on SIGTERM"
