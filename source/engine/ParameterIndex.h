// The parameters' indices, in the host's order. Everything else about a parameter (its name,
// range, kind, default, the field it drives and the side effect of applying it) is its row in
// the table of engine/Parameters.h. Host IDs are stable: new parameters only ever go at the end.
#pragma once

#include <cstdint>

namespace zoral
{

enum ParameterIndex : int32_t
{
    // Global settings of the chip and the output.
    pChipType = 0,
    pChipClock,
    pPlayRate,
    pMasterVolume,
    // Instrument parameters: every instrument stores its own normalized value of each.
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
    // Global settings of the voices: how many chip channels play, and how MIDI reaches them.
    pVoices,
    pVoiceMode,
    parameterIndexEnd // not a parameter: one past the last index
};

constexpr int numParameters = parameterIndexEnd;
constexpr int firstInstrumentParameter = pTone;
constexpr int instrumentParameterEnd = pVoices; // one past the last instrument parameter
constexpr int numInstrumentParameters = instrumentParameterEnd - firstInstrumentParameter;
// The parameters whose normalized values open the state text, one per line: 0..33. The voice
// settings after them are stored in the state's header line, which only a state that needs them
// has (files/StateText.h).
constexpr int numStateParameters = instrumentParameterEnd;

} // namespace zoral
