/*
 * Takes a Synth from zeroed memory to a playable state and restarts it later. initEngine comes
 * first, since it zeroes the raw parameter values; setupDefaults then fills parameters, bank and
 * controller map. resetEngine clears the same note and sequencer groups as initEngine, but replays
 * the raw values instead of dropping them. The row lookups and rounding helpers serve the
 * sequencer's frame update.
 */
#include "engine/Synth.h"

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

void clearNoteGroup(Synth& s)
{
    s.velocityLevel = 0;
    s.bend = 0.0;
    s.bendScaleDown = 0.0;
    s.bendScaleUp = 0.0;
    s.noteStack = NoteStack{};
    s.note = 63;
}

// A zero sampleCounter makes the next tick start a frame, and a zero noteActive makes that frame
// silent. The fresh Lfo values also drop target, shape and depth, so resetEngine applies the
// parameters after this call, not before.
void clearSequencerGroup(Synth& s)
{
    s.sampleCounter = 0;
    s.lfo1 = Lfo{};
    s.lfo2 = Lfo{};
    s.noteActive = 0;
    s.tAcc = s.nAcc = s.eAcc = s.vAcc = s.pAcc = 0;
    s.arpAcc = 0;
    s.frequency = 0.0;
    s.pitch = 0.0;
    s.toneGlide = s.envGlide = 0;
    s.instrumentPos = 0;
    s.arpPos = 0;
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
    clearNoteGroup(s);
    clearSequencerGroup(s);
    for (int i = 0; i < numParameters; ++i)
        s.rawParams[i].store(0.0f, std::memory_order_relaxed);
    s.random.state = 1;
    s.trackRing.writeIndex = 0;
    // Zero would name instrument 0, so "none" has to be written explicitly.
    s.replacingInstrument = -1;
    s.deferredSelection = -1;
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

    // Only row 0 of each table is written; loop keeps the zero of the fresh allocation. With
    // length 1 the position steps to 1, reaches the length and returns to row 0, so the single row
    // repeats.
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
    // A controller value of 127 becomes 1.0 under SetNormalized, while SetPlain passes the number
    // itself: controller 10 at 12 asks for Volume 12.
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
}

void resetEngine(Synth& s, double sampleRate)
{
    s.sampleRate = sampleRate;
    chipInit(s.chip, s.ChipType, s.ChipClock, sampleRate);
    clearNoteGroup(s);
    clearSequencerGroup(s);
    for (int32_t i = 0; i < numParameters; ++i)
        applyParameter(s, i, s.rawParams[i].load(std::memory_order_relaxed));
    s.trackRing.writeIndex = 0;
}

// There is no bounds check: frameUpdate keeps instrumentPos within 0..4095.
InstrumentRow& currentRow(Synth& s)
{
    return s.bank[s.currentInstrument].rows[s.instrumentPos];
}

ArpeggioRow& currentArpRow(Synth& s)
{
    return s.bank[s.currentInstrument].arpeggios[s.currentArpeggio].rows[s.arpPos];
}

} // namespace zoral
