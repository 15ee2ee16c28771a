#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests or the host checks need and that are
# missing. Usage: scripts/setup.sh [build|test]. Works as root or as a user with sudo.
set -euo pipefail

build_packages=(
    build-essential cmake pkg-config python3
    juce-modules-source fst-dev lv2-dev
    libasound2-dev libfreetype-dev libx11-dev libxext-dev libxinerama-dev libxrandr-dev
    libxcursor-dev libpng-dev libjpeg-dev zlib1g-dev libgl-dev fonts-dejavu-core
)
test_packages=(
    libgtest-dev libbenchmark-dev clang-14 libclang-rt-14-dev
    ardour lilv-utils sordi locales
    stymulator mame
)

wanted=("${build_packages[@]}")
if [ "${1:-build}" = test ]; then
    wanted+=("${test_packages[@]}")
fi

missing=()
for p in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
