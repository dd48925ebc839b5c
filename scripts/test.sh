#!/usr/bin/env bash
# Sets up the machine, then builds and runs every test: a plain build,
# AddressSanitizer + UndefinedBehaviorSanitizer, ThreadSanitizer, and a short
# run of each fuzz harness. Prints how long each phase took at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

phases=()
phase_start=$SECONDS
# phase_done <name>: records the time since the last phase ended.
phase_done() {
  local d=$((SECONDS - phase_start))
  phases+=("$(printf '%-12s %3d min %02d s' "$1" $((d / 60)) $((d % 60)))")
  phase_start=$SECONDS
}

bash scripts/setup.sh
# The page's browser tests drive Chromium through the npm package playwright-core.
(cd tests/page && npm ci --no-audit --no-fund --loglevel=error)
phase_done set-up

jobs=$(nproc)
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
# Paths under the tree are cached relative to it, and the build folder is
# left out of the key, so a fresh clone in another folder reuses what a build
# of this tree compiled (its debug line tables then name the first folder's
# build directory).
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

# Most tests spend their time waiting on a pseudo-terminal, a loopback socket
# or a child process, not computing: two at a time per core keep the cores
# busy. The window and browser tests (label "gui") type into dialogs and wait
# for paints, so they run afterwards, one per core as before.
test_jobs=$((jobs * 2))

# The plain and ThreadSanitizer builds use -O1: the tests keep their
# assertions and the build costs half of -O2. The AddressSanitizer build uses
# -O0: UndefinedBehaviorSanitizer's checks double the optimiser's work at -O1,
# and unoptimised code hides no access from AddressSanitizer. The plain build
# keeps line tables for the debugger; the sanitizer builds carry no debug
# information: with frame pointers their reports still name every function of
# a stack.
run_suite() {
  local name=$1 sanitize=$2
  local dir="build/$name"
  local gui=ON debug="-O1 -g1"
  # The window and browser tests run against the uninstrumented toolkit:
  # the sanitizer builds leave them (and the benchmarks) out.
  if [[ $sanitize == thread ]]; then gui=OFF debug="-O1 -g0"; fi
  if [[ $sanitize == address ]]; then gui=OFF debug="-O0 -g0"; fi
  echo "=== $name build ($(date +%T)) ==="
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="$debug" \
    -DCMAKE_C_FLAGS_DEBUG="$debug" -DKR4_SANITIZE="$sanitize" -DKR4_GUI_TESTS=$gui -DKR4_BENCH=$gui -DKR4_DEVELOPER_TOOLS=OFF >/dev/null
  cmake --build "$dir" -j "$jobs"
  phase_done "$name build"
  echo "=== $name tests ($(date +%T)) ==="
  # ThreadSanitizer needs the classic address-space layout on newer kernels.
  local wrap=()
  if [[ $sanitize == thread ]] && command -v setarch >/dev/null; then wrap=(setarch "$(uname -m)" -R); fi
  "${wrap[@]}" ctest --test-dir "$dir" -j "$test_jobs" --output-on-failure -LE gui
  # The window tests drive the toolkit, which is not instrumented: plain build only.
  if [[ -z $sanitize ]]; then ctest --test-dir "$dir" -j "$jobs" --output-on-failure -L gui; fi
  phase_done "$name tests"
}

suites=${KR4_SUITES:-"plain asan tsan fuzz"}
for s in $suites; do
  case $s in
    plain) run_suite plain "" ;;
    asan) run_suite asan address ;;
    tsan) run_suite tsan thread ;;
    fuzz) bash scripts/fuzz.sh "${KR4_FUZZ_SECONDS:-10}"; phase_done fuzz ;;
  esac
done
echo "all suites passed: $suites"
printf '%s\n' "${phases[@]}"
