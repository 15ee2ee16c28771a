#!/usr/bin/env bash
# The plug-in in a real third-party host: Ardour 7 run headless through ardour7-lua.
#
# For each of the VST2, VST3 and LV2 builds, installed from the build folder into a scratch
# prefix with `cmake --install`:
#   1. Ardour's scanners and Ardour itself list "Zoral" by "Quillfen" as an instrument with
#      the 34 parameters under their names (parameters.txt), and for VST3 with their steps;
#   2. a session plays the notes, pitch bend and controllers of performance.txt and the export
#      matches `zoral render` of the same events (each kind of event changes that render, so
#      each must have reached the plug-in): the mono output reaches the stereo master at
#      -3 dB on both channels, and the events of the Lua generator reach the plug-in a
#      constant number of samples late, which the test finds (and reports) by trying delays
#      until the waveforms match;
#   3. two parameters changed from the host are in the state Ardour saves; a second Ardour
#      process reopens the session and plays as `zoral render` of that state does;
#   4. a state with other instruments is put into the saved session; a third process loads
#      it, plays it as `zoral render --state` does and saves it back unchanged;
#   5. a fourth process reopens that session and renders the same audio again;
#   6. in a session of its own, a three-note chord (chord.txt) played with Voices set to 3 from
#      the host renders as `zoral render --voices 3` does (poly: the notes on A, B and C), the
#      saved chunk holds the setting, and a second process reopens the session with it and
#      plays the chord the same.
#
# Usage: run_ardour.sh --build DIR [--zoral PATH] [--check PATH] [--work DIR]
#                      [--performance EVENTS.txt] [FORMAT...]
#   DIR     the CMake build folder (configured and built)
#   PATH    the zoral tool and zoral_host_check (default: found under DIR)
#   --work  keep all files in DIR instead of a temporary folder that is removed
#   --performance  the notes to play instead of performance.txt (same format; it must hold
#           pitch bend and controllers 1 and 10)
#   FORMAT  VST2, VST3 and/or LV2 (default: all three)
# Exit status: 0 all passed, 1 a check failed, 2 bad usage, 77 Ardour is not installed
# (1 instead when ZORAL_REQUIRE_HOSTS=1).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
build="" zoral="" check="" work="" performance="$here/performance.txt" formats=()
while [ $# -gt 0 ]; do
    case "$1" in
        --build) build="$2"; shift 2 ;;
        --zoral) zoral="$2"; shift 2 ;;
        --check) check="$2"; shift 2 ;;
        --work) work="$2"; shift 2 ;;
        --performance) performance="$(cd "$(dirname "$2")" && pwd)/$(basename "$2")"; shift 2 ;;
        VST2|VST3|LV2) formats+=("$1"); shift ;;
        *) echo "run_ardour.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done
[ -n "$build" ] || { echo "usage: run_ardour.sh --build DIR [FORMAT...]" >&2; exit 2; }
build="$(cd "$build" && pwd)"
[ ${#formats[@]} -gt 0 ] || formats=(VST2 VST3 LV2)
[ -n "$zoral" ] || zoral="$build/zoral"
[ -n "$check" ] || check="$(find "$build" -name zoral_host_check -type f -perm -u+x | head -n 1)"
for tool in "$zoral" "$check"; do
    [ -x "$tool" ] || { echo "run_ardour.sh: tool not built: $tool" >&2; exit 2; }
done

ardour_lib=/usr/lib/ardour7
if ! command -v ardour7-lua > /dev/null || [ ! -x "$ardour_lib/ardour-vst-scanner" ]; then
    echo "SKIP: Ardour 7 is not installed (Debian package ardour)"
    # CI sets ZORAL_REQUIRE_HOSTS=1 so that a missing host fails instead of skipping.
    [ "${ZORAL_REQUIRE_HOSTS:-0}" = 1 ] && exit 1
    exit 77
fi

failures=0
if [ -n "$work" ]; then
    rm -rf "$work"
    mkdir -p "$work"
    work="$(cd "$work" && pwd)"
else
    # A temporary folder, removed at the end unless a check failed.
    work="$(mktemp -d "${TMPDIR:-/tmp}/zoral-ardour.XXXXXX")"
    trap '[ "$failures" -gt 0 ] || rm -rf "$work"' EXIT
fi

gain_db=-3         # a mono track's output on each side of the stereo master
tolerance=1e-4     # largest difference allowed, relative to the reference's peak
max_lag=2048       # output alignment searched, in samples
max_delay=2000     # note delays tried, in samples
samples=88200      # exported: two seconds at 44100 Hz (100 engine frames)
# Renders of the same session in two processes agree to this absolute difference. VST3 renders
# are bit-identical. VST2 and LV2 renders can differ by about 1e-16 in the near-silent stretches
# (the output filter's decay), as what the plug-in runs between loading and the export varies
# from run to run: JUCE's LV2 wrapper does not reset the plug-in on activate, and in VST2 the
# controllers of the performance reach Ardour as automation, which it plays back to the
# plug-in at times of its own.
same_tolerance=1e-9

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }

# --- The plug-ins, installed as a user would ------------------------------------------------
started="$(now)"
prefix="$work/install"
cmake --install "$build" --prefix "$prefix" --component plugins > "$work/install.log"
find_installed() { for p in "$@"; do [ -e "$prefix/$p" ] && { echo "$prefix/$p"; return; }; done; }
vst2="$(find_installed lib/vst/Zoral.so .vst/Zoral.so)"
vst3="$(find_installed lib/vst3/Zoral.vst3 .vst3/Zoral.vst3)"
lv2="$(find_installed lib/lv2/Zoral.lv2 .lv2/Zoral.lv2)"
for p in "$vst2" "$vst3" "$lv2"; do
    [ -n "$p" ] || { echo "run_ardour.sh: cmake --install did not install all plug-ins" >&2; exit 1; }
done
# Ardour trusts a scan cache only when it is newer than the plug-in file, to the second.
find "$prefix" -name '*.so' -exec touch -d '-1 minute' {} +

# Ardour's settings, caches and search paths all point into the scratch folder.
export HOME="$work/home"
export XDG_CONFIG_HOME="$work/config"
export XDG_CACHE_HOME="$work/cache"
export LXVST_PATH="$(dirname "$vst2")"
export VST3_PATH="$(dirname "$vst3")"
export LV2_PATH="$(dirname "$lv2"):/usr/lib/lv2"
# On CPUs with AVX-512, Ardour 7.3's optimised mix routines corrupt its heap: it aborts at
# session close ("corrupted size vs. prev_size") with any plug-in. 0 selects its plain routines.
export ARDOUR_FPU_FLAGS=0
# Ardour runs without a display. With DISPLAY unset, JUCE inside it would fall back to ":0.0"
# and attach to any X server there (another test's Xvfb), and die with it; a display number
# that no server uses keeps the plug-ins headless.
export DISPLAY=:32757
mkdir -p "$HOME" "$XDG_CONFIG_HOME/ardour7/scripts" "$XDG_CONFIG_HOME/ardour7/export"
cp "$here/zoral-float.preset" "$XDG_CONFIG_HOME/ardour7/export/"

# The events without comments and blank lines.
awk '/^[ \t]*(#|$)/ { next } { print }' "$performance" > "$work/performance.txt"
awk '/^[ \t]*(#|$)/ { next } { print }' "$here/chord.txt" > "$work/chord.txt"
# A note generator NAME with the events of EVENTS.txt as its list, installed as FILE.lua.
install_generator() { # EVENTS.txt NAME FILE
    awk '{
            bytes = ""
            for (i = 2; i <= NF; ++i) bytes = bytes (i > 2 ? ", " : "") "0x" $i
            printf "    { %d, { %s } },\n", $1, bytes
        }' "$1" > "$work/events.lua"
    awk -v events="$work/events.lua" -v name="$2" '
        /^-- EVENTS --$/ { while ((getline line < events) > 0) print line; next }
        /^    name *=/ { print "    name        = \"" name "\","; next }
        { print }' "$here/zoral_test_notes.lua" > "$XDG_CONFIG_HOME/ardour7/scripts/$3.lua"
}
install_generator "$work/performance.txt" "Zoral Test Notes" zoral_test_notes
install_generator "$work/chord.txt" "Zoral Test Chord" zoral_test_chord
echo "== Scanning (Ardour's scanners)"
LD_LIBRARY_PATH="$ardour_lib" "$ardour_lib/ardour-vst-scanner" -f "$vst2" 2>&1 | tee "$work/scan-vst2.log"
LD_LIBRARY_PATH="$ardour_lib" "$ardour_lib/ardour-vst3-scanner" -f "$vst3" 2>&1 | tee "$work/scan-vst3.log"
grep -q "Found Plugin: .*Zoral" "$work/scan-vst2.log" || fail "the VST2 scanner does not find Zoral"
grep -q "Found Plugin: Zoral" "$work/scan-vst3.log" || fail "the VST3 scanner does not find Zoral"
grep -h -o '<VST[23]Info [^>]*' "$XDG_CACHE_HOME"/ardour7/vst/* || true

# --- States and references from the zoral tool ----------------------------------------------
echo "== References (zoral render)"
"$zoral" render "$work/performance.txt" -o "$work/unused.wav" --samples 1 \
    --save-state "$work/defaults.aystate"
# Each kind of message the performance holds besides notes changes the sound: a render without
# it differs from the full one. So an export that matches the full render shows that the host
# delivered every one of them.
"$zoral" render "$work/performance.txt" -o "$work/full.wav" --samples "$samples"
for kind in "pitch bend|^e" "the modulation wheel (controller 1)|^b. 01$" "controller 10|^b. 0a$"; do
    what="${kind%%|*}"
    awk -v p="${kind#*|}" 'tolower($2 " " $3) !~ p' "$work/performance.txt" > "$work/without.txt"
    "$zoral" render "$work/without.txt" -o "$work/without.wav" --samples "$samples"
    if "$check" same "$work/full.wav" "$work/without.wav" > /dev/null; then
        fail "the performance without $what renders the same: a host that drops it would pass"
    else
        echo "  ok   the performance without $what renders differently"
    fi
done
# The chord with three voices differs from the chord with one, so a host that lost the setting
# fails the chord's comparisons.
"$zoral" render "$work/chord.txt" -o "$work/chord-one.wav" --samples "$samples"
"$zoral" render "$work/chord.txt" -o "$work/chord-three.wav" --samples "$samples" --voices 3
if "$check" same "$work/chord-one.wav" "$work/chord-three.wav" > /dev/null; then
    fail "the chord renders the same with three voices as with one"
else
    echo "  ok   the chord renders differently with three voices"
fi
# The host's change in the create step: ChipType 1 ("YM" levels), MasterVolume 0.5.
awk 'NR == 1 { print "1.00000000e+000"; next } NR == 4 { print "5.00000000e-001"; next } { print }' \
    "$work/defaults.aystate" > "$work/expected-changed.aystate"
# The chord session's change from the host: Voices 3, which the state's header line carries.
{ echo "AYVOICES: 3 poly 0 0 0 0"; cat "$work/defaults.aystate"; } > "$work/expected-voices.aystate"
# The state put into the saved session: the host-changed parameters, then the selections and
# instruments of the demo, with instrument 1 ("Arp chord") playing.
{ head -n 34 "$work/expected-changed.aystate"
  tail -n +35 "$repo/examples/demo.aystate" | awk 'NR == 2 { print "1 0"; next } { print }'
} > "$work/injected.aystate"

# reference OUT.wav DELAY [zoral render options]: the events (of $events, the performance unless
# set otherwise), DELAY later.
events="$work/performance.txt"
reference() {
    local out="$1" delay="$2"; shift 2
    awk -v d="$delay" '{ $1 = $1 + d; print }' "$events" > "$work/delayed.txt"
    "$zoral" render "$work/delayed.txt" -o "$out" --samples $((samples + max_delay + max_lag)) "$@"
}
matches() { # REF HOST: quietly
    "$check" compare "$1" "$2" --gain-db "$gain_db" --tolerance "$tolerance" --max-lag "$max_lag" > /dev/null
}

# The notes' delay. The engine acts on notes at its frame boundaries (every 882 samples), so
# a whole range of delays gives the same audio, and a delay one frame longer gives it one frame
# later, which the alignment search absorbs. Find a delay by steps, then the ends of its range
# by bisection; what the export shows is delay plus alignment (see below).
reference_options=()
find_delay() { # HOST.wav -> "LOW HIGH" or nothing; renders with reference_options
    local host="$1" ref="$work/try.wav" d found=""
    for ((d = 0; d <= max_delay; d += 25)); do
        reference "$ref" "$d" "${reference_options[@]}"
        if matches "$ref" "$host"; then found="$d"; break; fi
    done
    [ -n "$found" ] || return 0
    local lo=$((found - 25)) hi="$found" mid # lo fails, hi passes
    if [ "$found" -eq 0 ]; then lo=-1; fi
    while [ $((hi - lo)) -gt 1 ]; do
        mid=$(((lo + hi) / 2)); reference "$ref" "$mid" "${reference_options[@]}"
        if matches "$ref" "$host"; then hi="$mid"; else lo="$mid"; fi
    done
    local low="$hi"
    lo="$found"; hi=$((low + 881)) # lo passes; hi fails unless every delay does
    while [ $((hi - lo)) -gt 1 ]; do
        mid=$(((lo + hi) / 2)); reference "$ref" "$mid" "${reference_options[@]}"
        if matches "$ref" "$host"; then lo="$mid"; else hi="$mid"; fi
    done
    echo "$low $lo"
}

# --- One format -----------------------------------------------------------------------------
wav_of() { find "$1" -name '*.wav' | head -n 1; }
summary=()

session_dir="session"
run_step() { # FORMAT STEP EXPORTS LOG
    ZORAL_FORMAT="$1" ZORAL_STEP="$2" ZORAL_SESSION="$work/$1/$session_dir" ZORAL_EXPORTS="$3" \
        ZORAL_SAMPLES="$samples" timeout 300 ardour7-lua "$here/ardour_session.lua" > "$4" 2>&1
}

compare() { # WHAT REF HOST
    local what="$1" out
    if out="$("$check" compare "$2" "$3" --gain-db "$gain_db" --tolerance "$tolerance" --max-lag "$max_lag")"; then
        echo "  ok   $what: $out"
    else
        echo "  $out"
        fail "$format: $what"
    fi
    summary+=("$format $what: $(echo "$out" | head -n 1)")
}

# compare_render WHAT HOST.wav [zoral render options]: the export against the reference with
# the notes delayed as this export needs; the delay is searched unless the last one found
# (for any format) fits.
delay=""
compare_render() {
    local what="$1" host="$2" started_search
    shift 2
    if [ -n "$delay" ]; then
        reference "$work/reference.wav" "$delay" "$@"
        if matches "$work/reference.wav" "$host"; then
            compare "$what" "$work/reference.wav" "$host"
            return
        fi
    fi
    started_search="$(now)"
    # find_delay renders the plain reference; the state options go along.
    reference_options=("$@")
    local window
    window="$(find_delay "$host")"
    if [ -z "$window" ]; then
        fail "$format: $what: no note delay up to $max_delay samples makes the export match"
        reference "$work/reference.wav" 0 "$@"
        compare "$what (no delay)" "$work/reference.wav" "$host"
        return
    fi
    local low high lag
    read -r low high <<< "$window"
    delay=$(((low + high) / 2))
    reference "$work/reference.wav" "$delay" "$@"
    compare "$what" "$work/reference.wav" "$host"
    # Delay plus alignment: where the export has a note's effect, relative to where a render
    # of the timeline's notes has it.
    lag="$(echo "${summary[${#summary[@]} - 1]}" | sed -n 's/.*: lag \(-\{0,1\}[0-9]*\) samples.*/\1/p')"
    echo "       notes take effect $((low + lag))..$((high + lag)) samples from their timeline" \
         "position (delay $low..$high, output $lag; $(elapsed "$started_search") s to find)"
    summary+=("$format $what: notes take effect $((low + lag))..$((high + lag)) samples from the timeline")
}

for format in "${formats[@]}"; do
    echo "== $format"
    dir="$work/$format"
    mkdir -p "$dir"
    t0="$(now)"

    if ! run_step "$format" create "$dir/exports" "$dir/create.log"; then
        cat "$dir/create.log"
        fail "$format: the create step failed"
        continue
    fi
    grep -E '^(PLUGIN|PARAMETERS|STEPS)' "$dir/create.log" | sed 's/^/  /'
    t_create="$(elapsed "$t0")"

    defaults="$(wav_of "$dir/exports/create-defaults")"
    compare_render "defaults vs zoral render" "$defaults"

    if ! "$check" state-get "$format" "$dir/session" "$dir/saved.aystate"; then
        fail "$format: no state in the saved session"
    elif cmp -s "$dir/saved.aystate" "$work/expected-changed.aystate"; then
        echo "  ok   the saved chunk is the state text with the host's two changes"
    else
        fail "$format: the saved chunk is not the expected state text"
        diff "$dir/saved.aystate" "$work/expected-changed.aystate" | head -n 10 || true
    fi
    if ! run_step "$format" reopen "$dir/changed" "$dir/changed.log"; then
        cat "$dir/changed.log"
        fail "$format: reopening the session failed"
        continue
    fi
    changed="$(wav_of "$dir/changed")"
    compare_render "reopened with the host-changed parameters vs zoral render" "$changed" \
        --state "$work/expected-changed.aystate"
    if "$check" same "$defaults" "$changed" > /dev/null; then
        fail "$format: the host's parameter change made no difference"
    fi
    if ! "$check" state-set "$format" "$dir/session" "$work/injected.aystate"; then
        fail "$format: cannot put the demo state into the saved session"
        continue
    fi

    t2="$(now)"
    if ! run_step "$format" reopen "$dir/reopen1" "$dir/reopen1.log"; then
        cat "$dir/reopen1.log"
        fail "$format: reopening the session failed"
        continue
    fi
    t_reopen="$(elapsed "$t2")"
    compare_render "restored demo state vs zoral render --state" "$(wav_of "$dir/reopen1")" \
        --state "$work/injected.aystate"
    if ! "$check" state-get "$format" "$dir/session" "$dir/resaved.aystate" > /dev/null; then
        fail "$format: no state in the session saved after reopening"
    elif cmp -s "$dir/resaved.aystate" "$work/injected.aystate"; then
        echo "  ok   the state saved after reopening is the restored one, byte for byte"
    else
        fail "$format: the state saved after reopening differs from the one restored"
    fi

    if ! run_step "$format" reopen "$dir/reopen2" "$dir/reopen2.log"; then
        cat "$dir/reopen2.log"
        fail "$format: reopening the session again failed"
        continue
    fi
    if out="$("$check" same "$(wav_of "$dir/reopen1")" "$(wav_of "$dir/reopen2")" --tolerance "$same_tolerance")"; then
        echo "  ok   reopening again renders $out"
    else
        echo "  $out"
        fail "$format: reopening again renders different audio"
    fi
    # The chord with three voices, in a session of its own.
    t3="$(now)"
    events="$work/chord.txt" session_dir="voices"
    if ! ZORAL_GENERATOR="Zoral Test Chord" ZORAL_HOST_CHANGES="34=1.0" \
        run_step "$format" create "$dir/voices-exports" "$dir/voices-create.log"; then
        cat "$dir/voices-create.log"
        fail "$format: the chord session could not be made"
    else
        compare_render "the chord with one voice vs zoral render" \
            "$(wav_of "$dir/voices-exports/create-defaults")"
        if ! "$check" state-get "$format" "$dir/voices" "$dir/voices.aystate"; then
            fail "$format: no state in the chord session"
        elif cmp -s "$dir/voices.aystate" "$work/expected-voices.aystate"; then
            echo "  ok   the saved chunk holds Voices = 3 in its header line"
        else
            fail "$format: the chord session's chunk is not the state with Voices = 3"
            head -n 2 "$dir/voices.aystate"
        fi
        if ! ZORAL_GENERATOR="Zoral Test Chord" \
            run_step "$format" reopen "$dir/voices-reopen" "$dir/voices-reopen.log"; then
            cat "$dir/voices-reopen.log"
            fail "$format: reopening the chord session failed"
        else
            compare_render "the chord reopened with Voices = 3 vs zoral render --voices 3" \
                "$(wav_of "$dir/voices-reopen")" --voices 3
            if "$check" state-get "$format" "$dir/voices" "$dir/voices-resaved.aystate" > /dev/null &&
                cmp -s "$dir/voices-resaved.aystate" "$work/expected-voices.aystate"; then
                echo "  ok   the session saved after reopening still holds Voices = 3"
            else
                fail "$format: the chord session lost Voices = 3 on reopening"
            fi
        fi
    fi
    events="$work/performance.txt" session_dir="session"
    echo "  time: create + export ${t_create} s, reopen + export ${t_reopen} s, chord $(elapsed "$t3") s, whole format $(elapsed "$t0") s"
done

echo "== Summary ($(elapsed "$started") s)"
[ ${#summary[@]} -eq 0 ] || printf '  %s\n' "${summary[@]}"
if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed; files kept in $work"
    exit 1
fi
echo "all host checks passed"
