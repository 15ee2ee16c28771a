#!/usr/bin/env bash
# Sets up, builds (Release) and renders the bundled demo; prints the WAV file's path.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh" build
build="${ZORAL_BUILD_DIR:-$root/build}"
# A new build folder gets the plug-in without tests and benchmarks; an existing one (the test
# suite's) keeps its other options, but is always configured as Release with the plug-in on.
options=()
[ -f "$build/CMakeCache.txt" ] || options=(-DZORAL_TESTS=OFF -DZORAL_BENCH=OFF)
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZORAL_PLUGIN=ON "${options[@]}" >&2
cmake --build "$build" -j"$(nproc)" --target zoral >&2
"$build/zoral" demo -o "${1:-$root/demo.wav}"
