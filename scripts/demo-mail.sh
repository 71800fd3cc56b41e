#!/usr/bin/env bash
# demo-mail.sh - a mail becomes a request, and the reply arrives in the
# user's document.
#
#   scripts/demo-mail.sh [BUILD_DIR]
#
# Makes a throw-away platform root with a queue manager, the mail link's
# queues and the Quill databases: the meta database with one request kind
# (ORDER: an account and a quantity; the reply's status and account go back
# into the user's document), a user database with one document, and the
# mail-in database. The add-in host starts the mail link; a user mails an
# order; the link puts the request; the sample application answers it; at the
# next poll the link writes the reply into the document. Exits 0 only when the
# document holds the reply.
set -euo pipefail

BUILD=${1:-build}
BIN=$(cd "$BUILD/bin" && pwd)
export PATH="$BIN:$PATH"
export VZ_ROOT=$(mktemp -d "${TMPDIR:-/tmp}/vzdemo-mail.XXXXXX")
QM=DEMO.QM
LINK_PID=

cleanup() {
  if [ -n "$LINK_PID" ] && kill -0 "$LINK_PID" 2>/dev/null; then
    quill tell maillink quit
    wait "$LINK_PID" 2>/dev/null || true
  fi
  rm -rf "$VZ_ROOT"
}
trap cleanup EXIT

step() { printf '\n== %s\n' "$*"; }

# Waits up to 30 seconds for a command to succeed.
await() {
  for _ in $(seq 1 300); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  return 1
}

step "platform root $VZ_ROOT: a queue manager and the mail link's queues"
vzqm create "$QM" --default --dlq DEMO.DLQ
for q in DEMO.DLQ SYSTEM.QUILL.WORKQUEUE ORDER.REQUEST ORDER.REPLY; do vzqm define "$QM" queue "$q"; done

step "Quill databases: the meta database with the request kind ORDER, a user document"
quill create maillink MAILINDB orders
quill add maillink entry=ORDER udbname=orders fname=Order \
  'bsi_bei+=ACCOUNT 0 9 CHAR' 'bsi_bei+=QUANTITY 10 11 K4T9-BINARY' \
  'fno_bso_beo+=STATUS 0 1 CHAR' 'fno_bso_beo+=ACCOUNT 2 11 CHAR' 'fno_bso_beo+=QUANTITY 12 13 K4T9-BINARY' \
  oqn=ORDER.REQUEST rqn=ORDER.REPLY vzFormat=VZSTR 'error_condition=NO 0 1 CHAR' \
  'frfd_frs_fre_dt+=STATUS 0 1 CHAR'
DOC=$(quill add orders Form=Blank STATUS= ACCOUNT= | cut -d' ' -f2)
quill show orders "$DOC"

step "the add-in host starts the mail link (poll every second, '|' separates the values)"
quill load maillink -w 1 -s 7C &
LINK_PID=$!
await sh -c 'quill status maillink | grep -q "): Idle"'
quill status maillink

step "Jane mails an order: the key line, then the document id, the account and the quantity"
printf 'ORDER\n%s|ACME-42|12\n' "$DOC" | quill send MAILINDB --from "Jane Doe" --subject "Order"

step "the request on ORDER.REQUEST (account, then 12 high byte first)"
await sh -c "vzqm show $QM queue ORDER.REQUEST | grep -q 'currentDepth: 1'"
vzqm get "$QM" ORDER.REQUEST --browse --hex --md | grep -E '^(messageType|format|replyToQueueName|messageId):|^[0-9A-F]+$'

step "the application answers it"
vzsample_mailreply -q ORDER.REQUEST -w 500

step "at the next poll the reply reaches Jane's document"
if await sh -c "quill show orders $DOC | grep -q 'Form= Order'"; then
  quill show orders "$DOC"
  STATUS=0
else
  echo "the reply did not arrive" >&2
  STATUS=1
fi

step "stopping the mail link"
quill tell maillink quit
wait "$LINK_PID" || true
LINK_PID=
quill log maillink
exit $STATUS
