#!/usr/bin/env bash
# demo.sh - a trigger starts an application that answers a request.
#
#   scripts/demo.sh [BUILD_DIR]
#
# Makes a throw-away platform root with one queue manager, an initiation queue,
# a request queue that triggers on its first message and a reply queue; starts
# the trigger monitor; puts a request and waits for the reply. Exits 0 only
# when the reply arrived.
set -euo pipefail

BUILD=${1:-build}
BIN=$(cd "$BUILD/bin" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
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
vzqm define "$QM" queue DEMO.REPLY
SERVER="$HERE/demo_server.sh"
vzqm define "$QM" process DEMO.SERVER --appltype 11 --applicid "$SERVER" --envrdata "&"
vzqm define "$QM" queue DEMO.REQUEST --initq DEMO.INITQ --process DEMO.SERVER --trigger first
vzqm show "$QM" queue DEMO.REQUEST

step "starting the trigger monitor"
trigserv -m "$QM" -q DEMO.INITQ > "$VZ_ROOT/trigserv.log" 2>&1 &
MONITOR_PID=$!

step "putting a request"
ID=$(vzqm put "$QM" DEMO.REQUEST --text "What is the answer?" --replyto DEMO.REPLY --print-id)
echo "request message id $ID"

step "waiting for the reply"
if REPLY=$(vzqm get "$QM" DEMO.REPLY --wait 20 --correlid "$ID"); then
  echo "reply: $REPLY"
  STATUS=0
else
  echo "no reply arrived" >&2
  STATUS=1
fi

step "stopping the monitor"
vzqm stop "$QM" --timeout 5 >/dev/null
wait "$MONITOR_PID" || true
MONITOR_PID=

step "what the trigger monitor said"
cat "$VZ_ROOT/trigserv.log"
exit $STATUS
