// The state scan and the scan + apply load on arbitrary bytes: no read outside the input, a
// failed scan changes nothing, and whatever loads writes a text that loads to the same text.

#include "FuzzSupport.h"

#include "files/StateText.h"

#include <string>

using namespace zoral;

// Scans the input first and lets the scan's verdict decide what follows. After a refusal only the
// error report is checked; after an acceptance each instrument must read at its recorded offset
// and the whole state must load. The loaded state is then written, loaded into a second synth and
// written again.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 24))
        return 0;
    static Synth* target = new Synth;
    static Synth* again = new Synth;
    static Instrument* scratch = new Instrument();

    const fuzz::ExactCopy input(data, size);
    StateScan scan;
    ParseError error;
    if (!scanStateText(TextCursor{input.bytes.get(), input.size, 0}, scan, &error))
    {
        fuzz::require(error.position >= 0 && error.position <= input.size, "error position inside");
        fuzz::require(describeParseError(error, input.bytes.get(), size).size() <= 256,
                      "the message is short whatever the input");
        return 0;
    }
    fuzz::require(scan.end <= input.size, "scan ends inside the input");
    // Each offset is tried on its own, without reading the text before it; scratch is overwritten
    // on every turn.
    for (int32_t i = 0; i < numInstruments; ++i)
        fuzz::require(
            readInstrumentAt(input.bytes.get(), input.size, scan.instrumentOffsets[i], *scratch),
            "every instrument the scan accepted reads");

    // The scan was given a temporary cursor, so the load starts again from position 0.
    TextCursor cursor{input.bytes.get(), input.size, 0};
    fuzz::require(readStateTextStored(cursor, *target, *scratch), "a scanned state loads");
    std::string first;
    writeStateText(first, *target);
    fuzz::require(stateTextSize(*target) == first.size(), "the text's size is exact");

    const fuzz::ExactCopy written(reinterpret_cast<const uint8_t*>(first.data()), first.size());
    TextCursor back{written.bytes.get(), written.size, 0};
    // The second synth still holds what an earlier input loaded, so a setting the load failed to
    // replace can show up as a difference between the two texts.
    fuzz::require(readStateTextStored(back, *again, *scratch), "a written state loads");
    std::string second;
    writeStateText(second, *again);
    fuzz::require(first == second, "write, load, write gives the same bytes");
    return 0;
}
