#include "engine/Parameters.h"

#include <algorithm>
#include <cmath>

namespace zoral
{

namespace
{
constexpr ParameterKind I = ParameterKind::Int;
constexpr ParameterKind R = ParameterKind::Real;
} // namespace

// index order is the host's parameter order; names are what the host shows and are the
// plug-in formats' stable parameter IDs, so they must never change.
const ParameterInfo parameterTable[numParameters] = {
    {"ChipType", false, 0, 1, I, 0},
    {"ChipClock", false, 1, 2800000, R, 2000000},
    {"PlayRate", false, 1, 200, R, 50},
    {"MasterVolume", false, 0, 1, R, 0.7},
    {"Tone", true, 0, 1, I, 1},
    {"Noise", true, 0, 1, I, 1},
    {"Envelope", true, 0, 1, I, 1},
    {"TonePeriod", true, 0, 4095, I, 0},
    {"NoisePeriod", true, 0, 31, I, 0},
    {"EnvPeriod", true, 0, 65535, I, 0},
    {"EnvMul", true, 1, 16, I, 1},
    {"EnvDiv", true, 1, 16, I, 1},
    {"EnvShape", true, 0, 9, I, 0},
    {"Volume", true, 0, 15, I, 15},
    {"PBRange", true, 0, 24, I, 2},
    {"InstrumentRate", true, 1, 128, I, 1},
    {"ArpRate", true, 1, 128, I, 1},
    {"GlideMode", true, 0, 2, I, 0},
    {"GlideRate", true, 1, 128, I, 1},
    {"GlideStep", true, 1, 4095, I, 1},
    {"PulseWidth", true, 0, 4095, I, 4095},
    {"Legato", true, 0, 1, I, 0},
    {"LFO1Target", true, 0, 5, I, 5},
    {"LFO1Shape", true, 0, 5, I, 0},
    {"LFO1Rate", true, 0, 50, R, 0.4},
    {"LFO1Depth", true, 0, 1, R, 0},
    {"LFO1Low", true, -65535, 65535, I, 16},
    {"LFO1High", true, -65535, 65535, I, 4095},
    {"LFO2Target", true, 0, 5, I, 1},
    {"LFO2Shape", true, 0, 5, I, 0},
    {"LFO2Rate", true, 0, 50, R, 8},
    {"LFO2Depth", true, 0, 1, R, 0},
    {"LFO2Low", true, -65535, 65535, I, -5},
    {"LFO2High", true, -65535, 65535, I, 5},
};

namespace
{

bool validIndex(int32_t index)
{
    return index >= 0 && index < numParameters;
}

// Where a parameter's plain value lives: exactly one of the two pointers is set.
struct PlainSlot
{
    int32_t* i;
    float* f;
};

PlainSlot slotOf(Synth& s, int32_t index)
{
    switch (index)
    {
        case pChipType:
            return {&s.ChipType, nullptr};
        case pChipClock:
            return {nullptr, &s.ChipClock};
        case pPlayRate:
            return {nullptr, &s.PlayRate};
        case pMasterVolume:
            return {nullptr, &s.MasterVolume};
        case pTone:
            return {&s.Tone, nullptr};
        case pNoise:
            return {&s.Noise, nullptr};
        case pEnvelope:
            return {&s.Envelope, nullptr};
        case pTonePeriod:
            return {&s.TonePeriod, nullptr};
        case pNoisePeriod:
            return {&s.NoisePeriod, nullptr};
        case pEnvPeriod:
            return {&s.EnvPeriod, nullptr};
        case pEnvMul:
            return {&s.EnvMul, nullptr};
        case pEnvDiv:
            return {&s.EnvDiv, nullptr};
        case pEnvShape:
            return {&s.EnvShape, nullptr};
        case pVolume:
            return {&s.Volume, nullptr};
        case pPBRange:
            return {&s.PBRange, nullptr};
        case pInstrumentRate:
            return {&s.InstrumentRate, nullptr};
        case pArpRate:
            return {&s.ArpRate, nullptr};
        case pGlideMode:
            return {&s.GlideMode, nullptr};
        case pGlideRate:
            return {&s.GlideRate, nullptr};
        case pGlideStep:
            return {&s.GlideStep, nullptr};
        case pPulseWidth:
            return {&s.PulseWidth, nullptr};
        case pLegato:
            return {&s.Legato, nullptr};
        case pLFO1Target:
            return {&s.lfo1.target, nullptr};
        case pLFO1Shape:
            return {&s.lfo1.shape, nullptr};
        case pLFO1Rate:
            return {nullptr, &s.LFO1Rate};
        case pLFO1Depth:
            return {nullptr, &s.lfo1.depth};
        case pLFO1Low:
            return {&s.lfo1.low, nullptr};
        case pLFO1High:
            return {&s.lfo1.high, nullptr};
        case pLFO2Target:
            return {&s.lfo2.target, nullptr};
        case pLFO2Shape:
            return {&s.lfo2.shape, nullptr};
        case pLFO2Rate:
            return {nullptr, &s.LFO2Rate};
        case pLFO2Depth:
            return {nullptr, &s.lfo2.depth};
        case pLFO2Low:
            return {&s.lfo2.low, nullptr};
        case pLFO2High:
            return {&s.lfo2.high, nullptr};
        default:
            return {nullptr, nullptr};
    }
}

} // namespace

const char* parameterName(int32_t index)
{
    return validIndex(index) ? parameterTable[index].name : "";
}

float clampNormalized(float n)
{
    if (!(n >= 0.0f)) // also NaN
        return 0.0f;
    return n > 1.0f ? 1.0f : n;
}

float normalizeParameter(int32_t index, double plain)
{
    if (!validIndex(index))
        return 0.0f;
    const ParameterInfo& p = parameterTable[index];
    if (std::isnan(plain))
        plain = p.lo;
    if (index == pGlideMode)
        return static_cast<float>(std::clamp(plain, 0.0, 2.0) * 0.5);
    if (p.lo == 0.0 && p.hi == 1.0)
        return static_cast<float>(std::clamp(plain, 0.0, 1.0));
    return static_cast<float>((std::clamp(plain, p.lo, p.hi) - p.lo) / (p.hi - p.lo));
}

double plainFromNormalized(int32_t index, float normalized)
{
    if (!validIndex(index))
        return 0.0;
    const ParameterInfo& p = parameterTable[index];
    const double v = p.lo + static_cast<double>(clampNormalized(normalized)) * (p.hi - p.lo);
    if (p.kind == ParameterKind::Int)
        return roundHalfUp(v);
    return static_cast<double>(static_cast<float>(v));
}

float plainParameterValue(const Synth& synth, int32_t index)
{
    const PlainSlot slot = slotOf(const_cast<Synth&>(synth), index);
    if (slot.i != nullptr)
        return static_cast<float>(*slot.i);
    if (slot.f != nullptr)
        return *slot.f;
    return 0.0f;
}

void setBendRange(Synth& synth, int32_t range)
{
    synth.bendScaleDown = range * 0.0001220703125;
    synth.bendScaleUp = range / 8191.0;
}

void setLfoRate(Synth& synth, Lfo& lfo, float rate)
{
    lfo.increment = static_cast<double>(rate) / static_cast<double>(synth.PlayRate);
}

void applyParameter(Synth& synth, int32_t index, float normalized)
{
    if (!validIndex(index))
        return;
    const float n = clampNormalized(normalized);
    synth.rawParams[index].store(n, std::memory_order_relaxed);

    const double plain = plainFromNormalized(index, n);
    const PlainSlot slot = slotOf(synth, index);
    if (slot.i != nullptr)
        *slot.i = static_cast<int32_t>(plain); // integral and inside the range already
    else
        *slot.f = static_cast<float>(plain);

    switch (index)
    {
        case pChipType:
            setChipType(synth.chip, synth.ChipType);
            break;
        case pChipClock:
            setChipClock(synth.chip, synth.ChipClock, synth.sampleRate);
            break;
        case pPlayRate:
            synth.sampleCounter = 0;
            break;
        case pEnvShape:
            setEnvelopeShape(synth.chip, synth.EnvShape);
            break;
        case pPBRange:
            setBendRange(synth, synth.PBRange);
            break;
        case pLFO1Rate:
            setLfoRate(synth, synth.lfo1, synth.LFO1Rate);
            break;
        case pLFO2Rate:
            setLfoRate(synth, synth.lfo2, synth.LFO2Rate);
            break;
        default:
            break;
    }
}

void setParameterNotifyingHost(Synth& synth, int32_t index, float normalized)
{
    if (synth.owner != nullptr)
        synth.owner->setParameterFromEngine(index, normalized);
    else
        applyParameter(synth, index, normalized);
}

void setParameterPlain(Synth& synth, int32_t index, double plain)
{
    setParameterNotifyingHost(synth, index, normalizeParameter(index, plain));
}

} // namespace zoral
