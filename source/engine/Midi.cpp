#include "engine/Midi.h"

#include "engine/Parameters.h"
#include "engine/Sequencer.h"
#include "engine/SharedBank.h"
#include "engine/Voices.h"

namespace zoral
{

void noteStackRemove(NoteStack& stack, int32_t note)
{
    for (int32_t i = 0; i < stack.count; ++i)
    {
        if (stack.notes[i] == note)
        {
            for (int32_t j = i + 1; j < stack.count; ++j)
                stack.notes[j - 1] = stack.notes[j];
            --stack.count;
            return;
        }
    }
}

void noteStackPush(NoteStack& stack, int32_t note)
{
    noteStackRemove(stack, note);
    // Each note is held at most once, so 128 entries always suffice.
    if (stack.count < 128)
        stack.notes[stack.count++] = note;
}

int32_t noteStackRelease(NoteStack& stack, int32_t note)
{
    noteStackRemove(stack, note);
    if (stack.count == 0)
        return -1;
    return stack.notes[--stack.count];
}

void restartVoice(const Synth& s, const Part& p, Voice& v)
{
    v.tAcc = v.nAcc = v.eAcc = v.vAcc = v.pAcc = 0;
    v.instrumentPos = 0;
    // In "normal" glide the positions survive, so the next note glides from the last one.
    if (p.GlideMode != 1)
    {
        const double f = noteFrequency(v.note);
        v.toneGlide = tonePeriodOf(s, f);
        // The same quotient as the tone period, limited to the envelope range.
        v.envGlide = envPeriodOf(s, f);
    }
    v.lfo1.phase = 0.0;
    v.lfo2.phase = 0.0;
}

void restartArpeggio(Voice& v)
{
    v.arpAcc = 0;
    v.arpPos = 0;
}

void startNote(Synth& s, const Part& p, Voice& v)
{
    v.noteActive = 1;
    restartVoice(s, p, v);
    restartArpeggio(v);
}

void stopNote(Voice& v)
{
    v.noteActive = 0;
}

void noteOn(Synth& s, int32_t part, int32_t noteNumber, int32_t velocity)
{
    const Part& p = s.parts[part];
    Voice& v = s.voices[voiceForNoteOn(s, part, noteNumber)];
    v.note = noteNumber;
    v.started = ++s.noteOns;
    if (p.Legato == 0 || v.noteStack.count == 0)
    {
        const int32_t level = velocity >> 3;
        v.velocityLevel = level < 1 ? 1 : level;
        startNote(s, p, v);
    }
    noteStackPush(v.noteStack, noteNumber);
}

void noteOff(Synth& s, int32_t part, int32_t noteNumber)
{
    // With one voice every note-off reaches it, also for a note it does not hold; in poly and
    // channels mode only the voice that holds the note hears of it.
    int32_t voice = voiceHoldingNote(s, part, noteNumber);
    if (voice < 0)
    {
        if (s.voiceCount != 1)
            return;
        voice = 0;
    }
    const Part& p = s.parts[part];
    Voice& v = s.voices[voice];
    const int32_t top = noteStackRelease(v.noteStack, noteNumber);
    if (top < 0)
    {
        stopNote(v);
        return;
    }
    const int32_t oldNote = v.note;
    v.note = top;
    noteStackPush(v.noteStack, top);
    if (p.Legato == 0 && top != oldNote)
        startNote(s, p, v);
}

namespace
{

// Runs f(voice) for every voice that the part plays.
template <typename F> void forVoicesOf(Synth& s, int32_t part, F&& f)
{
    for (int32_t v = 0; v < s.voiceCount; ++v)
        if (partPlaysVoice(s, part, v))
            f(s.voices[v]);
}

bool validPart(int32_t part)
{
    return part >= 0 && part < maxVoices;
}

} // namespace

void selectPartInstrument(Synth& s, int32_t part, int32_t index)
{
    if (index < 0 || index >= numInstruments || !validPart(part))
        return;
    Part& p = s.parts[part];
    // Another thread may be copying this very instrument into the bank (a load that keeps the
    // audio running). Whichever of the two stores comes first, the other side sees it: either
    // the loader finds the instrument playing and copies it with the audio stopped, or this
    // switch finds it being replaced and waits for a later block.
    const int32_t previous = p.currentInstrument.load(std::memory_order_relaxed);
    p.currentInstrument.store(index, std::memory_order_seq_cst);
    if (s.replacingInstrument.load(std::memory_order_seq_cst) == index)
    {
        p.currentInstrument.store(previous, std::memory_order_relaxed);
        p.deferredSelection = index;
        return;
    }
    p.deferredSelection = -1;
    for (int32_t k = 0; k < numInstrumentParameters; ++k)
    {
        const float stored = loadShared(s.bank[index].params[k]);
        if (part == 0)
            setParameterNotifyingHost(s, k + firstInstrumentParameter, stored);
        else
            applyPartParameter(s, part, k + firstInstrumentParameter, stored);
    }
    forVoicesOf(s, part,
                [&](Voice& v)
                {
                    restartVoice(s, p, v);
                    restartArpeggio(v);
                });
    if (part == 0 && s.owner != nullptr)
        s.owner->refreshHostDisplay();
}

void takePartInstrumentParameters(Synth& s, int32_t part)
{
    if (part < 1 || part >= maxVoices)
        return;
    const Instrument& ins = s.bank[s.parts[part].currentInstrument.load(std::memory_order_relaxed)];
    for (int32_t k = 0; k < numInstrumentParameters; ++k)
        applyPartParameter(s, part, k + firstInstrumentParameter, loadShared(ins.params[k]));
}

void selectInstrument(Synth& s, int32_t index)
{
    selectPartInstrument(s, 0, index);
}

void selectPartArpeggio(Synth& s, int32_t part, int32_t value)
{
    if (!validPart(part))
        return;
    s.parts[part].currentArpeggio = value & 15;
    forVoicesOf(s, part, [](Voice& v) { restartArpeggio(v); });
}

void selectArpeggio(Synth& s, int32_t value)
{
    selectPartArpeggio(s, 0, value);
}

void controlChange(Synth& s, int32_t part, int32_t controller, int32_t value)
{
    if (controller < 0 || controller > 127)
        return;
    const CcAssignment& a = s.ccMap.assignments[controller];
    // Instrument parameters go to the controller's part; part 0's, and every global one,
    // through the host path.
    const bool ofPart =
        part != 0 && a.argument >= firstInstrumentParameter && a.argument < instrumentParameterEnd;
    switch (a.action)
    {
        case CcAction::None:
            break;
        case CcAction::SetNormalized:
        {
            const auto n = static_cast<float>(value / 127.0);
            if (ofPart)
                applyPartParameter(s, part, a.argument, n);
            else
                setParameterNotifyingHost(s, a.argument, n);
            break;
        }
        case CcAction::SetPlain:
            if (ofPart)
                applyPartParameter(s, part, a.argument, normalizeParameter(a.argument, value));
            else
                setParameterPlain(s, a.argument, value);
            break;
        case CcAction::SelectInstrument:
            selectPartInstrument(s, part, value);
            break;
        case CcAction::SelectArpeggio:
            selectPartArpeggio(s, part, value);
            break;
    }
}

void pitchBend(Synth& s, int32_t part, int32_t lsb, int32_t msb)
{
    Part& p = s.parts[part];
    const int32_t d = msb * 128 + lsb - 8192;
    p.bend = d > 0 ? d * p.bendScaleUp : d * p.bendScaleDown;
}

bool midiIsHandled(const uint8_t* bytes, int32_t size)
{
    if (bytes == nullptr || size < 1 || bytes[0] < 0x80)
        return false;
    int32_t dataBytes = 0;
    switch (bytes[0] & 0xF0)
    {
        case 0x80:
        case 0x90:
        case 0xB0:
        case 0xE0:
            dataBytes = 2;
            break;
        case 0xC0:
            dataBytes = 1;
            break;
        default:
            return false; // aftertouch, channel pressure, system messages
    }
    if (size < 1 + dataBytes)
        return false;
    // A data byte above 0x7F does not come from a conforming source; the note, controller and
    // program tables have exactly 128 entries, so such a message is dropped whole.
    for (int32_t i = 1; i <= dataBytes; ++i)
        if (bytes[i] > 0x7F)
            return false;
    return true;
}

void handleMidi(Synth& s, const uint8_t* bytes, int32_t size)
{
    if (!midiIsHandled(bytes, size))
        return;
    const int32_t part = partOfMidiChannel(s, bytes[0] & 0x0F);
    if (part < 0)
        return;
    const int32_t status = bytes[0] & 0xF0;
    switch (status)
    {
        case 0x80:
            noteOff(s, part, bytes[1]);
            break;
        case 0x90:
            if (bytes[2] == 0)
                noteOff(s, part, bytes[1]);
            else
                noteOn(s, part, bytes[1], bytes[2]);
            break;
        case 0xB0:
            controlChange(s, part, bytes[1], bytes[2]);
            break;
        case 0xC0:
            selectPartInstrument(s, part, bytes[1]);
            break;
        case 0xE0:
            pitchBend(s, part, bytes[1], bytes[2]);
            break;
        default:
            break;
    }
}

} // namespace zoral
