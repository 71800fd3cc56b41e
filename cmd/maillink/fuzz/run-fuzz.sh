#!/bin/sh
# Builds the mail link's fuzz targets with clang and runs each for a while.
#   sh cmd/maillink/fuzz/run-fuzz.sh [SECONDS-PER-TARGET]      (default 120)
set -eu
src=$(cd "$(dirname "$0")/../../.." && pwd)
build=$src/build-fuzz
cmake -S "$src" -B "$build" -G Ninja -DVZ_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j2 --target fuzz_maillink_body fuzz_maillink_rows fuzz_maillink_work
for t in body rows work; do
  work=$build/fuzz-maillink-$t
  mkdir -p "$work/corpus"
  echo "== fuzz_maillink_$t"
  "$build/bin/fuzz_maillink_$t" -max_total_time="${1:-120}" -rss_limit_mb=1024 "$work/corpus" 2>&1 | tail -3
done
