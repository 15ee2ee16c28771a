#include "engine/Voices.h"

#include "engine/ChipWrites.h"

namespace zoral
{

int32_t partOfVoice(const Synth& s, int32_t voice)
{
    return s.channelParts != 0 ? voice : 0;
}

int32_t partOfMidiChannel(const Synth& s, int32_t channel)
{
    if (s.channelParts == 0)
        return 0;
    return channel >= 0 && channel < maxVoices ? channel : -1;
}

bool partPlaysVoice(const Synth& s, int32_t part, int32_t voice)
{
    return voice >= 0 && voice < s.voiceCount && partOfVoice(s, voice) == part;
}

int32_t voiceHoldingNote(const Synth& s, int32_t part, int32_t note)
{
    for (int32_t v = 0; v < s.voiceCount; ++v)
    {
        if (!partPlaysVoice(s, part, v))
            continue;
        const NoteStack& stack = s.voices[v].noteStack;
        for (int32_t i = 0; i < stack.count; ++i)
            if (stack.notes[i] == note)
                return v;
    }
    return -1;
}

int32_t voiceForNoteOn(const Synth& s, int32_t part, int32_t note)
{
    // One voice, or channels mode: the part has exactly one voice.
    if (s.voiceCount == 1)
        return 0;
    if (s.channelParts != 0)
        return part;

    const int32_t holding = voiceHoldingNote(s, part, note);
    if (holding >= 0)
        return holding;
    for (int32_t v = 0; v < s.voiceCount; ++v)
        if (s.voices[v].noteActive == 0)
            return v;
    int32_t oldest = 0;
    for (int32_t v = 1; v < s.voiceCount; ++v)
        if (startedAfter(s.voices[oldest].started, s.voices[v].started))
            oldest = v;
    return oldest;
}

void applyVoiceLayout(Synth& s)
{
    const int32_t count = s.Voices == 3 ? 3 : 1;
    const int32_t channels =
        count == 3 && s.VoiceMode == static_cast<int32_t>(VoiceMode::Channels) ? 1 : 0;
    if (count == s.voiceCount && channels == s.channelParts)
        return;
    // A held note may belong to a voice or a part that no longer plays it: every note ends.
    for (Voice& v : s.voices)
    {
        v.noteActive = 0;
        v.noteStack = NoteStack{};
    }
    s.voiceCount = count;
    s.channelParts = channels;
    // The chip starts over as a reset starts it, with the new number of channels, so that what
    // follows does not depend on how long it ran before (where its channels' counters and its
    // output stage stood): a processor switched to three voices plays as one made with them.
    chipInit(s.chip, s.ChipType, s.ChipClock, s.sampleRate);
    resetChipRegisters(s);
    writeChannelCount(s, count);
    writeEnvelopeShape(s, s.parts[0].EnvShape);
}

int32_t sharedFieldOwner(const SharedClaim* claims, int32_t count, bool anySoundingWrites)
{
    int32_t user = -1;
    int32_t sounding = -1;
    for (int32_t v = 0; v < count; ++v)
    {
        const SharedClaim& c = claims[v];
        if (!c.sounding)
            continue;
        if (sounding < 0 || startedAfter(c.started, claims[sounding].started))
            sounding = v;
        if (c.uses && (user < 0 || startedAfter(c.started, claims[user].started)))
            user = v;
    }
    if (user >= 0)
        return user;
    return anySoundingWrites ? sounding : -1;
}

} // namespace zoral
