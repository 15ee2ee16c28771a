#include "engine/Synth.h"

#include "engine/ChipWrites.h"
#include "engine/Midi.h"
#include "engine/Parameters.h"

#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <new>

namespace zoral
{

void* allocateZeroed(std::size_t size)
{
    // calloc hands out large blocks as fresh mappings that are already zero, so the pages of
    // the bank that are never used are never touched.
    void* p = std::calloc(1, size);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

void freeZeroed(void* p) noexcept
{
    std::free(p);
}

void* Synth::operator new(std::size_t size)
{
    return allocateZeroed(size);
}

void Synth::operator delete(void* p) noexcept
{
    freeZeroed(p);
}

// Halves go towards positive infinity: 2.5 gives 3 and -2.5 gives -2, where std::round would give
// -3.
double roundHalfUp(double x)
{
    return std::floor(x + 0.5);
}

int32_t roundHalfUpToInt(double x)
{
    const double r = roundHalfUp(x);
    if (!(r >= -2147483648.0)) // also NaN
        return r != r ? 0 : INT32_MIN;
    // Both limits are exact as doubles, so whatever passes the two tests converts without
    // overflow, which would be undefined.
    if (r >= 2147483647.0)
        return INT32_MAX;
    return static_cast<int32_t>(r);
}

namespace
{

void clearVoice(Voice& v)
{
    // Note group
    v.velocityLevel = 0;
    v.noteStack = NoteStack{};
    v.note = 63;
    // Sequencer group
    v.lfo1 = LfoState{};
    v.lfo2 = LfoState{};
    v.noteActive = 0;
    v.tAcc = v.nAcc = v.eAcc = v.vAcc = v.pAcc = 0;
    v.arpAcc = 0;
    v.frequency = 0.0;
    v.pitch = 0.0;
    v.toneGlide = v.envGlide = 0;
    v.instrumentPos = 0;
    v.arpPos = 0;
    v.started = 0;
}

// What a reset starts over in a part: the bend and the LFO settings, which the parameters that
// are applied again afterwards rebuild.
void clearPart(Part& p)
{
    p.bend = 0.0;
    p.bendScaleDown = 0.0;
    p.bendScaleUp = 0.0;
    p.lfo1 = Lfo{};
    p.lfo2 = Lfo{};
}

void clearVoices(Synth& s)
{
    for (Voice& v : s.voices)
        clearVoice(v);
    for (Part& p : s.parts)
        clearPart(p);
    s.sampleCounter = 0;
    s.noteOns = 0;
}

// The layout that Voices and VoiceMode ask for, in effect at once, with no voice to silence.
void takeVoiceLayout(Synth& s)
{
    s.voiceCount = s.Voices == 3 ? 3 : 1;
    s.channelParts =
        s.voiceCount == 3 && s.VoiceMode == static_cast<int32_t>(VoiceMode::Channels) ? 1 : 0;
    writeChannelCount(s, s.voiceCount);
}

void setAssignment(CcMap& map, int32_t controller, CcAction action, int32_t argument)
{
    map.assignments[controller] = {action, argument};
}

} // namespace

void initEngine(Synth& s, EngineHost* owner)
{
    // The bank and the track ring are left as the zeroed allocation gave them; touching them
    // here would make every page of the 100 MB resident.
    s.owner = owner;
    s.sampleRate = 44100.0;
    chipInit(s.chip, 0, 2000000.0, 44100.0);
    resetChipRegisters(s);
    clearVoices(s);
    for (int i = 0; i < numParameters; ++i)
        s.rawParams[i].store(0.0f, std::memory_order_relaxed);
    // The plain values of a normalized 0, which every other parameter has as zeroed memory.
    s.Voices = 1;
    s.VoiceMode = static_cast<int32_t>(VoiceMode::Poly);
    takeVoiceLayout(s);
    for (Part& p : s.parts)
    {
        p.currentInstrument = 0;
        p.currentArpeggio = 0;
        p.deferredSelection = -1;
    }
    s.random.state = 1;
    s.trackRing.framesRecorded = 0;
    s.trackRing.framesBegun = 0;
    s.trackRing.envelopeRestartPending = false;
    s.replacingInstrument = -1;
}

void defaultRow(InstrumentRow& row)
{
    row = InstrumentRow{};
    row.t = 1;
    row.tKey = 1;
    row.volume = 15;
}

void setupDefaults(Synth& s)
{
    // ChipType keeps its zero value (AY), without a call.
    for (const int32_t index : {pChipClock, pPlayRate, pMasterVolume})
        setParameterPlain(s, index, parameterTable[index].defaultPlain);

    for (int32_t i = 0; i < numInstruments; ++i)
    {
        Instrument& ins = s.bank[i];
        defaultRow(ins.rows[0]);
        ins.length = 1;
        for (Arpeggio& arp : ins.arpeggios)
        {
            arp.rows[0] = ArpeggioRow{};
            arp.length = 1;
        }
        for (int k = 0; k < numInstrumentParameters; ++k)
        {
            const int32_t index = k + firstInstrumentParameter;
            ins.params[k] = normalizeParameter(index, parameterTable[index].defaultPlain);
        }
    }
    s.editInstrument = 0;

    using enum CcAction;
    for (int32_t c = 0; c < 128; ++c)
        setAssignment(s.ccMap, c, None, 0);
    setAssignment(s.ccMap, 0, SelectInstrument, 0);
    setAssignment(s.ccMap, 1, SetNormalized, pLFO2Depth);
    setAssignment(s.ccMap, 10, SetPlain, pVolume);
    setAssignment(s.ccMap, 11, SetNormalized, pTone);
    setAssignment(s.ccMap, 12, SetNormalized, pNoise);
    setAssignment(s.ccMap, 13, SetNormalized, pEnvelope);
    setAssignment(s.ccMap, 14, SetPlain, pTonePeriod);
    setAssignment(s.ccMap, 15, SetPlain, pNoisePeriod);
    setAssignment(s.ccMap, 16, SetPlain, pEnvPeriod);
    setAssignment(s.ccMap, 17, SetPlain, pEnvMul);
    setAssignment(s.ccMap, 18, SetPlain, pEnvDiv);
    setAssignment(s.ccMap, 19, SetPlain, pEnvShape);
    setAssignment(s.ccMap, 32, SelectArpeggio, 0);

    // Parts 1 and 2 play instrument 0 until a program change on their MIDI channel.
    for (int32_t part = 1; part < maxVoices; ++part)
        selectPartInstrument(s, part, 0);
}

void resetEngine(Synth& s, double sampleRate)
{
    s.sampleRate = sampleRate;
    chipInit(s.chip, s.ChipType, s.ChipClock, sampleRate);
    resetChipRegisters(s);
    clearVoices(s);
    takeVoiceLayout(s);
    // The recording starts over; the restart that applying EnvShape below makes is its first.
    s.trackRing.envelopeRestartPending = false;
    // Parts 1 and 2 first: part 0's parameters, the host's, are then the last to reach the
    // chip, as they are with one voice.
    for (int32_t part = 1; part < maxVoices; ++part)
        for (int32_t k = 0; k < numInstrumentParameters; ++k)
            applyPartParameter(s, part, k + firstInstrumentParameter, s.parts[part].rawParams[k]);
    for (int32_t i = 0; i < numParameters; ++i)
        applyParameter(s, i, s.rawParams[i].load(std::memory_order_relaxed));
    s.trackRing.framesRecorded = 0;
    s.trackRing.framesBegun = 0;
}

const InstrumentRow& currentRow(const Synth& s, const Part& p, const Voice& v)
{
    return s.bank[p.currentInstrument.load(std::memory_order_relaxed)].rows[v.instrumentPos];
}

const ArpeggioRow& currentArpRow(const Synth& s, const Part& p, const Voice& v)
{
    return s.bank[p.currentInstrument.load(std::memory_order_relaxed)]
        .arpeggios[p.currentArpeggio.load(std::memory_order_relaxed)]
        .rows[v.arpPos];
}

} // namespace zoral
