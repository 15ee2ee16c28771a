// What a load or an import replaces in its target instrument, and the clamps that keep a
// stored length or name length from reaching outside the arrays. Every load, import and
// writer goes through these, so the rules live in one place.
#pragma once

#include "engine/Synth.h"

namespace zoral
{

// Rows of a table (the instrument's own or an arpeggio) that a stored length selects, within
// the 4096 rows of the arrays. The readers keep lengths in 1..4096; the clamp only keeps a
// damaged table from being written out or copied beyond them.
constexpr int32_t rowsInUse(int32_t length)
{
    return length < 0 ? 0 : length > tableRows ? tableRows : length;
}

// Bytes of the name in use, within the 128 of the array.
constexpr int32_t nameBytesInUse(const Instrument& instrument)
{
    return instrument.nameLength < 0              ? 0
           : instrument.nameLength > nameCapacity ? nameCapacity
                                                  : instrument.nameLength;
}

// What an instrument text carries: the name bytes and nameLength, the params, the table's
// length, loop and rows in use without their pPlus, and each arpeggio's length, loop and rows
// in use. The target's pPlus flags and all rows beyond the lengths stay as they were.
void copyInstrumentTextFields(const Instrument& from, Instrument& to);

// What a sample or effect import changes: the table's rows in use whole (pPlus included),
// its length and its loop. Nothing else of the target is touched.
void copyInstrumentTable(const Instrument& from, Instrument& to);

// What an ornament import changes: one arpeggio's rows in use, length and loop.
void copyArpeggioTable(const Arpeggio& from, Arpeggio& to);

} // namespace zoral
