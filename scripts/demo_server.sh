#!/usr/bin/env bash
# demo_server.sh - the application the demo's trigger starts.
#
# Receives the trigger record (VZTMC2) as its one argument, takes the queue
# name (offset 8, 48 characters) and the queue manager name (offset 684) from
# it, answers every request on that queue with a reply correlated to the
# request's message id, and ends when no request arrives for two seconds.
set -euo pipefail
TMC="$1"
QUEUE=$(printf '%s' "${TMC:8:48}" | sed 's/ *$//')
QM=$(printf '%s' "${TMC:684:48}" | sed 's/ *$//')
while MSG=$(vzqm get "$QM" "$QUEUE" --wait 2 --md 2>/dev/null); do
  ID=$(printf '%s\n' "$MSG" | sed -n 's/^messageId: //p')
  REPLYTO=$(printf '%s\n' "$MSG" | sed -n 's/^replyToQueueName: //p')
  TEXT=$(printf '%s\n' "$MSG" | sed '1,/^originalLength:/d')
  vzqm put "$QM" "$REPLYTO" --text "42 (you asked: $TEXT)" --correlid "$ID" >/dev/null
done
