#!/bin/bash
# bench_console_under_load [BENCH_QM_ARGS...] - bench_qm alone, then with
# vzconsole scraping its queue manager's /metrics every second, then alone
# again; the tables side by side show whether scraping costs puts and gets.
set -u
bin=$(dirname "$(readlink -f "$0")")
scratch=$(mktemp -d)
trap 'kill $console 2>/dev/null; rm -rf "$scratch"' EXIT
console=""
run_alone() { TMPDIR=$scratch/alone "$bin/bench_qm" "$@"; }
mkdir -p "$scratch/alone" "$scratch/scraped"
echo "== bench_qm alone"; run_alone "$@"
echo "== bench_qm while the console scrapes every second"
TMPDIR=$scratch/scraped "$bin/bench_qm" "$@" > "$scratch/scraped.out" &
bench=$!
root=""
for _ in $(seq 1 500); do
  root=$(ls -d "$scratch"/scraped/bench_qm.* 2>/dev/null | head -1)
  [ -n "$root" ] && [ -d "$root/data/qmgrs/BENCH" ] && break
  sleep 0.02
done
scrapes=0 slowest=0
if [ -n "$root" ]; then
  VZ_ROOT=$root "$bin/vzconsole" --listen 127.0.0.1:0 > "$scratch/console.out" 2>&1 &
  console=$!
  for _ in $(seq 1 500); do grep -q listening "$scratch/console.out" && break; sleep 0.02; done
  port=$(grep -o '127.0.0.1:[0-9]*' "$scratch/console.out" | head -1 | cut -d: -f2)
  token=$(cat "$root/data/vzconsole.token")
  while kill -0 $bench 2>/dev/null; do
    t=$(curl -s -o /dev/null -w '%{time_total}' -H "Authorization: Bearer $token" "http://127.0.0.1:$port/metrics")
    scrapes=$((scrapes + 1))
    slowest=$(echo "$t $slowest" | awk '{print ($1 > $2) ? $1 : $2}')
    sleep 1
  done
fi
wait $bench
cat "$scratch/scraped.out"
echo "($scrapes scrapes, the slowest ${slowest}s)"
echo "== bench_qm alone again"; run_alone "$@"
