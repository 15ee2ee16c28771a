#!/usr/bin/env bash
# Runs the checks of a Windows build tree (scripts/build-windows.sh) with a throw-away Wine
# prefix and a private X display, both removed afterwards.
# Usage: tests/windows/run.sh BUILD_DIR [CTEST_OPTIONS...]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$1"
shift

work="$(mktemp -d "${TMPDIR:-/tmp}/zoral-wine.XXXXXX")"
export WINEPREFIX="$work/prefix"
wineserver="$(command -v wineserver || echo /usr/lib/wine/wineserver)"
xvfb=""
cleanup() {
    "$wineserver" -k 2> /dev/null || true
    if [ -n "$xvfb" ]; then kill "$xvfb" 2> /dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

# Wine's windows (JUCE's hidden message window now, the editor later) need a display; Xvfb
# picks a free display number and reports it.
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3> "$work/display" 2> "$work/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
[ -s "$work/display" ] || { echo "Xvfb did not start:" >&2; cat "$work/xvfb.log" >&2; exit 1; }
DISPLAY=":$(cat "$work/display")"
export DISPLAY

echo "Wine prefix $WINEPREFIX, display $DISPLAY"
"$here/wine.sh" wineboot --init
ctest --test-dir "$build" --output-on-failure "$@"
