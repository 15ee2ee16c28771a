// MIDI input and note handling: last-note priority with an optional legato, pitch bend,
// program change and the controller map. Nothing here writes chip settings; the next frame
// picks the state up.
#pragma once

#include "engine/Synth.h"

#include <cstdint>

namespace zoral
{

// One channel message of `size` bytes. Unhandled and malformed messages are ignored whole.
void handleMidi(Synth& synth, const uint8_t* bytes, int32_t size);
// Whether handleMidi acts on the message: a note-off, note-on, controller, program change or
// pitch bend with all its data bytes, each below 0x80.
bool midiIsHandled(const uint8_t* bytes, int32_t size);

void noteOn(Synth& synth, int32_t noteNumber, int32_t velocity);
void noteOff(Synth& synth, int32_t noteNumber);
void controlChange(Synth& synth, int32_t controller, int32_t value);
void pitchBend(Synth& synth, int32_t lsb, int32_t msb);

// Makes an instrument the playing one: its stored parameters go through the host path in
// index order, the voice and the arpeggio restart. Indices outside 0..127 are ignored.
void selectInstrument(Synth& synth, int32_t index);
// Makes arpeggio `value` modulo 16 the playing one and restarts it.
void selectArpeggio(Synth& synth, int32_t value);

void startNote(Synth& synth);
void stopNote(Synth& synth);
void restartVoice(Synth& synth);
void restartArpeggio(Synth& synth);

void noteStackRemove(NoteStack& stack, int32_t note);
void noteStackPush(NoteStack& stack, int32_t note);
// Removes a note; returns the new top, or -1 when no note is left.
int32_t noteStackRelease(NoteStack& stack, int32_t note);

} // namespace zoral
