#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang and runs each for a fixed time.
# Usage: scripts/fuzz.sh [seconds per harness]   (default 20)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${1:-20}
dir=build/fuzz
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKR4_FUZZ=ON \
  -DCMAKE_CXX_COMPILER=clang++-16 >/dev/null
cmake --build "$dir" -j "$(nproc)"
shopt -s nullglob
for harness in "$dir"/tests/fuzz/fuzz_*; do
  [[ -x $harness ]] || continue
  name=$(basename "$harness")
  corpus="tests/fuzz/corpus/${name#fuzz_}"
  work="$dir/corpus/${name#fuzz_}"
  mkdir -p "$work"
  dirs=("$work")
  [[ -d $corpus ]] && dirs+=("$corpus")
  echo "=== $name for ${seconds}s ==="
  "$harness" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 "${dirs[@]}" >"$dir/$name.log" 2>&1 \
    || { tail -n 40 "$dir/$name.log"; echo "fuzz: $name failed"; exit 1; }
  tail -n 1 "$dir/$name.log"
  # libFuzzer exits non-zero on a crash, leak or time-out; pipefail carries it.
done
