// The output stage: decimation taps, step response, DC removal, step timing, and sample-by-
// sample agreement with the plain form of the stage in ReferenceOutputStage.h.
#include "chip/OutputStage.h"

#include "reference/ReferenceOutputStage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

namespace zoral
{
namespace
{

// Gain of the 191-tap filter at f host sample rates (the taps run at 8 x the host rate).
double gainDb(double f)
{
    const double w = 2.0 * std::numbers::pi * f / 8.0;
    double h = firCoefficients[0];
    for (int j = 1; j < 96; ++j)
        h += 2.0 * firCoefficients[j] * std::cos(w * j);
    return 20.0 * std::log10(std::fabs(h));
}

TEST(DecimationTaps, EighthBandShape)
{
    EXPECT_EQ(firCoefficients[0], 0.125);
    for (int j = 8; j < 96; j += 8)
        EXPECT_EQ(firCoefficients[j], 0.0) << j;
    int nonzero = 0;
    double sum = firCoefficients[0];
    for (int j = 1; j < 96; ++j)
    {
        sum += 2.0 * firCoefficients[j];
        nonzero += firCoefficients[j] != 0.0 ? 1 : 0;
    }
    EXPECT_EQ(nonzero, 84);
    EXPECT_NEAR(sum, 0.99997, 5e-6);
}

TEST(DecimationTaps, FrequencyResponse)
{
    for (double f = 0.0; f <= 0.4; f += 0.001)
        ASSERT_LT(std::fabs(gainDb(f)), 0.005) << f;
    EXPECT_NEAR(gainDb(0.5), -6.0, 0.1);
    EXPECT_NEAR(gainDb(0.55), -21.0, 1.0);
    for (double f = 0.6; f <= 4.0; f += 0.0005)
        ASSERT_LT(gainDb(f), -65.0) << f;
}

class OutputStageTest : public ::testing::Test
{
  protected:
    void SetUp() override { chipInit(chip, 0, 2000000.0, 44100.0); }

    // The decimated value of the last rendered sample, before DC removal.
    double lastDecimated() const { return chip.dcHistory[(chip.dcIndex + 1023) & 1023]; }

    // Chip steps since the last setEnvelopeShape, read off a slow envelope (period 65535,
    // shape 6 counting up), good for up to 32 * 65535 steps.
    int64_t stepsSinceRestart() const
    {
        return int64_t{chip.envPosition} * 65535 + chip.envCounter;
    }

    Chip chip{};
};

TEST_F(OutputStageTest, SilenceIsExactlyZero)
{
    struct Case
    {
        int32_t toneOn, noiseOn, envMode, volume, width;
    };
    // Volume 0 with tone and noise on; tone on alone with pulse width 0; nothing enabled at
    // volume 0.
    for (const Case c : {Case{1, 1, 0, 0, 4095}, Case{1, 0, 0, 15, 0}, Case{0, 0, 0, 0, 4095}})
    {
        chipInit(chip, 0, 2000000.0, 44100.0);
        setTonePeriod(chip, 37);
        setNoisePeriod(chip, 5);
        setMixer(chip, c.toneOn, c.noiseOn, c.envMode, c.volume);
        setPulseWidth(chip, c.width);
        for (int i = 0; i < 3000; ++i)
        {
            renderSample(chip);
            ASSERT_EQ(chip.chipOutput, 0.0) << i;
        }
    }
}

TEST_F(OutputStageTest, ConstantLevelStepResponse)
{
    // Level 10 from the very first chip step (tone and noise off).
    setMixer(chip, 0, 0, 0, 10);
    const double level = ayLevels[21];
    std::vector<double> decimated;
    std::vector<double> output;
    for (int i = 0; i < 1100; ++i)
    {
        renderSample(chip);
        decimated.push_back(lastDecimated());
        output.push_back(chip.chipOutput);
    }
    // The filter delay is 12 host samples: small ringing before, the jump between the 12th and
    // the 13th sample, then settled at the filter's DC gain.
    for (std::size_t i = 0; i < 11; ++i)
        EXPECT_LT(std::fabs(decimated[i]), 0.03 * level) << i;
    EXPECT_LT(decimated[11], 0.2 * level);
    EXPECT_GT(decimated[12], 0.9 * level);
    for (std::size_t i = 25; i < decimated.size(); ++i)
        ASSERT_NEAR(decimated[i], 0.99997 * level, 1e-5 * level) << i;

    // The running mean then takes the output down in a straight line, to 0 once the 1024
    // values of the mean are all the settled value.
    for (std::size_t i = 40; i < 1020; ++i)
        ASSERT_NEAR(output[i + 1] - output[i], -0.99997 * level / 1024.0, 1e-8) << i;
    EXPECT_NEAR(output[530], 0.5 * level, 0.02 * level);
    for (std::size_t i = 1050; i < output.size(); ++i)
        ASSERT_NEAR(output[i], 0.0, 1e-12) << i;
}

TEST_F(OutputStageTest, TwoMegahertzGivesQuarterMillionStepsPerSecond)
{
    EXPECT_EQ(chip.stepSize, 250000.0 / 352800.0);
    setEnvelopePeriod(chip, 65535);
    setEnvelopeShape(chip, 6);
    for (int i = 0; i < 44100; ++i)
        renderSample(chip);
    const int64_t steps = stepsSinceRestart();
    EXPECT_TRUE(steps == 249999 || steps == 250000) << steps;
}

TEST_F(OutputStageTest, StepSizeFollowsTheClockAtEveryRate)
{
    struct Case
    {
        double clock, rate, stepSize;
        int32_t whole;
    };
    for (const Case c :
         {Case{2000000.0, 44100.0, 250000.0 / 352800.0, 0},
          Case{1000000.0, 48000.0, 125000.0 / 384000.0, 0},
          Case{2800000.0, 44100.0, 350000.0 / 352800.0, 0},
          Case{2800000.0, 22050.0, 350000.0 / 176400.0, 1}, Case{2822400.0, 44100.0, 1.0, 1},
          Case{2000000.0, 22050.0, 250000.0 / 176400.0, 1},
          Case{2800000.0, 8000.0, 350000.0 / 64000.0, 5},
          // No sample rate yet, or none that makes sense: one step per sub-sample,
          // or the most there can be.
          Case{2000000.0, std::nan(""), 1.0, 1}, Case{2000000.0, 0.0, maxStepSize, 4096}})
    {
        setChipClock(chip, c.clock, c.rate);
        EXPECT_EQ(chip.stepSize, c.stepSize) << c.clock << " " << c.rate;
        EXPECT_EQ(chip.stepWhole, c.whole) << c.clock << " " << c.rate;
        EXPECT_EQ(chip.stepFraction, c.stepSize - c.whole) << c.clock << " " << c.rate;
        EXPECT_EQ(chip.clock16, c.clock * 0.0625);
    }

    // Several chip steps per sub-sample: 2 MHz at 22.05 kHz still makes 250,000 a second.
    chipInit(chip, 0, 2000000.0, 22050.0);
    setEnvelopePeriod(chip, 65535);
    setEnvelopeShape(chip, 6);
    for (int i = 0; i < 22050; ++i)
        renderSample(chip);
    const int64_t steps = stepsSinceRestart();
    EXPECT_TRUE(steps == 249999 || steps == 250000) << steps;

    // Exactly one step per sub-sample: eight chip steps per host sample and the phase stays at
    // 0, so every sub-sample is (p0 + 2 p1 + p2) / 4 of the latest points.
    chipInit(chip, 0, 2822400.0, 44100.0);
    setEnvelopePeriod(chip, 65535);
    setEnvelopeShape(chip, 6);
    setTonePeriod(chip, 3);
    setMixer(chip, 1, 0, 0, 15);
    for (int i = 1; i <= 100; ++i)
    {
        renderSample(chip);
        ASSERT_EQ(stepsSinceRestart(), 8 * i);
        ASSERT_EQ(chip.stepPhase, 0.0);
    }
}

// The pitch of a square wave is clock / (16 period) at every host rate, with less than one
// chip step per sub-sample and with several: measured from the rendered output's rising zero
// crossings (linearly interpolated) over four seconds.
TEST(OutputStagePitch, ToneIsAtClockOverSixteenPeriodsAtEveryRate)
{
    struct Case
    {
        double clock, rate;
        int32_t period;
    };
    for (const Case c : {Case{2000000.0, 44100.0, 279}, Case{2000000.0, 22050.0, 279},
                         Case{2800000.0, 11025.0, 400}, Case{1773400.0, 22050.0, 63},
                         Case{2800000.0, 8000.0, 500}, Case{2800000.0, 1000.0, 4000}})
    {
        auto chip = std::make_unique<Chip>();
        chipInit(*chip, 0, c.clock, c.rate);
        setTonePeriod(*chip, c.period);
        setMixer(*chip, 1, 0, 0, 15);
        const int32_t samples = static_cast<int32_t>(4.0 * c.rate);
        std::vector<double> out(static_cast<std::size_t>(samples));
        renderSamples(*chip, out.data(), samples);
        double first = -1.0;
        double last = -1.0;
        int32_t crossings = 0;
        // After the DC filter has settled.
        for (int32_t i = static_cast<int32_t>(c.rate * 0.5); i + 1 < samples; ++i)
        {
            const double a = out[static_cast<std::size_t>(i)];
            const double b = out[static_cast<std::size_t>(i + 1)];
            if (a < 0.0 && b >= 0.0)
            {
                const double at = i + a / (a - b);
                first = first < 0.0 ? at : first;
                last = at;
                ++crossings;
            }
        }
        ASSERT_GT(crossings, 100) << c.clock << " " << c.rate;
        const double measured = (crossings - 1) * c.rate / (last - first);
        const double expected = c.clock / (16.0 * c.period);
        EXPECT_NEAR(measured / expected, 1.0, 0.001) << c.clock << " " << c.rate << " " << c.period;
    }
}

TEST_F(OutputStageTest, ClockChangeKeepsTheFilterState)
{
    setMixer(chip, 0, 0, 0, 15);
    for (int i = 0; i < 50; ++i)
        renderSample(chip);
    const double dcSum = chip.dcSum;
    const double dcPending = chip.dcPending;
    const double phase = chip.stepPhase;
    setChipClock(chip, 1000000.0, 44100.0);
    EXPECT_EQ(chip.dcSum, dcSum);
    EXPECT_EQ(chip.dcPending, dcPending);
    EXPECT_EQ(chip.stepPhase, phase);
    EXPECT_EQ(chip.points[3], 1.0);
}

TEST_F(OutputStageTest, DcIndexWrapsAfter1024Samples)
{
    for (int i = 1; i <= 2100; ++i)
    {
        renderSample(chip);
        ASSERT_EQ(chip.dcIndex, i % 1024) << i;
    }
}

TEST(RemoveDc, RunningMeanOfTheLast1024)
{
    auto chip = std::make_unique<Chip>();
    chipInit(*chip, 0, 2000000.0, 44100.0);
    // removeDc itself leaves the index alone: the same slot is replaced.
    EXPECT_EQ(removeDc(*chip, 1024.0), 1023.0);
    EXPECT_EQ(removeDc(*chip, 2048.0), 2046.0);
    EXPECT_EQ(chip->dcSum + chip->dcPending, 2048.0);
    EXPECT_EQ(chip->dcIndex, 0);
}

// Sets up both chips the same way.
template <typename F> void onBoth(Chip& a, Chip& b, F&& f)
{
    f(a);
    f(b);
}

// A small linear congruential generator, so that the renders are the same everywhere.
struct Random
{
    uint32_t seed;
    int32_t operator()(uint32_t range)
    {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<int32_t>((seed >> 8) % range);
    }
};

// One round of setter calls with everything that changes the stage's work: tone, noise and
// envelope settings of every size including the shortest periods, sync, restarts, pulse width,
// both chip types and clock changes including several chip steps per sub-sample.
struct RandomSettings
{
    int32_t tone, noise, env, shape, toneOn, noiseOn, envMode, volume, width, sync, action;
    int frame;

    RandomSettings(Random& next, int frameIndex) : frame(frameIndex)
    {
        const int32_t kind = next(8);
        tone = kind == 0 ? next(10) : (kind == 1 ? 4095 : next(800));
        noise = next(32);
        env = kind == 2 ? next(8) : (kind == 3 ? 65535 : next(400));
        shape = next(10);
        toneOn = next(2);
        noiseOn = next(2);
        envMode = next(2);
        volume = next(16);
        width = next(3) == 0 ? next(4096) : 4095;
        sync = next(6) == 0 ? 1 : 0;
        action = next(20);
    }

    void apply(Chip& c) const
    {
        setTonePeriod(c, tone);
        setNoisePeriod(c, noise);
        setEnvelopePeriod(c, env);
        setMixer(c, toneOn, noiseOn, envMode, volume);
        setPulseWidth(c, width);
        setSync(c, sync);
        if (action < 6)
            setEnvelopeShape(c, shape);
        if (action == 7)
            setChipType(c, 1 - (c.levels == ymLevels ? 1 : 0));
        if (action == 8)
            setChipClock(c, 2800000.0, 22050.0);
        if (action == 9)
            setChipClock(c, 1000000.0 + 1000.0 * (frame % 1000), 44100.0);
        if (action == 10)
            setChipClock(c, 2000000.0, 44100.0);
        // Host samples without a chip step (below 1/8, the direct form alone below 1/16), and
        // several steps per sub-sample.
        if (action == 11)
            setChipClock(c, 1000000.0, 192000.0);
        if (action == 12)
            setChipClock(c, 1000000.0, 384000.0);
        if (action == 13)
            setChipClock(c, 2000000.0, 22050.0);
    }
};

// Long renders under RandomSettings with long stretches of unchanged level in between. The real
// stage must stay within 1e-9 of the plain one on every sample, and the chip must step in
// lockstep. Run once with the kernels this processor would use and once with the plain ones,
// so both are checked wherever the tests run.
class OutputStageKernels : public ::testing::TestWithParam<bool>
{
};

INSTANTIATE_TEST_SUITE_P(OutputStageReference, OutputStageKernels, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& p)
                         { return p.param ? "DetectedKernels" : "PlainKernels"; });

TEST_P(OutputStageKernels, LongVariedRenderMatchesThePlainStage)
{
    auto real = std::make_unique<Chip>();
    auto plain = std::make_unique<Chip>();
    auto stage = std::make_unique<reference::OutputStage>();
    chipInit(*real, 0, 2000000.0, 44100.0);
    chipInit(*plain, 0, 2000000.0, 44100.0);
    reference::init(*stage);
    if (!GetParam())
        real->wideKernels = 0;

    Random next{12345};
    double worst = 0.0;
    int64_t samples = 0;
    for (int frame = 0; frame < 1500; ++frame)
    {
        const RandomSettings settings(next, frame);
        settings.apply(*real);
        settings.apply(*plain);
        const int length = next(4) == 0 ? 2000 : 1 + next(300);
        for (int i = 0; i < length; ++i, ++samples)
        {
            renderSample(*real);
            reference::renderSample(*plain, *stage);
            const double difference = std::fabs(real->chipOutput - plain->chipOutput);
            worst = std::max(worst, difference);
            ASSERT_LT(difference, 1e-9) << "frame " << frame << " sample " << i;
        }
        ASSERT_EQ(real->toneCounter, plain->toneCounter) << frame;
        ASSERT_EQ(real->toneHigh, plain->toneHigh) << frame;
        ASSERT_EQ(real->noiseCounter, plain->noiseCounter) << frame;
        ASSERT_EQ(real->noiseState, plain->noiseState) << frame;
        ASSERT_EQ(real->envCounter, plain->envCounter) << frame;
        ASSERT_EQ(real->envPosition, plain->envPosition) << frame;
        ASSERT_EQ(real->envRunning, plain->envRunning) << frame;
        ASSERT_EQ(real->envFlip, plain->envFlip) << frame;
        ASSERT_EQ(real->envRestart, plain->envRestart) << frame;
        ASSERT_EQ(real->stepPhase, stage->stepPhase) << frame;
        for (int p = 0; p < 4; ++p)
            ASSERT_EQ(real->points[p], stage->points[p]) << frame;
        ASSERT_EQ(real->dcIndex, stage->dcIndex) << frame;
    }
    EXPECT_GT(samples, 500000);
    RecordProperty("worstDifference", std::to_string(worst));
}

// renderSamples over blocks of 1..2000 samples, with new settings between blocks, against
// renderSample one sample at a time on a second chip (bit for bit: every output and, after
// every block, the whole Chip, filter and DC histories included) and against the plain stage
// (within 1e-9). Both chips start from chipInit's cleared memory, so comparing the whole
// structure is exact. An empty block must leave the chip alone, and a block must write
// exactly its own samples.
TEST_P(OutputStageKernels, BlocksMatchSingleSamplesBitForBit)
{
    auto block = std::make_unique<Chip>();
    auto single = std::make_unique<Chip>();
    auto plain = std::make_unique<Chip>();
    auto stage = std::make_unique<reference::OutputStage>();
    for (Chip* c : {block.get(), single.get(), plain.get()})
    {
        chipInit(*c, 0, 2000000.0, 44100.0);
        if (!GetParam())
            c->wideKernels = 0;
    }
    reference::init(*stage);

    constexpr double sentinel = 12345.0;
    std::vector<double> out(2001);
    Random next{777};
    int64_t samples = 0;
    for (int round = 0; round < 700; ++round)
    {
        const RandomSettings settings(next, round);
        for (Chip* c : {block.get(), single.get(), plain.get()})
            settings.apply(*c);
        const int32_t draw = next(8);
        const int32_t length = draw == 0 ? 1 : (draw == 1 ? 2000 : 1 + next(draw < 5 ? 40 : 2000));
        std::fill(out.begin(), out.end(), sentinel);
        renderSamples(*block, out.data(), length);
        ASSERT_EQ(out[static_cast<std::size_t>(length)], sentinel) << round;
        for (int32_t i = 0; i < length; ++i, ++samples)
        {
            renderSample(*single);
            reference::renderSample(*plain, *stage);
            ASSERT_EQ(out[static_cast<std::size_t>(i)], single->chipOutput)
                << "round " << round << " sample " << i;
            ASSERT_LT(std::fabs(out[static_cast<std::size_t>(i)] - plain->chipOutput), 1e-9)
                << "round " << round << " sample " << i;
        }
        ASSERT_EQ(std::memcmp(block.get(), single.get(), sizeof(Chip)), 0) << round;

        out[0] = sentinel;
        renderSamples(*block, out.data(), 0);
        ASSERT_EQ(std::memcmp(block.get(), single.get(), sizeof(Chip)), 0) << round;
        ASSERT_EQ(out[0], sentinel) << round;
    }
    EXPECT_GT(samples, 300000);
}

// The ways the stage can render a stretch, one case each, against the plain stage: the phase
// tables in each binade they cover, exactly one step per sub-sample, the direct form alone below
// a step size of 1/16, the level-change path (with only the tone deciding, and with noise and
// envelope), the direct form where changes are dense and the hand-over between the two, and clock
// changes while changes are still on their way through the interpolation. Blocks of random length,
// new settings between them as the engine writes them; every sample within 1e-9, the chip's
// state exact after every block.
struct PathCase
{
    const char* name;
    double clock, rate;
    // tone, noise, envelope period and shape, tone on, noise on, envelope mode, volume, width
    int32_t tone, noise, env, shape, toneOn, noiseOn, envMode, volume, width;
    int32_t alternate; // every other block: 0 nothing, 1 busy settings, 2 another clock
};

void PrintTo(const PathCase& c, std::ostream* os)
{
    *os << c.name;
}

class OutputStagePaths : public ::testing::TestWithParam<PathCase>
{
};

const PathCase pathCases[] = {
    {"ToneOnlyAt1_77MHz", 1773400.0, 44100.0, 63, 0, 1, 0, 1, 0, 0, 15, 4095, 0},
    {"PulseWidthDrops", 1773400.0, 44100.0, 40, 0, 1, 0, 1, 0, 0, 12, 1000, 0},
    {"NoiseAndEnvelope", 2000000.0, 44100.0, 100, 12, 300, 2, 1, 1, 1, 0, 4095, 0},
    {"SecondBinade", 1000000.0, 44100.0, 150, 5, 40, 8, 1, 1, 1, 0, 4095, 0},
    {"ThirdBinade", 1000000.0, 96000.0, 90, 9, 120, 12, 1, 1, 1, 0, 4095, 0},
    {"AlmostTwoStepsPerSubSample", 2800000.0, 22050.0, 30, 3, 20, 4, 1, 1, 1, 0, 4095, 0},
    {"HalfStep", 1411200.0, 44100.0, 45, 7, 25, 10, 1, 1, 1, 0, 4095, 0},
    {"FourthBinade", 1000000.0, 192000.0, 63, 4, 50, 10, 1, 1, 1, 0, 4095, 0},
    {"BelowASixteenth", 1000000.0, 384000.0, 63, 4, 50, 10, 1, 1, 1, 0, 4095, 0},
    {"DenseEnvelope", 1773400.0, 44100.0, 7, 1, 1, 8, 1, 1, 1, 0, 4095, 0},
    {"DenseThenSparse", 1773400.0, 44100.0, 200, 0, 1, 0, 1, 0, 0, 15, 4095, 1},
    {"ClockChanges", 1773400.0, 44100.0, 3, 6, 9, 14, 1, 1, 1, 0, 2500, 2},
    // Several chip steps per sub-sample: the linear grid in its first binades, whole steps
    // only (the phase stays put), the direct form there, and past the grid's range.
    {"SeveralStepsTone", 2000000.0, 22050.0, 279, 0, 1, 0, 1, 0, 0, 15, 4095, 0},
    {"SeveralStepsNoiseEnvelope", 2000000.0, 22050.0, 90, 7, 200, 10, 1, 1, 1, 0, 3000, 0},
    {"FiveStepsPerSubSample", 2800000.0, 8000.0, 300, 20, 900, 12, 1, 1, 1, 0, 4095, 0},
    {"WholeSteps", 2000000.0, 15625.0, 100, 3, 40, 14, 1, 1, 1, 0, 4095, 0},
    {"SeveralStepsDenseThenSparse", 2000000.0, 22050.0, 150, 0, 1, 0, 1, 0, 0, 15, 4095, 1},
    {"PastTheGrid", 2800000.0, 5000.0, 400, 9, 300, 8, 1, 1, 1, 0, 4095, 0},
};

INSTANTIATE_TEST_SUITE_P(OutputStageReference, OutputStagePaths, ::testing::ValuesIn(pathCases),
                         [](const ::testing::TestParamInfo<PathCase>& p) { return p.param.name; });

TEST_P(OutputStagePaths, RenderMatchesThePlainStage)
{
    const PathCase& c = GetParam();
    for (const bool wide : {true, false})
    {
        auto real = std::make_unique<Chip>();
        auto plain = std::make_unique<Chip>();
        auto stage = std::make_unique<reference::OutputStage>();
        chipInit(*real, 0, c.clock, c.rate);
        chipInit(*plain, 0, c.clock, c.rate);
        reference::init(*stage);
        if (!wide)
            real->wideKernels = 0;
        onBoth(*real, *plain, [&](Chip& chip) { setEnvelopeShape(chip, c.shape); });
        Random next{static_cast<uint32_t>(c.tone * 7919 + c.noise)};
        std::vector<double> out(1200);
        for (int block = 0; block < 400; ++block)
        {
            const bool other = c.alternate != 0 && block % 2 == 1;
            onBoth(*real, *plain,
                   [&](Chip& chip)
                   {
                       if (other && c.alternate == 1)
                       {
                           setTonePeriod(chip, 5);
                           setNoisePeriod(chip, 0);
                           setEnvelopePeriod(chip, 1);
                           setMixer(chip, 1, 1, 1, 0);
                       }
                       else
                       {
                           // A slow vibrato, as a frame sequencer would write it.
                           setTonePeriod(chip, c.tone + block % 5);
                           setNoisePeriod(chip, c.noise);
                           setEnvelopePeriod(chip, c.env);
                           setMixer(chip, c.toneOn, c.noiseOn, c.envMode, c.volume);
                       }
                       setPulseWidth(chip, c.width);
                       if (c.alternate == 2)
                       {
                           static constexpr double clocks[6] = {1773400.0, 2800000.0, 1000000.0,
                                                                1234567.0, 2000000.0, 2800000.0};
                           static constexpr double rates[6] = {44100.0, 22050.0, 192000.0,
                                                               48000.0, 15625.0, 8000.0};
                           setChipClock(chip, clocks[block % 6], rates[block % 6]);
                       }
                       if (block % 37 == 0)
                           setEnvelopeShape(chip, c.shape);
                   });
            const int32_t length = 1 + next(block % 3 == 0 ? 1200 : 60);
            renderSamples(*real, out.data(), length);
            for (int32_t i = 0; i < length; ++i)
            {
                reference::renderSample(*plain, *stage);
                ASSERT_NEAR(out[static_cast<std::size_t>(i)], plain->chipOutput, 1e-9)
                    << (wide ? "wide" : "plain") << " block " << block << " sample " << i;
            }
            ASSERT_EQ(real->toneCounter, plain->toneCounter) << block;
            ASSERT_EQ(real->toneHigh, plain->toneHigh) << block;
            ASSERT_EQ(real->noiseCounter, plain->noiseCounter) << block;
            ASSERT_EQ(real->noiseState, plain->noiseState) << block;
            ASSERT_EQ(real->envCounter, plain->envCounter) << block;
            ASSERT_EQ(real->envPosition, plain->envPosition) << block;
            ASSERT_EQ(real->envRunning, plain->envRunning) << block;
            ASSERT_EQ(real->envFlip, plain->envFlip) << block;
            ASSERT_EQ(real->envRestart, plain->envRestart) << block;
            ASSERT_EQ(real->stepPhase, stage->stepPhase) << block;
            for (int p = 0; p < 4; ++p)
                ASSERT_EQ(real->points[p], stage->points[p]) << block;
        }
    }
}

// A stretch where nothing can change the level, long enough that the counted steps are added
// in on the way (past 2^24 of them), rendered in one call and in blocks: the same bits, and the
// same chip.
TEST(OutputStageReference, LongQuietCallEqualsBlocks)
{
    auto whole = std::make_unique<Chip>();
    auto blocks = std::make_unique<Chip>();
    onBoth(*whole, *blocks,
           [](Chip& chip)
           {
               chipInit(chip, 0, 2000000.0, 44100.0);
               setTonePeriod(chip, 300);
               setNoisePeriod(chip, 0);
               setEnvelopePeriod(chip, 1);
               setEnvelopeShape(chip, 8);
               setMixer(chip, 0, 0, 0, 9);
           });
    constexpr int32_t samples = 3000000; // about 17 million chip steps
    std::vector<double> a(samples);
    std::vector<double> b(samples);
    renderSamples(*whole, a.data(), samples);
    for (int32_t i = 0; i < samples; i += 882)
        renderSamples(*blocks, b.data() + i, std::min(882, samples - i));
    ASSERT_EQ(std::memcmp(a.data(), b.data(), samples * sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(whole.get(), blocks.get(), sizeof(Chip)), 0);
}

TEST(OutputStageReference, DecimateMatchesThePlainSum)
{
    auto chip = std::make_unique<Chip>();
    auto stage = std::make_unique<reference::OutputStage>();
    chipInit(*chip, 0, 2000000.0, 44100.0);
    reference::init(*stage);
    uint32_t seed = 99;
    for (int block = 0; block < 2000; ++block)
    {
        double sub[8];
        for (double& s : sub)
        {
            seed = seed * 1664525u + 1013904223u;
            s = static_cast<double>(seed >> 8) / 16777216.0 - 0.25;
        }
        const double expected = reference::decimate(*stage, sub);
        ASSERT_NEAR(decimate(*chip, sub), expected, 1e-12) << block;
    }
}

// A fixed busy render (short periods, sync, pulse width, both chip types, a clock below one
// chip step per sub-sample and one above) hashed bit for bit, once per kernel: running the other
// kernel than the one asked for, or a change in one kernel only, changes a pinned value. The
// values belong to this compiler and its flags; a change of either that moves them is a change
// of the output and is reviewed as one.
uint64_t busyRenderHash(bool wide, double clock = 1773400.0, double rate = 44100.0,
                        double laterClock = 2000000.0, double laterRate = 22050.0)
{
    auto chip = std::make_unique<Chip>();
    chipInit(*chip, 0, clock, rate);
    chip->wideKernels = wide ? 1 : 0;
    setEnvelopeShape(*chip, 8);
    std::vector<double> out(882);
    uint64_t hash = 14695981039346656037u; // FNV-1a over the bytes of every output
    for (int frame = 0; frame < 120; ++frame)
    {
        if (frame == 60)
            setChipClock(*chip, laterClock, laterRate);
        setTonePeriod(*chip, 7 + frame % 5 * 40);
        setNoisePeriod(*chip, frame % 3);
        setEnvelopePeriod(*chip, 1 + frame % 4 * 30);
        setMixer(*chip, 1, frame % 2, frame % 3 != 0 ? 1 : 0, 12);
        setPulseWidth(*chip, frame % 4 == 0 ? 1500 : 4095);
        setSync(*chip, frame % 7 == 0 ? 1 : 0);
        if (frame % 10 == 0)
            setChipType(*chip, frame % 20 == 0 ? 1 : 0);
        renderSamples(*chip, out.data(), 882);
        for (const double v : out)
        {
            uint64_t bits;
            std::memcpy(&bits, &v, sizeof bits);
            for (int b = 0; b < 8; ++b)
                hash = (hash ^ ((bits >> (8 * b)) & 0xFFu)) * 1099511628211u;
        }
    }
    return hash;
}

// decimate alone on a fixed run of sub-samples, hashed the same way.
uint64_t decimateHash(bool wide)
{
    auto chip = std::make_unique<Chip>();
    chipInit(*chip, 0, 2000000.0, 44100.0);
    chip->wideKernels = wide ? 1 : 0;
    uint64_t hash = 14695981039346656037u;
    uint32_t seed = 5;
    for (int block = 0; block < 500; ++block)
    {
        double sub[8];
        for (double& s : sub)
        {
            seed = seed * 1664525u + 1013904223u;
            s = static_cast<double>(seed >> 8) / 16777216.0;
        }
        const double y = decimate(*chip, sub);
        uint64_t bits;
        std::memcpy(&bits, &y, sizeof bits);
        for (int b = 0; b < 8; ++b)
            hash = (hash ^ ((bits >> (8 * b)) & 0xFFu)) * 1099511628211u;
    }
    return hash;
}

TEST(OutputStageKernelsPinned, EachKernelRendersItsPinnedBusyOutput)
{
    constexpr uint64_t plainHash = 11113328974960836493u;
    constexpr uint64_t wideHash = 2055248376427779813u;
    static_assert(plainHash != wideHash, "the kernels differ in the last bits");
    EXPECT_EQ(busyRenderHash(false), plainHash);
    if (!processorHasWideKernels())
        GTEST_SKIP() << "no AVX2 and FMA here: the wide kernel is not run";
    EXPECT_EQ(busyRenderHash(true), wideHash);
}

// The same below a step size of 1/8: the level-change form with its longer reach, then the
// direct form alone below 1/16.
TEST(OutputStageKernelsPinned, EachKernelRendersItsPinnedSlowClockOutput)
{
    constexpr uint64_t plainHash = 3330734866968503146u;
    constexpr uint64_t wideHash = 5918764273278618975u;
    EXPECT_EQ(busyRenderHash(false, 1000000.0, 192000.0, 1000000.0, 384000.0), plainHash);
    if (!processorHasWideKernels())
        GTEST_SKIP() << "no AVX2 and FMA here: the wide kernel is not run";
    EXPECT_EQ(busyRenderHash(true, 1000000.0, 192000.0, 1000000.0, 384000.0), wideHash);
}

TEST(OutputStageKernelsPinned, EachKernelDecimatesToItsPinnedValues)
{
    constexpr uint64_t plainHash = 15852342589849868926u;
    constexpr uint64_t wideHash = 16696811413282820247u;
    EXPECT_EQ(decimateHash(false), plainHash);
    if (!processorHasWideKernels())
        GTEST_SKIP() << "no AVX2 and FMA here: the wide kernel is not run";
    EXPECT_EQ(decimateHash(true), wideHash);
}

TEST(OutputStageKernelsPinned, ChipInitChoosesTheKernelsThisProcessorRuns)
{
    auto chip = std::make_unique<Chip>();
    chipInit(*chip, 0, 2000000.0, 44100.0);
    EXPECT_EQ(chip->wideKernels, processorHasWideKernels() ? 1 : 0);
}

} // namespace
} // namespace zoral
