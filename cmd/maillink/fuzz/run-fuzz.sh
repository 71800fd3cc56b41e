#!/bin/sh
# Builds the mail link's fuzz targets with clang and runs each for a while.
#   sh cmd/maillink/fuzz/run-fuzz.sh [SECONDS-PER-TARGET]      (default 120)
set -eu
src=$(cd "$(dirname "$0")/../../.." && pwd)
build=$src/build-fuzz
cmake -S "$src" -B "$build" -G Ninja -DVZ_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j2 --target fuzz_maillink_body fuzz_maillink_rows fuzz_maillink_work \
  fuzz_maillink_pending fuzz_maillink_notes
# Seeds: a body with a key and segments; rows; a work record with a reply.
mkdir -p "$build/fuzz-maillink-seeds/body" "$build/fuzz-maillink-seeds/rows" "$build/fuzz-maillink-seeds/work" \
  "$build/fuzz-maillink-seeds/pending" "$build/fuzz-maillink-seeds/notes"
python3 - "$build/fuzz-maillink-seeds" <<'PY'
import os, struct, sys
d = sys.argv[1]
open(os.path.join(d, "body", "1"), "wb").write(b"|*ORDER  \r\nDOCID|ab\r\ncd|300|-7|xyz\r\n")
open(os.path.join(d, "rows", "1"), "wb").write(b"ACCT  0 9 CHAR")
open(os.path.join(d, "rows", "2"), "wb").write(b"LENGTH 10 13 K4T9-BINARY")
def row(name, start, end, fmt):
    return name.ljust(100, b"\0") + struct.pack("<ii", start, end) + fmt.ljust(100, b"\0")
entry = bytearray(1043)
entry[0:4] = b"EMet"; entry[4:8] = struct.pack("<i", 1)
entry[8:13] = b"ORDER"
entry[408:412] = struct.pack("<i", 1); entry[420:424] = struct.pack("<i", 1)
entry[546:548] = b"NO"; entry[646:654] = struct.pack("<ii", 0, 1); entry[654:658] = b"CHAR"
entry[754:758] = struct.pack("<i", 2)
rows = row(b"A", 0, 3, b"CHAR") + row(b"S", 0, 1, b"CHAR") + row(b"S", 0, 1, b"CHAR") + row(b"T", 2, 9, b"CHAR")
record = bytes(entry) + rows
open(os.path.join(d, "work", "1"), "wb").write(struct.pack("<I", len(record)) + record + b"NOhello")
line = b"0123456789ABCDEF" * 2 + b" " + b"00FF" * 12 + b"\n"
open(os.path.join(d, "pending", "1"), "wb").write(b"VZMLPEND 1\n" + line + line[:40])
note = b"00FF" * 12 + b" M " + b"0123456789ABCDEF\n"
open(os.path.join(d, "notes", "1"), "wb").write(b"VZMLREPL 1\n" + note + note.replace(b" M ", b" D ") + note[:30])
PY
for t in body rows work pending notes; do
  work=$build/fuzz-maillink-$t
  mkdir -p "$work/corpus"
  echo "== fuzz_maillink_$t"
  "$build/bin/fuzz_maillink_$t" -max_total_time="${1:-120}" -rss_limit_mb=1024 "$work/corpus" \
    "$build/fuzz-maillink-seeds/$t" 2>&1 | tail -3
done
