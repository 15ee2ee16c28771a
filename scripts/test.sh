#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite: the unit and end-to-end tests, the
# concurrency tests under ThreadSanitizer, the fuzz targets for a bounded time and the checks
# in real plug-in hosts.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh" test
jobs="$(nproc)"
build="${ZORAL_BUILD_DIR:-$root/build}"

echo "== build (Release)"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZORAL_PLUGIN=ON -DZORAL_TESTS=ON \
    -DZORAL_BENCH=ON
cmake --build "$build" -j"$jobs"

echo "== tests"
ctest --test-dir "$build" --output-on-failure --timeout 300 -j"$jobs"

echo "== concurrency tests under ThreadSanitizer"
tsan="$build-tsan"
cmake -S "$root" -B "$tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORAL_PLUGIN=OFF \
    -DZORAL_BENCH=OFF -DZORAL_SANITIZE=thread
cmake --build "$tsan" -j"$jobs" --target core_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --test-dir "$tsan" \
    --output-on-failure -j"$jobs" -L core_tests

if [ -x "$root/tools/fuzz.sh" ]; then
    echo "== fuzzing"
    "$root/tools/fuzz.sh" "${ZORAL_FUZZ_SECONDS:-30}"
fi

if [ -x "$root/tests/hosts/run.sh" ]; then
    echo "== real hosts"
    "$root/tests/hosts/run.sh" "$build"
fi
echo "== all tests passed"
