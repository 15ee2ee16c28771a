#!/usr/bin/env bash
# The LV2 bundle's Turtle against the LV2 schemas installed by lv2-dev (lv2_validate,
# with sord_validate from sordi), and what lilv makes of it (lv2info, from lilv-utils).
#
# JUCE 7.0.5 writes a few statements that the validator rejects; they are listed below and
# reported, but only an error outside that list fails the check.
#
# Usage: validate_lv2.sh BUNDLE_DIR
# Exit status: 0 valid (apart from the known statements), 1 not, 2 bad usage, 77 tools
# missing (1 instead when ZORAL_REQUIRE_HOSTS=1).
set -euo pipefail

bundle="${1:?usage: validate_lv2.sh BUNDLE_DIR}"
bundle="$(cd "$bundle" && pwd)"
uri="http://quillfen.example/plugins/zoral"
for tool in lv2_validate sord_validate sordi lv2info; do
    if ! command -v "$tool" > /dev/null; then
        echo "SKIP: $tool is not installed (Debian packages lv2-dev, sordi, lilv-utils)"
        # CI sets ZORAL_REQUIRE_HOSTS=1 so that a missing tool fails instead of skipping.
        [ "${ZORAL_REQUIRE_HOSTS:-0}" = 1 ] && exit 1
        exit 77
    fi
done

# Each known error as "message|subject|property|object" (the blank node of an object is left
# out). All come from the Turtle that JUCE's LV2 wrapper writes:
known=(
    # doap:maintainer and doap:release on the plug-in, which the schemas do not make a
    # doap:Project.
    "Subject not in domain <http://usefulinc.com/ns/doap#Project>|$uri|http://usefulinc.com/ns/doap#maintainer|"
    "Subject not in domain <http://usefulinc.com/ns/doap#Project>|$uri|http://usefulinc.com/ns/doap#release|"
    # The UI lists ui:noUserResize, a feature, as extension data, and opts:interface, an
    # extension data, as a feature.
    "Object not in range <http://lv2plug.in/ns/lv2core#ExtensionData>|$uri:UI|http://lv2plug.in/ns/lv2core#extensionData|http://lv2plug.in/ns/extensions/ui#noUserResize"
    "Object not in range <http://lv2plug.in/ns/lv2core#Feature>|$uri:UI|http://lv2plug.in/ns/lv2core#optionalFeature|http://lv2plug.in/ns/ext/options#interface"
    # The preset for program 0 stores the program number under a property of the plug-in's
    # own that no schema defines or labels.
    "Use of undefined property||$uri:Program|0"
    "Property <$uri:Program> has no label||$uri:Program|0"
)

status=0
report="$(lv2_validate "$bundle"/*.ttl 2>&1)" || true
# sord_validate prints "error: MESSAGE" and then subject, property and object, one per line.
errors="$(printf '%s\n' "$report" | awk '
    /^error: / { if (msg != "") print msg "|" s "|" p "|" o; msg = substr($0, 8); n = 0; s = p = o = ""; next }
    msg != "" && /^ +/ { sub(/^ +/, ""); n++; if (n == 1) s = $0; else if (n == 2) p = $0; else if (n == 3) o = $0; next }
    msg != "" && /^$/ { next }
    END { if (msg != "") print msg "|" s "|" p "|" o }')"
# Blank nodes have generated names; leave them out of the comparison.
errors="$(printf '%s\n' "$errors" | sed -E 's/\|b[0-9]+\|/||/; s/\|b[0-9]+$/|/')"

echo "== lv2_validate: $(printf '%s\n' "$report" | grep -E '^Found|^No errors' || echo "no summary")"
while IFS= read -r e; do
    [ -n "$e" ] || continue
    listed=0
    for k in "${known[@]}"; do [ "$e" = "$k" ] && listed=1; done
    if [ "$listed" = 1 ]; then
        echo "  known (JUCE's Turtle): $e"
    else
        echo "  NEW ERROR: $e"
        status=1
    fi
done <<< "$errors"

echo "== lv2info $uri"
info="$(LV2_PATH="$(dirname "$bundle"):/usr/lib/lv2" lv2info "$uri" 2>&1)" || true
printf '%s\n' "$info" | sed -n '1,12p'
expect() { # PATTERN WHAT
    if printf '%s\n' "$info" | grep -Eq "$1"; then
        echo "  ok   $2"
    else
        echo "  FAIL $2"
        status=1
    fi
}
expect "^$uri\$" "the URI"
expect "Name: +Zoral\$" "the name"
expect "Class: +Instrument Plugin\$" "an instrument"
expect "Author: +Quillfen\$" "the author"
expect "Symbol: +audio_out_1\$" "one audio output port"
expect "Symbol: +in\$" "the atom input (MIDI and parameters)"
expect "Symbol: +out\$" "the atom output"
audio_ports="$(printf '%s\n' "$info" | grep -c 'lv2core#AudioPort' || true)"
if [ "$audio_ports" = 1 ]; then
    echo "  ok   no audio port but the output"
else
    echo "  FAIL $audio_ports audio ports"
    status=1
fi
echo "  ports: $(printf '%s\n' "$info" | grep -c '^	Port [0-9]*:' || true)"

echo "== parameters in dsp.ttl"
triples="$(sordi "$bundle/dsp.ttl" 2>/dev/null)"
writable="$(printf '%s\n' "$triples" | grep -c "^<$uri> <http://lv2plug.in/ns/ext/patch#writable> " || true)"
missing=0
while IFS= read -r name; do
    [ -n "$name" ] || continue
    printf '%s\n' "$triples" | grep -Fqx "<$uri:$name> <http://www.w3.org/2000/01/rdf-schema#label> \"$name\" ." ||
        { echo "  FAIL no parameter $name"; missing=$((missing + 1)); }
done < "$(dirname "${BASH_SOURCE[0]}")/parameter-names.txt"
if [ "$writable" = 34 ] && [ "$missing" = 0 ]; then
    echo "  ok   34 writable parameters, each with its ID as its label"
else
    echo "  FAIL $writable writable parameters, $missing missing"
    status=1
fi
exit "$status"
