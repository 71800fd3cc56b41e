#!/bin/sh
# Builds a fuzz target of the Win32 stand-in with clang and runs it.
#   sh platform/win/fuzz/run-fuzz.sh [SECONDS]            the version reader (default 300 s)
#   sh platform/win/fuzz/run-fuzz.sh regfile [SECONDS]    the registry text reader
# The version reader is seeded from the test fixtures (each image whole, and
# each version resource alone; see version_fuzz.cpp for what the first byte
# means); the registry reader from a few registry and import texts.
set -eu
src=$(cd "$(dirname "$0")/../../.." && pwd)
build=$src/build-fuzz
target=version
if [ "${1:-}" = regfile ] || [ "${1:-}" = version ]; then target=$1; shift; fi
work=${FUZZ_WORK:-$build/fuzz-$target}
cmake -S "$src" -B "$build" -G Ninja -DVZ_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" --target "fuzz_$target"
mkdir -p "$work/corpus" "$work/seeds"
if [ "$target" = regfile ]; then
  printf 'REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\A]\r\n"Name"="text \\"q\\" \\\\"\r\n@="default"\r\n"D"=dword:0000000a\r\n' >"$work/seeds/file.reg"
  printf 'REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\S\\B]\n"Bin"=hex:01,02,ff,\\\n  00,7f\n"X"=hex(2):25,50,00\n"Gone"=-\n[-HKEY_LOCAL_MACHINE\\S\\C]\n; comment\n' >"$work/seeds/import.reg"
  exec "$build/bin/fuzz_regfile" -max_total_time="${1:-300}" -rss_limit_mb=1024 "$work/corpus" "$work/seeds"
fi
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
