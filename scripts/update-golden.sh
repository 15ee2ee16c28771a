#!/usr/bin/env bash
# Regenerates the golden checksums in tests/golden/*.sum from a configured build (default
# build/): run it only when a change is meant to alter output, review `git diff tests/golden`,
# and say in the commit why the output changed.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
cmake --build "$build" -j"$(nproc)" --target golden_tests zoral
# The plain kernels' WAV sums come from golden.PlainKernels, which the build has only when
# qemu-x86_64 was found: without it they would be left as they were, stale.
if ! ctest --test-dir "$build" -N -R '^golden\.PlainKernels$' | grep -q '^Total Tests: 1$'; then
    echo "update-golden: $build has no golden.PlainKernels test (qemu-x86_64 was not found when" \
        "it was configured), so the plain kernels' sums cannot be updated; install qemu-user" \
        "(scripts/setup.sh test) and configure the build again" >&2
    exit 1
fi
ZORAL_UPDATE_GOLDEN=1 ctest --test-dir "$build" -L golden_tests -j1 --output-on-failure
git -C "$root" diff --stat -- tests/golden
