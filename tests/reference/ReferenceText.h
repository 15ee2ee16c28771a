// The instrument and state texts written with snprintf and read with strtol and strtod: the
// plain way to do it, kept as the baseline that the benchmarks measure the real writers and
// readers against and that the tests cross-check them with. It depends on the process
// running in the C locale and reads from a zero-terminated buffer; the real code does
// neither. Not used by the plug-in.
#pragma once

#include "engine/Synth.h"

#include <string>

namespace zoral
{

void referenceWriteInstrumentText(std::string& out, const Instrument& instrument);
void referenceWriteStateText(std::string& out, const Synth& synth);

// Parse from `text` (zero-terminated) straight into the target, advancing `text`. Same
// acceptance and range checks as the real readers for the texts the writers produce.
bool referenceReadInstrumentText(const char*& text, Instrument& instrument);
bool referenceReadStateText(const char*& text, Synth& synth);

// The same, all or nothing: every instrument is parsed into `scratch` first to validate the
// whole text, then the values are stored and each instrument is parsed again into the bank.
bool referenceReadStateTextAllOrNothing(const char*& text, Synth& synth, Instrument& scratch);

// The same plain code on the standard library's fastest conversions instead of the C
// library's: std::to_chars into a string reserved for the whole text, std::from_chars over
// [text, end). No locale and no zero terminator; the bar that the real code must clear by a
// clear margin to be worth its own conversions.
void referenceWriteStateTextToChars(std::string& out, const Synth& synth);
bool referenceReadStateTextFromChars(const char*& text, const char* end, Synth& synth);

} // namespace zoral
