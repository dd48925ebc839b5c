#!/usr/bin/env bash
# Builds the program and its measurement driver in a release build, then
# starts the real program with the simulated panel under a private X server
# and prints: start-up to the home view's text painted, the whole program's
# idle CPU (its own process and WebKit's processes) on the home view with
# nothing plugged in, with a panel plugged in and connected, and the latency
# from the panel's last poll reply to the changed text on the page.
#
#   tools/measure-idle.sh [--seconds N] [--runs N] [--samples N]
#
# The figures are only as quiet as the machine: run it with nothing else busy.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
export CCACHE_BASEDIR=$root CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "${KR4_JOBS:-3}" --target measure_idle >/dev/null
exec build/release/tools/measure_idle "$@"
