#!/usr/bin/env bash
# Regenerates the golden checksums in tests/golden/*.sum from a configured build (default
# build/): run it only when a change is meant to alter output, review `git diff tests/golden`,
# and say in the commit why the output changed.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
cmake --build "$build" -j"$(nproc)" --target golden_tests zoral
ZORAL_UPDATE_GOLDEN=1 ctest --test-dir "$build" -L golden_tests -j1 --output-on-failure
git -C "$root" diff --stat -- tests/golden
