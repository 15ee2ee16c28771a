#!/usr/bin/env bash
# Cross-builds Zoral for 64-bit Windows on Debian with Debian's MinGW-w64 GCC (posix threads):
# the VST 2.4 plug-in Zoral.dll, the VST3 bundle Zoral.vst3, the command-line tool zoral.exe
# and the Windows test programs. Installs the Debian packages it needs first
# (scripts/setup.sh windows). tests/windows/run.sh then runs the checks under Wine.
#
# Usage: scripts/build-windows.sh [BUILD_DIR] [TARGET...]
#   BUILD_DIR  defaults to build-windows in the source tree
#   TARGET     CMake targets to build (default: the binaries and test programs above)
# Environment:
#   ZORAL_LINUX_TOOL        the Linux zoral to compare the Windows outputs with
#   ZORAL_JOBS              parallel compile jobs (default: all processors)
#   ZORAL_WINDOWS_DEPS_DIR  where the libpng/libjpeg prefixes live (default: BUILD_DIR/deps)
#
# JUCE's graphics code needs libpng and libjpeg, which Debian does not ship for MinGW: both
# are built from Debian's own source packages (apt-get source, with a deb-src entry for the
# main bookworm suite added when missing) into a prefix named after the two source versions.
# A complete prefix is reused, so only a new Debian version of either builds them again.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(realpath -m "${1:-$root/build-windows}")"
shift || true
targets=("$@")
jobs="${ZORAL_JOBS:-$(nproc)}"
toolchain="$root/cmake/mingw-w64-x86_64.cmake"

"$root/scripts/setup.sh" windows

if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi

# The recipe below is part of the cache key: change it when the way the libraries are built
# changes.
recipe=3
packages=(libpng1.6 libjpeg-turbo)

# Prints the .dsc names of the source packages, e.g. "libpng1.6_1.6.39-2+deb12u5.dsc".
source_names() {
    apt-get source --print-uris "${packages[@]}" 2>/dev/null |
        sed -n "s/^'[^']*' \([^ ]*\.dsc\) .*/\1/p"
}

names="$(source_names || true)"
if [ "$(printf '%s\n' "$names" | grep -c '\.dsc$')" -ne ${#packages[@]} ]; then
    # Debian's source packages for the main bookworm suite. The security suite is left out:
    # its libpng .dsc is not served.
    list=/etc/apt/sources.list.d/zoral-deb-src.sources
    echo "Adding $list and updating the package lists" >&2
    printf '%s\n' "Types: deb-src" "URIs: http://deb.debian.org/debian" "Suites: bookworm" \
        "Components: main" "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" |
        "${sudo[@]}" tee "$list" > /dev/null
    "${sudo[@]}" apt-get update -qq
    names="$(source_names)"
fi
key="$(printf '%s\n' "$names" | sed 's/\.dsc$//' | sort | tr '\n' '-')r$recipe"
deps_root="${ZORAL_WINDOWS_DEPS_DIR:-$build/deps}"
deps="$deps_root/$key"

build_deps() {
    local work="$deps_root/work-$key"
    rm -rf "$work" "$deps"
    mkdir -p "$work" "$deps/include" "$deps/lib"
    (cd "$work" && apt-get source --download-only "${packages[@]}" > /dev/null)
    local dsc
    for dsc in "$work"/*.dsc; do
        dpkg-source --no-check -x "$dsc" "$work/$(basename "$dsc" .dsc)" > /dev/null
    done
    local png jpeg
    png="$(echo "$work"/libpng1.6_*/)"
    jpeg="$(echo "$work"/libjpeg-turbo_*/)"

    # Static libraries only, no programs and no SIMD (JUCE decodes the odd embedded image).
    local common=(-DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release
        -DCMAKE_INSTALL_PREFIX="$deps")
    cmake -S "$png" -B "$work/png-build" "${common[@]}" -DPNG_SHARED=OFF -DPNG_STATIC=ON \
        -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF -DPNG_HARDWARE_OPTIMIZATIONS=OFF > /dev/null
    cmake --build "$work/png-build" -j"$jobs" --target png_static > /dev/null
    cp "$png/png.h" "$png/pngconf.h" "$work/png-build/pnglibconf.h" "$deps/include/"
    cp "$work/png-build/libpng16.a" "$deps/lib/libpng.a"

    cmake -S "$jpeg" -B "$work/jpeg-build" "${common[@]}" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
        -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF -DWITH_JAVA=OFF > /dev/null
    cmake --build "$work/jpeg-build" -j"$jobs" --target jpeg-static > /dev/null
    # JUCE reads the library's internal declarations too (jpegint.h), as Debian installs them.
    cp "$jpeg/jpeglib.h" "$jpeg/jmorecfg.h" "$jpeg/jerror.h" "$jpeg/jpegint.h" \
        "$work/jpeg-build/jconfig.h" "$deps/include/"
    cp "$work/jpeg-build/libjpeg.a" "$deps/lib/libjpeg.a"
    # On Windows jconfig.h makes `boolean` unsigned char, the type of <rpcndr.h>, and skips its
    # typedef when that header came first. JUCE includes jpeglib.h inside a namespace, after
    # <windows.h>, and then names the namespace's `boolean`: declare it always (the same type,
    # so the library's structures keep their layout).
    sed -i 's|^#ifndef __RPCNDR_H__ .*|#if 1|' "$deps/include/jconfig.h"
    grep -q '^#if 1$' "$deps/include/jconfig.h"

    printf '%s\n' "$names" > "$deps/sources.txt"
    rm -rf "$work"
    touch "$deps/.complete"
}

if [ -f "$deps/.complete" ]; then
    echo "libpng and libjpeg for MinGW: cached in $deps"
else
    echo "libpng and libjpeg for MinGW: building from ${names//$'\n'/ } into $deps"
    started=$SECONDS
    build_deps
    echo "libpng and libjpeg for MinGW: built in $((SECONDS - started)) s"
fi

# ZORAL_LINUX_TOOL: the Linux zoral that the Windows outputs are compared with.
linux_tool=()
if [ -n "${ZORAL_LINUX_TOOL:-}" ]; then
    linux_tool=(-DZORAL_LINUX_TOOL="$(realpath "$ZORAL_LINUX_TOOL")")
fi
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DZORAL_WINDOWS_DEPS="$deps" -DZORAL_PLUGIN=ON -DZORAL_TESTS=ON -DZORAL_BENCH=OFF \
    -DZORAL_FORMATS="VST;VST3" "${linux_tool[@]}"
if [ ${#targets[@]} -eq 0 ]; then
    # What the checks (tests/windows/run.sh) use, and nothing else.
    targets=(Zoral_VST Zoral_VST3 zoral vst2host_tests windows_tests windows_tool_tests)
fi
cmake --build "$build" -j"$jobs" --target "${targets[@]}"
echo "Windows build: $build/Zoral_artefacts/Release/VST/Zoral.dll"
