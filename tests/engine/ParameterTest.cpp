// The parameter table: names, the conversions in both directions, clamping of values a host
// never sends, the construction values and the side effects of applying a parameter.

#include "EngineFixture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>
#include <string>

namespace zoral::test
{
namespace
{

// Checks how parameter values travel between a host's 0 to 1 scale and the engine's plain units.
// Most tests work on the fixture's synth s: they send a normalized value through applyParameter,
// then read the result back through plainParameterValue, the synth's own fields or rawParams,
// which keeps the normalized form. Expected results come from expectedParameters and from literal
// tables in the tests, apart from the engine's own parameterTable. Cases of one test run on the
// same synth without a reset, so a value set by one case is still there for the next.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

TEST_F(EngineTest, ParameterNamesFollowTheTableAndOtherIndicesAreInert)
{
    for (int i = 0; i < numParameters; ++i)
        EXPECT_STREQ(parameterName(i), expectedParameters[i].name) << "index " << i;

    // Both indices just outside the table and one far beyond it.
    for (int bad : {-1, numParameters, 1000})
    {
        SCOPED_TRACE(bad);
        EXPECT_STREQ(parameterName(bad), "");
        EXPECT_EQ(normalizeParameter(bad, 5.0), 0.0f);
        EXPECT_EQ(plainParameterValue(s, bad), 0.0f);
        // Index 13 is the volume, which is 15 after construction. A bad index that landed on it
        // would write 0.0 and show in rawParams and in parts[0].Volume.
        const float before = s.rawParams[13];
        applyParameter(s, bad, 0.0f);
        EXPECT_EQ(s.rawParams[13], before);
        EXPECT_EQ(s.parts[0].Volume, 15);
    }
}

TEST(Parameters, TableRowsHoldTheFactsThatEditorAndHostsRead)
{
    // The on/off parameters. The loop looks each index up here, so a row marked as a switch
    // without being listed fails, and so does a listed row without the mark.
    const int switches[] = {pTone, pNoise, pEnvelope, pLegato};
    for (int i = 0; i < numParameters; ++i)
    {
        const ParameterInfo& row = parameterTable[i];
        const ExpectedParameter& p = expectedParameters[i];
        SCOPED_TRACE(p.name);
        EXPECT_EQ(row.lo, p.lo);
        EXPECT_EQ(row.hi, p.hi);
        EXPECT_EQ(row.kind == ParameterKind::Int, p.isInt);
        EXPECT_EQ(row.defaultPlain, p.defaultPlain);
        // Instrument scope is one unbroken run of indices, from pTone to pLFO2High; the parameters
        // before and after it must carry another scope.
        EXPECT_EQ(row.scope == ParameterScope::Instrument, i >= pTone && i <= pLFO2High);
        EXPECT_EQ(row.isSwitch,
                  std::find(std::begin(switches), std::end(switches), i) != std::end(switches));
        EXPECT_EQ(row.choices != nullptr, i == pVoices || i == pVoiceMode);
    }
}

// The two choices: their plain values, host texts and conversions both ways.
TEST(Parameters, ChoicesConvertByNearestStepAndNameTheirValues)
{
    // One normalized value with the plain value and the host text it must give.
    struct ChoiceCase
    {
        int index;
        float normalized;
        double plain;
        const char* name;
    };
    // Each choice has two steps, so the border lies at 0.5 and belongs to the upper one: 0.49
    // gives 1 voice, 0.5 gives 3.
    const ChoiceCase cases[] = {
        {pVoices, 0.0f, 1, "1"},           {pVoices, 0.49f, 1, "1"},
        {pVoices, 0.5f, 3, "3"},           {pVoices, 1.0f, 3, "3"},
        {pVoiceMode, 0.0f, 0, "poly"},     {pVoiceMode, 0.49f, 0, "poly"},
        {pVoiceMode, 0.5f, 1, "channels"}, {pVoiceMode, 1.0f, 1, "channels"},
    };
    for (const ChoiceCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << expectedParameters[c.index].name << " " << c.normalized);
        EXPECT_EQ(plainFromNormalized(c.index, c.normalized), c.plain);
        EXPECT_STREQ(choiceName(c.index, c.plain), c.name);
    }
    // Plain values between the choices take the nearest, halves going up; outside, the ends.
    EXPECT_EQ(normalizeParameter(pVoices, 1), 0.0f);
    // The voices run from 1 to 3, so 1.9 lies at 0.45 of the way and falls to the lower choice,
    // while 2 lies at exactly 0.5 and goes up.
    EXPECT_EQ(normalizeParameter(pVoices, 1.9), 0.0f);
    EXPECT_EQ(normalizeParameter(pVoices, 2), 1.0f);
    EXPECT_EQ(normalizeParameter(pVoices, 3), 1.0f);
    EXPECT_EQ(normalizeParameter(pVoices, -7), 0.0f);
    EXPECT_EQ(normalizeParameter(pVoices, 9), 1.0f);
    // Unlike the conversion, the name lookup does not take the nearest choice: 2 is no choice of
    // pVoices and gives null, as does any value of a parameter without choices.
    EXPECT_EQ(choiceName(pVoices, 2), nullptr);
    EXPECT_EQ(choiceName(pVolume, 15), nullptr);
}

// Where each plain value is documented to live, read straight from the fields.
using FieldReader = double (*)(const Synth&);
// Indexed by parameter number, so the entries must stay in the order of the parameter indices. An
// entry left out at the end would be a null pointer and the test would call it.
const FieldReader documentedField[numParameters] = {
    [](const Synth& s) -> double { return s.ChipType; },
    [](const Synth& s) -> double { return s.ChipClock; },
    [](const Synth& s) -> double { return s.PlayRate; },
    [](const Synth& s) -> double { return s.MasterVolume; },
    [](const Synth& s) -> double { return s.parts[0].Tone; },
    [](const Synth& s) -> double { return s.parts[0].Noise; },
    [](const Synth& s) -> double { return s.parts[0].Envelope; },
    [](const Synth& s) -> double { return s.parts[0].TonePeriod; },
    [](const Synth& s) -> double { return s.parts[0].NoisePeriod; },
    [](const Synth& s) -> double { return s.parts[0].EnvPeriod; },
    [](const Synth& s) -> double { return s.parts[0].EnvMul; },
    [](const Synth& s) -> double { return s.parts[0].EnvDiv; },
    [](const Synth& s) -> double { return s.parts[0].EnvShape; },
    [](const Synth& s) -> double { return s.parts[0].Volume; },
    [](const Synth& s) -> double { return s.parts[0].PBRange; },
    [](const Synth& s) -> double { return s.parts[0].InstrumentRate; },
    [](const Synth& s) -> double { return s.parts[0].ArpRate; },
    [](const Synth& s) -> double { return s.parts[0].GlideMode; },
    [](const Synth& s) -> double { return s.parts[0].GlideRate; },
    [](const Synth& s) -> double { return s.parts[0].GlideStep; },
    [](const Synth& s) -> double { return s.parts[0].PulseWidth; },
    [](const Synth& s) -> double { return s.parts[0].Legato; },
    [](const Synth& s) -> double { return s.parts[0].lfo1.target; },
    [](const Synth& s) -> double { return s.parts[0].lfo1.shape; },
    [](const Synth& s) -> double { return s.parts[0].LFO1Rate; },
    [](const Synth& s) -> double { return s.parts[0].lfo1.depth; },
    [](const Synth& s) -> double { return s.parts[0].lfo1.low; },
    [](const Synth& s) -> double { return s.parts[0].lfo1.high; },
    [](const Synth& s) -> double { return s.parts[0].lfo2.target; },
    [](const Synth& s) -> double { return s.parts[0].lfo2.shape; },
    [](const Synth& s) -> double { return s.parts[0].LFO2Rate; },
    [](const Synth& s) -> double { return s.parts[0].lfo2.depth; },
    [](const Synth& s) -> double { return s.parts[0].lfo2.low; },
    [](const Synth& s) -> double { return s.parts[0].lfo2.high; },
    [](const Synth& s) -> double { return s.Voices; },
    [](const Synth& s) -> double { return s.VoiceMode; },
};

TEST_F(EngineTest, EachParameterDrivesItsOwnFieldAndNoOther)
{
    for (int i = 0; i < numParameters; ++i)
    {
        const ExpectedParameter& p = expectedParameters[i];
        SCOPED_TRACE(p.name);
        // Taken anew for each parameter, since the changes made by earlier rounds stay in the
        // synth.
        double before[numParameters];
        for (int k = 0; k < numParameters; ++k)
            before[k] = documentedField[k](s);
        // To the end of the range the value is not at.
        const bool toHi = before[i] != p.hi;
        applyParameter(s, i, toHi ? 1.0f : 0.0f);
        EXPECT_EQ(documentedField[i](s), toHi ? p.hi : p.lo);
        EXPECT_EQ(plainParameterValue(s, i), static_cast<float>(documentedField[i](s)));
        // Catches a parameter that writes a second field, or two parameters that share one.
        for (int k = 0; k < numParameters; ++k)
        {
            if (k != i)
            {
                EXPECT_EQ(documentedField[k](s), before[k]) << expectedParameters[k].name;
            }
        }
    }
}

// A plain value and the exact normalized value expected for it.
struct NormalizeCase
{
    int index;
    double plain;
    float normalized;
};

TEST(Parameters, NormalizeClampsIntoTheRangeAndScales)
{
    // The result is (plain - lo) / (hi - lo) after clamping. For pLFO1Low, -65535 to 65535, the
    // value 16 gives 65551 / 131070 = 0.50012. An index outside the table gives 0.
    const NormalizeCase cases[] = {
        {pVolume, 100, 1.0f},
        {pVolume, 15, 1.0f},
        {pVolume, -3, 0.0f},
        {pEnvMul, 0, 0.0f},
        {pEnvMul, 16, 1.0f},
        {pGlideMode, 1, 0.5f},
        {pGlideMode, 2, 1.0f},
        {pGlideMode, 7, 1.0f},
        {numParameters, 5, 0.0f},
        {pChipClock, 2000000, 0.71428561f},
        {pLFO1Low, 16, 0.50012207f},
        {pLFO2Low, -5, 0.49996185f},
        {pGlideRate, 0.5, 0.0f}, // clamps to 1
        {pMasterVolume, 0.7, 0.7f},
        {pMasterVolume, 3, 1.0f},
        {pChipType, 1, 1.0f},
        {pChipType, -1, 0.0f},
        {pTonePeriod, 127, static_cast<float>(127.0 / 4095.0)},
        {pPBRange, 2, static_cast<float>(2.0 / 24.0)},
        {pLFO2Target, 1, 0.2f},
        {pLFO2Rate, 8, 0.16f},
        {pLFO1Rate, 0.4, static_cast<float>(0.4 / 50.0)},
        {pLFO1High, 70000, 1.0f},
        {pPlayRate, 0, 0.0f},
    };
    // Compared for exact equality, so the quotients in the table are computed in double and
    // narrowed to float once.
    for (const NormalizeCase& c : cases)
        EXPECT_EQ(normalizeParameter(c.index, c.plain), c.normalized)
            << "index " << c.index << " plain " << c.plain;
}

// A normalized value and the plain value it must become.
struct ApplyCase
{
    int index;
    float normalized;
    float plain;
};

TEST_F(EngineTest, ApplyConvertsNormalizedValuesToPlainValues)
{
    // The inverse is lo + normalized * (hi - lo); integer parameters then round with halves going
    // up. pGlideMode, 0 to 2, turns 0.74 into 1.48 and so 1, and 0.75 into 1.5 and so 2.
    // pMasterVolume and the LFO depth keep their fractions.
    const ApplyCase cases[] = {
        {pVolume, 0.5f, 8},  // 7.5 rounds up
        {pVolume, 0.49f, 7}, // 7.35
        {pVolume, 0.0f, 0},
        {pChipType, 0.5f, 1},
        {pChipType, 0.49f, 0},
        {pTone, 0.5f, 1},
        {pTone, 0.4999f, 0},
        {pLegato, 0.5f, 1},
        {pChipClock, 0.71428561f, 2000000.0f},
        {pLFO1Low, 0.50012207f, 16}, // 15.99976
        {pLFO2Low, 0.49996185f, -5}, // -4.99992, halves and near-halves go up
        {pLFO1Low, 0.25f, -32767},   // -32767.5: a negative half goes up as well
        {pLFO2High, 0.75f, 32768},   // 32767.5
        {pLFO1Low, 0.0f, -65535},
        {pLFO1High, 1.0f, 65535},
        {pGlideMode, 0.5f, 1},
        {pGlideMode, 0.74f, 1},
        {pGlideMode, 0.75f, 2},
        {pPlayRate, 0.0f, 1},
        {pPlayRate, 1.0f, 200},
        {pMasterVolume, 0.7f, 0.7f},
        {pEnvMul, 0.0f, 1},
        {pInstrumentRate, 1.0f, 128},
        {pLFO2Rate, 0.16f, 8.0f},
        {pLFO2Depth, 0.25f, 0.25f},
        {pEnvPeriod, 1.0f, 65535},
    };
    for (const ApplyCase& c : cases)
    {
        applyParameter(s, c.index, c.normalized);
        EXPECT_EQ(plainParameterValue(s, c.index), c.plain)
            << expectedParameters[c.index].name << " from " << c.normalized;
        // The raw value stays as sent and is not moved to the rounded step: volume 0.49 stays
        // 0.49, although its plain value 7 would normalize to about 0.467.
        EXPECT_EQ(s.rawParams[c.index], c.normalized) << expectedParameters[c.index].name;
    }
}

TEST_F(EngineTest, DefaultsConvertBackToThemselves)
{
    // Every instrument default survives normalize and apply unchanged.
    for (int i = firstInstrumentParameter; i < numParameters; ++i)
    {
        const ExpectedParameter& p = expectedParameters[i];
        // The round trip must be exact even though the normalized float is inexact. The loop runs
        // to the end of the table and so takes in pVoices and pVoiceMode as well.
        applyParameter(s, i, normalizeParameter(i, p.defaultPlain));
        EXPECT_EQ(plainParameterValue(s, i), static_cast<float>(p.defaultPlain)) << p.name;
    }
    // The chip clock lies before firstInstrumentParameter, so the loop above does not reach it.
    applyParameter(s, pChipClock, normalizeParameter(pChipClock, 2000000.0));
    EXPECT_EQ(s.ChipClock, 2000000.0f);
}

// An input outside 0 to 1, the normalized value kept for it and the resulting plain value.
struct ClampCase
{
    int index;
    float normalized;
    float stored;
    float plain;
};

TEST_F(EngineTest, ApplyClampsOutOfRangeAndNanBeforeStoring)
{
    // NaN goes to the low end like a negative value. The low end is not always 0: pInstrumentRate
    // turns NaN into a stored 0.0 and a plain 1.
    const ClampCase cases[] = {
        {pVolume, 1.5f, 1.0f, 15},     {pVolume, -0.5f, 0.0f, 0},
        {pVolume, nan, 0.0f, 0},       {pInstrumentRate, nan, 0.0f, 1},
        {pArpRate, -1.0f, 0.0f, 1},    {pGlideRate, -inf, 0.0f, 1},
        {pEnvDiv, inf, 1.0f, 16},      {pEnvDiv, -0.25f, 0.0f, 1},
        {pPlayRate, -2.0f, 0.0f, 1},   {pChipClock, nan, 0.0f, 1},
        {pLFO1Low, 7.0f, 1.0f, 65535}, {pLFO2Depth, 2.0f, 1.0f, 1.0f},
        {pGlideMode, 9.0f, 1.0f, 2},
    };
    for (const ClampCase& c : cases)
    {
        applyParameter(s, c.index, c.normalized);
        EXPECT_EQ(s.rawParams[c.index], c.stored) << expectedParameters[c.index].name;
        EXPECT_EQ(plainParameterValue(s, c.index), c.plain) << expectedParameters[c.index].name;
    }
    // The frame grid follows the clamped PlayRate of 1.
    EXPECT_EQ(samplesPerFrame(s), 44100);
}

// A parameter by number, with its value and its two-decimal text after construction.
struct ConstructionCase
{
    int index;
    float plain;
    const char* text;
};

TEST_F(EngineTest, PlainValuesAfterConstruction)
{
    // The indices are plain numbers here, so a reordered table fails, whereas the named indices
    // used elsewhere would move along with it.
    const ConstructionCase cases[] = {
        {1, 2000000.0f, "2000000.00"}, {2, 50.0f, "50.00"},  {3, 0.7f, "0.70"},
        {13, 15.0f, "15.00"},          {32, -5.0f, "-5.00"}, {0, 0.0f, "0.00"},
    };
    for (const ConstructionCase& c : cases)
    {
        const float v = plainParameterValue(s, c.index);
        EXPECT_EQ(v, c.plain) << "index " << c.index;
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", static_cast<double>(v));
        EXPECT_EQ(std::string(text), c.text) << "index " << c.index;
    }
    // ChipType is never set during construction.
    EXPECT_EQ(s.rawParams[pChipType], 0.0f);
    EXPECT_EQ(s.chip.levels, ayLevels);
}

TEST_F(EngineTest, ChipTypeAndChipClockReachTheChip)
{
    // The type is an integer parameter, so 0.5 rounds up to 1 and selects the YM levels, and 0.49
    // falls to 0 and the AY levels.
    applyParameter(s, pChipType, 0.5f);
    EXPECT_EQ(s.chip.levels, ymLevels);
    applyParameter(s, pChipType, 0.49f);
    EXPECT_EQ(s.chip.levels, ayLevels);

    // ChipClock uses the sample rate in force when it is applied.
    resetEngine(s, 48000.0);
    applyParameter(s, pChipClock, normalizeParameter(pChipClock, 2000000.0));
    // The clock divided by 16, which does not depend on the sample rate; the step size below does,
    // at 250000 / 384000, about 0.651.
    EXPECT_EQ(s.chip.clock16, 125000.0);
    EXPECT_DOUBLE_EQ(s.chip.stepSize, 2000000.0 * 0.125 / (48000.0 * 8.0));
}

TEST_F(EngineTest, EnvShapeRestartsTheEnvelopeOnEveryApply)
{
    // Both rounds apply this same value, so the second one shows that an unchanged shape restarts
    // the envelope too.
    const float n = normalizeParameter(pEnvShape, 4);
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        // Put the envelope somewhere in the middle of a segment with no restart pending.
        s.chip.envCounter = 7;
        s.chip.envPosition = 12;
        s.chip.envRestart = 0;
        applyParameter(s, pEnvShape, n);
        EXPECT_EQ(s.parts[0].EnvShape, 4);
        EXPECT_EQ(s.chip.envShape, 4);
        EXPECT_EQ(s.chip.envCounter, 0);
        EXPECT_EQ(s.chip.envPosition, 0);
        EXPECT_EQ(s.chip.envRestart, 1);
    }
}

TEST_F(EngineTest, PlayRateClearsTheFrameCounterAndLeavesLfoIncrements)
{
    // Past the frame at sample 882, so the counter holds a nonzero value that the apply has to
    // clear.
    for (int i = 0; i < 1000; ++i)
        tick(s);
    ASSERT_NE(s.sampleCounter, 0);
    applyParameter(s, pPlayRate, s.rawParams[pPlayRate]); // unchanged value
    EXPECT_EQ(s.PlayRate, 50.0f);
    EXPECT_EQ(s.sampleCounter, 0);

    // An increment is the LFO rate divided by the frame rate, in cycles per frame: 8 / 50 = 0.16.
    EXPECT_EQ(s.parts[0].lfo2.increment, 8.0 / 50.0);
    setPlain(pPlayRate, 25);
    EXPECT_EQ(s.PlayRate, 25.0f);
    EXPECT_EQ(samplesPerFrame(s), 1764);
    // The frame is now twice as long, but the increment still belongs to the old rate of 50.
    EXPECT_EQ(s.parts[0].lfo2.increment, 8.0 / 50.0);
    // The rate 0.4 has no exact float, so this needs a tolerance, while 8 is exact and compares
    // equal.
    EXPECT_NEAR(s.parts[0].lfo1.increment, 0.4 / 50.0, 1e-9);

    // The increments follow the new rate once the rates are applied again.
    selectInstrument(s, 0);
    EXPECT_EQ(s.parts[0].lfo2.increment, 8.0 / 25.0);
    EXPECT_NEAR(s.parts[0].lfo1.increment, 0.4 / 25.0, 1e-9);
}

TEST_F(EngineTest, BendRangeAndLfoRateHelpers)
{
    setBendRange(s.parts[0], 2);
    // The bend has 8192 steps below its centre and 8191 above it. A divisor for each side lets
    // both extremes reach the full range: 8191 * 2 / 8191 = 2 semitones.
    EXPECT_EQ(s.parts[0].bendScaleDown, 0.000244140625);
    EXPECT_EQ(s.parts[0].bendScaleUp, 2.0 / 8191.0);

    setPlain(pPBRange, 12);
    EXPECT_EQ(s.parts[0].PBRange, 12);
    EXPECT_EQ(s.parts[0].bendScaleDown, 12.0 / 8192.0);
    EXPECT_EQ(s.parts[0].bendScaleUp, 12.0 / 8191.0);

    setLfoRate(s, s.parts[0].lfo2, 8.0f);
    EXPECT_EQ(s.parts[0].lfo2.increment, 0.16);
    setLfoRate(s, s.parts[0].lfo1, 0.4f);
    EXPECT_NEAR(s.parts[0].lfo1.increment, 0.008, 1e-9); // one cycle in 125 frames
}

TEST_F(EngineTest, HostChangeOfAnInstrumentParameterLeavesTheStoredValue)
{
    selectInstrument(s, 3);
    // The stored array starts at the first instrument parameter, so the parameter index has to be
    // shifted down.
    const float stored = instrument(3).params[pVolume - firstInstrumentParameter];
    applyParameter(s, pVolume, normalizeParameter(pVolume, 5)); // AY::setParameter
    EXPECT_EQ(s.parts[0].Volume, 5);
    EXPECT_EQ(instrument(3).params[pVolume - firstInstrumentParameter], stored);

    // Selecting the instrument again loads its stored values and drops the host's 5.
    selectInstrument(s, 3);
    EXPECT_EQ(s.parts[0].Volume, 15);
    // The stored values are normalized ones: they return to rawParams unchanged.
    EXPECT_EQ(s.rawParams[pVolume], stored);
}

} // namespace
} // namespace zoral::test
