#include "engine/Midi.h"

#include "engine/Parameters.h"
#include "engine/Sequencer.h"
#include "engine/SharedBank.h"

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

void restartVoice(Synth& s)
{
    s.tAcc = s.nAcc = s.eAcc = s.vAcc = s.pAcc = 0;
    s.instrumentPos = 0;
    // In "normal" glide the positions survive, so the next note glides from the last one.
    if (s.GlideMode != 1)
    {
        const double f = noteFrequency(s.note);
        s.toneGlide = tonePeriodOf(s, f);
        // The same quotient as the tone period, limited to the envelope range.
        s.envGlide = envPeriodOf(s, f);
    }
    s.lfo1.phase = 0.0;
    s.lfo2.phase = 0.0;
}

void restartArpeggio(Synth& s)
{
    s.arpAcc = 0;
    s.arpPos = 0;
}

void startNote(Synth& s)
{
    s.noteActive = 1;
    restartVoice(s);
    restartArpeggio(s);
}

void stopNote(Synth& s)
{
    s.noteActive = 0;
}

void noteOn(Synth& s, int32_t noteNumber, int32_t velocity)
{
    s.note = noteNumber;
    if (s.Legato == 0 || s.noteStack.count == 0)
    {
        const int32_t level = velocity >> 3;
        s.velocityLevel = level < 1 ? 1 : level;
        startNote(s);
    }
    noteStackPush(s.noteStack, noteNumber);
}

void noteOff(Synth& s, int32_t noteNumber)
{
    const int32_t top = noteStackRelease(s.noteStack, noteNumber);
    if (top < 0)
    {
        stopNote(s);
        return;
    }
    const int32_t oldNote = s.note;
    s.note = top;
    noteStackPush(s.noteStack, top);
    if (s.Legato == 0 && top != oldNote)
        startNote(s);
}

void selectInstrument(Synth& s, int32_t index)
{
    if (index < 0 || index >= numInstruments)
        return;
    // Another thread may be copying this very instrument into the bank (a load that keeps the
    // audio running). Whichever of the two stores comes first, the other side sees it: either
    // the loader finds the instrument playing and copies it with the audio stopped, or this
    // switch finds it being replaced and waits for a later block.
    const int32_t previous = s.currentInstrument.load(std::memory_order_relaxed);
    s.currentInstrument.store(index, std::memory_order_seq_cst);
    if (s.replacingInstrument.load(std::memory_order_seq_cst) == index)
    {
        s.currentInstrument.store(previous, std::memory_order_relaxed);
        s.deferredSelection = index;
        return;
    }
    s.deferredSelection = -1;
    for (int32_t k = 0; k < numInstrumentParameters; ++k)
        setParameterNotifyingHost(s, k + firstInstrumentParameter,
                                  loadShared(s.bank[index].params[k]));
    restartVoice(s);
    restartArpeggio(s);
    if (s.owner != nullptr)
        s.owner->refreshHostDisplay();
}

void selectArpeggio(Synth& s, int32_t value)
{
    s.currentArpeggio = value & 15;
    restartArpeggio(s);
}

void controlChange(Synth& s, int32_t controller, int32_t value)
{
    if (controller < 0 || controller > 127)
        return;
    const CcAssignment& a = s.ccMap.assignments[controller];
    switch (a.action)
    {
        case CcAction::None:
            break;
        case CcAction::SetNormalized:
            setParameterNotifyingHost(s, a.argument, static_cast<float>(value / 127.0));
            break;
        case CcAction::SetPlain:
            setParameterPlain(s, a.argument, value);
            break;
        case CcAction::SelectInstrument:
            selectInstrument(s, value);
            break;
        case CcAction::SelectArpeggio:
            selectArpeggio(s, value);
            break;
    }
}

void pitchBend(Synth& s, int32_t lsb, int32_t msb)
{
    const int32_t d = msb * 128 + lsb - 8192;
    s.bend = d > 0 ? d * s.bendScaleUp : d * s.bendScaleDown;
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
    const int32_t status = bytes[0] & 0xF0;
    switch (status)
    {
        case 0x80:
            noteOff(s, bytes[1]);
            break;
        case 0x90:
            if (bytes[2] == 0)
                noteOff(s, bytes[1]);
            else
                noteOn(s, bytes[1], bytes[2]);
            break;
        case 0xB0:
            controlChange(s, bytes[1], bytes[2]);
            break;
        case 0xC0:
            selectInstrument(s, bytes[1]);
            break;
        case 0xE0:
            pitchBend(s, bytes[1], bytes[2]);
            break;
        default:
            break;
    }
}

} // namespace zoral
