// The voice layout: how many chip channels play, which part plays which voice, where a MIDI
// channel's messages go, which voice a new note takes, and the one rule for the settings that
// the voices share (the noise period, the envelope period and its shape).
//
// Layouts (Synth::voiceCount, Synth::channelParts, following Voices and VoiceMode):
// - one voice: every MIDI channel plays part 0 on channel A, exactly as the one-voice
//   instrument always has;
// - three voices, poly: every MIDI channel plays part 0; its notes spread over A, B and C. A
//   new note goes to the voice that holds it already (a repeated key), else to the first free
//   voice (A before B before C), else to the voice whose last note-on came first. Each voice
//   keeps its own note stack, so it plays its held notes with last-note priority and legato as
//   one voice does;
// - three voices, channels: MIDI channels 1, 2 and 3 play parts 0, 1 and 2 on A, B and C, each
//   with its own instrument, bend, controllers and note stack; other channels are ignored.
#pragma once

#include "engine/Synth.h"

#include <cstdint>

namespace zoral
{

// The part that plays voice `voice` (0..2) in the layout in effect.
int32_t partOfVoice(const Synth& synth, int32_t voice);

// The part that a MIDI channel's (0..15) messages play, or -1 when the layout ignores them.
int32_t partOfMidiChannel(const Synth& synth, int32_t channel);

// Whether the part plays voice `voice` in the layout in effect.
bool partPlaysVoice(const Synth& synth, int32_t part, int32_t voice);

// The voice that a note-on of `part` for `note` goes to (see the layouts above).
int32_t voiceForNoteOn(const Synth& synth, int32_t part, int32_t note);

// The voice of `part` whose note stack holds `note`, or -1.
int32_t voiceHoldingNote(const Synth& synth, int32_t part, int32_t note);

// The side effect of Voices and VoiceMode: the layout follows them. A change of layout
// silences every voice and forgets every held note, and starts the chip over as a reset does
// (its generators, output stage and registers), playing the new number of channels.
void applyVoiceLayout(Synth& synth);

// What one voice brings to a shared field in a frame.
struct SharedClaim
{
    bool sounding;    // a note sounds on the voice
    bool uses;        // its frame has the field's generator on (noise on; envelope on)
    uint32_t started; // its start stamp (Voice::started)
};

// The rule for a field that the voices share: the voice that writes it this frame, or -1 to
// leave it as it is. Among the sounding voices that use the field, the one that received its
// note-on last writes it. When no sounding voice uses it, the last-started sounding voice
// writes it all the same if `anySoundingWrites` (the noise and envelope periods, so that a
// lone voice writes them every frame as the one-voice instrument does); the envelope shape is
// written only for a voice that uses it, since every write restarts the envelope.
int32_t sharedFieldOwner(const SharedClaim* claims, int32_t count, bool anySoundingWrites);

// Whether stamp a was given after stamp b (the stamps count on and wrap).
inline bool startedAfter(uint32_t a, uint32_t b)
{
    return static_cast<int32_t>(a - b) > 0;
}

} // namespace zoral
