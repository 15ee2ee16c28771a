// Vortex Tracker II sample and ornament texts, imported into the instrument table and into
// one arpeggio. Tokens may be separated by any whitespace or by none; line ends carry no
// meaning. A UTF-8 byte-order mark at the very start of the input is skipped.
#pragma once

#include "files/InstrumentCopy.h"
#include "files/ParseError.h"
#include "files/TextCursor.h"

#include "engine/Synth.h"

namespace zoral
{

// "[Sample]" then rows like "tNe +001_ +00_ F_" with an optional "L" at the end: tone,
// noise and envelope switches (capital: on; lowercase or ".": off), the tone offset with its
// accumulate mark, the noise or envelope offset with its mark (noise when the row's noise is
// on, else envelope), the volume and its slide mark ("_", "+", "-"). Offsets and volume are
// hexadecimal with an optional sign. Up to 4096 rows; the input must end after the last row.
//
// Rows are written from row 0 as they are read, starting from the row defaults; length and
// loop are set only on success. For an all-or-nothing import, read into a scratch instrument
// and apply it with copyInstrumentTable.
bool importVt2Sample(TextCursor& cursor, Instrument& instrument, ParseError* error = nullptr);

// "[Ornament]" then a comma-separated list of 1..4096 decimal intervals, one of which may be
// prefixed by "L" to mark the loop row (the last such mark counts); only whitespace may
// follow. Rows get iPlus 0. Rows are written as read; length and loop only on success.
bool importVt2Ornament(TextCursor& cursor, Arpeggio& arpeggio, ParseError* error = nullptr);

} // namespace zoral
