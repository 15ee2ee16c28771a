#include "engine/Parameters.h"

#include "engine/ChipWrites.h"
#include "engine/Voices.h"

#include <algorithm>
#include <cmath>

namespace zoral
{

namespace
{

// Side effects, each run after the plain value is stored.
void applyChipType(Synth& s, Part&)
{
    setChipType(s.chip, s.ChipType);
}

void applyChipClock(Synth& s, Part&)
{
    setChipClock(s.chip, s.ChipClock, s.sampleRate);
}

// A new frame length starts on a frame boundary; the LFO increments keep the rate they were
// computed with until an LFO rate is applied again.
void restartFrameCounter(Synth& s, Part&)
{
    s.sampleCounter = 0;
}

// Also when the shape does not change: applying it restarts the envelope, which every voice
// shares, and the recording notes the restart for the exports. A part that plays no voice
// (parts 1 and 2 outside channels mode) leaves the chip be.
void applyEnvShape(Synth& s, Part& p)
{
    const auto part = static_cast<int32_t>(&p - s.parts);
    for (int32_t v = 0; v < s.voiceCount; ++v)
        if (partPlaysVoice(s, part, v))
        {
            writeEnvelopeShape(s, p.EnvShape);
            return;
        }
}

void applyBendRange(Synth&, Part& p)
{
    setBendRange(p, p.PBRange);
}

void applyLfo1Rate(Synth& s, Part& p)
{
    setLfoRate(s, p.lfo1, p.LFO1Rate);
}

void applyLfo2Rate(Synth& s, Part& p)
{
    setLfoRate(s, p.lfo2, p.LFO2Rate);
}

void applyVoices(Synth& s, Part&)
{
    applyVoiceLayout(s);
}

constexpr ParameterScope G = ParameterScope::Global;
constexpr ParameterScope In = ParameterScope::Instrument;
constexpr ParameterKind I = ParameterKind::Int;
constexpr ParameterKind R = ParameterKind::Real;
constexpr SideEffect none = nullptr;
constexpr bool onOff = true;
constexpr bool choice = false;

constexpr ParameterChoices voiceCounts{2, {1, 3}, {"1", "3"}};
constexpr ParameterChoices voiceModes{2, {0, 1}, {"poly", "channels"}};

} // namespace

// Index order is the host's parameter order; names are what the host shows and are the
// plug-in formats' stable parameter IDs, so they must never change.
constexpr ParameterInfo parameterTable[numParameters] = {
    // index, name, scope, kind, lo, hi, default, plain value, side effect, switch
    {pChipType, "ChipType", G, I, 0, 1, 0, &Synth::ChipType, applyChipType},
    {pChipClock, "ChipClock", G, R, 1, 2800000, 2000000, &Synth::ChipClock, applyChipClock},
    {pPlayRate, "PlayRate", G, R, 1, 200, 50, &Synth::PlayRate, restartFrameCounter},
    {pMasterVolume, "MasterVolume", G, R, 0, 1, 0.7, &Synth::MasterVolume},
    {pTone, "Tone", In, I, 0, 1, 1, &Part::Tone, none, onOff},
    {pNoise, "Noise", In, I, 0, 1, 1, &Part::Noise, none, onOff},
    {pEnvelope, "Envelope", In, I, 0, 1, 1, &Part::Envelope, none, onOff},
    {pTonePeriod, "TonePeriod", In, I, 0, 4095, 0, &Part::TonePeriod},
    {pNoisePeriod, "NoisePeriod", In, I, 0, 31, 0, &Part::NoisePeriod},
    {pEnvPeriod, "EnvPeriod", In, I, 0, 65535, 0, &Part::EnvPeriod},
    {pEnvMul, "EnvMul", In, I, 1, 16, 1, &Part::EnvMul},
    {pEnvDiv, "EnvDiv", In, I, 1, 16, 1, &Part::EnvDiv},
    {pEnvShape, "EnvShape", In, I, 0, 9, 0, &Part::EnvShape, applyEnvShape},
    {pVolume, "Volume", In, I, 0, 15, 15, &Part::Volume},
    {pPBRange, "PBRange", In, I, 0, 24, 2, &Part::PBRange, applyBendRange},
    {pInstrumentRate, "InstrumentRate", In, I, 1, 128, 1, &Part::InstrumentRate},
    {pArpRate, "ArpRate", In, I, 1, 128, 1, &Part::ArpRate},
    {pGlideMode, "GlideMode", In, I, 0, 2, 0, &Part::GlideMode},
    {pGlideRate, "GlideRate", In, I, 1, 128, 1, &Part::GlideRate},
    {pGlideStep, "GlideStep", In, I, 1, 4095, 1, &Part::GlideStep},
    {pPulseWidth, "PulseWidth", In, I, 0, 4095, 4095, &Part::PulseWidth},
    {pLegato, "Legato", In, I, 0, 1, 0, &Part::Legato, none, onOff},
    {pLFO1Target, "LFO1Target", In, I, 0, 5, 5, {&Part::lfo1, &Lfo::target}},
    {pLFO1Shape, "LFO1Shape", In, I, 0, 5, 0, {&Part::lfo1, &Lfo::shape}},
    {pLFO1Rate, "LFO1Rate", In, R, 0, 50, 0.4, &Part::LFO1Rate, applyLfo1Rate},
    {pLFO1Depth, "LFO1Depth", In, R, 0, 1, 0, {&Part::lfo1, &Lfo::depth}},
    {pLFO1Low, "LFO1Low", In, I, -65535, 65535, 16, {&Part::lfo1, &Lfo::low}},
    {pLFO1High, "LFO1High", In, I, -65535, 65535, 4095, {&Part::lfo1, &Lfo::high}},
    {pLFO2Target, "LFO2Target", In, I, 0, 5, 1, {&Part::lfo2, &Lfo::target}},
    {pLFO2Shape, "LFO2Shape", In, I, 0, 5, 0, {&Part::lfo2, &Lfo::shape}},
    {pLFO2Rate, "LFO2Rate", In, R, 0, 50, 8, &Part::LFO2Rate, applyLfo2Rate},
    {pLFO2Depth, "LFO2Depth", In, R, 0, 1, 0, {&Part::lfo2, &Lfo::depth}},
    {pLFO2Low, "LFO2Low", In, I, -65535, 65535, -5, {&Part::lfo2, &Lfo::low}},
    {pLFO2High, "LFO2High", In, I, -65535, 65535, 5, {&Part::lfo2, &Lfo::high}},
    {pVoices, "Voices", G, I, 1, 3, 1, &Synth::Voices, applyVoices, choice, &voiceCounts},
    {pVoiceMode, "VoiceMode", G, I, 0, 1, 0, &Synth::VoiceMode, applyVoices, choice, &voiceModes},
};

namespace
{

// Whether a choice row's values rise from lo to hi and its default is one of them.
constexpr bool choicesFit(const ParameterInfo& p)
{
    const ParameterChoices* c = p.choices;
    if (c == nullptr)
        return true;
    if (p.kind != ParameterKind::Int || p.isSwitch || c->count < 2 || c->count > 4 ||
        c->values[0] != p.lo || c->values[c->count - 1] != p.hi)
        return false;
    bool defaultIsOne = false;
    for (int k = 0; k < c->count; ++k)
    {
        if (c->names[k] == nullptr || (k > 0 && c->values[k] <= c->values[k - 1]))
            return false;
        defaultIsOne = defaultIsOne || c->values[k] == p.defaultPlain;
    }
    return defaultIsOne;
}

// The first row that contradicts itself or its place in the table, or -1.
constexpr int firstInconsistentRow()
{
    for (int i = 0; i < numParameters; ++i)
    {
        const ParameterInfo& p = parameterTable[i];
        const bool isInt = p.kind == ParameterKind::Int;
        const bool instrument = i >= firstInstrumentParameter && i < instrumentParameterEnd;
        const bool ok = p.index == i && p.name != nullptr && p.name[0] != '\0' &&
                        (p.scope == ParameterScope::Instrument) == instrument &&
                        p.plain.inPart() == instrument && p.plain.isInt() == isInt && p.lo < p.hi &&
                        p.lo <= p.defaultPlain && p.defaultPlain <= p.hi &&
                        (!p.isSwitch || (isInt && p.lo == 0 && p.hi == 1)) && choicesFit(p);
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

float PlainField::read(const Synth& s, const Part& p) const
{
    if (synthInt != nullptr)
        return static_cast<float>(s.*synthInt);
    if (synthReal != nullptr)
        return s.*synthReal;
    if (partInt != nullptr)
        return static_cast<float>(p.*partInt);
    if (partReal != nullptr)
        return p.*partReal;
    if (lfoInt != nullptr)
        return static_cast<float>(p.*inLfo.*lfoInt);
    return p.*inLfo.*lfoReal;
}

void PlainField::write(Synth& s, Part& p, double plain) const
{
    if (synthInt != nullptr)
        s.*synthInt = static_cast<int32_t>(plain);
    else if (synthReal != nullptr)
        s.*synthReal = static_cast<float>(plain);
    else if (partInt != nullptr)
        p.*partInt = static_cast<int32_t>(plain);
    else if (partReal != nullptr)
        p.*partReal = static_cast<float>(plain);
    else if (lfoInt != nullptr)
        p.*inLfo.*lfoInt = static_cast<int32_t>(plain);
    else
        p.*inLfo.*lfoReal = static_cast<float>(plain);
}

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

namespace
{

// The step of a choice that a plain value is nearest to, halves going up.
int32_t nearestChoice(const ParameterChoices& c, double plain)
{
    int32_t best = 0;
    for (int32_t k = 1; k < c.count; ++k)
        if (std::fabs(plain - c.values[k]) <= std::fabs(plain - c.values[best]))
            best = k;
    return best;
}

// The step of a choice for a normalized value: the nearest, halves going up.
int32_t choiceStep(const ParameterChoices& c, float normalized)
{
    const double step = roundHalfUp(static_cast<double>(normalized) * (c.count - 1));
    return static_cast<int32_t>(std::clamp(step, 0.0, static_cast<double>(c.count - 1)));
}

} // namespace

float normalizeParameter(int32_t index, double plain)
{
    if (!validIndex(index))
        return 0.0f;
    const ParameterInfo& p = parameterTable[index];
    if (std::isnan(plain))
        plain = p.lo;
    if (p.choices != nullptr)
        return static_cast<float>(nearestChoice(*p.choices, std::clamp(plain, p.lo, p.hi))) /
               static_cast<float>(p.choices->count - 1);
    return static_cast<float>((std::clamp(plain, p.lo, p.hi) - p.lo) / (p.hi - p.lo));
}

double plainFromNormalized(int32_t index, float normalized)
{
    if (!validIndex(index))
        return 0.0;
    const ParameterInfo& p = parameterTable[index];
    if (p.choices != nullptr)
        return p.choices->values[choiceStep(*p.choices, clampNormalized(normalized))];
    const double v = p.lo + static_cast<double>(clampNormalized(normalized)) * (p.hi - p.lo);
    if (p.kind == ParameterKind::Int)
        return roundHalfUp(v);
    return static_cast<double>(static_cast<float>(v));
}

const char* choiceName(int32_t index, double plain)
{
    if (!validIndex(index) || parameterTable[index].choices == nullptr)
        return nullptr;
    const ParameterChoices& c = *parameterTable[index].choices;
    for (int32_t k = 0; k < c.count; ++k)
        if (c.values[k] == plain)
            return c.names[k];
    return nullptr;
}

float plainParameterValue(const Synth& synth, int32_t index)
{
    return validIndex(index) ? parameterTable[index].plain.read(synth, synth.parts[0]) : 0.0f;
}

void setBendRange(Part& part, int32_t range)
{
    part.bendScaleDown = range * 0.0001220703125;
    part.bendScaleUp = range / 8191.0;
}

void setLfoRate(const Synth& synth, Lfo& lfo, float rate)
{
    lfo.increment = static_cast<double>(rate) / static_cast<double>(synth.PlayRate);
}

namespace
{

void store(Synth& synth, Part& part, int32_t index, float n)
{
    const ParameterInfo& p = parameterTable[index];
    // Integral and inside the range already, so the int conversion is exact.
    p.plain.write(synth, part, plainFromNormalized(index, n));
    if (p.sideEffect != nullptr)
        p.sideEffect(synth, part);
}

} // namespace

void applyParameter(Synth& synth, int32_t index, float normalized)
{
    if (!validIndex(index))
        return;
    const float n = clampNormalized(normalized);
    synth.rawParams[index].store(n, std::memory_order_relaxed);
    store(synth, synth.parts[0], index, n);
}

void applyPartParameter(Synth& synth, int32_t part, int32_t index, float normalized)
{
    if (index < firstInstrumentParameter || index >= instrumentParameterEnd || part < 0 ||
        part >= maxVoices)
        return;
    if (part == 0)
    {
        applyParameter(synth, index, normalized);
        return;
    }
    const float n = clampNormalized(normalized);
    Part& p = synth.parts[part];
    p.rawParams[index - firstInstrumentParameter] = n;
    store(synth, p, index, n);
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
