#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite: the unit and end-to-end tests with the checks
# of the built plug-in in our VST 2.4 harness and in Ardour, the concurrency tests under
# ThreadSanitizer, and the fuzz targets for a bounded time (ZORAL_FUZZ_SECONDS each, 30 s).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh" test
jobs="$(nproc)"
build="${ZORAL_BUILD_DIR:-$root/build}"

stage() { echo "== $* (at ${SECONDS}s)"; }
stage "build (Release)"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZORAL_PLUGIN=ON -DZORAL_TESTS=ON \
    -DZORAL_BENCH=ON
cmake --build "$build" -j"$jobs"

stage "tests (unit, tool, plug-in harness, real hosts)"
# The host checks skip when Ardour or the LV2 tools are missing; here setup installed them, so a
# missing one is a failure.
ZORAL_REQUIRE_HOSTS=1 ctest --test-dir "$build" --output-on-failure --timeout 600 -j"$jobs"

stage "concurrency tests under ThreadSanitizer"
tsan="$build-tsan"
cmake -S "$root" -B "$tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORAL_PLUGIN=OFF \
    -DZORAL_BENCH=OFF -DZORAL_SANITIZE=thread
cmake --build "$tsan" -j"$jobs" --target core_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --test-dir "$tsan" \
    --output-on-failure -j"$jobs" -L core_tests

if [ -x "$root/scripts/fuzz.sh" ]; then
    stage "fuzzing"
    "$root/scripts/fuzz.sh" "${ZORAL_FUZZ_SECONDS:-30}"
fi

stage "all tests passed"
