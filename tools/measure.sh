#!/usr/bin/env bash
# Builds what it measures in a release build (build/release), then runs it.
#
#   tools/measure.sh idle [--seconds N] [--windows N] [--runs N] [--samples N]
#     Starts the real program with the simulated panel under a private X
#     server and prints: start-up to the home view's text painted; the whole
#     program's idle CPU (its own process and WebKit's processes) on the home
#     view with nothing plugged in, with a panel plugged in, and connected;
#     the latency from the panel's last poll reply to the changed text on the
#     page. Each as min / median / max, beside its floor (a bare window
#     with a web view and a still page) taken in the same run, with the
#     busiest threads of each idle view and their wake-ups per second.
#
#   tools/measure.sh startup [--runs N]
#     The start-up figures of the above alone, each start beside the floor's.
#
#   tools/measure.sh bench [Google Benchmark flags]
#     The session's timing benchmarks, five repetitions: the drain floor, the
#     serial exchange and the session's command side by side, one port
#     listing, and the idle CPU of a polling session beside the simulator's.
#
# The figures are only as quiet as the machine: run it with nothing else busy.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
what=${1:-}
shift || true
case $what in
  idle) target=measure_idle; run=(build/release/tools/measure_idle) ;;
  startup) target=measure_idle; run=(build/release/tools/measure_idle --startup-only) ;;
  bench) target=session_bench; run=(build/release/bench/session_bench --benchmark_repetitions=5 --benchmark_min_time=1) ;;
  *) echo "usage: $0 idle|startup|bench [arguments]" >&2; exit 2 ;;
esac
export CCACHE_BASEDIR=$root CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "${KR4_JOBS:-3}" --target "$target" >/dev/null
# The machine's load goes with the figures: they are only as quiet as it.
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
"${run[@]}" "$@"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
