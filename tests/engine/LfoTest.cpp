// The LFOs: waveforms over the phase, the output range, the rate as a phase increment, the
// random generator's sequence and ownership, and where the outputs land.

#include "EngineFixture.h"

#include "engine/Lfo.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace zoral::test
{
namespace
{

// An LFO's settings and where it stands, as a voice holds them.
struct TestLfo
{
    Lfo settings;
    LfoState state;
};

TestLfo makeLfo(int shape, double phase, double increment, float depth = 1.0f, int low = 0,
                int high = 1000)
{
    TestLfo lfo{};
    lfo.settings.shape = shape;
    lfo.state.phase = phase;
    lfo.settings.increment = increment;
    lfo.settings.depth = depth;
    lfo.settings.low = low;
    lfo.settings.high = high;
    return lfo;
}

void stepLfo(TestLfo& lfo, RandomGenerator& random)
{
    zoral::stepLfo(lfo.settings, lfo.state, random);
}

struct ShapeCase
{
    int shape;
    double phase;
    double increment;
    double newPhase;
    int output; // x × 1000
};

TEST(Lfo, ShapesGiveTheirValueForTheAdvancedPhase)
{
    const ShapeCase cases[] = {
        {0, 0.0, 0.25, 0.25, 500},  {0, 0.5, 0.25, 0.75, 500}, {0, 0.0, 0.5, 0.5, 0},
        {0, 0.5, 0.5, 1.0, 1000},  // exactly 1 is kept
        {0, 0.9, 0.2, 0.1, 800},   // above 1: one subtraction
        {0, 0.0, 0.01, 0.01, 980}, // first frame of a slow triangle: close to 1
        {1, 0.2, 0.1, 0.3, 300},    {1, 0.95, 0.1, 0.05, 50},  {1, 0.5, 0.5, 1.0, 1000},
        {2, 0.2, 0.1, 0.3, 700},    {2, 0.95, 0.1, 0.05, 950}, {3, 0.2, 0.1, 0.3, 1000},
        {3, 0.4, 0.09, 0.49, 1000}, {3, 0.4, 0.1, 0.5, 0},     {3, 0.8, 0.1, 0.9, 0},
        {5, 0.3, 0.2, 0.3, 0}, // none: the phase holds
        {6, 0.3, 0.2, 0.3, 0},      {-1, 0.3, 0.2, 0.3, 0},
    };
    for (const ShapeCase& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << "shape " << c.shape << " phase " << c.phase << " + " << c.increment);
        TestLfo lfo = makeLfo(c.shape, c.phase, c.increment);
        RandomGenerator random{1};
        stepLfo(lfo, random);
        EXPECT_NEAR(lfo.state.phase, c.newPhase, 1e-12);
        EXPECT_EQ(lfo.state.output, c.output);
        EXPECT_EQ(random.state, 1u);
    }
}

struct OutputCase
{
    double x; // rising saw from phase 0, so x is the increment
    float depth;
    int low;
    int high;
    int output;
};

TEST(Lfo, OutputRunsFromLowByDepthAndRoundsHalvesUp)
{
    const OutputCase cases[] = {
        {1.0, 1.0f, -5, 5, 5},         {0.5, 1.0f, -5, 5, 0},
        {0.75, 1.0f, -5, 5, 3},  // 2.5
        {0.25, 1.0f, -5, 5, -2}, // -2.5 goes up to -2
        {1.0, 0.5f, -5, 5, 0},         {1.0, 0.0f, -5, 5, -5},
        {0.5, 0.0f, 16, 4095, 16},     {1.0, 1.0f, 10, -10, -10}, // high below low runs downwards
        {0.5, 1.0f, -65535, 65535, 0}, {1.0, 1.0f, -65535, 65535, 65535},
    };
    for (const OutputCase& c : cases)
    {
        TestLfo lfo = makeLfo(1, 0.0, c.x, c.depth, c.low, c.high);
        RandomGenerator random{1};
        stepLfo(lfo, random);
        EXPECT_EQ(lfo.state.output, c.output)
            << "x " << c.x << " depth " << c.depth << " " << c.low << ".." << c.high;
    }
}

TEST(Lfo, IncrementOfOneParksThePhaseAndAboveOneLetsItGrow)
{
    TestLfo saw = makeLfo(1, 0.0, 1.0);
    TestLfo triangle = makeLfo(0, 0.0, 1.0);
    TestLfo square = makeLfo(3, 0.0, 1.0);
    RandomGenerator random{1};
    for (int frame = 0; frame < 4; ++frame)
    {
        stepLfo(saw, random);
        stepLfo(triangle, random);
        stepLfo(square, random);
        EXPECT_EQ(saw.state.phase, 1.0);
        EXPECT_EQ(saw.state.output, 1000);
        EXPECT_EQ(triangle.state.output, 1000);
        EXPECT_EQ(square.state.output, 0);
    }

    // 1.25 per frame: one subtraction leaves a growth of 0.25 per frame past 1.
    TestLfo fast = makeLfo(1, 0.0, 1.25);
    TestLfo fastSquare = makeLfo(3, 0.0, 1.25);
    TestLfo fastRandom = makeLfo(4, 0.0, 1.25);
    const int sawOutputs[] = {250, 500, 750, 1000, 1250, 1500, 1750, 2000};
    for (int expected : sawOutputs)
    {
        stepLfo(fast, random);
        stepLfo(fastSquare, random);
        stepLfo(fastRandom, random);
        EXPECT_EQ(fast.state.output, expected);
        EXPECT_EQ(fastSquare.state.output, expected < 500 ? 1000 : 0);
        EXPECT_EQ(fastRandom.state.output, 0); // never wraps, so it never draws
    }
    EXPECT_EQ(random.state, 1u);
}

TEST(Lfo, RandomValuesFollowTheCLibraryGeneratorFromStateOne)
{
    RandomGenerator random{1};
    const int expected[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464};
    for (int value : expected)
        EXPECT_EQ(nextRandom(random), value);

    // The held value changes only when the phase wraps, and is then rand() / 32767.
    RandomGenerator fresh{1};
    TestLfo lfo = makeLfo(4, 0.0, 0.25, 1.0f, 0, 32767);
    // A phase of exactly 1 is no wrap; the step after it is.
    const double phases[] = {0.25, 0.5, 0.75, 1.0, 0.25, 0.5, 0.75, 1.0, 0.25};
    const int outputs[] = {0, 0, 0, 0, 41, 41, 41, 41, 18467};
    for (int f = 0; f < 9; ++f)
    {
        stepLfo(lfo, fresh);
        EXPECT_EQ(lfo.state.phase, phases[f]);
        EXPECT_EQ(lfo.state.output, outputs[f]);
    }
    EXPECT_EQ(lfo.state.randomValue, 18467 / 32767.0);

    // A phase that does not move has not wrapped.
    TestLfo still = makeLfo(4, 0.6, 0.0, 1.0f, 0, 32767);
    for (int f = 0; f < 3; ++f)
        stepLfo(still, fresh);
    EXPECT_EQ(still.state.output, 0);
    EXPECT_EQ(nextRandom(fresh), 6334);
}

// Both LFOs random-held at 25 Hz (half a cycle per frame), output 0..32767, modulating nothing.
class RandomLfoTest : public EngineTest
{
  protected:
    RandomLfoTest()
    {
        for (int base : {pLFO1Target, pLFO2Target})
        {
            setPlain(base + 0, 0);     // target: nothing
            setPlain(base + 1, 4);     // random, held
            setPlain(base + 2, 25);    // Hz
            setPlain(base + 3, 1);     // depth
            setPlain(base + 4, 0);     // low
            setPlain(base + 5, 32767); // high
        }
    }
};

TEST_F(RandomLfoTest, EngineDrawsFromItsOwnGeneratorInLfoOrder)
{
    EXPECT_EQ(s.random.state, 1u);
    ASSERT_EQ(s.parts[0].lfo1.increment, 0.5);
    ASSERT_EQ(s.parts[0].lfo1.high, 32767);
    ASSERT_EQ(s.parts[0].lfo2.low, 0);
    press(60);
    // Phases 0.5, 1.0, 0.5 (wrapped: lfo1 draws, then lfo2), 1.0, 0.5 (both draw again).
    const int lfo1[] = {0, 0, 41, 41, 6334, 6334};
    const int lfo2[] = {0, 0, 18467, 18467, 26500, 26500};
    for (int f = 0; f < 6; ++f)
    {
        runFrame();
        EXPECT_EQ(s.voices[0].lfo1.output, lfo1[f]) << "frame " << f;
        EXPECT_EQ(s.voices[0].lfo2.output, lfo2[f]) << "frame " << f;
    }

    // A note start keeps the held values; the phases start over.
    press(62);
    EXPECT_EQ(s.voices[0].lfo1.randomValue, 6334 / 32767.0);
    EXPECT_EQ(s.voices[0].lfo1.phase, 0.0);

    // A second engine starts its own sequence at state 1.
    FakeHost otherHost;
    std::unique_ptr<Synth> other = makeSynth(otherHost);
    EXPECT_EQ(other->random.state, 1u);
    EXPECT_EQ(nextRandom(other->random), 41);
}

TEST_F(RandomLfoTest, ResetLeavesTheGeneratorWhereItWas)
{
    press(60);
    runFrames(3); // two values drawn
    const uint32_t state = s.random.state;
    resetEngine(s, 44100.0);
    EXPECT_EQ(s.random.state, state);
    EXPECT_EQ(s.voices[0].lfo1.randomValue, 0.0);
    EXPECT_EQ(s.voices[0].lfo1.output, 0);
    press(60);
    runFrames(3);
    EXPECT_EQ(s.voices[0].lfo1.output, 6334);
    EXPECT_EQ(s.voices[0].lfo2.output, 26500);
}

TEST_F(EngineTest, DefaultLfosAddTheirLowValue)
{
    EXPECT_EQ(s.parts[0].lfo1.target, 5);
    EXPECT_EQ(s.parts[0].lfo2.target, 1);
    EXPECT_NEAR(s.parts[0].lfo1.increment, 0.008, 1e-9);
    EXPECT_EQ(s.parts[0].lfo2.increment, 0.16);
    press(69);
    runFrame();
    EXPECT_EQ(s.voices[0].lfo1.output, 16);
    EXPECT_EQ(s.voices[0].lfo2.output, -5);
    EXPECT_EQ(s.chip.duty, 4096);      // 4095 + 16, limited, plus 1
    EXPECT_EQ(s.chip.tonePeriod, 279); // 284 - 5
}

TEST_F(EngineTest, ModulationWheelGivesAnEightHertzTriangleVibrato)
{
    midi({0xB0, 1, 127});
    EXPECT_EQ(s.parts[0].lfo2.depth, 1.0f);
    press(69);
    // Phases 0.16, 0.32, 0.48, 0.64, 0.80, 0.96, 0.12, 0.28: x = 2 |phase - 0.5|,
    // output = 10 x - 5 rounded half up.
    const int vibrato[] = {2, -1, -5, -2, 1, 4, 3, -1};
    for (int offset : vibrato)
    {
        runFrame();
        EXPECT_EQ(s.voices[0].lfo2.output, offset);
        EXPECT_EQ(s.chip.tonePeriod, 284 + offset);
    }
    int lowest = 0;
    int highest = 0;
    for (int f = 0; f < 50; ++f)
    {
        runFrame();
        lowest = std::min(lowest, s.voices[0].lfo2.output);
        highest = std::max(highest, s.voices[0].lfo2.output);
    }
    EXPECT_EQ(lowest, -5);
    EXPECT_EQ(highest, 5);

    // The LFOs stand still while no note sounds.
    release(69);
    const double phase = s.voices[0].lfo2.phase;
    runFrames(3);
    EXPECT_EQ(s.voices[0].lfo2.phase, phase);
}

struct TargetCase
{
    int lfo1Target;
    int lfo1Low;
    int lfo2Target;
    int lfo2Low;
    int tone, noise, envelope, volume, duty;
};

TEST_F(EngineTest, LfoOutputsReachTheirTargets)
{
    // At depth 0 each output is its low value. Without LFOs the default note 69 gives tone 284,
    // noise 0, envelope 1, volume 15 and pulse width 4095.
    const TargetCase cases[] = {
        {0, 100, 0, 100, 284, 0, 1, 15, 4096},   {1, 16, 1, -5, 295, 0, 1, 15, 4096},
        {2, 7, 0, 0, 284, 7, 1, 15, 4096},       {3, 100, 0, 0, 284, 0, 101, 15, 4096},
        {4, -5, 0, 0, 284, 0, 1, 10, 4096},      {5, -100, 0, 0, 284, 0, 1, 15, 3996},
        {5, -100, 5, -100, 284, 0, 1, 15, 3896}, {4, 3, 4, -8, 284, 0, 1, 10, 4096},
        {2, 40, 0, 0, 284, 31, 1, 15, 4096},     {1, -4000, 0, 0, 1, 0, 1, 15, 4096},
    };
    for (const TargetCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "targets " << c.lfo1Target << " " << c.lfo2Target);
        resetEngine(s, 44100.0);
        setPlain(pLFO1Target, c.lfo1Target);
        setPlain(pLFO1Low, c.lfo1Low);
        setPlain(pLFO2Target, c.lfo2Target);
        setPlain(pLFO2Low, c.lfo2Low);
        press(69);
        runFrame();
        EXPECT_EQ(s.chip.tonePeriod, c.tone);
        EXPECT_EQ(s.chip.noisePeriod, c.noise);
        EXPECT_EQ(s.chip.envPeriod, c.envelope);
        EXPECT_EQ(s.chip.fixedVolume, c.volume);
        EXPECT_EQ(s.chip.duty, c.duty);
    }
}

} // namespace
} // namespace zoral::test
