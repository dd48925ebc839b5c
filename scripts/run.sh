#!/usr/bin/env bash
# Sets up the machine, builds the program and starts it. Arguments are passed
# to the program (for example firmware package files to open).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
dir=build/release
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKR4_BENCH=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" --target kr4-control-panel
exec "$dir/src/app/kr4-control-panel" "$@"
