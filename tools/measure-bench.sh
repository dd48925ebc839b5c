#!/usr/bin/env bash
# The session's timing benchmarks from a release build, five repetitions
# with their spread: the drain floor, the serial exchange and the session's
# command side by side, and the idle CPU of a polling session.
#
#   tools/measure-bench.sh [extra Google Benchmark flags]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
export CCACHE_BASEDIR=$root CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "${KR4_JOBS:-3}" --target session_bench >/dev/null
exec build/release/bench/session_bench --benchmark_repetitions=5 --benchmark_min_time=2 "$@"
