#!/usr/bin/env bash
# Installs the system packages, builds everything (deliverables, tools, tests, benchmarks)
# and runs the whole test suite.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${RFENZO_BUILD_DIR:-$root/build}"
jobs="${RFENZO_JOBS:-$(nproc)}"

"$root/.ci/install-deps"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 900
