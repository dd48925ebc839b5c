#!/usr/bin/env bash
# Runs page test files that drive headless Chromium with node's test runner.
# Exits 77 (reported as skipped) when Chromium or the npm packages are missing.
set -euo pipefail
cd "$(dirname "$0")"
chromium=${KR4_CHROMIUM:-/usr/bin/chromium}
if [[ ! -x $chromium ]]; then
  echo "SKIP: Chromium is not installed at $chromium (scripts/setup.sh installs it)"
  exit 77
fi
if [[ ! -f node_modules/playwright-core/package.json ]]; then
  echo "SKIP: playwright-core is not installed: run 'npm ci' in tests/page (scripts/test.sh does)"
  exit 77
fi
exec node --test --test-concurrency=1 "$@"
