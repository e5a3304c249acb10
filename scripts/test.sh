#!/usr/bin/env bash
# Installs what is missing, builds (from scratch when there is no build) and
# runs every test, with warnings as errors as CI builds.
# Usage: scripts/test.sh [build-dir] [extra cmake options...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
shift || true

"$root/scripts/deps.sh" build test
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDZ_WERROR=ON -DDZ_BUILD_TESTS=ON \
  -DDZ_BUILD_BENCH=ON "$@" >/dev/null
cmake --build "$build" -j "$(nproc)"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
