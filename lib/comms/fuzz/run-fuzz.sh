#!/bin/sh
# Builds the segment-header fuzz target with clang and runs it.
#   sh lib/comms/fuzz/run-fuzz.sh [SECONDS]      (default 300)
set -eu
src=$(cd "$(dirname "$0")/../../.." && pwd)
build=$src/build-fuzz
work=${FUZZ_WORK:-$build/fuzz-segment}
cmake -S "$src" -B "$build" -G Ninja -DVZ_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" --target fuzz_segment
mkdir -p "$work/corpus" "$work/seeds" "$work/root"
printf '\000TSH \000\000\000\010' > "$work/seeds/ascii-8"
printf '\001\343\342\310\100\000\000\377\356' > "$work/seeds/ebcdic-max"
printf '\200TSHX\000\001\021\160abc' > "$work/seeds/bad-report"
VZ_ROOT=$work/root exec "$build/bin/fuzz_segment" -max_total_time="${1:-300}" -rss_limit_mb=1024 "$work/corpus" "$work/seeds"
