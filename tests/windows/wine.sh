#!/usr/bin/env bash
# Runs a Windows program under Wine; the Windows build's CMAKE_CROSSCOMPILING_EMULATOR.
# Usage: tests/windows/wine.sh [--default-prefix DIR] PROGRAM [ARGS...]
#
# WINEPREFIX, when set, names the prefix (tests/windows/run.sh makes a throw-away one for each
# run of the checks); otherwise DIR is used, set up on first use. Without a DISPLAY the program
# gets a display of its own from xvfb-run. The exit status is the program's.
set -euo pipefail
default_prefix=""
if [ "${1:-}" = --default-prefix ]; then
    default_prefix="$2"
    shift 2
fi
[ $# -ge 1 ] || { echo "usage: $0 [--default-prefix DIR] PROGRAM [ARGS...]" >&2; exit 2; }

# Debian's wine64 package installs the loader outside PATH.
wine="${ZORAL_WINE:-$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)}"
wineserver="$(command -v wineserver || echo /usr/lib/wine/wineserver)"
export WINEPREFIX="${WINEPREFIX:-$default_prefix}"
[ -n "$WINEPREFIX" ] || { echo "$0: no WINEPREFIX and no --default-prefix" >&2; exit 2; }
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko installer when the prefix is made; nothing here needs either.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"

if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$(dirname "$WINEPREFIX")"
    (
        flock 9
        if [ ! -f "$WINEPREFIX/system.reg" ]; then
            "$wine" wineboot --init > /dev/null 2>&1
            "$wineserver" -w 2> /dev/null || true
        fi
    ) 9> "$WINEPREFIX.lock"
fi

if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a "$wine" "$@"
fi
exec "$wine" "$@"
