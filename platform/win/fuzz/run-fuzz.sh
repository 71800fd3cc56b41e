#!/bin/sh
# Builds the version-reader fuzz target with clang and runs it, seeded from
# the test fixtures (each image whole, and each version resource alone; see
# version_fuzz.cpp for what the first byte means).
#   sh platform/win/fuzz/run-fuzz.sh [SECONDS]      (default 300)
set -eu
src=$(cd "$(dirname "$0")/../../.." && pwd)
build=$src/build-fuzz
work=${FUZZ_WORK:-$build/fuzz-version}
cmake -S "$src" -B "$build" -G Ninja -DVZ_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" --target fuzz_version
mkdir -p "$work/corpus" "$work/seeds"
python3 - "$src/platform/win/tests/fixtures" "$work/seeds" <<'PY'
import glob, os, sys
fixtures, seeds = sys.argv[1], sys.argv[2]
for f in glob.glob(os.path.join(fixtures, "*.exe")) + glob.glob(os.path.join(fixtures, "*.dll")):
    d = open(f, "rb").read()
    name = os.path.basename(f)
    open(os.path.join(seeds, "img-" + name), "wb").write(b"\x01" + d)
    i = d.find("VS_VERSION_INFO".encode("utf-16-le"))
    if i >= 6:
        s = i - 6
        n = d[s] | d[s + 1] << 8
        open(os.path.join(seeds, "res-" + name), "wb").write(b"\x00" + d[s:s + n])
PY
exec "$build/bin/fuzz_version" -max_total_time="${1:-300}" -rss_limit_mb=1024 "$work/corpus" "$work/seeds"
