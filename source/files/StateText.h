// The state text: the 34 normalized parameter values, the edited and the playing selection,
// and the 128 instrument texts. It is both the host's state chunk and the ".aystate" file.
//
// A state whose voice settings differ from the defaults (Voices 1, VoiceMode poly) starts with
// one header line more, before the 34 values:
//
//   AYVOICES: VOICES MODE INSTRUMENT_B ARPEGGIO_B INSTRUMENT_C ARPEGGIO_C
//
// VOICES is 1 or 3, MODE "poly" or "channels", and the four numbers are what channels B and C
// play in channels mode (parts 1 and 2). A state with the default settings has no header and
// is byte for byte the one-voice state, which every reader reads; a reader that knows no header
// stops at its first letter where it expects the first parameter value, so no reader of the
// one-voice state takes a three-voice state for one. A state without the header loads with the
// default settings and channels B and C on instrument 0, arpeggio 0.
//
// Loading is all or nothing and never needs a second bank. The processor sequences it so:
//
//   1. scanStateText over the bytes. It validates the whole text (checkInstrumentText for
//      every instrument: the same acceptance as reading it, without storing anything) and
//      records the 34 values, the four indices and where each instrument text starts. It
//      touches no Synth and needs no memory, so it needs no lock. On failure stop here:
//      nothing has changed and the host has been told nothing.
//   2. For i = 0..35: setParameterNotifyingHost(i, scan.params[i]), in index order.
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

// The header's first word.
inline constexpr char voicesTag[] = "AYVOICES:";

struct StateScan
{
    // Normalized values as written (0..33), and 34, 35 from the header (0 without one); clamped
    // when applied.
    float params[numParameters];
    // Parts 1 and 2 (channels B and C): their instruments and arpeggios, 0 without a header.
    int32_t partInstrument[maxVoices];
    int32_t partArpeggio[maxVoices];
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
// an edit or current instrument outside 0..127, an arpeggio index outside 0..15, a voices
// header that does not hold what it must, or an instrument text that fails (see
// readInstrumentText). Bytes after the 128th instrument are
// ignored; a UTF-8 byte-order mark at the very start of the input is skipped.
bool scanStateText(TextCursor cursor, StateScan& scan, ParseError* error = nullptr);

// Step 4's parse: the instrument text at `offset` into `scratch`. Fails on an offset outside
// the input and on an input larger than maxTextBytes, which no scan accepts.
bool readInstrumentAt(const uint8_t* data, size_t size, int32_t offset, Instrument& scratch);

// Step 3: stores the four indices and parts 1 and 2's selections as they are (the scan has
// range-checked them).
void applyStateSelections(const StateScan& scan, Synth& synth);

// Whether writeStateText writes the voices header: Voices or VoiceMode differ from the default.
bool stateHasVoicesHeader(const Synth& synth);

// All of the above in one call, for tests and tools that have no host: on success the 36
// values are stored into rawParams as they are (not applied to the engine, nobody notified),
// then the selections and the bank are set and the cursor stands at scan.end. On failure
// nothing changes.
bool readStateTextStored(TextCursor& cursor, Synth& synth, Instrument& scratch,
                         ParseError* error = nullptr);

} // namespace zoral
