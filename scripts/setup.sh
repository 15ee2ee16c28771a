#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests or the host checks need and that are
# missing. Usage: scripts/setup.sh [build|test|windows]. Works as root or as a user with sudo.
#
# It prints one line per step; apt's own output goes to a log file, which is named when a step
# fails and removed when all went well.
set -euo pipefail

build_packages=(
    build-essential cmake pkg-config python3
    juce-modules-source fst-dev lv2-dev libcli11-dev
    libasound2-dev libfreetype-dev libx11-dev libxext-dev libxinerama-dev libxrandr-dev
    libxcursor-dev libpng-dev libjpeg-dev zlib1g-dev libgl-dev fonts-dejavu-core
)
test_packages=(
    libgtest-dev libbenchmark-dev clang-14 libclang-rt-14-dev clang-format
    ardour lilv-utils sordi locales
    stymulator mame qemu-user
    xvfb xdotool imagemagick liblilv-dev
)
# The Windows cross build (scripts/build-windows.sh) and its checks under Wine.
windows_packages=(
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev googletest
    dpkg-dev wine64 python3-pefile xvfb
)

wanted=("${build_packages[@]}")
if [ "${1:-build}" = test ]; then
    wanted+=("${test_packages[@]}")
fi
if [ "${1:-build}" = windows ]; then
    wanted+=("${windows_packages[@]}")
fi

missing=()
for p in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
log="$(mktemp "${TMPDIR:-/tmp}/zoral-setup.XXXXXX.log")"

# step TEXT COMMAND...: prints TEXT, runs the command with its output in the log.
step() {
    local text="$1"
    shift
    echo "setup: $text" >&2
    if ! { echo "### $text: $*"; "$@"; } >> "$log" 2>&1; then
        echo "setup: failed; apt's output is in $log" >&2
        tail -n 5 "$log" | sed 's/^/    /' >&2
        exit 1
    fi
}

step "updating the package lists..." "${sudo[@]}" apt-get update
step "installing ${#missing[@]} packages..." \
    "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
rm -f "$log"
echo "setup: done" >&2
