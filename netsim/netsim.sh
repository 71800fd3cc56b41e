#!/usr/bin/env bash
# netsim.sh - a network of test hosts on one Linux machine, and the runs made on it.
#
#   netsim/netsim.sh short BUILD_DIR     about a minute (the default test run)
#   netsim/netsim.sh shared BUILD_DIR    the shared store with more messages
#   netsim/netsim.sh failover BUILD_DIR  a standby server taking over
#   netsim/netsim.sh channels-spx|channels-nb BUILD_DIR
#                                        channels each way between two hosts
#   netsim/netsim.sh channels-short BUILD_DIR
#                                        the same over SPX with one round of
#                                        faults (about a minute; the default test run)
#   netsim/netsim.sh long BUILD_DIR      every run above but short (make netsim)
#
# Each host is a network namespace with its own address in 10.231.0.0/24 and
# its own platform root; the hosts' links meet on a bridge that lives in a
# namespace of its own, so no address of the test network is ever seen by the
# machine's own namespace and nothing leaves the machine. Everything the run
# made (namespaces, servers, processes, files) is removed when it ends, also
# after a failure or an interrupt.
#
# Faults:
#   partition H1 H2 / heal H1 H2   nftables on both hosts drop what goes between them
#   isolate H / rejoin H           the host reaches nobody and nobody reaches it
#   kill_host H                    every process of the host dies at once (SIGKILL)
#   slow H DELAYMS JITTERMS LOSS%  the link of a host made with "host H N slow"
#   / fast H                       (a tap on a switch of its own, joined to the
#                                  bridge through a wire filter) delayed by
#                                  DELAY +- JITTER ms each way and losing LOSS%
#                                  of its packets, or no more
#
# It needs root (namespaces, nftables); without it, or without the programs it
# uses, it says why and exits 77, which the test run counts as skipped.
set -uo pipefail

SKIP=77
MODE=${1:-short}
BUILD=${2:-build}
BIN=$(cd "$BUILD/bin" 2>/dev/null && pwd) || { echo "netsim: no build at $BUILD" >&2; exit 2; }

skip() { echo "netsim: skipped: $*"; exit $SKIP; }
[ "$(id -u)" = 0 ] || skip "making network namespaces needs root"
for tool in ip nft runuser vde_switch wirefilter; do
  command -v "$tool" >/dev/null || skip "'$tool' is not installed (make deps installs iproute2, nftables and vde2)"
done
PGBIN=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
[ -x "$PGBIN/pg_ctl" ] || skip "the PostgreSQL server programs are not installed"
getent passwd postgres >/dev/null || skip "the account 'postgres' to run the server is missing"

RUN=vzn$$
WORK=$(mktemp -d "${TMPDIR:-/tmp}/netsim.XXXXXX")
chmod 0755 "$WORK"
NET=10.231.0
declare -A ADDR=()
HOSTS=()
FAULTS=0
T0=$(date +%s.%N)

say() { printf '[%6.1fs] %s\n' "$(awk -v a="$(date +%s.%N)" -v b="$T0" 'BEGIN { print a - b }')" "$*"; }
die() { say "FAILED: $*"; exit 1; }

ns() { echo "$RUN-$1"; }
on() { local h=$1; shift; ip netns exec "$(ns "$h")" env VZ_ROOT="$WORK/$h/root" PATH="$BIN:$PATH" "$@"; }

cleanup() {
  local rc=$?
  trap - EXIT INT TERM
  for h in "${HOSTS[@]}" br; do
    local pids
    pids=$(ip netns pids "$(ns "$h")" 2>/dev/null)
    [ -n "$pids" ] && kill -9 $pids 2>/dev/null
  done
  for h in "${HOSTS[@]}" br; do ip netns del "$(ns "$h")" 2>/dev/null; done
  if [ -n "${KEEP:-}" ]; then echo "netsim: left $WORK for a look"; else rm -rf "$WORK"; fi
  exit $rc
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- hosts -------------------------------------------------------------------

ip netns add "$(ns br)" || skip "cannot make network namespaces here"
ip -n "$(ns br)" link add br0 type bridge
ip -n "$(ns br)" link set br0 up

# The switch that the links of slow hosts meet on, joined to the bridge.
VDE=$WORK/vde
vde_core() {
  [ -d "$VDE" ] && return
  mkdir -p "$VDE"
  ip netns exec "$(ns br)" vde_switch -d -s "$VDE/core" -t "c$RUN" -p "$VDE/core.pid" || die "vde_switch"
  tap_made "c$RUN"
  ip -n "$(ns br)" link set "c$RUN" master br0 up
}
# tap_made TAP: waits until the switch that went into the background has made
# its tap device (it may return before that), bounded by 10 s.
tap_made() {
  local t0
  t0=$(date +%s%N)
  until ip -n "$(ns br)" link show "$1" >/dev/null 2>&1; do
    [ $(($(date +%s%N) - t0)) -lt 10000000000 ] || die "the switch did not make its tap $1 within 10 s"
    sleep 0.05
  done
}
# wire H [DELAYMS JITTERMS LOSS]: (re)starts the wire filter between host H's
# switch and the core switch.
wire() {
  local h=$1
  [ -f "$VDE/$h.wire.pid" ] && kill "$(cat "$VDE/$h.wire.pid")" 2>/dev/null
  rm -f "$VDE/$h.wire.pid"
  local shape=()
  [ $# -ge 4 ] && shape=(-d "$2+$3" -l "$4")
  ip netns exec "$(ns br)" wirefilter -v "$VDE/$h:$VDE/core" "${shape[@]}" --daemon \
    --pidfile "$VDE/$h.wire.pid" || die "wirefilter for $h"
}

# host NAME NUMBER [slow]: a namespace with eth0 at 10.231.0.NUMBER on the
# bridge; "slow" makes its link one whose delay and loss can be set.
host() {
  local h=$1 n=$2
  ip netns add "$(ns "$h")" || die "cannot make host $h"
  HOSTS+=("$h")
  ADDR[$h]=$NET.$n
  if [ "${3:-}" = slow ]; then
    vde_core
    # The host's switch runs beside the bridge, so that killing the host's
    # processes leaves its link; its tap moves into the host as eth0.
    ip netns exec "$(ns br)" vde_switch -d -s "$VDE/$h" -t "t$RUN$n" -p "$VDE/$h.pid" || die "vde_switch for $h"
    tap_made "t$RUN$n"
    ip -n "$(ns br)" link set "t$RUN$n" netns "$(ns "$h")"
    ip -n "$(ns "$h")" link set "t$RUN$n" name eth0
    wire "$h"
  else
    ip link add "v$RUN$n" type veth peer name eth0 netns "$(ns "$h")"
    ip link set "v$RUN$n" netns "$(ns br)"
    ip -n "$(ns br)" link set "v$RUN$n" master br0 up
  fi
  ip -n "$(ns "$h")" addr add "$NET.$n/24" dev eth0
  ip -n "$(ns "$h")" link set eth0 up
  ip -n "$(ns "$h")" link set lo up
  ip netns exec "$(ns "$h")" nft -f - <<EOF
table inet netsim {
  set cut { type ipv4_addr; }
  chain in  { type filter hook input priority 0; ip saddr @cut drop; }
  chain out { type filter hook output priority 0; ip daddr @cut drop; }
}
EOF
  mkdir -p "$WORK/$h/root"
}

# cut H1 H2 / join H1 H2: what goes between two hosts is dropped, or no more.
cut() {
  ip netns exec "$(ns "$1")" nft add element inet netsim cut "{ ${ADDR[$2]} }"
  ip netns exec "$(ns "$2")" nft add element inet netsim cut "{ ${ADDR[$1]} }"
}
join() {
  ip netns exec "$(ns "$1")" nft delete element inet netsim cut "{ ${ADDR[$2]} }"
  ip netns exec "$(ns "$2")" nft delete element inet netsim cut "{ ${ADDR[$1]} }"
}
partition() {
  fault "partition between $1 and $2"
  cut "$1" "$2"
}
heal() {
  join "$1" "$2"
  healed "partition between $1 and $2"
}
isolate() {
  fault "$1 cut off from every host"
  for o in "${HOSTS[@]}"; do [ "$o" != "$1" ] && cut "$1" "$o"; done
}
rejoin() {
  for o in "${HOSTS[@]}"; do [ "$o" != "$1" ] && join "$1" "$o"; done
  healed "$1 cut off from every host"
}
# fault WHAT / healed WHAT: note the moments a fault began and ended, for the
# figures of the check.
fault() {
  FAULTS=$((FAULTS + 1))
  echo "F $(date +%s.%N) $1" >>"$WORK/faults"
  say "fault: $1"
}
healed() {
  echo "H $(date +%s.%N) $1" >>"$WORK/faults"
  say "healed: $1"
}
# kill_host H: every process of the host dies at once, as when the machine
# fails, and the call returns once they have all ended: a machine that fails
# starts again only after its processes are gone, while a process that the
# kill caught in the middle of a write may take a while to end and holds its
# files and locks until then (a program started meanwhile would find its
# units of work still owned by a live process).
kill_host() {
  local pids t0 waited
  pids=$(ip netns pids "$(ns "$1")")
  fault "every process of $1 killed ($(echo $pids | wc -w) processes)"
  [ -n "$pids" ] && kill -9 $pids 2>/dev/null
  t0=$(date +%s%N)
  while [ -n "$(ip netns pids "$(ns "$1")")" ]; do
    [ $(($(date +%s%N) - t0)) -lt 30000000000 ] || die "processes of $1 still run 30 s after they were killed"
    sleep 0.05
  done
  waited=$(( ($(date +%s%N) - t0) / 1000000 ))
  say "every process of $1 has ended, $waited ms after the kill"
}

slow() {
  fault "$1's link delayed by $2 +- $3 ms, losing $4% of its packets"
  wire "$@"
}
fast() {
  wire "$1"
  healed "$1's link delayed by $2 +- $3 ms, losing $4% of its packets"
}

# --- PostgreSQL servers ------------------------------------------------------

pg() { local h=$1; shift; ip netns exec "$(ns "$h")" runuser -u postgres -- "$@"; }

# pg_primary HOST: a server on HOST's address, trusting the test network only.
pg_primary() {
  local h=$1 d=$WORK/$1/pg
  mkdir -p "$d" && chown postgres "$d"
  pg "$h" "$PGBIN/initdb" -D "$d/data" -A trust -U postgres >"$d/initdb.log" 2>&1 || die "initdb on $h"
  cat >>"$d/data/postgresql.conf" <<EOF
listen_addresses = '${ADDR[$h]}'
unix_socket_directories = '$d'
max_prepared_transactions = 20
wal_level = replica
max_wal_senders = 4
fsync = on
EOF
  echo "host all all $NET.0/24 trust" >>"$d/data/pg_hba.conf"
  echo "host replication all $NET.0/24 trust" >>"$d/data/pg_hba.conf"
  pg_start "$h"
  pg "$h" "$PGBIN/psql" -h "$d" -U postgres -qc "CREATE DATABASE norvane" >/dev/null || die "createdb on $h"
}
pg_start() {
  local d=$WORK/$1/pg
  pg "$1" "$PGBIN/pg_ctl" -D "$d/data" -w -t 30 -l "$d/server.log" start >/dev/null || {
    tail -20 "$d/server.log"
    die "PostgreSQL on $1 did not start"
  }
}
# pg_standby HOST PRIMARY: a synchronous streaming standby of PRIMARY.
pg_standby() {
  local h=$1 p=$2 d=$WORK/$1/pg
  mkdir -p "$d" && chown postgres "$d"
  pg "$h" "$PGBIN/pg_basebackup" -h "${ADDR[$p]}" -U postgres -D "$d/data" -R -X stream -c fast \
    >"$d/basebackup.log" 2>&1 || die "base backup of $p on $h"
  sed -i "s|^listen_addresses.*|listen_addresses = '${ADDR[$h]}'|; s|^unix_socket_directories.*|unix_socket_directories = '$d'|" \
    "$d/data/postgresql.conf"
  echo "primary_conninfo = 'host=${ADDR[$p]} user=postgres application_name=$h'" >>"$d/data/postgresql.auto.conf"
  pg_start "$h"
  # The primary waits for this standby at every commit.
  pg "$p" "$PGBIN/psql" -h "$WORK/$p/pg" -U postgres -qc \
    "ALTER SYSTEM SET synchronous_standby_names = '$h'" -c "SELECT pg_reload_conf()" >/dev/null
  local deadline=$((SECONDS + 30))
  until [ "$(pg "$p" "$PGBIN/psql" -h "$WORK/$p/pg" -U postgres -Atc \
    "SELECT sync_state FROM pg_stat_replication WHERE application_name = '$h'")" = sync ]; do
    [ $SECONDS -lt $deadline ] || die "standby $h did not become synchronous within 30 s"
    sleep 0.2
  done
  say "standby on $h streams synchronously from $p"
}
pg_promote() {
  pg "$1" "$PGBIN/pg_ctl" -D "$WORK/$1/pg/data" -w -t 30 promote >/dev/null || die "promote on $1"
  healed "the standby on $1 promoted"
}

# --- the application ---------------------------------------------------------

# qm_on HOST CONNINFO: the shared queue manager QM1 known on HOST.
qm_on() {
  on "$1" vzqm create QM1 --default --store "postgresql:$2" >"$WORK/$1/create.log" 2>&1 || {
    cat "$WORK/$1/create.log"
    die "vzqm create on $1"
  }
}

# producer HOST TAG: puts TAG:1, TAG:2 ..., four to a unit of work, in the
# background, until settle tells it to stop.
declare -A WORKER=()
producer() {
  on "$1" netsim_client put QM1 WORK "$2" 100000000 4 "$WORK/$1/put-$2.log" "$PAUSE" "$WORK/stop-put" \
    >>"$WORK/$1/out.log" 2>&1 &
  WORKER[put-$1-$2]=$!
}
consumer() {
  on "$1" netsim_client get QM1 WORK 5 "$WORK/$1/get.log" "$WORK/stop" >>"$WORK/$1/out.log" 2>&1 &
  WORKER[get-$1]=$!
}
# settle: waits for every producer, then for the consumers to drain the queue.
settle() {
  local deadline=$((SECONDS + $1))
  touch "$WORK/stop-put"
  for w in "${!WORKER[@]}"; do
    [[ $w == put-* ]] || continue
    while kill -0 "${WORKER[$w]}" 2>/dev/null; do
      [ $SECONDS -lt $deadline ] || die "worker $w still running after $1 s"
      sleep 0.2
    done
  done
  touch "$WORK/stop"
  for w in "${!WORKER[@]}"; do
    while kill -0 "${WORKER[$w]}" 2>/dev/null; do
      [ $SECONDS -lt $deadline ] || die "worker $w still running after $1 s"
      sleep 0.2
    done
  done
}
committed_so_far() { cat "$WORK"/*/get.log 2>/dev/null | grep -c '^G'; }
# progress N: waits until consumers have committed N more units (bounded by 60 s).
progress() {
  local want=$(( $(committed_so_far) + $1 )) deadline=$((SECONDS + 60))
  until [ "$(committed_so_far)" -ge "$want" ]; do
    [ $SECONDS -lt $deadline ] || die "no progress for 60 s (waiting for $1 more units got)"
    sleep 0.2
  done
}
check() {
  say "check: $1"
  local out
  out=$("$BIN/netsim_client" check --faults "$WORK/faults" ${ORDERED:+--ordered} "$WORK"/*/put-*.log "$WORK"/*/get.log) ; local rc=$?
  echo "$out" | sed 's/^/         /'
  [ $rc -eq 0 ] || die "$1: messages lost, doubled or unknown"
}

# --- runs --------------------------------------------------------------------

# Applications on two hosts share one queue manager whose store is a server on
# a third: partitions from the server, then the death of a whole host.
shared_store() {
  PAUSE=$1
  local rounds=$2 server_deaths=$3
  host app1 1 slow; host app2 2; host db 3
  pg_primary db
  local conninfo="host=${ADDR[db]} dbname=norvane user=postgres"
  qm_on app1 "$conninfo"; qm_on app2 "$conninfo"
  on app1 vzqm define QM1 queue WORK >/dev/null || die "define WORK"
  say "queue manager QM1 on app1 and app2, its store on db"
  producer app1 A; producer app2 B; consumer app1; consumer app2
  progress 20
  for round in $(seq "$rounds"); do
    partition app1 db; sleep 8; heal app1 db
    progress 20
    slow app1 100 50 3; sleep 10; fast app1 100 50 3
    progress 20
    kill_host app2
    producer app2 "B$round"; consumer app2
    healed "app2 started its applications again"
    progress 20
    isolate app2; sleep 8; rejoin app2
    progress 20
    if [ "$server_deaths" -gt 0 ]; then
      kill_host db
      sleep 1
      pg_start db
      healed "the server on db started again"
      progress 20
    fi
  done
  settle 240
  check "shared store, $FAULTS faults"
}

# A synchronous standby on a fourth host takes over when the primary's host dies.
failover() {
  PAUSE=$1
  host app1 1; host app2 2; host db 3; host db2 4
  pg_primary db
  pg_standby db2 db
  local conninfo="host=${ADDR[db]},${ADDR[db2]} dbname=norvane user=postgres target_session_attrs=read-write"
  qm_on app1 "$conninfo"; qm_on app2 "$conninfo"
  on app1 vzqm define QM1 queue WORK >/dev/null || die "define WORK"
  producer app1 A; producer app2 B; consumer app1; consumer app2
  progress 20
  progress 100
  kill_host db
  pg_promote db2
  progress 100
  settle 240
  check "failover to the standby, $FAULTS faults"
}

# Two queue managers on two hosts, each on its own store, joined by a channel
# each way over one module: what is put for the other side arrives there
# exactly once and in order, through partitions, a slow and lossy link and
# the death of either host.
declare -A CHANNEL=()
channel_end() {  # HOST ROLE CHANNEL ARGS...: the channel end run again whenever it ends
  local h=$1 role=$2 ch=$3
  shift 3
  on "$h" env VZ_IPX_ADDRESS="00000000.0A00000000$(printf %02X "${ADDR[$h]##*.}")" \
    VZ_NETBIOS_DIR="$WORK/netbios" VZ_NETBIOS_ADDRESS="${ADDR[$h]}" \
    sh -c 'while :; do "$@"; sleep 1; done' channel vzchl "$role" -c "$ch" "$@" \
    >>"$WORK/$h/$role-$ch.log" 2>&1 &
}
channel_pair() {  # MODULE
  channel_host_ends hB "$1"
  channel_host_ends hA "$1"
}
# channel_workers HOST [ROUND]: the producer and the consumer of a host's
# queue manager (hB's producer takes a new tag each round).
channel_workers() {
  if [ "$1" = hA ]; then
    on hA netsim_client put QMA RQ A 100000000 4 "$WORK/hA/put-A.log" "$PAUSE" "$WORK/stop-put" >>"$WORK/hA/out.log" 2>&1 &
    WORKER[put-hA]=$!
    on hA netsim_client get QMA BACK 5 "$WORK/hA/get.log" "$WORK/stop" >>"$WORK/hA/out.log" 2>&1 &
    WORKER[get-hA]=$!
  else
    on hB netsim_client put QMB RQ "B$2" 100000000 4 "$WORK/hB/put-B$2.log" "$PAUSE" "$WORK/stop-put" >>"$WORK/hB/out.log" 2>&1 &
    WORKER[put-hB]=$!
    on hB netsim_client get QMB TARGET 5 "$WORK/hB/get.log" "$WORK/stop" >>"$WORK/hB/out.log" 2>&1 &
    WORKER[get-hB]=$!
  fi
}
channels() {
  PAUSE=$1
  local module=$2 rounds=$3
  host hA 1 slow; host hB 2
  mkdir -p "$WORK/netbios" "$WORK/ca"
  for h in hA hB; do
    mkdir -p "$WORK/$h/root/network"
    printf '0A0000000001 %s\n0A0000000002 %s\n' "${ADDR[hA]}" "${ADDR[hB]}" >"$WORK/$h/root/network/hosts"
  done
  local me=QMA other=QMB
  for h in hA hB; do
    [ $h = hB ] && { me=QMB; other=QMA; }
    on $h vzqm create $me >/dev/null || die "vzqm create $me"
    on $h vzqm define $me queue XQ --usage xmitq --maxdepth 1000000 >/dev/null || die "define XQ on $h"
    on $h vzqm define $me queue VZ.CHANNEL.SYNCQ >/dev/null
    on $h vzqm define $me queue RQ --type remote --target "$([ $h = hA ] && echo TARGET || echo BACK)" \
      --rqmname $other --xmitq XQ >/dev/null || die "define RQ on $h"
    on $h vzqm define $me queue "$([ $h = hA ] && echo BACK || echo TARGET)" >/dev/null
    on $h vzchl certs $me --ca "$WORK/ca" >/dev/null || die "vzchl certs on $h"
  done
  say "QMA on hA and QMB on hB, a channel each way over $module with TLS"
  channel_pair "$module"
  channel_workers hA; channel_workers hB 0
  progress 20
  for round in $(seq "$rounds"); do
    partition hA hB; sleep 8; heal hA hB
    progress 20
    slow hA 100 50 3; sleep 10; fast hA 100 50 3
    progress 20
    kill_host hB
    channel_host_ends hB "$module"
    channel_workers hB "$round"
    healed "hB started its queue manager's programs again"
    progress 20
    kill_host hA
    channel_host_ends hA "$module"
    channel_workers hA
    healed "hA started its queue manager's programs again"
    progress 20
  done
  # Everything put must have crossed before the consumers may stop: both
  # transmission queues empty (bounded, the channels retry by themselves).
  touch "$WORK/stop-put"
  for w in put-hA put-hB; do
    while kill -0 "${WORKER[$w]}" 2>/dev/null; do sleep 0.2; done
  done
  local deadline=$((SECONDS + 180)) h qm
  for h in hA hB; do
    qm=QMA; [ $h = hB ] && qm=QMB
    until on $h vzqm show $qm queue XQ 2>/dev/null | grep -Eq '^ *currentDepth:? +0\b'; do
      [ $SECONDS -lt $deadline ] || die "the transmission queue of $qm did not empty within 180 s"
      sleep 0.5
    done
  done
  settle 300
  ORDERED=1 check "channels over $module, $FAULTS faults"
}
# channel_host_ends HOST MODULE: the receiver and the sender that run on a host
# (at the start, and again after the host's death; the partner's ends retry
# by themselves meanwhile).
channel_host_ends() {
  local listen1=4A2F listen2=4A30 partner1="00000000.0A0000000002(4A2F)" partner2="00000000.0A0000000001(4A30)"
  [ "$2" = nbcomm ] && { listen1=QMB.CH1; listen2=QMA.CH2; partner1=QMB.CH1; partner2=QMA.CH2; }
  if [ "$1" = hB ]; then
    channel_end hB receiver CH1 -m QMB -r QMA -t "$2" -l "$listen1" -q TARGET
    channel_end hB sender CH2 -m QMB -r QMA -t "$2" -x XQ -p "$partner2" $([ "$2" = nbcomm ] && echo "-n QMB.CH2.S")
  else
    channel_end hA receiver CH2 -m QMA -r QMB -t "$2" -l "$listen2" -q BACK
    channel_end hA sender CH1 -m QMA -r QMB -t "$2" -x XQ -p "$partner1" $([ "$2" = nbcomm ] && echo "-n QMA.CH1.S")
  fi
}

case $MODE in
  short) shared_store 20 1 0 ;;
  shared) shared_store 5 4 1 ;;
  failover) failover 5 ;;
  channels-spx) channels 5 spxcomm 2 ;;
  channels-nb) channels 5 nbcomm 2 ;;
  channels-short) channels 5 spxcomm 1 ;;
  long)
    "$0" shared "$BUILD" || exit 1
    "$0" failover "$BUILD" || exit 1
    "$0" channels-spx "$BUILD" || exit 1
    "$0" channels-nb "$BUILD" || exit 1
    ;;
  *) echo "usage: netsim.sh short|shared|failover|channels-spx|channels-nb|channels-short|long BUILD_DIR" >&2; exit 2 ;;
esac
say "netsim $MODE: passed"
