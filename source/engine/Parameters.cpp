/*
 * Maps each parameter between the host's normalized 0..1 value and the plain value the engine
 * works with, driven by one table row per parameter. A change enters through setParameterPlain or
 * setParameterNotifyingHost and reaches applyParameter, which clamps it, keeps the normalized form
 * in rawParams, writes the plain field through the row's PlainField and then runs the row's side
 * effect. Side effects take their input from the Synth, so the field must be written first.
 * Functions that take an index check it before touching the table.
 */
#include "engine/Parameters.h"

#include "engine/Recorder.h"

#include <algorithm>
#include <cmath>

namespace zoral
{

namespace
{

// Side effects, each run after the plain value is stored.
void applyChipType(Synth& s)
{
    setChipType(s.chip, s.ChipType);
}

void applyChipClock(Synth& s)
{
    setChipClock(s.chip, s.ChipClock, s.sampleRate);
}

// A new frame length starts on a frame boundary; the LFO increments keep the rate they were
// computed with until an LFO rate is applied again.
void restartFrameCounter(Synth& s)
{
    // Zero is a multiple of every span, so the next tick runs a frame update in which every rate
    // tested by onStep is due.
    s.sampleCounter = 0;
}

// Also when the shape does not change: applying it restarts the envelope, and the recording
// notes the restart for the exports.
void applyEnvShape(Synth& s)
{
    setEnvelopeShape(s.chip, s.EnvShape);
    // This only raises a flag that recordFrame stores and clears, so several applications between
    // two frames are recorded as one restart.
    recordEnvelopeRestart(s);
}

void applyBendRange(Synth& s)
{
    setBendRange(s, s.PBRange);
}

void applyLfo1Rate(Synth& s)
{
    setLfoRate(s, s.lfo1, s.LFO1Rate);
}

void applyLfo2Rate(Synth& s)
{
    setLfoRate(s, s.lfo2, s.LFO2Rate);
}

constexpr ParameterScope G = ParameterScope::Global;
constexpr ParameterScope In = ParameterScope::Instrument;
constexpr ParameterKind I = ParameterKind::Int;
constexpr ParameterKind R = ParameterKind::Real;
// Rows are filled by position, so a switch row without a side effect must still name this one to
// reach isSwitch.
constexpr SideEffect none = nullptr;
constexpr bool onOff = true;

} // namespace

// Index order is the host's parameter order; names are what the host shows and are the
// plug-in formats' stable parameter IDs, so they must never change.
constexpr ParameterInfo parameterTable[numParameters] = {
    // index, name, scope, kind, lo, hi, default, plain value, side effect, switch
    {pChipType, "ChipType", G, I, 0, 1, 0, &Synth::ChipType, applyChipType},
    {pChipClock, "ChipClock", G, R, 1, 2800000, 2000000, &Synth::ChipClock, applyChipClock},
    {pPlayRate, "PlayRate", G, R, 1, 200, 50, &Synth::PlayRate, restartFrameCounter},
    {pMasterVolume, "MasterVolume", G, R, 0, 1, 0.7, &Synth::MasterVolume},
    {pTone, "Tone", In, I, 0, 1, 1, &Synth::Tone, none, onOff},
    {pNoise, "Noise", In, I, 0, 1, 1, &Synth::Noise, none, onOff},
    {pEnvelope, "Envelope", In, I, 0, 1, 1, &Synth::Envelope, none, onOff},
    {pTonePeriod, "TonePeriod", In, I, 0, 4095, 0, &Synth::TonePeriod},
    {pNoisePeriod, "NoisePeriod", In, I, 0, 31, 0, &Synth::NoisePeriod},
    {pEnvPeriod, "EnvPeriod", In, I, 0, 65535, 0, &Synth::EnvPeriod},
    {pEnvMul, "EnvMul", In, I, 1, 16, 1, &Synth::EnvMul},
    {pEnvDiv, "EnvDiv", In, I, 1, 16, 1, &Synth::EnvDiv},
    {pEnvShape, "EnvShape", In, I, 0, 9, 0, &Synth::EnvShape, applyEnvShape},
    {pVolume, "Volume", In, I, 0, 15, 15, &Synth::Volume},
    {pPBRange, "PBRange", In, I, 0, 24, 2, &Synth::PBRange, applyBendRange},
    {pInstrumentRate, "InstrumentRate", In, I, 1, 128, 1, &Synth::InstrumentRate},
    {pArpRate, "ArpRate", In, I, 1, 128, 1, &Synth::ArpRate},
    {pGlideMode, "GlideMode", In, I, 0, 2, 0, &Synth::GlideMode},
    {pGlideRate, "GlideRate", In, I, 1, 128, 1, &Synth::GlideRate},
    {pGlideStep, "GlideStep", In, I, 1, 4095, 1, &Synth::GlideStep},
    {pPulseWidth, "PulseWidth", In, I, 0, 4095, 4095, &Synth::PulseWidth},
    {pLegato, "Legato", In, I, 0, 1, 0, &Synth::Legato, none, onOff},
    {pLFO1Target, "LFO1Target", In, I, 0, 5, 5, {&Synth::lfo1, &Lfo::target}},
    {pLFO1Shape, "LFO1Shape", In, I, 0, 5, 0, {&Synth::lfo1, &Lfo::shape}},
    {pLFO1Rate, "LFO1Rate", In, R, 0, 50, 0.4, &Synth::LFO1Rate, applyLfo1Rate},
    {pLFO1Depth, "LFO1Depth", In, R, 0, 1, 0, {&Synth::lfo1, &Lfo::depth}},
    {pLFO1Low, "LFO1Low", In, I, -65535, 65535, 16, {&Synth::lfo1, &Lfo::low}},
    {pLFO1High, "LFO1High", In, I, -65535, 65535, 4095, {&Synth::lfo1, &Lfo::high}},
    {pLFO2Target, "LFO2Target", In, I, 0, 5, 1, {&Synth::lfo2, &Lfo::target}},
    {pLFO2Shape, "LFO2Shape", In, I, 0, 5, 0, {&Synth::lfo2, &Lfo::shape}},
    {pLFO2Rate, "LFO2Rate", In, R, 0, 50, 8, &Synth::LFO2Rate, applyLfo2Rate},
    {pLFO2Depth, "LFO2Depth", In, R, 0, 1, 0, {&Synth::lfo2, &Lfo::depth}},
    {pLFO2Low, "LFO2Low", In, I, -65535, 65535, -5, {&Synth::lfo2, &Lfo::low}},
    {pLFO2High, "LFO2High", In, I, -65535, 65535, 5, {&Synth::lfo2, &Lfo::high}},
};

namespace
{

// The first row that contradicts itself or its place in the table, or -1.
constexpr int firstInconsistentRow()
{
    for (int i = 0; i < numParameters; ++i)
    {
        const ParameterInfo& p = parameterTable[i];
        const bool isInt = p.kind == ParameterKind::Int;
        // Other code leans on these checks: lo < hi keeps the division in normalizeParameter away
        // from zero, and matching the field type to the kind means write never truncates a Real
        // value into an int field.
        const bool ok =
            p.index == i && p.name != nullptr && p.name[0] != '\0' &&
            (p.scope == ParameterScope::Instrument) == (i >= firstInstrumentParameter) &&
            p.plain.isInt() == isInt && p.lo < p.hi && p.lo <= p.defaultPlain &&
            p.defaultPlain <= p.hi && (!p.isSwitch || (isInt && p.lo == 0 && p.hi == 1));
        if (!ok)
            return i;
    }
    return -1;
}
static_assert(firstInconsistentRow() == -1, "a parameter row contradicts itself or its index");

bool validIndex(int32_t index)
{
    return index >= 0 && index < numParameters;
}

} // namespace

// Each constructor sets one field pointer and leaves the others null, so the first non-null one is
// the field and the last case needs no test.
float PlainField::read(const Synth& s) const
{
    if (synthInt != nullptr)
        return static_cast<float>(s.*synthInt);
    if (synthReal != nullptr)
        return s.*synthReal;
    if (lfoInt != nullptr)
        return static_cast<float>(s.*inLfo.*lfoInt);
    return s.*inLfo.*lfoReal;
}

void PlainField::write(Synth& s, double plain) const
{
    // The cast drops the fraction toward zero, so the value must be rounded beforehand: -4.9 would
    // be stored as -4, not -5.
    if (synthInt != nullptr)
        s.*synthInt = static_cast<int32_t>(plain);
    else if (synthReal != nullptr)
        s.*synthReal = static_cast<float>(plain);
    else if (lfoInt != nullptr)
        s.*inLfo.*lfoInt = static_cast<int32_t>(plain);
    else
        s.*inLfo.*lfoReal = static_cast<float>(plain);
}

const char* parameterName(int32_t index)
{
    return validIndex(index) ? parameterTable[index].name : "";
}

float clampNormalized(float n)
{
    // NaN fails every comparison, so the negated test catches it; written as n < 0 it would slip
    // through both tests and be returned.
    if (!(n >= 0.0f)) // also NaN
        return 0.0f;
    return n > 1.0f ? 1.0f : n;
}

float normalizeParameter(int32_t index, double plain)
{
    if (!validIndex(index))
        return 0.0f;
    const ParameterInfo& p = parameterTable[index];
    // std::clamp would hand NaN straight back, so it is replaced first.
    if (std::isnan(plain))
        plain = p.lo;
    // For example PlayRate 50 in 1..200 becomes 49 / 199, about 0.246.
    return static_cast<float>((std::clamp(plain, p.lo, p.hi) - p.lo) / (p.hi - p.lo));
}

double plainFromNormalized(int32_t index, float normalized)
{
    if (!validIndex(index))
        return 0.0;
    const ParameterInfo& p = parameterTable[index];
    const double v = p.lo + static_cast<double>(clampNormalized(normalized)) * (p.hi - p.lo);
    // EnvMul at 0.5 gives 1 + 0.5 * 15 = 8.5, which rounds to 9. Rounding also absorbs the float
    // error of a normalized integer, even over the widest range, -65535..65535.
    if (p.kind == ParameterKind::Int)
        return roundHalfUp(v);
    // Passing through float makes the result equal to what the float field will hold.
    return static_cast<double>(static_cast<float>(v));
}

float plainParameterValue(const Synth& synth, int32_t index)
{
    return validIndex(index) ? parameterTable[index].plain.read(synth) : 0.0f;
}

void setBendRange(Synth& synth, int32_t range)
{
    // A 14-bit bend has 8192 steps below its centre and 8191 above, so separate scales let both
    // ends reach the full range.
    synth.bendScaleDown = range * 0.0001220703125;
    synth.bendScaleUp = range / 8191.0;
}

void setLfoRate(Synth& synth, Lfo& lfo, float rate)
{
    // A rate of 8 at PlayRate 50 gives 0.16, a cycle every 6.25 frames. PlayRate must be set
    // first, as it is read only here.
    lfo.increment = static_cast<double>(rate) / static_cast<double>(synth.PlayRate);
}

void applyParameter(Synth& synth, int32_t index, float normalized)
{
    if (!validIndex(index))
        return;
    const float n = clampNormalized(normalized);
    // Relaxed order publishes this one value whole, but promises a reader on another thread
    // nothing about the plain field written after it.
    synth.rawParams[index].store(n, std::memory_order_relaxed);

    const ParameterInfo& p = parameterTable[index];
    // Integral and inside the range already, so the int conversion is exact.
    p.plain.write(synth, plainFromNormalized(index, n));
    if (p.sideEffect != nullptr)
        p.sideEffect(synth);
}

void setParameterNotifyingHost(Synth& synth, int32_t index, float normalized)
{
    applyParameter(synth, index, normalized);
    if (synth.owner != nullptr && index >= 0 && index < numParameters)
        synth.owner->parameterChangedByEngine(index, normalized);
}

void setParameterPlain(Synth& synth, int32_t index, double plain)
{
    setParameterNotifyingHost(synth, index, normalizeParameter(index, plain));
}

} // namespace zoral
