// AYFXEdit effects (".afx"): a binary stream of per-frame register changes, imported as one
// instrument row per frame with an absolute tone period, looping on the last frame.
#pragma once

#include "files/InstrumentCopy.h"
#include "files/ParseError.h"
#include "files/TextCursor.h"

#include "engine/Synth.h"

namespace zoral
{

// Each frame: a flag byte (bits 0-3 volume, bit 4 tone off, bit 5 a little-endian tone
// period word follows, bit 6 a noise byte follows, bit 7 noise off); a noise byte of 0x20
// ends the effect, and its frame becomes the last row. Tone and noise periods carry over
// from frame to frame, both starting at 0; the noise byte is signed.
//
// On success the cursor stands on the end marker. Fails on empty input, a frame cut off
// inside its tone word or before its noise byte, more than 4096 frames, or no end marker;
// `error` then names the frame and byte offset. Rows are written as they are converted;
// length and loop only on success, so apply a scratch import with copyInstrumentTable.
bool importAfxEffect(TextCursor& cursor, Instrument& instrument, ParseError* error = nullptr);

} // namespace zoral
