#!/usr/bin/env bash
# Sets up, builds (Release) and renders the bundled demo; prints the WAV file's path.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh" build
build="${ZORAL_BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZORAL_PLUGIN=ON \
    -DZORAL_TESTS=OFF -DZORAL_BENCH=OFF >&2
cmake --build "$build" -j"$(nproc)" --target zoral >&2
"$build/zoral" demo -o "${1:-$root/demo.wav}"
