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
stage "formatting"
"$root/scripts/check-format.sh"

stage "build (Release)"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZORAL_PLUGIN=ON -DZORAL_TESTS=ON \
    -DZORAL_BENCH=ON
cmake --build "$build" -j"$jobs"

stage "tests (unit, tool, plug-in harness, real hosts)"
# The host checks skip when Ardour or the LV2 tools are missing; here setup installed them, so a
# missing one is a failure.
ZORAL_REQUIRE_HOSTS=1 ctest --test-dir "$build" --output-on-failure --timeout 600 -j"$jobs"

stage "Windows build and checks under Wine"
# Cross-built with MinGW-w64 and run under Wine, compared with the Linux build above. Skipped
# when the cross compiler or Wine is missing, unless ZORAL_REQUIRE_WINDOWS=1 (which CI sets):
# then build-windows.sh installs what is missing.
if [ "${ZORAL_REQUIRE_WINDOWS:-0}" = 1 ] ||
    { command -v x86_64-w64-mingw32-g++-posix > /dev/null &&
        { command -v wine64 > /dev/null || [ -x /usr/lib/wine/wine64 ]; }; }; then
    ZORAL_LINUX_TOOL="$build/zoral" "$root/scripts/build-windows.sh" "$build-windows"
    "$root/tests/windows/run.sh" "$build-windows" --timeout 600 -j"$jobs"
else
    echo "skipped: no MinGW-w64 cross compiler or no Wine (scripts/setup.sh windows installs" \
        "them; ZORAL_REQUIRE_WINDOWS=1 makes their absence an error)"
fi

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

stage "the quick start's demo command"
ZORAL_BUILD_DIR="$build" "$root/scripts/demo.sh" "$build/quick-start-demo.wav"

stage "all tests passed"
