#!/bin/sh
# Builds every libFuzzer target with clang into build-fuzz/ and runs each for
# a while, each with its own corpus under build-fuzz/corpus/.
#   scripts/fuzz.sh [SECONDS-PER-TARGET] [TARGET...]     (default 60, every target)
# A crash stops the run and leaves the input beside the corpus (crash-*).
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
build=$src/build-fuzz
seconds=${1:-60}
[ $# -gt 0 ] && shift
if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang is needed (apt-get install clang)" >&2
  exit 2
fi
cmake -S "$src" -B "$build" -G Ninja -DVZ_FUZZ=ON -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ >/dev/null
targets=${*:-$(ninja -C "$build" -t targets all | sed -n 's/^\(fuzz_[a-z_]*\): phony$/\1/p' | sort -u)}
cmake --build "$build" -j "$(nproc)" --target $targets
export VZ_ROOT="$build/fuzz-root"
mkdir -p "$VZ_ROOT"
for t in $targets; do
  corpus=$build/corpus/$t
  mkdir -p "$corpus"
  echo "== $t ($seconds s)"
  (cd "$build" && "$build/bin/$t" -max_total_time="$seconds" -max_len=8192 \
     -artifact_prefix="$build/$t-" "$corpus" 2>&1 | tail -1)
done
