#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang 14, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs each for a bounded time, seeded with the real files in
# ../shared/fixtures/real (when present) and small valid texts made here. Fails on any
# finding; the input that caused it is left in the build folder's artifacts/.
#
#   scripts/fuzz.sh [seconds per target, default 60]
#
# Needs clang-14 and libclang-rt-14-dev (Debian). The build folder is $ZORAL_FUZZ_BUILD, or
# build-fuzz in the repository.
set -euo pipefail

seconds="${1:-60}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ZORAL_FUZZ_BUILD:-$root/build-fuzz}"
fixtures="${ZORAL_REAL_FIXTURES:-$root/../shared/fixtures/real}"
jobs="$(nproc 2>/dev/null || echo 2)"

targets=(fuzz_instrument_text fuzz_state_text fuzz_vt2_sample fuzz_vt2_ornament fuzz_afx_effect
         fuzz_numbers fuzz_events fuzz_register_export)

CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZORAL_PLUGIN=OFF -DZORAL_TESTS=OFF -DZORAL_BENCH=OFF -DZORAL_FUZZ=ON \
    -DZORAL_SANITIZE=address,undefined >/dev/null
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

# Seeds: made fresh on every run, beside the corpora that libFuzzer grows between runs.
seeds="$build/seeds"
rm -rf "$seeds"
for t in "${targets[@]}"; do
    mkdir -p "$seeds/$t" "$build/corpus/$t"
done
mkdir -p "$build/artifacts"

instrument_text() { # name rows
    printf 'AYINS:%s' "$1"
    for i in $(seq 30); do printf '\n%s' "$( ((i % 3)) && echo 5.00000000e-001 || echo 1.00000000e+000)"; done
    printf '\n%d 0\n' "$2"
    for r in $(seq "$2"); do printf '1 0 0 %d 1 1 0 0 -65535 0 1 15 -1 4095 0\n' "$((r * 7 - 20))"; done
    for a in $(seq 16); do printf '2 1\n0 0\n12 1\n'; done
}
state_text() {
    for i in $(seq 34); do printf '%s\n' 5.00000000e-001; done
    printf '3 1\n0 0\n'
    for i in $(seq 128); do instrument_text "Lead $i" $((i % 3 + 1)); done
}

instrument_text '' 1 >"$seeds/fuzz_instrument_text/default"
instrument_text $'Bass \xe9\xff' 5 >"$seeds/fuzz_instrument_text/named"
printf '\n\n  AYINS:x\n0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 1 0 1 0 0 0 0 1 0 0 0 0 0 15 0 0 0' \
    >"$seeds/fuzz_instrument_text/spread"
for a in $(seq 16); do printf ' 1 0 0 0'; done >>"$seeds/fuzz_instrument_text/spread"
state_text >"$seeds/fuzz_state_text/small"
{ printf 'AYVOICES: 3 channels 5 0 127 15\n'; state_text; } >"$seeds/fuzz_state_text/voices"
printf '[Sample]\ntnE -010^ +1F_ C-\nTN. +000_ +00_ F_ L\n' >"$seeds/fuzz_vt2_sample/two"
printf '[Sample]T..+001_+00_F_L.N.+000_-01_A-' >"$seeds/fuzz_vt2_sample/packed"
printf '[Ornament]\nL0,12,7\n' >"$seeds/fuzz_vt2_ornament/chord"
printf '[Ornament]\n0,\n12,\nL-12\n' >"$seeds/fuzz_vt2_ornament/lines"
printf '\x2f\x34\x12\xd0\x20' >"$seeds/fuzz_afx_effect/two"
printf '\x4f\x1f\x0f\x47\xe0\xd0\x20' >"$seeds/fuzz_afx_effect/noise"
# Settings (a 2,004,800 Hz clock, 48.5 frames per second, the AY), then two track frames.
printf '\xa0\x9c\x0c\x02\x17\x01\x08\x00\x2c\x01\x02\x00\x01\x00\x00\x00\x00\x00\x0f\x00\x00\x10\x00\x00' \
    >"$seeds/fuzz_register_export/two"
printf '\x17\x01\x1f\x00\xff\xff\x09\x00\x01\x00\x01\x00\x01\x00\x0f\x00\x00\x08\x01\x00' \
    >>"$seeds/fuzz_register_export/two"
# The same settings, then a three-channel track: its header and one frame (the shared
# generators and channel A, then channels B and C, then the flags: restart and three voices).
printf '\xa0\x9c\x0c\x02ZORALTRK\x01\x00\x03\x00\x19\x00\x00\x00' >"$seeds/fuzz_register_export/three"
printf '\x17\x01\x08\x00\x2c\x01\x02\x00\x01\x00\x00\x00\x00\x00\x0f\x00\x00\x10\x00\x00' \
    >>"$seeds/fuzz_register_export/three"
printf '\xbe\x00\x01\x00\x01\x00\x01\x00\x0c\x00\x00\x04\x01\x00' >>"$seeds/fuzz_register_export/three"
printf '\x8e\x00\x01\x00\x00\x00\x00\x00\x0a\x00\x00\x10\x00\x00\x03\x00' >>"$seeds/fuzz_register_export/three"
printf '12 -13 +7 0x1F 99999999999 .5 5. 1e39 -1.5e-3 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1\n' \
    >"$seeds/fuzz_numbers/mixed"
cp "$root/examples/demo.mid" "$seeds/fuzz_events/demo.mid"
cp "$root/tests/hosts/performance.txt" "$seeds/fuzz_events/notes.txt"
printf '\xef\xbb\xbf0 90 45 7f\n# bend\n100 e0 00 50\n50 c0 03\n2000 80 45 00\n' >"$seeds/fuzz_events/text"
if [ -d "$fixtures" ]; then
    for f in "$fixtures"/vts/*; do [ -f "$f" ] && cp "$f" "$seeds/fuzz_vt2_sample/"; done
    for f in "$fixtures"/vto/*; do [ -f "$f" ] && cp "$f" "$seeds/fuzz_vt2_ornament/"; done
    for f in "$fixtures"/afx/*; do [ -f "$f" ] && cp "$f" "$seeds/fuzz_afx_effect/"; done
else
    echo "no fixtures at $fixtures: seeding with generated inputs only"
fi

# Tokens the mutator would otherwise have to find byte by byte.
dict="$build/zoral.dict"
cat >"$dict" <<'DICT'
"AYINS:"
"AYVOICES:"
"channels"
"ZORALTRK"
"[Sample]"
"[Ornament]"
"e+000"
"e-001"
"4096"
"4095"
"-2147483648"
"0x"
"\xEF\xBB\xBF"
"MThd"
"MTrk"
"\x00\x00\x00\x06"
"\xff\x51\x03"
"\xff\x58\x04"
"\xff\x2f\x00"
" 90 "
" 7f\x0a"
DICT

export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

failed=()
for t in "${targets[@]}"; do
    max_len=8192
    [ "$t" = fuzz_state_text ] && max_len=262144
    echo "== $t: ${seconds} s"
    if ! "$build/fuzz/$t" "$build/corpus/$t" "$seeds/$t" -dict="$dict" -max_total_time="$seconds" \
        -max_len="$max_len" -timeout=20 -rss_limit_mb=3072 -print_final_stats=1 \
        -artifact_prefix="$build/artifacts/$t-" 2>"$build/$t.log"; then
        failed+=("$t")
        tail -n 40 "$build/$t.log"
    else
        grep -E 'stat::number_of_executed_units|cov:' "$build/$t.log" | tail -n 2 || true
    fi
done

if [ "${#failed[@]}" -ne 0 ]; then
    echo "fuzzing found problems in: ${failed[*]}"
    exit 1
fi
echo "fuzzing: ${#targets[@]} targets, ${seconds} s each, no findings"
