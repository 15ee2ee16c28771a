// The instrument text: the "AYINS:" tag and name, the 30 stored parameter values, the
// instrument table and the 16 arpeggios. It is the ".ayins" file and, 128 times in a row,
// the body of the state text.
#pragma once

#include "files/InstrumentCopy.h"
#include "files/ParseError.h"
#include "files/TextCursor.h"
#include "files/TextWriter.h"

#include "engine/Synth.h"

#include <string>

namespace zoral
{

// Appends the text of one instrument. Every line ends in one line feed, none in a space. The
// string is grown once, to the text's exact size.
void writeInstrumentText(std::string& out, const Instrument& instrument);
void writeInstrumentText(TextWriter& writer, const Instrument& instrument);

// Bytes of the instrument's text as writeInstrumentText writes it now.
size_t instrumentTextSize(const Instrument& instrument);

// Parses one instrument text at the cursor straight into `instrument`. On success the cursor
// stands behind the text's last number and the instrument holds everything the text carries;
// each row's pPlus and the rows from each table's length on are left as they were. A UTF-8
// byte-order mark at the very start of the input (position 0) is skipped.
//
// Fails on a missing tag, a number that does not parse, a parameter value that is not finite,
// a length outside 1..4096 or a loop outside 0..4095 (instrument table or arpeggio). A failed
// read leaves `instrument` partly written, so callers parse into a scratch instrument and
// apply it with copyInstrumentTextFields only on success.
bool readInstrumentText(TextCursor& cursor, Instrument& instrument, ParseError* error = nullptr);

// Accepts exactly the texts readInstrumentText accepts and leaves the cursor at the same
// place, without storing anything: it checks the table rows without converting them, so a
// whole state can be validated quickly before anything is changed.
bool checkInstrumentText(TextCursor& cursor, ParseError* error = nullptr);

} // namespace zoral
