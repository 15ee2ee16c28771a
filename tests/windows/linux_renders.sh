#!/usr/bin/env bash
# Renders tests/windows/events.txt with the Linux zoral for the plug-in's check under Wine
# (LinuxReferenceTest.cpp). Usage: linux_renders.sh ZORAL OUT_DIR
# OUT_DIR receives events.txt, one WAV per case and cases.txt with "WAV RATE BLOCK SAMPLES"
# per line. Without ZORAL (an empty argument) OUT_DIR is left empty and the check skips.
set -euo pipefail
zoral="$1" out="$2"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
rm -rf "$out"
mkdir -p "$out"
if [ -z "$zoral" ]; then
    echo "no Linux zoral given (ZORAL_LINUX_TOOL): nothing rendered"
    exit 0
fi
cp "$here/events.txt" "$out/events.txt"
# rate, block size, samples; block size 1 is slow through the dispatcher, so it plays less.
cases=("44100 512 66150" "48000 100 66150" "96000 4096 132300" "44100 1 13000")
for c in "${cases[@]}"; do
    read -r rate block samples <<< "$c"
    wav="linux-$rate-$block.wav"
    "$zoral" render "$out/events.txt" -o "$out/$wav" --sample-rate "$rate" --block "$block" \
        --samples "$samples"
    echo "$wav $rate $block $samples" >> "$out/cases.txt.part"
done
mv "$out/cases.txt.part" "$out/cases.txt"
