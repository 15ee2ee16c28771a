// The 34 automatable parameters: one table of names, ranges, kinds and defaults that the
// conversions, the host texts and the tests all loop over.
#pragma once

#include "engine/Synth.h"

#include <cstdint>

namespace zoral
{

enum class ParameterKind
{
    Int,
    Real
};

struct ParameterInfo
{
    const char* name; // the text the host shows; also the stable parameter ID
    bool instrumentScope;
    double lo;
    double hi;
    ParameterKind kind;
    double defaultPlain;
};

extern const ParameterInfo parameterTable[numParameters];

enum ParameterIndex : int32_t
{
    pChipType = 0,
    pChipClock,
    pPlayRate,
    pMasterVolume,
    pTone,
    pNoise,
    pEnvelope,
    pTonePeriod,
    pNoisePeriod,
    pEnvPeriod,
    pEnvMul,
    pEnvDiv,
    pEnvShape,
    pVolume,
    pPBRange,
    pInstrumentRate,
    pArpRate,
    pGlideMode,
    pGlideRate,
    pGlideStep,
    pPulseWidth,
    pLegato,
    pLFO1Target,
    pLFO1Shape,
    pLFO1Rate,
    pLFO1Depth,
    pLFO1Low,
    pLFO1High,
    pLFO2Target,
    pLFO2Shape,
    pLFO2Rate,
    pLFO2Depth,
    pLFO2Low,
    pLFO2High,
};

// Name of a parameter, or "" outside 0..33.
const char* parameterName(int32_t index);

// Normalized form of a plain value, clamped into the range; 0 outside 0..33.
float normalizeParameter(int32_t index, double plain);

// Plain value converted from a normalized one, as applyParameter stores it (integral for
// int parameters). The normalized value is first clamped into 0..1 (NaN becomes 0).
double plainFromNormalized(int32_t index, float normalized);

// Current plain value as float; 0 outside 0..33.
float plainParameterValue(const Synth& synth, int32_t index);

// Clamps n into 0..1, stores it in rawParams, sets the plain value and runs the side effect.
// Notifies nobody. Ignores indices outside 0..33.
void applyParameter(Synth& synth, int32_t index, float normalized);

// The host path: the owner applies the value and tells the host. Without an owner (the engine
// on its own) the value is only applied.
void setParameterNotifyingHost(Synth& synth, int32_t index, float normalized);

// The host path with a plain value: normalize, then setParameterNotifyingHost.
void setParameterPlain(Synth& synth, int32_t index, double plain);

void setBendRange(Synth& synth, int32_t range);
void setLfoRate(Synth& synth, Lfo& lfo, float rate);

// Clamps a normalized value into 0..1, NaN to 0.
float clampNormalized(float n);

} // namespace zoral
