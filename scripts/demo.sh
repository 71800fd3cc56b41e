#!/usr/bin/env bash
# demo.sh - a trigger starts an application that answers a request.
#
#   scripts/demo.sh [BUILD_DIR]
#
# Makes a throw-away platform root with one queue manager, an initiation queue,
# a request queue that triggers on its first message and a model queue for
# replies; starts the trigger monitor; then the sample requester
# (vzsample_request) puts a request naming a dynamic reply queue and waits for
# the reply by correlation id. The trigger starts the sample server
# (vzsample_server), which reads its queue from the trigger record, gets the
# request and replies. Exits 0 only when the reply arrived.
set -euo pipefail

BUILD=${1:-build}
BIN=$(cd "$BUILD/bin" && pwd)
export PATH="$BIN:$PATH"
export VZ_ROOT=$(mktemp -d "${TMPDIR:-/tmp}/vzdemo.XXXXXX")
QM=DEMO.QM
MONITOR_PID=

cleanup() {
  if [ -n "$MONITOR_PID" ] && kill -0 "$MONITOR_PID" 2>/dev/null; then
    vzqm stop "$QM" --timeout 5 >/dev/null 2>&1 || true
    wait "$MONITOR_PID" 2>/dev/null || true
  fi
  rm -rf "$VZ_ROOT"
}
trap cleanup EXIT

step() { printf '\n== %s\n' "$*"; }

step "platform root $VZ_ROOT"
vzqm create "$QM" --default --dlq DEMO.DLQ
vzqm define "$QM" queue DEMO.DLQ
vzqm define "$QM" queue DEMO.INITQ
vzqm define "$QM" queue DEMO.REPLY.MODEL --type model --deftype tempdyn
vzqm define "$QM" process DEMO.SERVER --appltype 11 --applicid "$BIN/vzsample_server" --envrdata "&"
vzqm define "$QM" queue DEMO.REQUEST --initq DEMO.INITQ --process DEMO.SERVER --trigger first
vzqm show "$QM" queue DEMO.REQUEST

step "starting the trigger monitor"
trigserv -m "$QM" -q DEMO.INITQ > "$VZ_ROOT/trigserv.log" 2>&1 &
MONITOR_PID=$!

step "requester: a request with a dynamic reply queue, waiting for the reply"
if vzsample_request -m "$QM" -q DEMO.REQUEST -r DEMO.REPLY.MODEL -w 20 "What is the answer?"; then
  STATUS=0
else
  echo "no reply arrived" >&2
  STATUS=1
fi

step "stopping the monitor"
vzqm stop "$QM" --timeout 5 >/dev/null
wait "$MONITOR_PID" || true
MONITOR_PID=

step "what the trigger monitor and the server said"
cat "$VZ_ROOT/trigserv.log"
exit $STATUS
