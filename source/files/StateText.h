// The state text: the 34 normalized parameter values, the edited and the playing selection,
// and the 128 instrument texts. It is both the host's state chunk and the ".aystate" file.
//
// Loading is all or nothing and never needs a second bank. The processor sequences it so:
//
//   1. scanStateText over the bytes. It validates the whole text (checkInstrumentText for
//      every instrument: the same acceptance as reading it, without storing anything) and
//      records the 34 values, the four indices and where each instrument text starts. It
//      touches no Synth and needs no memory, so it needs no lock. On failure stop here:
//      nothing has changed and the host has been told nothing.
//   2. For i = 0..33: setParameterNotifyingHost(i, scan.params[i]), in index order.
//   3. applyStateSelections(scan, synth) under the processor's lock. No instrument is
//      selected through selectInstrument: the voice is not restarted.
//   4. For i = 0..127: readInstrumentAt(data, size, scan.instrumentOffsets[i], scratch),
//      without the lock, then copyInstrumentTextFields(scratch, synth.bank[i]) under it, so
//      the lock is held for one instrument copy at a time, never for parsing.
//
// Step 4 may instead parse straight into the bank, readInstrumentAt(..., synth.bank[i]): it
// writes exactly what copyInstrumentTextFields would copy, needs no scratch and saves the
// copies, but leaves the instrument half-written while it parses (up to about a millisecond
// for a full instrument), so the lock must then be held for the parse. The processor does
// this for every instrument that is not playing, and the first form for the one that is.
//
// The bytes must stay unchanged from step 1 to step 4; readInstrumentAt then cannot fail.
// The scratch Instrument of step 4 (about 800 KB) is the only extra memory; allocate it off
// the audio thread.
#pragma once

#include "files/InstrumentText.h"
#include "files/ParseError.h"
#include "files/TextCursor.h"

#include "engine/Synth.h"

#include <string>

namespace zoral
{

struct StateScan
{
    float params[numParameters];               // normalized values as written; clamped when applied
    int32_t editInstrument;                    // 0..127
    int32_t editArpeggio;                      // 0..15
    int32_t currentInstrument;                 // 0..127
    int32_t currentArpeggio;                   // 0..15
    int32_t instrumentOffsets[numInstruments]; // cursor position at which each text is read
    int32_t end;                               // position behind the last instrument's last number
};

// Appends the state text. Reads rawParams, the four indices and the bank; changes nothing.
// The string is grown once, to the text's exact size.
void writeStateText(std::string& out, const Synth& synth);
// The same text through a writer, for example straight to a file through its sink.
void writeStateText(TextWriter& writer, const Synth& synth);

// Bytes of the state text as writeStateText writes it now.
size_t stateTextSize(const Synth& synth);

// Step 1 above. Fails on a number that does not parse, a parameter value that is not finite,
// an edit or current instrument outside 0..127, an arpeggio index outside 0..15, or an
// instrument text that fails (see readInstrumentText). Bytes after the 128th instrument are
// ignored; a UTF-8 byte-order mark at the very start of the input is skipped.
bool scanStateText(TextCursor cursor, StateScan& scan, ParseError* error = nullptr);

// Step 4's parse: the instrument text at `offset` into `scratch`. Fails on an offset outside
// the input and on an input larger than maxTextBytes, which no scan accepts.
bool readInstrumentAt(const uint8_t* data, size_t size, int32_t offset, Instrument& scratch);

// Step 3: stores the four indices as they are (the scan has range-checked them).
void applyStateSelections(const StateScan& scan, Synth& synth);

// All of the above in one call, for tests and tools that have no host: on success the 34
// values are stored into rawParams as they are (not applied to the engine, nobody notified),
// then the selections and the bank are set and the cursor stands at scan.end. On failure
// nothing changes.
bool readStateTextStored(TextCursor& cursor, Synth& synth, Instrument& scratch,
                         ParseError* error = nullptr);

} // namespace zoral
