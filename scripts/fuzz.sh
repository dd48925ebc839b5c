#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang and runs each for a fixed time,
# as many at once as the machine has cores (each harness is one process on
# one core, so each still gets its whole time).
# Usage: scripts/fuzz.sh [seconds per harness]   (default 20)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${1:-20}
dir=build/fuzz
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKR4_FUZZ=ON \
  -DCMAKE_CXX_COMPILER=clang++-16 >/dev/null
cmake --build "$dir" -j "$(nproc)"

# run_harness <path>: one harness for $seconds; prints its last line, or the
# tail of its log and exits non-zero on a crash, leak or time-out.
run_harness() {
  local harness=$1 name corpus work
  name=$(basename "$harness")
  corpus="tests/fuzz/corpus/${name#fuzz_}"
  work="$dir/corpus/${name#fuzz_}"
  mkdir -p "$work"
  local dirs=("$work")
  [[ -d $corpus ]] && dirs+=("$corpus")
  if ! "$harness" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 "${dirs[@]}" >"$dir/$name.log" 2>&1; then
    tail -n 40 "$dir/$name.log"
    echo "fuzz: $name failed"
    return 1
  fi
  echo "=== $name for ${seconds}s: $(tail -n 1 "$dir/$name.log")"
}
export -f run_harness
export dir seconds

shopt -s nullglob
harnesses=()
for harness in "$dir"/tests/fuzz/fuzz_*; do
  [[ -x $harness ]] && harnesses+=("$harness")
done
# xargs exits non-zero when any harness failed.
printf '%s\0' "${harnesses[@]}" | xargs -0 -n 1 -P "$(nproc)" bash -c 'run_harness "$1"' _
echo "fuzz: ${#harnesses[@]} harnesses passed"
