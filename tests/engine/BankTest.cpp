// What a new engine holds (the bank, the controller map, the parameters it tells the host
// about) and what a reset keeps and what it starts over.

#include "EngineFixture.h"

namespace zoral::test
{
namespace
{

// Compares a new engine with tables of expected values, then fills one with traces and resets it.
// The construction tests rely on what the fixture recorded while the engine was built, and they
// tie three copies together: the values sent to the host, the live rawParams and the stored params
// of instrument 0. The reset test works in a fixed order: store values, select by MIDI, change
// live parameters, play, then reset. Afterwards the bank, the selections and rawParams must be
// unchanged, the playing state must be back at its start, and the derived values must follow from
// rawParams and the new sample rate.
void expectDefaultRow(const InstrumentRow& r)
{
    EXPECT_EQ(r.t, 1);
    EXPECT_EQ(r.n, 0);
    EXPECT_EQ(r.e, 0);
    EXPECT_EQ(r.tPeriod, 0);
    EXPECT_EQ(r.tPlus, 0);
    EXPECT_EQ(r.tKey, 1);
    EXPECT_EQ(r.nPeriod, 0);
    EXPECT_EQ(r.nPlus, 0);
    EXPECT_EQ(r.ePeriod, 0);
    EXPECT_EQ(r.ePlus, 0);
    EXPECT_EQ(r.eKey, 0);
    EXPECT_EQ(r.volume, 15);
    EXPECT_EQ(r.vPlus, 0);
    EXPECT_EQ(r.pulseWidth, 0);
    EXPECT_EQ(r.pPlus, 0);
    EXPECT_EQ(r.s, 0);
}

TEST_F(EngineTest, NewEngineHas128IdenticalDefaultInstruments)
{
    for (int i = 0; i < numInstruments; ++i)
    {
        SCOPED_TRACE(i);
        const Instrument& ins = instrument(i);
        EXPECT_EQ(ins.nameLength, 0);
        EXPECT_EQ(ins.length, 1);
        EXPECT_EQ(ins.loop, 0);
        expectDefaultRow(ins.rows[0]);
        // Rows past the length are not default rows: they hold 0 where a default row has t at 1
        // and volume at 15.
        EXPECT_EQ(ins.rows[1].t, 0);
        EXPECT_EQ(ins.rows[1].volume, 0);
        for (int k = 0; k < numInstrumentParameters; ++k)
        {
            const int index = k + firstInstrumentParameter;
            // Instruments store normalized values, so the plain default is converted before the
            // exact comparison.
            EXPECT_EQ(ins.params[k],
                      expectedNormalized(index, expectedParameters[index].defaultPlain))
                << expectedParameters[index].name;
        }
        for (int a = 0; a < numArpeggios; ++a)
        {
            const Arpeggio& arp = ins.arpeggios[a];
            EXPECT_EQ(arp.length, 1) << "arpeggio " << a;
            EXPECT_EQ(arp.loop, 0) << "arpeggio " << a;
            EXPECT_EQ(arp.rows[0].interval, 0) << "arpeggio " << a;
            EXPECT_EQ(arp.rows[0].iPlus, 0) << "arpeggio " << a;
        }
    }
    EXPECT_EQ(s.parts[0].currentInstrument, 0);
    EXPECT_EQ(s.parts[0].currentArpeggio, 0);
    EXPECT_EQ(s.editInstrument, 0);
    EXPECT_EQ(s.editArpeggio, 0);
    EXPECT_EQ(s.voices[0].noteActive, 0);
    EXPECT_EQ(s.voices[0].note, 63);
}

TEST(Defaults, DefaultRowWritesTheRowDefaults)
{
    InstrumentRow r;
    // 9 is none of the defaults (0, 1 and 15) and goes into all 16 fields checked, so a field that
    // defaultRow() left alone would show.
    r.n = r.e = r.tPeriod = r.tPlus = r.nPeriod = r.nPlus = r.ePeriod = r.ePlus = r.eKey = 9;
    r.vPlus = r.pulseWidth = r.pPlus = r.s = r.t = r.tKey = r.volume = 9;
    defaultRow(r);
    expectDefaultRow(r);
}

TEST_F(EngineTest, ConstructionGoesThroughTheHostPath)
{
    // ChipClock, PlayRate and MasterVolume, then the 30 values of instrument 0 in index order.
    ASSERT_EQ(constructionNotified.size(), 33u);
    // About (2000000 - 1) / 2799999: a clock of 2000000 on a range that starts at 1.
    EXPECT_EQ(constructionNotified[0], std::make_pair(1, 0.71428561f));
    EXPECT_EQ(constructionNotified[1], std::make_pair(2, expectedNormalized(2, 50)));
    EXPECT_EQ(constructionNotified[2], std::make_pair(3, 0.7f));
    for (int k = 0; k < numInstrumentParameters; ++k)
    {
        const int index = k + firstInstrumentParameter;
        EXPECT_EQ(constructionNotified[3 + k].first, index);
        EXPECT_EQ(constructionNotified[3 + k].second, instrument(0).params[k]);
    }
    // One display update for the whole construction, not one for each of the 33 values.
    EXPECT_EQ(constructionDisplays, 1);
    for (int i = 0; i < numParameters; ++i)
        EXPECT_EQ(s.rawParams[i], i < firstInstrumentParameter || i >= instrumentParameterEnd
                                      ? expectedNormalized(i, expectedParameters[i].defaultPlain)
                                      : instrument(0).params[i - firstInstrumentParameter])
            << expectedParameters[i].name;
}

struct CcCase
{
    int controller;
    CcAction action;
    // The expected argument of the assignment, or -1 where it is not compared, as for the two
    // select actions.
    int argument;
};

TEST_F(EngineTest, ControllerMapHoldsTheDefaultAssignments)
{
    using enum CcAction;
    const CcCase assigned[] = {
        {0, SelectInstrument, -1}, {1, SetNormalized, 31}, {10, SetPlain, 13},
        {11, SetNormalized, 4},    {12, SetNormalized, 5}, {13, SetNormalized, 6},
        {14, SetPlain, 7},         {15, SetPlain, 8},      {16, SetPlain, 9},
        {17, SetPlain, 10},        {18, SetPlain, 11},     {19, SetPlain, 12},
        {32, SelectArpeggio, -1},
    };
    // Walks all 128 controllers instead of the table, so that an assignment nobody expects fails
    // too.
    for (int c = 0; c < 128; ++c)
    {
        const CcAssignment& a = s.ccMap.assignments[c];
        const CcCase* expected = nullptr;
        for (const CcCase& e : assigned)
            if (e.controller == c)
                expected = &e;
        if (expected == nullptr)
        {
            EXPECT_EQ(a.action, None) << "controller " << c;
            continue;
        }
        EXPECT_EQ(a.action, expected->action) << "controller " << c;
        if (expected->argument >= 0)
        {
            EXPECT_EQ(a.argument, expected->argument) << "controller " << c;
        }
    }
}

TEST_F(EngineTest, ResetKeepsBankSelectionsAndRawParamsAndStartsTheRestOver)
{
    // Leave traces everywhere a reset must clear or keep.
    instrument(5).rows[0].volume = 9;
    // Stored before instrument 5 is selected, because selecting it is what brings the 12 into
    // rawParams; PBRange is checked for it after the reset.
    instrument(5).params[pPBRange - firstInstrumentParameter] = expectedNormalized(pPBRange, 12);
    midi({0xB0, 0, 5});
    midi({0xB0, 32, 3});
    // The edited pair, 7 and 2, differs from the playing pair, 5 and 3, so a reset that mixed them
    // up would be noticed.
    s.editInstrument = 7;
    s.editArpeggio = 2;
    // Live changes come after the selection, which would otherwise replace them with the stored
    // values of instrument 5.
    setPlain(pLFO2Depth, 0.5);
    setPlain(pLFO1Shape, 3);
    setPlain(pVolume, 11);
    setPlain(pPlayRate, 60);
    press(64, 100);
    press(67, 90);
    midi({0xE0, 0, 0});
    runFrames(5);
    // Proves that playing left something to clear; without it the checks for 0 below could pass on
    // an engine that never ran.
    ASSERT_NE(s.trackRing.framesRecorded, 0);
    ASSERT_NE(s.voices[0].lfo2.phase, 0.0);

    float raw[numParameters];
    for (int i = 0; i < numParameters; ++i)
        raw[i] = s.rawParams[i];
    host.notified.clear();

    resetEngine(s, 48000.0);

    // The reset works out its settings from rawParams itself, without reporting them to the host
    // as changes.
    EXPECT_TRUE(host.notified.empty());
    for (int i = 0; i < numParameters; ++i)
        EXPECT_EQ(s.rawParams[i], raw[i]) << expectedParameters[i].name;
    EXPECT_EQ(instrument(5).rows[0].volume, 9);
    EXPECT_EQ(s.parts[0].currentInstrument, 5);
    EXPECT_EQ(s.parts[0].currentArpeggio, 3);
    EXPECT_EQ(s.editInstrument, 7);
    EXPECT_EQ(s.editArpeggio, 2);

    EXPECT_EQ(s.sampleRate, 48000.0);
    EXPECT_EQ(s.voices[0].note, 63);
    EXPECT_EQ(s.voices[0].noteActive, 0);
    EXPECT_EQ(s.voices[0].noteStack.count, 0);
    EXPECT_EQ(s.voices[0].velocityLevel, 0);
    EXPECT_EQ(s.parts[0].bend, 0.0);
    EXPECT_EQ(s.sampleCounter, 0);
    EXPECT_EQ(s.voices[0].instrumentPos, 0);
    EXPECT_EQ(s.voices[0].arpPos, 0);
    EXPECT_EQ(s.voices[0].toneGlide, 0);
    EXPECT_EQ(s.voices[0].envGlide, 0);
    EXPECT_EQ(s.voices[0].tAcc, 0);
    EXPECT_EQ(s.trackRing.framesRecorded, 0);
    EXPECT_EQ(s.chip.tonePeriod, 0);
    // The clock of 2000000 divided by 16, unaffected by the new sample rate.
    EXPECT_EQ(s.chip.clock16, 125000.0);

    // What rawParams give: instrument 5's values with the live changes made above.
    EXPECT_EQ(s.parts[0].PBRange, 12);
    // A 14-bit bend has its centre at 8192, with 8192 steps down to 0 but 8191 up to 16383, so
    // each side needs its own scale to reach exactly 12.
    EXPECT_EQ(s.parts[0].bendScaleDown, 12.0 / 8192.0);
    EXPECT_EQ(s.parts[0].bendScaleUp, 12.0 / 8191.0);
    EXPECT_EQ(s.parts[0].Volume, 11);
    EXPECT_EQ(s.PlayRate, 60.0f);
    // 48000 samples a second over 60 frames a second, so both the new rate and the kept PlayRate
    // count.
    EXPECT_EQ(samplesPerFrame(s), 800);
    for (const LfoState* lfo : {&s.voices[0].lfo1, &s.voices[0].lfo2})
    {
        EXPECT_EQ(lfo->phase, 0.0);
        EXPECT_EQ(lfo->output, 0);
        EXPECT_EQ(lfo->randomValue, 0.0);
    }
    EXPECT_EQ(s.parts[0].lfo1.target, 5);
    EXPECT_EQ(s.parts[0].lfo1.shape, 3);
    EXPECT_EQ(s.parts[0].lfo1.low, 16);
    EXPECT_EQ(s.parts[0].lfo1.high, 4095);
    EXPECT_EQ(s.parts[0].lfo1.depth, 0.0f);
    EXPECT_EQ(s.parts[0].lfo2.target, 1);
    EXPECT_EQ(s.parts[0].lfo2.shape, 0);
    EXPECT_EQ(s.parts[0].lfo2.low, -5);
    EXPECT_EQ(s.parts[0].lfo2.high, 5);
    EXPECT_EQ(s.parts[0].lfo2.depth, 0.5f);
    // The LFO advances once a frame, so its step is the speed over the play rate: 8 / 60, about
    // 0.133.
    EXPECT_EQ(s.parts[0].lfo2.increment, 8.0 / 60.0);
    // Needs a tolerance, unlike the 8 above, because 0.4 has no exact binary form.
    EXPECT_NEAR(s.parts[0].lfo1.increment, 0.4 / 60.0, 1e-9);
}

} // namespace
} // namespace zoral::test
