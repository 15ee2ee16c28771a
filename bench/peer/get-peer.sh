#!/usr/bin/env bash
# Obtains the sources of game-music-emu, a game music player library whose Ay_Apu and
# Blip_Buffer bench_chip times as a peer, from Debian's source package, and prints the folder
# to give CMake as ZORAL_PEER_DIR. The sources stay in the build folder: nothing of them goes
# into the repository.
#
# Usage: bench/peer/get-peer.sh [DIR]     (DIR defaults to build/peer in the source tree)
#   cmake -S . -B build -DZORAL_PEER_DIR="$(bench/peer/get-peer.sh)"
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
dir="$(realpath -m "${1:-$root/build/peer}")"
package=game-music-emu
if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi

if [ -f "$dir/source/gme/Ay_Apu.cpp" ]; then
    echo "$dir/source"
    exit 0
fi

# Debian's source packages for the main bookworm suite, as scripts/build-windows.sh adds them.
if ! apt-get source --print-uris "$package" 2>/dev/null | grep -q '\.dsc'; then
    list=/etc/apt/sources.list.d/zoral-deb-src.sources
    echo "Adding $list and updating the package lists" >&2
    printf '%s\n' "Types: deb-src" "URIs: http://deb.debian.org/debian" "Suites: bookworm" \
        "Components: main" "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" |
        "${sudo[@]}" tee "$list" > /dev/null
    "${sudo[@]}" apt-get update -qq
fi
work="$dir/download"
rm -rf "$work" "$dir/source"
mkdir -p "$work"
(cd "$work" && apt-get source --download-only "$package" > /dev/null 2>&1)
dpkg-source --no-check -x "$work"/"$package"_*.dsc "$dir/source" > /dev/null
echo "$dir/source"
