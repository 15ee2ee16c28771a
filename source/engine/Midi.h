// MIDI input and note handling: last-note priority with an optional legato per voice, pitch
// bend, program change and the controller map, routed to parts and voices by the voice layout
// (engine/Voices.h). Nothing here writes chip settings; the next frame picks the state up.
#pragma once

#include "engine/Synth.h"

#include <cstdint>

namespace zoral
{

// One channel message of `size` bytes. Unhandled and malformed messages are ignored whole, and
// so is a message on a MIDI channel that the layout gives no part.
void handleMidi(Synth& synth, const uint8_t* bytes, int32_t size);
// Whether handleMidi acts on the message: a note-off, note-on, controller, program change or
// pitch bend with all its data bytes, each below 0x80.
bool midiIsHandled(const uint8_t* bytes, int32_t size);

// The messages' effects on a part (0..2).
void noteOn(Synth& synth, int32_t part, int32_t noteNumber, int32_t velocity);
void noteOff(Synth& synth, int32_t part, int32_t noteNumber);
void controlChange(Synth& synth, int32_t part, int32_t controller, int32_t value);
void pitchBend(Synth& synth, int32_t part, int32_t lsb, int32_t msb);

// Makes an instrument part 0's playing one: its stored parameters go through the host path in
// index order, the voices that part 0 plays restart their tables and arpeggios. Indices outside
// 0..127 are ignored.
void selectInstrument(Synth& synth, int32_t index);
// The same for any part: parts 1 and 2 take the stored parameters without the host.
void selectPartInstrument(Synth& synth, int32_t part, int32_t index);
// Part 1 or 2 takes the stored parameters of the instrument it plays, with no voice restarted
// and nobody told: a state load's selection of that part.
void takePartInstrumentParameters(Synth& synth, int32_t part);
// Makes arpeggio `value` modulo 16 part 0's (or a part's) playing one and restarts it on the
// part's voices.
void selectArpeggio(Synth& synth, int32_t value);
void selectPartArpeggio(Synth& synth, int32_t part, int32_t value);

// A voice's note starts: table positions, accumulators, glide start (unless the glide is
// "normal"), LFO phases and arpeggio from the start.
void startNote(Synth& synth, const Part& part, Voice& voice);
void stopNote(Voice& voice);
void restartVoice(const Synth& synth, const Part& part, Voice& voice);
void restartArpeggio(Voice& voice);

void noteStackRemove(NoteStack& stack, int32_t note);
void noteStackPush(NoteStack& stack, int32_t note);
// Removes a note; returns the new top, or -1 when no note is left.
int32_t noteStackRelease(NoteStack& stack, int32_t note);

} // namespace zoral
