#!/usr/bin/env bash
# Runs a built test suite again and again on pinned pairs of cores while the
# remaining cores spin, to find the tests that fail only under load.
#
#   tools/stress.sh [--build DIR] [--runs N] [--pairs N] [--out DIR]
#
# DIR (default build/plain) is a configured and built test tree. Each pair
# of cores (0-1, 2-3, ...) runs the suite as scripts/test.sh does, two tests
# per core and then the window and browser tests (label "gui") one per core,
# one run after another until N runs (default 10) are done between them; the
# cores past the last pair, and a pair's cores once its runs are done, run
# busy loops at the lowest priority for as long as any run goes. Each
# run's output goes to OUT/run-K.log (default build/stress). At the end it
# prints, for each run, its pair, its time and its result, with the names of
# the tests that failed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=build/plain runs=10 pairs=3 out=build/stress
while [[ $# -gt 0 ]]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --pairs) pairs=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    *) echo "usage: $0 [--build DIR] [--runs N] [--pairs N] [--out DIR]" >&2; exit 2 ;;
  esac
done
cores=$(nproc)
if ((pairs * 2 > cores)); then
  echo "$pairs pairs need $((pairs * 2)) cores; this machine has $cores" >&2
  exit 2
fi
mkdir -p "$out"
rm -f "$out"/run-*.log "$out"/run-*.result

# spin <core>: keeps one core busy until the runs are over.
stop="$out/.over"
rm -f "$stop"
# At the lowest priority: other work pinned to those cores still runs.
spin() { nice -n 19 taskset -c "$1" bash -c 'while [[ ! -e $0 ]]; do :; done' "$stop" & }
trap 'touch "$stop"' EXIT
for ((c = pairs * 2; c < cores; c++)); do spin "$c"; done

# run_one <k> <cores>: one whole run of the suite on the given cores.
run_one() {
  local k=$1 cpus=$2 log="$out/run-$1.log" start=$SECONDS rc=0
  {
    echo "=== run $k on cores $cpus ($(date +%T)) ==="
    taskset -c "$cpus" ctest --test-dir "$build" -j 4 --output-on-failure -LE gui || rc=1
    taskset -c "$cpus" ctest --test-dir "$build" -j 2 --output-on-failure -L gui || rc=1
  } >"$log" 2>&1
  local failed
  failed=$(grep -E '^\s+[0-9]+ - .* \((Failed|Timeout|SEGFAULT|Subprocess aborted|Exception|Not Run)' "$log" |
    sed -E 's/^\s+[0-9]+ - //' | tr '\n' ';' || true)
  printf 'run %2d  cores %-5s %4d s  %s %s\n' "$k" "$cpus" $((SECONDS - start)) \
    "$([[ $rc == 0 ]] && echo passed || echo FAILED)" "$failed" >"$out/run-$k.result"
}

# Pair p takes runs p+1, p+1+pairs, ...
workers=()
for ((p = 0; p < pairs; p++)); do
  (
    for ((k = p + 1; k <= runs; k += pairs)); do run_one "$k" "$((2 * p)),$((2 * p + 1))"; done
    spin $((2 * p))
    spin $((2 * p + 1))
  ) &
  workers+=($!)
done
wait "${workers[@]}"
touch "$stop"
wait

status=0
for ((k = 1; k <= runs; k++)); do
  cat "$out/run-$k.result"
  grep -q ' passed' "$out/run-$k.result" || status=1
done
exit $status
