// The frame sequencer: tuning, the period helpers, absolute and key-following periods, volume
// slides and velocity scaling, accumulators, glide, the frame grid and its step rates.

#include "EngineFixture.h"

#include <limits>
#include <vector>

namespace zoral::test
{
namespace
{

// Plays notes on the fixture's synth and checks what the frame step writes to the chip. A test
// edits row 0, the arpeggio or parameters, presses a key, runs samples with tick or whole frames
// with runFrame, then reads s.chip and the state of voice 0. A key press or release reaches the
// chip at the next frame, one frame being 882 samples at 44100 Hz and 50 frames per second.
// resetEngine restarts the voices and the frame count but leaves rows and parameters as set, so
// cases that share a synth must write each value they depend on.
TEST_F(EngineTest, Note69IsTunedTo440HzAndTheDefaultLfoLowersItByFive)
{
    EXPECT_EQ(s.chip.clock16, 125000.0);
    EXPECT_EQ(noteFrequency(69), 440.0);
    // 125000 / 440 = 284.09, rounded.
    EXPECT_EQ(tonePeriodOf(s, 440.0), 284);

    press(69);
    // The counter is still 0, so this first sample is a frame and one tick is enough.
    tick(s);
    EXPECT_EQ(s.voices[0].frequency, 440.0);
    EXPECT_EQ(s.voices[0].pitch, 0.0);
    // The LFO's -5 is added to the finished period, 284 - 5, which is why frequency and pitch
    // above show nothing of it.
    EXPECT_EQ(s.chip.tonePeriod, 279);
}

// A bend and an arpeggio interval with the transposition in semitones and the tone period they add
// up to.
struct TransposeCase
{
    int bendLsb;
    int bendMsb;
    int interval;
    double pitch;
    int period;
};

TEST_F(EngineTest, BendAndArpeggioTransposeTheNote)
{
    // Takes the second LFO off the tone, so the periods come out without its -5.
    setPlain(pLFO2Target, 0);
    // With a bend range of 2, both bytes at 127 mean 2 semitones up and both at 0 mean 2 down; MSB
    // 64 is the centre. Bend and interval add: 2 - 12 = -10.
    const TransposeCase cases[] = {
        {127, 127, 0, 2.0, 253},     // as note 71, 493.88 Hz
        {0, 0, 0, -2.0, 319},        // as note 67, 392.00 Hz
        {0, 64, 12, 12.0, 142},      // as note 81, 880 Hz
        {127, 127, -12, -10.0, 506}, // as note 59, 246.94 Hz
    };
    for (const TransposeCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "pitch " << c.pitch);
        resetEngine(s, 44100.0);
        instrument(0).arpeggios[0].rows[0].interval = c.interval;
        midi({0xE0, c.bendLsb, c.bendMsb});
        press(69);
        runFrame();
        EXPECT_EQ(s.voices[0].pitch, c.pitch);
        EXPECT_DOUBLE_EQ(s.voices[0].frequency, noteFrequency(69 + c.pitch));
        EXPECT_EQ(s.chip.tonePeriod, c.period);
    }
}

// A frequency with the tone and the envelope period it gives.
struct PeriodCase
{
    double frequency;
    int tone;
    int envelope;
};

TEST_F(EngineTest, PeriodHelpersRoundAndLimit)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    // Both periods are clock16 / frequency rounded to nearest, the tone limited to 1 to 4095 and
    // the envelope to 0 to 65535. 30.5 Hz gives 4098, which fits the envelope but not the tone. 0
    // Hz gives the longest period; negative and infinite frequencies give the shortest.
    const PeriodCase cases[] = {
        {0.0, 4095, 65535},    {440.0, 284, 284},  {125000.0, 1, 1},
        {250000.0, 1, 1}, // 0.5 rounds up to 1
        {500000.0, 1, 0}, // 0.25 rounds to 0: the tone keeps 1, the envelope 0
        {10.0, 4095, 12500},   {30.5, 4095, 4098}, {1.0, 4095, 65535},
        {1e-300, 4095, 65535}, {inf, 1, 0},        {-440.0, 1, 0},
        {1e300, 1, 0},
    };
    for (const PeriodCase& c : cases)
    {
        EXPECT_EQ(tonePeriodOf(s, c.frequency), c.tone) << c.frequency;
        EXPECT_EQ(envPeriodOf(s, c.frequency), c.envelope) << c.frequency;
    }
    // Period 0 counts as 1, so there is no division by zero.
    EXPECT_EQ(frequencyOfPeriod(s, 0.0), 125000.0);
    EXPECT_EQ(frequencyOfPeriod(s, 1.0), 125000.0);
    EXPECT_EQ(frequencyOfPeriod(s, 250.0), 500.0);
}

// The row's period and the tone period parameter, with the transposition applied to them.
struct AbsoluteToneCase
{
    int tPeriod;
    int tonePeriodParam;
    int interval;
    int bendMsb; // with PBRange 2: 0 is -2 semitones, 64 none
    int expected;
};

TEST_F(EngineTest, ToneWithoutKeyIsAnAbsolutePeriodTransposedByArpeggioAndBend)
{
    setPlain(pLFO2Target, 0);
    // Switches the tone from following the key to an absolute period.
    row(0).tKey = 0;
    // The period is turned into a frequency, transposed and turned back, so an octave up halves it
    // (100 to 50) and an octave down doubles it. 3000 would become 6000 and stops at 4095.
    const AbsoluteToneCase cases[] = {
        {0, 0, 0, 64, 1}, // frequencyOfPeriod(0) is clock16: period 1
        {0, 0, -12, 64, 2},   {0, 0, -24, 64, 4},
        {0, 0, 12, 64, 1},    {100, 0, 0, 64, 100},
        {100, 0, 12, 64, 50}, {100, 0, -12, 64, 200},
        {0, 300, 0, 64, 300}, {3000, 0, -12, 64, 4095},
        {100, 0, 0, 0, 112}, // 100 × 2^(2/12) = 112.2
    };
    for (const AbsoluteToneCase& c : cases)
    {
        for (int note : {40, 90}) // the note itself does not count
        {
            SCOPED_TRACE(testing::Message() << "tPeriod " << c.tPeriod << " interval " << c.interval
                                            << " note " << note);
            resetEngine(s, 44100.0);
            row(0).tPeriod = c.tPeriod;
            instrument(0).arpeggios[0].rows[0].interval = c.interval;
            setPlain(pTonePeriod, c.tonePeriodParam);
            // Sent in every case, centre included, so that no case depends on the bend of the one
            // before.
            midi({0xE0, 0, c.bendMsb});
            press(note);
            runFrame();
            EXPECT_EQ(s.chip.tonePeriod, c.expected);
        }
    }
}

// The row's key switch and offset and the envelope parameters, with the envelope period they give.
struct EnvelopeCase
{
    int eKey;
    int shape;
    int mul;
    int div;
    int ePeriod;
    int envPeriodParam;
    int expected;
};

TEST_F(EngineTest, EnvelopePeriodFollowsTheNoteScaledByShapeAndRatio)
{
    // Note 69, 440 Hz: clock16 / (16 × 440) = 17.76, / (32 × 440) = 8.88.
    const EnvelopeCase cases[] = {
        {1, 0, 1, 1, 0, 0, 18},      {1, 2, 1, 1, 0, 0, 18},      {1, 3, 1, 1, 0, 0, 9},
        {1, 7, 1, 1, 0, 0, 9},       {1, 4, 1, 1, 0, 0, 18},      {1, 8, 1, 1, 0, 0, 18},
        {1, 2, 2, 1, 0, 0, 9},       {1, 2, 1, 2, 0, 0, 36},      {1, 3, 1, 2, 0, 0, 18},
        {1, 2, 1, 1, 10, 0, 28},     {1, 2, 1, 1, 0, 100, 118},   {0, 0, 1, 1, 0, 0, 1},
        {0, 2, 1, 1, 0, 1000, 1000}, {0, 3, 1, 1, 0, 1000, 1000}, {0, 2, 2, 1, 0, 1000, 500},
        {0, 2, 1, 1, 300, 0, 300},
    };
    // Shapes 3 and 7 halve the period of a note. The ratio multiplies the frequency, so 2/1 gives
    // 8.88, rounded to 9, and 1/2 gives 35.5, rounded to 36. Offsets are added to a keyed period:
    // 18 + 10 = 28. Without the key the offset is the period itself; the ratio still divides it,
    // 1000 to 500, but the shape does not.
    for (const EnvelopeCase& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << "eKey " << c.eKey << " shape " << c.shape << " ratio " << c.mul << "/"
                     << c.div << " offsets " << c.ePeriod << " " << c.envPeriodParam);
        resetEngine(s, 44100.0);
        row(0).eKey = c.eKey;
        row(0).ePeriod = c.ePeriod;
        setPlain(pEnvShape, c.shape);
        setPlain(pEnvMul, c.mul);
        setPlain(pEnvDiv, c.div);
        setPlain(pEnvPeriod, c.envPeriodParam);
        press(69);
        runFrame();
        EXPECT_EQ(s.chip.envPeriod, c.expected);
    }
}

// A row volume and slide, with the levels heard; the length of levels sets how many frames run.
struct SlideCase
{
    int volume;
    int vPlus;
    int rate;                // InstrumentRate
    std::vector<int> levels; // per frame from the note's first
};

TEST_F(EngineTest, VolumeSlideIsHeardFromTheFirstFrameAndLimited)
{
    // The first frame already includes one slide step, so volume 0 starts at 1. At rate 2 the
    // steps fall on frames 0, 2 and 4, and each level lasts two frames.
    const SlideCase cases[] = {
        {0, 1, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 15, 15, 15}},
        {15, 1, 1, {15, 15, 15, 15}},
        {15, -1, 1, {14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 0, 0}},
        {8, -5, 1, {7, 6, 5}}, // only the sign counts
        {5, 0, 1, {5, 5, 5}},
        {0, 1, 2, {1, 1, 2, 2, 3, 3}}, // slides on instrument steps only
    };
    for (const SlideCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "volume " << c.volume << " vPlus " << c.vPlus);
        resetEngine(s, 44100.0);
        setPlain(pInstrumentRate, c.rate);
        row(0).volume = c.volume;
        row(0).vPlus = c.vPlus;
        press(69);
        for (size_t f = 0; f < c.levels.size(); ++f)
        {
            runFrame();
            EXPECT_EQ(s.chip.fixedVolume, c.levels[f]) << "frame " << f;
        }
    }
}

// The values that make up a note's level and the level the chip must get.
struct LevelCase
{
    int volume;
    int velocity;
    int rowVolume;
    int lfoVolume; // LFO 1 on the volume at depth 0 adds its low value
    int expected;
};

TEST_F(EngineTest, VolumeParameterAndVelocityScaleTheRowLevel)
{
    // The result is row level * (Volume + velocity level - 15) / 15, the bracket not going below
    // 0. Velocity 64 has level 8, so Volume 12 leaves 5, and row level 9 gives 9 * 5 / 15 = 3. The
    // row level takes the LFO value first and is then limited to 0 to 15, so 40 counts as 15.
    const LevelCase
        cases[] =
            {
                {10, 32, 15, 0, 0}, // velocity level 4: 10 + 4 - 15 < 0, silent
                {10, 39, 15, 0, 0},    {15, 127, 15, 0, 15},
                {15, 64, 15, 0, 8},    {12, 64, 15, 0, 5},
                {12, 64, 7, 0, 2}, // 7 × 5 / 15 = 2.33
                {12, 64, 9, 0, 3},     {10, 127, 15, 0, 10},
                {15, 1, 15, 0, 1},     {0, 127, 15, 0, 0},
                {15, 127, 0, 0, 0},    {15, 127, 40, 0, 15},
                {15, 127, -3, 0, 0},   {15, 127, 15, -5, 10},
                {15, 64, 15, -5, 5}, // 10 × 8 / 15
                {15, 127, 15, 20, 15}, {15, 127, 0, 4, 4},
                {0, 1, 0, -15, 0}, // a negative level never meets a negative velocity part
            };
    for (const LevelCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "Volume " << c.volume << " velocity " << c.velocity
                                        << " row " << c.rowVolume);
        resetEngine(s, 44100.0);
        row(0).volume = c.rowVolume;
        setPlain(pVolume, c.volume);
        // Target 4 is the volume. Both settings are written in every case, because an earlier
        // case's LFO values would otherwise outlive the reset.
        setPlain(pLFO1Target, c.lfoVolume != 0 ? 4 : 5);
        setPlain(pLFO1Low, c.lfoVolume != 0 ? c.lfoVolume : 16);
        press(69, c.velocity);
        runFrame();
        EXPECT_EQ(s.chip.fixedVolume, c.expected);
    }
}

TEST_F(EngineTest, TonePlusRowLowersThePitchOneUnitPerFrame)
{
    setPlain(pLFO2Target, 0);
    row(0).tPeriod = 1;
    row(0).tPlus = 1;
    press(69);
    for (int f = 0; f < 6; ++f)
    {
        runFrame();
        // The row's own 1 at once, and from the next frame once more per step through tAcc.
        EXPECT_EQ(s.chip.tonePeriod, 285 + f) << "frame " << f;
        // The accumulator grows after the period is computed, so it already holds the amount for
        // the next frame.
        EXPECT_EQ(s.voices[0].tAcc, f + 1);
    }

    // tPlus is still 1 from above, as the reset does not touch the row; without it nothing would
    // accumulate here.
    resetEngine(s, 44100.0);
    row(0).tPeriod = 1000;
    press(69);
    const int accumulated[] = {1000, 2000, 3000, 4000, 4095, 4095};
    for (int expected : accumulated)
    {
        runFrame();
        EXPECT_EQ(s.voices[0].tAcc, expected);
    }
    EXPECT_EQ(s.chip.tonePeriod, 4095);
}

TEST_F(EngineTest, AccumulatorsAddTheirRowOncePerStepWithinTheirRanges)
{
    // Keeps the first LFO out of the values checked below.
    setPlain(pLFO1Target, 0);
    row(0).nPeriod = 10;
    row(0).nPlus = 1;
    row(0).ePeriod = 30000;
    row(0).ePlus = 1;
    row(0).pulseWidth = -2000;
    row(0).pPlus = 1;
    press(69);
    // Each output is the row's value plus the sum from the frames before: 10, then 10 + 10, then
    // 10 + 20. The accumulators show the sum after the frame and stop at the same limit of 31.
    const int noise[] = {10, 20, 30, 31, 31};
    const int nAcc[] = {10, 20, 30, 31, 31};
    const int envelope[] = {30000, 60000, 65535, 65535, 65535};
    const int eAcc[] = {30000, 60000, 65535, 65535, 65535};
    // In the third frame 4095 - 2000 - 4000 is negative and counts as 0, which leaves the 1 that
    // is added last.
    const int duty[] = {2096, 96, 1, 1, 1}; // 4095 - 2000 + pAcc, plus 1
    const int pAcc[] = {-2000, -4000, -4095, -4095, -4095};
    for (int f = 0; f < 5; ++f)
    {
        SCOPED_TRACE(f);
        runFrame();
        EXPECT_EQ(s.chip.noisePeriod, noise[f]);
        EXPECT_EQ(s.chip.envPeriod, envelope[f]);
        EXPECT_EQ(s.chip.duty, duty[f]);
        EXPECT_EQ(s.voices[0].nAcc, nAcc[f]);
        EXPECT_EQ(s.voices[0].eAcc, eAcc[f]);
        EXPECT_EQ(s.voices[0].pAcc, pAcc[f]);
    }

    // Negative sums are limited at the other end.
    resetEngine(s, 44100.0);
    row(0).nPeriod = -20;
    row(0).ePeriod = -40000;
    row(0).pulseWidth = 3000;
    press(69);
    // Two steps pass each limit, as with -20 and -20 ending at -31; the third shows that the sum
    // stays there.
    runFrames(3);
    EXPECT_EQ(s.voices[0].nAcc, -31);
    EXPECT_EQ(s.voices[0].eAcc, -65535);
    EXPECT_EQ(s.voices[0].pAcc, 4095);
}

TEST_F(EngineTest, NormalGlideStartsFromTheLastPosition)
{
    setPlain(pLFO2Target, 0);
    setPlain(pGlideMode, 1);
    press(69);
    for (int f = 1; f <= 10; ++f)
    {
        runFrame();
        // The glide moves one unit per frame here and takes its first step in the note's first
        // frame.
        EXPECT_EQ(s.chip.tonePeriod, f) << "frame " << f; // from 0 after the reset
    }
    // That makes 290 frames, more than the 284 steps needed, so the glide has to stop at its
    // target without overshooting.
    runFrames(280);
    EXPECT_EQ(s.chip.tonePeriod, 284);
    runFrame();
    EXPECT_EQ(s.chip.tonePeriod, 284);

    // The next note glides from where the last one is: toward 142 (880 Hz).
    press(81);
    // The key press alone moves nothing; the position is still the old note's period.
    EXPECT_EQ(s.voices[0].toneGlide, 284);
    for (int expected : {283, 282, 281})
    {
        runFrame();
        EXPECT_EQ(s.chip.tonePeriod, expected);
    }
}

TEST_F(EngineTest, GlideStepsOnlyOnItsRate)
{
    setPlain(pLFO2Target, 0);
    setPlain(pGlideMode, 1);
    setPlain(pGlideRate, 3);
    setPlain(pGlideStep, 100);
    press(69);
    // Steps fall on frames 0, 3 and 6. The last would reach 300 and is cut to the target 284.
    const int expected[] = {100, 100, 100, 200, 200, 200, 284, 284};
    for (int period : expected)
    {
        runFrame();
        EXPECT_EQ(s.chip.tonePeriod, period);
    }
}

TEST_F(EngineTest, AutoGlideStartsTheEnvelopeAtTheNotesTonePeriod)
{
    row(0).eKey = 1;
    setPlain(pGlideMode, 2);
    setPlain(pGlideRate, 2);
    setPlain(pGlideStep, 10);
    press(69);
    // Both positions are set by the key press itself, before a frame has run.
    EXPECT_EQ(s.voices[0].toneGlide, 284);
    EXPECT_EQ(s.voices[0].envGlide, 284);
    // Frames 0 and 2 are step frames, each taking 10 off on the way down to the envelope's own
    // period.
    const int expected[] = {274, 274, 264, 264};
    for (int period : expected)
    {
        runFrame();
        EXPECT_EQ(s.chip.envPeriod, period);
        EXPECT_EQ(s.chip.tonePeriod, 279); // already at its target
    }
    press(69); // retrigger: back to the tone period
    EXPECT_EQ(s.voices[0].envGlide, 284);
    runFrame();
    EXPECT_EQ(s.chip.envPeriod, 274);

    // From 274 to 18 takes 26 steps, or 52 frames at rate 2.
    runFrames(60);
    EXPECT_EQ(s.chip.envPeriod, 18); // 125000 / (16 × 440)

    press(81);
    // 125000 / 880 = 142: the new note's period replaces the position, unlike in mode 1, where the
    // glide goes on from the old one.
    EXPECT_EQ(s.voices[0].envGlide, 142);
    EXPECT_EQ(s.voices[0].toneGlide, 142);
}

TEST_F(EngineTest, NoteOffSilencesTheNextFrameAndKeepsThePeriods)
{
    row(0).n = 1;
    row(0).e = 1;
    press(69);
    runFrame();
    // The two off flags are inverted, 0 meaning audible, while envMode is 1 when the envelope is
    // on.
    EXPECT_EQ(s.chip.toneOff, 0);
    EXPECT_EQ(s.chip.noiseOff, 0);
    EXPECT_EQ(s.chip.envMode, 1);
    EXPECT_EQ(s.chip.fixedVolume, 15);

    release(69);
    EXPECT_EQ(s.chip.fixedVolume, 15); // nothing changes before the frame
    // runFrame ended just before a frame sample, so a single tick runs the next frame.
    tick(s);
    EXPECT_EQ(s.chip.toneOff, 1);
    EXPECT_EQ(s.chip.noiseOff, 1);
    EXPECT_EQ(s.chip.envMode, 0);
    EXPECT_EQ(s.chip.fixedVolume, 0);
    EXPECT_EQ(s.chip.tonePeriod, 279);
    EXPECT_EQ(s.chip.duty, 4096);
}

TEST_F(EngineTest, MixerFlagsAreParameterAndRow)
{
    // The three parameter switches followed by the row's three flags.
    struct MixerCase
    {
        int tone, noise, envelope, t, n, e;
    };
    // In the last case the row holds 3 and 2. The flags combine bit by bit with a parameter of 1,
    // so 3 turns the tone on and 2 leaves the noise off.
    const MixerCase cases[] = {
        {1, 1, 1, 1, 0, 0}, {0, 1, 1, 1, 1, 1}, {1, 0, 1, 1, 1, 1},
        {1, 1, 0, 1, 1, 1}, {1, 1, 1, 0, 1, 0}, {1, 1, 1, 3, 2, 1},
    };
    for (const MixerCase& c : cases)
    {
        resetEngine(s, 44100.0);
        setPlain(pTone, c.tone);
        setPlain(pNoise, c.noise);
        setPlain(pEnvelope, c.envelope);
        row(0).t = c.t;
        row(0).n = c.n;
        row(0).e = c.e;
        press(69);
        runFrame();
        SCOPED_TRACE(testing::Message()
                     << c.tone << c.noise << c.envelope << " row " << c.t << c.n << c.e);
        EXPECT_EQ(s.chip.toneOff, (c.tone & c.t) == 0 ? 1 : 0);
        EXPECT_EQ(s.chip.noiseOff, (c.noise & c.n) == 0 ? 1 : 0);
        EXPECT_EQ(s.chip.envMode, c.envelope & c.e);
    }
}

TEST_F(EngineTest, InstrumentRateThreeStepsUnevenlyAtTheWrap)
{
    // A step is seen below as a change of position, which a one-row table would not show.
    instrument(0).length = tableRows;
    setPlain(pInstrumentRate, 3);
    press(69);
    std::vector<int> steps;
    for (int frame = 0; frame < 300; ++frame)
    {
        const int before = s.voices[0].instrumentPos;
        runFrame();
        if (s.voices[0].instrumentPos != before)
            steps.push_back(frame);
    }
    std::vector<int> expected;
    // The rate counts within a cycle of 128 frames. 128 is no multiple of 3, so the last step at
    // 126 is followed by the new cycle's first step at 128.
    for (int frame = 0; frame < 300; ++frame)
        if ((frame % 128) % 3 == 0)
            expected.push_back(frame);
    EXPECT_EQ(steps, expected);
    // ... 123, 126, then 128 two frames later.
    ASSERT_GE(steps.size(), 45u);
    // Step 0 falls on frame 0, so index 42 is frame 3 * 42. The size check comes first because
    // these indices would otherwise read past the end.
    EXPECT_EQ(steps[42], 126);
    EXPECT_EQ(steps[43], 128);
    EXPECT_EQ(steps[44], 131);
}

TEST_F(EngineTest, FirstStepAfterANoteStartWaitsForTheRateGrid)
{
    instrument(0).length = 8;
    setPlain(pInstrumentRate, 3);
    // Shifts the note off the step grid: it starts in frame 1 and the next step is due in frame 3.
    runFrame(); // frame 0, silent
    press(69);
    for (int frame = 1; frame <= 3; ++frame)
    {
        // Read before the frame runs, so the last round shows that frame 2 did not step; frame 3
        // then does.
        EXPECT_EQ(s.voices[0].instrumentPos, 0) << "frame " << frame;
        runFrame();
    }
    EXPECT_EQ(s.voices[0].instrumentPos, 1);
}

TEST_F(EngineTest, ShorterTablesWrapThePositionInTheNextFrameEvenBetweenSteps)
{
    setPlain(pInstrumentRate, 128); // a step only at the first frame of every cycle
    setPlain(pArpRate, 128);
    Instrument& ins = instrument(0);
    ins.length = 4;
    defaultRow(ins.rows[1]);
    ins.rows[1].volume = 6;
    ins.arpeggios[0].length = 4;
    press(69);
    // Frame 0 is a step frame: it plays row 0 and moves both positions to 1. No other step follows
    // in this test, so a later change of position comes from the wrap alone.
    runFrame();
    ASSERT_EQ(s.voices[0].instrumentPos, 1);
    ASSERT_EQ(s.voices[0].arpPos, 1);
    runFrame();
    EXPECT_EQ(s.chip.fixedVolume, 6);

    // The editor shortens both tables: the positions return to the loop rows at once.
    ins.length = 1;
    ins.arpeggios[0].length = 1;
    runFrame();
    EXPECT_EQ(s.voices[0].instrumentPos, 0);
    EXPECT_EQ(s.voices[0].arpPos, 0);
    runFrame();
    // Row 0 with its volume of 15 plays again, one frame after the position returned.
    EXPECT_EQ(s.chip.fixedVolume, 15);
}

TEST_F(EngineTest, LoopAtOrPastTheEndHoldsTheLoopRow)
{
    Instrument& ins = instrument(0);
    // A different volume for each row, so the level tells which row is playing.
    const int volumes[] = {15, 14, 13, 9};
    for (int r = 0; r < 4; ++r)
    {
        defaultRow(ins.rows[r]);
        ins.rows[r].volume = volumes[r];
    }
    // The loop points past the length. Rows 0 and 1 play, then the position jumps to row 3 and
    // stays; row 2, with 13, is not heard.
    ins.length = 2;
    ins.loop = 3;
    press(69);
    for (int expected : {15, 14, 9, 9, 9})
    {
        runFrame();
        EXPECT_EQ(s.chip.fixedVolume, expected);
    }
    EXPECT_EQ(s.voices[0].instrumentPos, 3);
}

TEST_F(EngineTest, ArpeggioStepsOnItsRateAndLoops)
{
    setPlain(pArpRate, 2);
    setPlain(pLFO2Target, 0);
    Arpeggio& arp = instrument(0).arpeggios[0];
    arp.length = 3;
    arp.loop = 1;
    // The first number is the interval: an octave up, none and an octave down give periods 142,
    // 284 and 568 for note 69.
    arp.rows[0] = {12, 0};
    arp.rows[1] = {0, 0};
    arp.rows[2] = {-12, 0};
    press(69);
    // The note starts on a step frame, so row 0 lasts one frame; then rows 1, 1, 2, 2 and the
    // loop back to row 1.
    const int periods[] = {142, 284, 284, 568, 568, 284, 284, 568, 568};
    for (int period : periods)
    {
        runFrame();
        EXPECT_EQ(s.chip.tonePeriod, period);
    }
}

// A sample rate and a play rate with the frame length in samples.
struct FrameLengthCase
{
    double sampleRate;
    float playRate;
    int samples;
};

TEST_F(EngineTest, SamplesPerFrameRoundsTheQuotient)
{
    // A play rate of 0 gives one frame per second, with the fraction of the sample rate dropped:
    // 22050.7 gives 22050, where rounding would give 22051.
    const FrameLengthCase cases[] = {
        {44100, 50, 882},    {48000, 50, 960},  {44100, 200, 221}, // 220.5 rounds up
        {44100, 1, 44100},   {96000, 60, 1600}, {44100, 0, 44100},
        {22050.7, 0, 22050}, {44100, 60, 735},
    };
    for (const FrameLengthCase& c : cases)
    {
        // The fields are written directly because applyParameter limits the play rate to at least
        // 1, so 0 would not get through.
        s.sampleRate = c.sampleRate;
        s.PlayRate = c.playRate;
        EXPECT_EQ(samplesPerFrame(s), c.samples) << c.sampleRate << " / " << c.playRate;
    }
}

TEST_F(EngineTest, FramesFallOnCounterMultiplesAndTheCounterWraps)
{
    std::vector<int> frameTicks;
    // The end is included, so the frame at sample 2646 is seen too.
    for (int t = 0; t <= 3 * 882; ++t)
    {
        // The count of recorded frames goes up with each frame, which marks the ticks that were
        // frames.
        const int64_t before = s.trackRing.framesRecorded;
        if (t == 500)
            press(69); // notes never move the grid
        tick(s);
        if (s.trackRing.framesRecorded != before)
            frameTicks.push_back(t);
    }
    EXPECT_EQ(frameTicks, (std::vector<int>{0, 882, 1764, 2646}));

    // The counter covers 128 frames, 112896 samples. Its length is a whole number of frames, so
    // the wrap leaves their spacing unchanged.
    constexpr int cycle = 128 * 882;
    // Continues after the 2647 ticks above and stops one tick before the wrap.
    for (int t = 3 * 882 + 1; t < cycle - 1; ++t)
        tick(s);
    EXPECT_EQ(s.sampleCounter, cycle - 1);
    tick(s);
    EXPECT_EQ(s.sampleCounter, 0);
}

TEST_F(EngineTest, NoteOnAtAFrameSampleIsHeardInThatFrame)
{
    tick(s);   // frame 0, silent
    press(69); // between frames: waits for the next one
    for (int t = 1; t < 882; ++t)
    {
        tick(s);
        EXPECT_EQ(s.chip.fixedVolume, 0);
    }
    // 882 ticks have run, so the next one is the frame that picks the note up.
    ASSERT_EQ(s.sampleCounter, 882);
    tick(s);
    EXPECT_EQ(s.chip.fixedVolume, 15);
    EXPECT_EQ(s.chip.tonePeriod, 279);

    release(69);
    for (int t = 883; t < 2 * 882; ++t)
        tick(s);
    // The release came after the frame at 882 and the new press comes before the one at 1764, so
    // no silent frame falls between the notes.
    ASSERT_EQ(s.sampleCounter, 2 * 882);
    press(72); // on the frame's sample: heard at once
    tick(s);
    EXPECT_EQ(s.chip.fixedVolume, 15);
    // Note 72 is 523.25 Hz, period 239, less the 5 of the default LFO.
    EXPECT_EQ(s.chip.tonePeriod, 239 - 5);
}

} // namespace
} // namespace zoral::test
