#include "files/StateText.h"

#include "files/TextWriter.h"

#include <cmath>

namespace zoral
{

namespace
{

bool readIndex(TextCursor& cursor, int32_t& out, int32_t count, ParseError* error,
               const char* missing, const char* outside)
{
    if (!readInt(cursor, out, 10))
        return parseFailure(error, cursor.position, missing);
    if (out < 0 || out >= count)
        return parseFailure(error, cursor.position, outside);
    return true;
}

} // namespace

void writeStateText(std::string& out, const Synth& synth)
{
    // One allocation of the final size: growing the string step by step would copy the text
    // several times and touch about twice its size in fresh pages.
    out.reserve(out.size() + stateTextSize(synth));
    TextWriter w(out);
    writeStateText(w, synth);
}

size_t stateTextSize(const Synth& synth)
{
    size_t n = 0;
    char text[maxRealChars];
    for (int32_t i = 0; i < numStateParameters; ++i)
        n += static_cast<size_t>(
                 formatReal(text, synth.rawParams[i].load(std::memory_order_relaxed))) +
             1;
    n += static_cast<size_t>(formatInt(text, synth.editInstrument) +
                             formatInt(text, synth.editArpeggio) +
                             formatInt(text, synth.parts[0].currentInstrument) +
                             formatInt(text, synth.parts[0].currentArpeggio)) +
         4;
    for (const Instrument& instrument : synth.bank.instruments)
        n += instrumentTextSize(instrument);
    return n;
}

void writeStateText(TextWriter& w, const Synth& synth)
{
    for (int32_t i = 0; i < numStateParameters; ++i)
    {
        w.real(synth.rawParams[i].load(std::memory_order_relaxed));
        w.byte('\n');
    }
    w.integer(synth.editInstrument, ' ');
    w.integer(synth.editArpeggio, '\n');
    w.integer(synth.parts[0].currentInstrument, ' ');
    w.integer(synth.parts[0].currentArpeggio, '\n');
    for (const Instrument& instrument : synth.bank.instruments)
        writeInstrumentText(w, instrument);
}

bool scanStateText(TextCursor cursor, StateScan& scan, ParseError* error)
{
    skipByteOrderMark(cursor);
    for (float& value : scan.params)
    {
        if (!readFloat(cursor, value))
            return parseFailure(error, cursor.position, "expected a parameter value");
        if (!std::isfinite(value))
            return parseFailure(error, cursor.position, "parameter value out of the float range");
    }
    if (!readIndex(cursor, scan.editInstrument, numInstruments, error,
                   "expected the edited instrument", "edited instrument outside 0..127") ||
        !readIndex(cursor, scan.editArpeggio, numArpeggios, error, "expected the edited arpeggio",
                   "edited arpeggio outside 0..15") ||
        !readIndex(cursor, scan.currentInstrument, numInstruments, error,
                   "expected the playing instrument", "playing instrument outside 0..127") ||
        !readIndex(cursor, scan.currentArpeggio, numArpeggios, error,
                   "expected the playing arpeggio", "playing arpeggio outside 0..15"))
        return false;

    for (int32_t i = 0; i < numInstruments; ++i)
    {
        scan.instrumentOffsets[i] = cursor.position;
        if (!checkInstrumentText(cursor, error))
        {
            if (error != nullptr)
                error->instrument = i;
            return false;
        }
    }
    scan.end = cursor.position;
    return true;
}

bool readInstrumentAt(const uint8_t* data, size_t size, int32_t offset, Instrument& scratch)
{
    TextCursor cursor;
    if (!textCursorOver(data, size, cursor) || offset < 0 || offset > cursor.size)
        return false;
    cursor.position = offset;
    return readInstrumentText(cursor, scratch);
}

void applyStateSelections(const StateScan& scan, Synth& synth)
{
    synth.editInstrument = scan.editInstrument;
    synth.editArpeggio = scan.editArpeggio;
    synth.parts[0].currentInstrument = scan.currentInstrument;
    synth.parts[0].currentArpeggio = scan.currentArpeggio;
}

bool readStateTextStored(TextCursor& cursor, Synth& synth, Instrument& scratch, ParseError* error)
{
    StateScan scan;
    if (!scanStateText(cursor, scan, error))
        return false;
    for (int32_t i = 0; i < numStateParameters; ++i)
        synth.rawParams[i].store(scan.params[i], std::memory_order_relaxed);
    applyStateSelections(scan, synth);
    for (int32_t i = 0; i < numInstruments; ++i)
    {
        // Cannot fail on bytes the scan accepted; checked all the same, so that a reader and
        // checker that ever disagreed could not copy a half-parsed scratch.
        if (!readInstrumentAt(cursor.data, cursor.size, scan.instrumentOffsets[i], scratch))
            return false;
        copyInstrumentTextFields(scratch, synth.bank[i]);
    }
    cursor.position = scan.end;
    return true;
}

} // namespace zoral
