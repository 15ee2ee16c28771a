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
# The same, as extended regular expressions for statements made once per parameter: JUCE
# describes a stepped parameter's values with the port properties lv2:enumeration and
# lv2:toggled, which the schema allows on ports only.
known_patterns=(
    "^Subject not in domain <http://lv2plug\\.in/ns/lv2core#Port>\\|$uri:[A-Za-z0-9]+\\|http://lv2plug\\.in/ns/lv2core#portProperty\\|http://lv2plug\\.in/ns/lv2core#(enumeration|toggled)\$"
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
    for k in "${known_patterns[@]}"; do [[ "$e" =~ $k ]] && listed=1; done
    if [ "$listed" = 1 ]; then
        echo "  known (JUCE's Turtle): $e"
    else
        echo "  NEW ERROR: $e"
        status=1
    fi
done <<< "$errors"

# An empty IRI (<>) stands for the file's own address, which a host shows as the author's
# homepage or mailbox.
echo "== empty IRIs"
if grep -n '<>' "$bundle"/*.ttl; then
    echo "  FAIL an empty IRI in the Turtle"
    status=1
else
    echo "  ok   none"
fi
maker="$(sordi "$bundle/dsp.ttl" 2>/dev/null | grep -F '<http://xmlns.com/foaf/0.1/' || true)"
expect_maker() { # PROPERTY IRI
    if grep -Fq "<http://xmlns.com/foaf/0.1/$1> <$2> ." <<< "$maker"; then
        echo "  ok   foaf:$1 $2"
    else
        echo "  FAIL foaf:$1 is not $2"
        status=1
    fi
}
expect_maker homepage "http://quillfen.example/"
expect_maker mbox "mailto:zoral@quillfen.example"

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
parameters="$(dirname "${BASH_SOURCE[0]}")/parameters.txt"
while read -r name _; do
    case "$name" in "" | "#"*) continue ;; esac
    grep -Fqx "<$uri:$name> <http://www.w3.org/2000/01/rdf-schema#label> \"$name\" ." <<< "$triples" ||
        { echo "  FAIL no parameter $name"; missing=$((missing + 1)); }
done < "$parameters"
if [ "$writable" = 34 ] && [ "$missing" = 0 ]; then
    echo "  ok   34 writable parameters, each with its ID as its label"
else
    echo "  FAIL $writable writable parameters, $missing missing"
    status=1
fi

# The values of a parameter, as JUCE's wrapper describes them: an int parameter with fewer
# than 1000 values is an enumeration with one scale point per value, labelled with its host
# text at the normalized value of that step; a two-valued one is toggled too. Parameters with
# more values and real ones carry no such statements. (Values stay normalized, 0 to 1, so
# lv2:integer would be wrong for all of them.)
steps_report="$(awk -v uri="$uri" '
    FNR == NR {
        if ($1 !~ /^#/ && NF == 4) { order[++n] = $1; kind[$1] = $2; lo[$1] = $3; hi[$1] = $4 }
        next
    }
    function param(subject) { s = subject; gsub(/[<>]/, "", s); sub("^" uri ":", "", s); return s }
    $2 == "<http://lv2plug.in/ns/lv2core#portProperty>" {
        if ($3 == "<http://lv2plug.in/ns/lv2core#toggled>") toggled[param($1)] = 1
        if ($3 == "<http://lv2plug.in/ns/lv2core#enumeration>") enumerated[param($1)] = 1
    }
    $2 == "<http://lv2plug.in/ns/lv2core#scalePoint>" { owner[$3] = param($1); points[param($1)]++ }
    $2 == "<http://www.w3.org/1999/02/22-rdf-syntax-ns#value>" { v = $3; gsub(/"|\^\^.*/, "", v); value[$1] = v }
    $2 == "<http://www.w3.org/2000/01/rdf-schema#label>" { l = $3; gsub(/"/, "", l); label[$1] = l }
    END {
        for (b in owner) {
            p = owner[b]; span = hi[p] - lo[p]
            want = sprintf("%.2f", lo[p] + int(value[b] * span + 0.5))
            if (label[b] != want) { print "FAIL " p ": the scale point at " value[b] " is labelled " label[b] ", expected " want; bad++ }
        }
        for (i = 1; i <= n; ++i) {
            p = order[i]; values = kind[p] == "int" ? hi[p] - lo[p] + 1 : 0
            wantEnum = values >= 2 && values < 1000; wantToggled = values == 2
            if ((p in enumerated) != wantEnum || (p in toggled) != wantToggled || points[p] + 0 != (wantEnum ? values : 0)) {
                print "FAIL " p ": enumeration " (p in enumerated) ", toggled " (p in toggled) ", " points[p] + 0 " scale points"; bad++
            }
            if (wantToggled) switches++; else if (wantEnum) lists++; else plain++
        }
        if (bad == 0) print "ok   " switches " toggled, " lists " enumerated with one scale point per value, " plain " without steps"
    }' "$parameters" - <<< "$triples")"
printf '%s\n' "$steps_report" | sed 's/^/  /'
if grep -q '^FAIL' <<< "$steps_report"; then status=1; fi
exit "$status"
