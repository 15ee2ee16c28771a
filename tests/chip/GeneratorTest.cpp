// Tone, noise and envelope generators, the mixer, the level tables and the setters.
#include "chip/Chip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zoral
{
namespace
{

// Drives one Chip step by step and compares its integer state and output levels exactly, with no
// tolerance. Each test starts from a chip freshly initialised as type 0 at 2 MHz. Tests of a
// single generator call toneStep, noiseStep or envelopeStep through the collecting helpers, while
// tests of how the parts interact call chipStep and read chipOutput or the envelope position
// afterwards. Counters, the noise state and a running envelope carry over from step to step, so
// loops whose expected values count from a fresh chip call chipInit again for each case, and only
// then the setters, because chipInit clears the settings too.
class ChipTest : public ::testing::Test
{
  protected:
    void SetUp() override { chipInit(chip, 0, 2000000.0, 44100.0); }

    // Runs the tone generator for count steps and keeps each result. Successive calls continue
    // from where the last one stopped, which lets a test split one wave into stretches.
    std::vector<int32_t> toneBits(int count)
    {
        std::vector<int32_t> bits;
        for (int i = 0; i < count; ++i)
            bits.push_back(toneStep(chip));
        return bits;
    }

    std::vector<int32_t> noiseBits(int count)
    {
        std::vector<int32_t> bits;
        for (int i = 0; i < count; ++i)
            bits.push_back(noiseStep(chip));
        return bits;
    }

    std::vector<int32_t> envelopeLevels(int count)
    {
        std::vector<int32_t> levels;
        for (int i = 0; i < count; ++i)
            levels.push_back(envelopeStep(chip));
        return levels;
    }

    Chip chip{};
};

TEST_F(ChipTest, InitClearsEverythingButNoiseStateAndDuty)
{
    // Dirty a few fields first, so that the zeros checked below must come from chipInit and not
    // from the fixture's zeroed Chip.
    chip.toneCounter = 7;
    chip.envRunning = 1;
    chip.dcSum = 3.0;
    chip.stepPhase = 0.5;
    chipInit(chip, 1, 1000000.0, 48000.0);

    for (int32_t field :
         {chip.tonePeriod, chip.toneCounter, chip.toneHigh, chip.sync, chip.noisePeriod,
          chip.noiseCounter, chip.envPeriod, chip.envCounter, chip.envPosition, chip.envRestart,
          chip.envRunning, chip.envFlip, chip.envShape, chip.toneOff, chip.noiseOff, chip.envMode,
          chip.fixedVolume, chip.dcIndex})
        EXPECT_EQ(field, 0);
    // The noise register must start at a nonzero value: it steps through the 131071 nonzero states
    // of 17 bits. A duty of 4096 is the full pulse width, 4095 + 1.
    EXPECT_EQ(chip.noiseState, 1);
    EXPECT_EQ(chip.duty, 4096);
    EXPECT_EQ(chip.levels, ymLevels);
    // The chip clock divided by 16: 1000000 / 16 = 62500.
    EXPECT_EQ(chip.clock16, 62500.0);
    EXPECT_EQ(chip.stepPhase, 0.0);
    EXPECT_EQ(chip.dcSum, 0.0);
    EXPECT_EQ(chip.chipOutput, 0.0);
}

// One row of the clamp table: set writes input through a setter, and field reads back the member
// where stored is expected.
struct ClampCase
{
    std::string name;
    std::function<void(Chip&, int32_t)> set;
    std::function<int32_t(const Chip&)> field;
    int32_t input;
    int32_t stored;
};

TEST_F(ChipTest, SettersClampTheirArguments)
{
    const auto tone = [](Chip& c, int32_t v) { setTonePeriod(c, v); };
    const auto noise = [](Chip& c, int32_t v) { setNoisePeriod(c, v); };
    const auto env = [](Chip& c, int32_t v) { setEnvelopePeriod(c, v); };
    const auto shape = [](Chip& c, int32_t v) { setEnvelopeShape(c, v); };
    const auto volume = [](Chip& c, int32_t v) { setMixer(c, 1, 1, 0, v); };
    // The stored duty is the clamped width plus 1, so widths 0 to 4095 become 1 to 4096. For
    // example, 9999 is cut to 4095 and stored as 4096, and -5 becomes 0 and is stored as 1.
    const auto width = [](Chip& c, int32_t v) { setPulseWidth(c, v); };
    const auto tonePeriod = [](const Chip& c) { return c.tonePeriod; };
    const auto noisePeriod = [](const Chip& c) { return c.noisePeriod; };
    const auto envPeriod = [](const Chip& c) { return c.envPeriod; };
    const auto envShape = [](const Chip& c) { return c.envShape; };
    const auto fixedVolume = [](const Chip& c) { return c.fixedVolume; };
    const auto duty = [](const Chip& c) { return c.duty; };
    const ClampCase cases[] = {
        {"tone period 0", tone, tonePeriod, 0, 1},
        {"tone period 5000", tone, tonePeriod, 5000, 4095},
        {"tone period 4095", tone, tonePeriod, 4095, 4095},
        {"tone period -1", tone, tonePeriod, -1, 1},
        {"noise period -3", noise, noisePeriod, -3, 0},
        {"noise period 32", noise, noisePeriod, 32, 31},
        {"noise period 0", noise, noisePeriod, 0, 0},
        {"envelope period 0", env, envPeriod, 0, 1},
        {"envelope period 70000", env, envPeriod, 70000, 65535},
        {"envelope period 65535", env, envPeriod, 65535, 65535},
        {"envelope shape -1", shape, envShape, -1, 0},
        {"envelope shape 10", shape, envShape, 10, 9},
        {"volume 20", volume, fixedVolume, 20, 15},
        {"volume -1", volume, fixedVolume, -1, 0},
        {"pulse width 0", width, duty, 0, 1},
        {"pulse width 4095", width, duty, 4095, 4096},
        {"pulse width 9999", width, duty, 9999, 4096},
        {"pulse width -5", width, duty, -5, 1},
    };
    // The chip is not reset between rows; each row writes the field it then reads, so values left
    // by earlier rows do not matter.
    for (const ClampCase& c : cases)
    {
        c.set(chip, c.input);
        EXPECT_EQ(c.field(chip), c.stored) << c.name;
    }
}

TEST_F(ChipTest, MixerSyncAndChipTypeStoreFlags)
{
    // The on arguments are stored inverted as off flags, and nonzero values count as on: 5 here
    // and -2 below both give an off flag of 0. The envelope mode and the sync value are kept as
    // passed, not reduced to 0 or 1.
    setMixer(chip, 0, 5, 7, 3);
    EXPECT_EQ(chip.toneOff, 1);
    EXPECT_EQ(chip.noiseOff, 0);
    EXPECT_EQ(chip.envMode, 7);
    setMixer(chip, -2, 0, 0, 3);
    EXPECT_EQ(chip.toneOff, 0);
    EXPECT_EQ(chip.noiseOff, 1);
    EXPECT_EQ(chip.envMode, 0);
    setSync(chip, 9);
    EXPECT_EQ(chip.sync, 9);

    // Only type 0 selects the AY table; other values, negative ones included, fall to the YM
    // table.
    for (int32_t type : {1, 2, -1, 1000})
    {
        setChipType(chip, type);
        EXPECT_EQ(chip.levels, ymLevels) << type;
    }
    setChipType(chip, 0);
    EXPECT_EQ(chip.levels, ayLevels);
}

TEST_F(ChipTest, SquareWaveAtPeriodOneStartsHigh)
{
    setTonePeriod(chip, 1);
    setPulseWidth(chip, 4095);
    // At period 1 the counter wraps on each step, so the half flips each time. The first step
    // already wraps, from the low half after chipInit into the high one.
    EXPECT_EQ(toneBits(8), (std::vector<int32_t>{1, 0, 1, 0, 1, 0, 1, 0}));
}

TEST_F(ChipTest, PulseWidthShortensTheHighHalfOnly)
{
    // Threshold (duty * period) >> 12 with duty = width + 1, period 100.
    struct Case
    {
        int32_t width;
        int32_t ones;
    };
    // Width 40 gives 41 * 100 = 4100, and 4100 >> 12 = 1 high step. Width 4094 gives 409500 >> 12
    // = 99, one short of the full half, and width 1 gives 200 >> 12 = 0.
    for (const Case c :
         {Case{0, 0}, Case{1, 0}, Case{40, 1}, Case{2047, 50}, Case{4094, 99}, Case{4095, 100}})
    {
        chipInit(chip, 0, 2000000.0, 44100.0);
        setTonePeriod(chip, 100);
        setPulseWidth(chip, c.width);
        // After chipInit the first wrap comes on step 100 and starts the high half.
        const std::vector<int32_t> start = toneBits(99);
        EXPECT_EQ(std::count(start.begin(), start.end(), 1), 0) << c.width;
        // Covers steps 100 to 199, the whole high half, because the wrap on step 100 already
        // yields its first bit. The next call covers the low half.
        const std::vector<int32_t> high = toneBits(100);
        const std::vector<int32_t> low = toneBits(100);
        std::vector<int32_t> expected(100, 0);
        // The high steps sit at the start of the half, so a narrower pulse ends earlier but does
        // not begin later.
        std::fill(expected.begin(), expected.begin() + c.ones, 1);
        EXPECT_EQ(high, expected) << c.width;
        EXPECT_EQ(low, std::vector<int32_t>(100, 0)) << c.width;
    }
}

TEST_F(ChipTest, PulseWidthZeroSilencesTheTone)
{
    // Width 0 stores duty 1, so the threshold is period >> 12. That is 0 even for the longest
    // period, 4095, which is why the tone never opens the gate.
    for (int32_t period : {1, 2, 100, 4095})
    {
        chipInit(chip, 0, 2000000.0, 44100.0);
        setTonePeriod(chip, period);
        setPulseWidth(chip, 0);
        setMixer(chip, 1, 0, 0, 15);
        double loudest = 0.0;
        // 20000 steps pass through both halves of the wave at least twice, even at period 4095,
        // where a full wave takes 8190 steps.
        for (int i = 0; i < 20000; ++i)
        {
            chipStep(chip);
            loudest = std::max(loudest, chip.chipOutput);
        }
        EXPECT_EQ(loudest, 0.0) << period;
    }
}

TEST_F(ChipTest, NoiseStartsWithSixteenZerosAndRepeatsAfter131071Shifts)
{
    // Period 0 is stored as 0 but acts like period 1: one shift on each step.
    for (int32_t period : {0, 1})
    {
        chipInit(chip, 0, 2000000.0, 44100.0);
        setNoisePeriod(chip, period);
        std::vector<int32_t> expected(17, 0);
        expected[16] = 1;
        EXPECT_EQ(noiseBits(17), expected) << period;

        // Counting goes on from the 17 shifts already made above. The register is back at its
        // starting value 1 after 2^17 - 1 = 131071 shifts; the bound of 200000 ends the loop if it
        // never gets there.
        int firstRepeat = 17;
        while (chip.noiseState != 1 && firstRepeat < 200000)
        {
            noiseStep(chip);
            ++firstRepeat;
        }
        EXPECT_EQ(firstRepeat, 131071) << period;
    }
}

TEST_F(ChipTest, NoisePeriodHoldsEachBitForThatManySteps)
{
    // Taken at noise period 0, as chipInit leaves it, so entry n is the bit after n + 1 shifts.
    // The longest comparison below needs 40 entries.
    std::vector<int32_t> everyStep = noiseBits(400);
    for (int32_t period : {2, 3, 8, 31})
    {
        chipInit(chip, 0, 2000000.0, 44100.0);
        setNoisePeriod(chip, period);
        const std::vector<int32_t> bits = noiseBits(period * 40);
        for (int s = 1; s <= period * 40; ++s)
        {
            // After s steps floor(s / period) shifts have happened.
            const int shifts = s / period;
            // Before the first shift the output is the 1 of the initial state. At period 3, steps
            // 1 and 2 give 1, and step 3 makes the first shift and gives entry 0.
            const int32_t expected =
                shifts == 0 ? 1 : everyStep[static_cast<std::size_t>(shifts - 1)];
            ASSERT_EQ(bits[static_cast<std::size_t>(s - 1)], expected) << period << " step " << s;
        }
    }
}

// Counts from one end to the other in steps of 1, up or down, with both ends included: ramp(30, 0)
// has 31 values, and equal ends give one.
std::vector<int32_t> ramp(int32_t from, int32_t to)
{
    std::vector<int32_t> values;
    for (int32_t v = from; from <= to ? v <= to : v >= to; v += from <= to ? 1 : -1)
        values.push_back(v);
    return values;
}

std::vector<int32_t> joined(std::initializer_list<std::vector<int32_t>> parts)
{
    std::vector<int32_t> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST_F(ChipTest, EnvelopeShapesFromRestart)
{
    struct Case
    {
        int32_t shape;
        int32_t period;
        std::vector<int32_t> levels;
    };
    const std::vector<int32_t> rise = ramp(1, 31);
    const std::vector<int32_t> fall = ramp(30, 0);
    // Shapes that stop after one pass are followed by ten equal levels to show the hold; repeating
    // shapes run on into a later pass. Only the first pass lacks its starting level, so later ones
    // have all 32.
    const Case cases[] = {
        // Position 0 lasts no step, since counting starts in the restart step.
        {7, 1, joined({rise, std::vector<int32_t>(10, 31)})},
        {7, 2, {0, 1, 1, 2, 2, 3, 3, 4, 4}},
        // Triangle: each turning value on two successive steps.
        {8, 1, joined({rise, ramp(31, 0), ramp(0, 31), {31, 30}})},
        {4, 1, joined({fall, ramp(0, 31), ramp(31, 0), {0, 1}})},
        {0, 1, joined({fall, std::vector<int32_t>(10, 0)})},
        {3, 1, joined({fall, std::vector<int32_t>(10, 0)})},
        {5, 1, joined({fall, std::vector<int32_t>(10, 31)})},
        {1, 1, joined({rise, std::vector<int32_t>(10, 0)})},
        {9, 1, joined({rise, std::vector<int32_t>(10, 0)})},
        {2, 1, joined({fall, ramp(31, 0), {31, 30}})},
        {6, 1, joined({rise, ramp(0, 31), {0, 1}})},
    };
    for (const Case& c : cases)
    {
        chipInit(chip, 0, 2000000.0, 44100.0);
        setEnvelopePeriod(chip, c.period);
        setEnvelopeShape(chip, c.shape);
        // The expected list sets the number of steps, so lengthening a row also lengthens its run.
        EXPECT_EQ(envelopeLevels(static_cast<int>(c.levels.size())), c.levels)
            << "shape " << c.shape << " period " << c.period;
    }
}

TEST_F(ChipTest, EnvelopeHoldsUntilRestartedAndRestartsWithTheSameShape)
{
    // Not running after chipInit: the level stays at that of shape 0, position 0.
    setEnvelopePeriod(chip, 1);
    EXPECT_EQ(envelopeLevels(5), std::vector<int32_t>(5, 31));
    // Five steps at period 1 would have moved a running envelope; the counter stays at 0 because
    // nothing has started it.
    EXPECT_EQ(chip.envCounter, 0);

    setEnvelopeShape(chip, 7);
    envelopeLevels(10);
    EXPECT_EQ(chip.envPosition, 10);
    setEnvelopeShape(chip, 7);
    // Setting the shape clears the position at once, even when the shape is unchanged, while the
    // restart flag stays set until an envelope step takes it. That step also counts, so the levels
    // go on with 1 and not 0.
    EXPECT_EQ(chip.envPosition, 0);
    EXPECT_EQ(chip.envRestart, 1);
    EXPECT_EQ(envelopeLevels(3), (std::vector<int32_t>{1, 2, 3}));

    // A restart request waits for the next envelope step.
    restartEnvelope(chip);
    EXPECT_EQ(chip.envRestart, 1);
    envelopeStep(chip);
    EXPECT_EQ(chip.envRestart, 0);
    EXPECT_EQ(chip.envRunning, 1);
}

TEST_F(ChipTest, SyncRestartsTheEnvelopeEveryHalfPeriod)
{
    struct Case
    {
        int32_t tonePeriod;
        int32_t envPeriod;
    };
    for (const Case c : {Case{10, 3}, Case{12, 4}, Case{7, 2}, Case{100, 7}, Case{5, 5}})
    {
        chipInit(chip, 0, 2000000.0, 44100.0);
        setTonePeriod(chip, c.tonePeriod);
        setEnvelopePeriod(chip, c.envPeriod);
        setEnvelopeShape(chip, 6); // rising sawtooth: level = position
        setSync(chip, 1);
        // Tone is off in the mixer, yet its counter still runs and drives the sync restarts.
        setMixer(chip, 0, 0, 1, 0);
        int32_t highest = 0;
        for (int i = 0; i < 5000; ++i)
        {
            chipStep(chip);
            highest = std::max(highest, chip.envPosition);
        }
        // A restart comes every tonePeriod steps, and the position rises once per envPeriod steps,
        // so its peak is the whole quotient: 10 / 3 gives 3 and 100 / 7 gives 14. The first
        // stretch is one step shorter, so 12 / 4 reaches 3 only from the second stretch on.
        EXPECT_EQ(highest, c.tonePeriod / c.envPeriod) << c.tonePeriod << "/" << c.envPeriod;
    }
}

TEST_F(ChipTest, SyncRestartIsSeenByTheSameStep)
{
    setTonePeriod(chip, 4);
    setEnvelopePeriod(chip, 1);
    setEnvelopeShape(chip, 6);
    setSync(chip, 1);
    setMixer(chip, 0, 0, 1, 0);
    // With envelope period 1 the position equals the steps since the restart, counting the restart
    // step. If chipStep ran the envelope before the tone, step 4 would show 4 and the 1 would come
    // a step later.
    std::vector<int32_t> positions;
    for (int i = 0; i < 10; ++i)
    {
        chipStep(chip);
        positions.push_back(chip.envPosition);
    }
    // Wraps on steps 4 and 8 restart the envelope, which counts in that same step.
    EXPECT_EQ(positions, (std::vector<int32_t>{1, 2, 3, 1, 2, 3, 4, 1, 2, 3}));
}

TEST(LevelTables, EndPointsAndSteps)
{
    EXPECT_EQ(ayLevels[0], 0.0f);
    EXPECT_EQ(ayLevels[1], 0.0f);
    EXPECT_EQ(ayLevels[31], 1.0f);
    EXPECT_EQ(ymLevels[0], 0.0f);
    EXPECT_EQ(ymLevels[1], 0.0f);
    EXPECT_EQ(ymLevels[31], 1.0f);
    EXPECT_EQ(ayLevels[20], 0.35613f);
    EXPECT_EQ(ymLevels[20], 0.174273f);
    // The AY table holds 16 levels, each stored twice, so the next loop compares the end of one
    // pair with the start of the following one.
    for (int i = 0; i < 32; i += 2)
        EXPECT_EQ(ayLevels[i], ayLevels[i + 1]) << i;
    for (int i = 2; i < 32; i += 2)
        EXPECT_LT(ayLevels[i - 1], ayLevels[i]) << i;
    // The YM table has a separate value for each entry from 2 up; entries 0 and 1 are both 0, so
    // the comparison begins with entries 2 and 3.
    for (int i = 3; i < 32; ++i)
        EXPECT_LT(ymLevels[i - 1], ymLevels[i]) << i;
}

TEST(EnvelopeShapes, DuplicateRowsMatch)
{
    // Compares field by field, so a field added to EnvelopeShape is covered only once it is added
    // here.
    const auto same = [](const EnvelopeShape& a, const EnvelopeShape& b)
    {
        return a.startFlip == b.startFlip && a.repeat == b.repeat && a.endAtTop == b.endAtTop &&
               a.alternate == b.alternate && a.invert == b.invert;
    };
    EXPECT_TRUE(same(envelopeShapes[0], envelopeShapes[3]));
    EXPECT_TRUE(same(envelopeShapes[1], envelopeShapes[9]));
    EXPECT_FALSE(same(envelopeShapes[0], envelopeShapes[1]));
}

TEST_F(ChipTest, FixedVolumeSelectsOddEntries)
{
    for (int32_t type : {0, 1})
    {
        const float* levels = type == 0 ? ayLevels : ymLevels;
        for (int32_t volume = 0; volume < 16; ++volume)
        {
            chipInit(chip, type, 2000000.0, 44100.0);
            setMixer(chip, 0, 0, 0, volume);
            chipStep(chip);
            // Volume v reads entry 2v + 1, so volume 10 reads entry 21 and volume 15 the top
            // entry, 31. Only the YM run can tell odd entries from even ones, since AY pairs are
            // equal. With tone and noise off the gate is open, and one step is enough.
            EXPECT_EQ(chip.chipOutput, static_cast<double>(levels[2 * volume + 1]))
                << type << " " << volume;
        }
    }
}

TEST_F(ChipTest, GateNeedsEveryEnabledSource)
{
    // Tone alone (period 1): open on odd steps only. Noise alone: closed for the first 16
    // steps. Both: closed whenever either is.
    struct Case
    {
        int32_t toneOn, noiseOn;
        std::vector<double> outputs;
    };
    const double v = ayLevels[31];
    // With both sources off nothing can close the gate, so the level comes through on each step.
    const Case cases[] = {
        {1, 0, {v, 0, v, 0, v, 0}},
        {0, 1, {0, 0, 0, 0, 0, 0}},
        {1, 1, {0, 0, 0, 0, 0, 0}},
        {0, 0, {v, v, v, v, v, v}},
    };
    for (const Case& c : cases)
    {
        chipInit(chip, 0, 2000000.0, 44100.0);
        setTonePeriod(chip, 1);
        setMixer(chip, c.toneOn, c.noiseOn, 0, 15);
        std::vector<double> outputs;
        for (std::size_t i = 0; i < c.outputs.size(); ++i)
        {
            chipStep(chip);
            outputs.push_back(chip.chipOutput);
        }
        EXPECT_EQ(outputs, c.outputs) << c.toneOn << c.noiseOn;
    }
}

TEST_F(ChipTest, EnvelopeModeTakesTheLevelFromTheEnvelope)
{
    // The YM table is used because neighbouring entries differ from 2 up, so a position that is
    // off by one shows in the output.
    setChipType(chip, 1);
    setMixer(chip, 0, 0, 1, 0);
    setEnvelopePeriod(chip, 1);
    setEnvelopeShape(chip, 7);
    // Shape 7 rises by one per step and its level indexes the table directly, without the doubling
    // used for fixed volumes. The mixer volume of 0 has no effect in this mode.
    for (int step = 1; step <= 31; ++step)
    {
        chipStep(chip);
        EXPECT_EQ(chip.chipOutput, static_cast<double>(ymLevels[step])) << step;
    }
}

} // namespace
} // namespace zoral
