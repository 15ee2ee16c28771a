// MIDI input: velocity levels, the note stack with and without legato, pitch bend, program
// change, the controller map and the messages that must be dropped.

#include "EngineFixture.h"

#include <vector>

namespace zoral::test
{
namespace
{

// Instrument 0 with a four-row table and a four-row arpeggio that both accumulate, so that
// after a few frames every part of the voice that a restart clears holds a non-zero value.
class NoteTest : public EngineTest
{
  protected:
    // Each row adds 1 to the tone period and carries that 1 forward in tAcc, and each arpeggio row
    // does the same with semitones in arpAcc. Both counters therefore equal the number of frames
    // run, and two frames leave positions and accumulators at 2. That stays inside the four rows,
    // so no test here has to reckon with a table wrap.
    NoteTest()
    {
        Instrument& ins = instrument(0);
        ins.length = 4;
        for (int r = 0; r < 4; ++r)
        {
            defaultRow(ins.rows[r]);
            ins.rows[r].tPeriod = 1;
            ins.rows[r].tPlus = 1;
        }
        Arpeggio& arp = ins.arpeggios[0];
        arp.length = 4;
        for (int r = 0; r < 4; ++r)
            arp.rows[r] = {1, 1};
    }

    // Call this straight after the event under test, before a frame runs, because the first frame
    // already moves the positions, accumulators and LFO phases off zero. A frame must have run
    // before the event too, or the zeros would prove nothing. toneGlide is compared with the
    // period of the new note, so a restart has to jump to the pitch and not slide from the old
    // one.
    void expectRestarted(int note)
    {
        EXPECT_EQ(s.voices[0].noteActive, 1);
        EXPECT_EQ(s.voices[0].note, note);
        EXPECT_EQ(s.voices[0].instrumentPos, 0);
        EXPECT_EQ(s.voices[0].tAcc, 0);
        EXPECT_EQ(s.voices[0].arpPos, 0);
        EXPECT_EQ(s.voices[0].arpAcc, 0);
        EXPECT_EQ(s.voices[0].lfo1.phase, 0.0);
        EXPECT_EQ(s.voices[0].lfo2.phase, 0.0);
        EXPECT_EQ(s.voices[0].toneGlide, tonePeriodOf(s, noteFrequency(note)));
    }

    // After two frames without a restart.
    void expectRunningOn(int note, int glideNote)
    {
        // The note and the glide are given separately because a legato key change updates note at
        // once, while toneGlide still holds the previous key's period until the next frame. The
        // glide value is that of the bare key, without the arpeggio's semitones. The phase 0.32 is
        // two steps of LFO 2 at its default 8 Hz with 50 frames per second: 2 × 8 / 50.
        EXPECT_EQ(s.voices[0].noteActive, 1);
        EXPECT_EQ(s.voices[0].note, note);
        EXPECT_EQ(s.voices[0].instrumentPos, 2);
        EXPECT_EQ(s.voices[0].tAcc, 2);
        EXPECT_EQ(s.voices[0].arpPos, 2);
        EXPECT_EQ(s.voices[0].arpAcc, 2);
        EXPECT_DOUBLE_EQ(s.voices[0].lfo2.phase, 0.32);
        EXPECT_EQ(s.voices[0].toneGlide, tonePeriodOf(s, noteFrequency(glideNote)));
    }

    void expectSilent()
    {
        EXPECT_EQ(s.voices[0].noteActive, 0);
        EXPECT_EQ(s.voices[0].noteStack.count, 0);
    }
};

TEST_F(EngineTest, VelocityGivesTheLevelInSteps)
{
    // The expected levels are velocity / 8 rounded down, but at least 1, so that the softest key
    // still sounds: 7 / 8 gives 0 and is raised to 1, 23 / 8 gives 2, 24 / 8 gives 3 and 127 / 8
    // gives 15. The pairs sit on both sides of the steps.
    const std::pair<int, int> cases[] = {{1, 1},    {7, 1},    {15, 1},  {16, 2},
                                         {23, 2},   {24, 3},   {64, 8},  {100, 12},
                                         {119, 14}, {120, 15}, {127, 15}};
    for (const auto& [velocity, level] : cases)
    {
        press(60, velocity);
        EXPECT_EQ(s.voices[0].velocityLevel, level) << "velocity " << velocity;
        release(60);
    }
}

TEST_F(NoteTest, NoteOnWithVelocityZeroIsANoteOff)
{
    // Two keys are held so that the zero-velocity message has to do a full release: take 64 off
    // the stack and fall back to 60. Treating it as a quiet note-on would leave 64 sounding with
    // two keys held.
    press(60);
    press(64);
    midi({0x90, 64, 0});
    EXPECT_EQ(s.voices[0].note, 60);
    EXPECT_EQ(s.voices[0].noteStack.count, 1);
    EXPECT_EQ(s.voices[0].noteActive, 1);
    midi({0x90, 60, 0});
    expectSilent();
}

// Legato is off by default, so going to a new key and falling back to a held one both restart the
// tables. The stack gives back the key but not its velocity: 69 was struck at level 15, yet
// returns at level 5, which is 40 / 8 from the later key.
TEST_F(NoteTest, WithoutLegatoEveryKeyChangeRestarts)
{
    press(69, 127);
    runFrames(2);
    expectRunningOn(69, 69);

    press(72, 40); // level 5
    expectRestarted(72);
    EXPECT_EQ(s.voices[0].velocityLevel, 5);
    runFrames(2);

    release(72); // uncovers 69: restart on it with the level of 72
    expectRestarted(69);
    EXPECT_EQ(s.voices[0].velocityLevel, 5);
    runFrame();
    EXPECT_EQ(s.chip.fixedVolume, 5);

    release(69);
    expectSilent();
}

TEST_F(NoteTest, WithLegatoAKeyChangeMovesThePitchOnly)
{
    setPlain(pLegato, 1);
    press(69, 127);
    runFrames(2);
    expectRunningOn(69, 69);

    press(72, 40);
    // No frame has run since the key change, so the positions are still those of two frames and
    // the glide still belongs to 69. The level stays 15 although 72 was struck at 40, because
    // under legato the velocity of an overlapping key is ignored.
    expectRunningOn(72, 69);
    EXPECT_EQ(s.voices[0].velocityLevel, 15);
    runFrame();
    // The arpeggio has reached arpAcc 2 plus its row's 1, so the note sounds as 72 + 3 = 75,
    // period 201 (125000 / 622.25), plus tAcc 2, the row's 1 and LFO 2's -5.
    EXPECT_EQ(s.chip.tonePeriod, 199);
    EXPECT_EQ(s.chip.fixedVolume, 15);
    EXPECT_EQ(s.voices[0].instrumentPos, 3);

    release(72);
    // Falling back to a held key is also a legato change: the tables stay at the third frame's
    // position and do not return to row 0.
    EXPECT_EQ(s.voices[0].note, 69);
    EXPECT_EQ(s.voices[0].instrumentPos, 3);
    EXPECT_EQ(s.voices[0].tAcc, 3);
    runFrame();
    // 69 + arpAcc 3 + 1 = 73: period 225 (125000 / 554.37), plus tAcc 3, 1 and -5.
    EXPECT_EQ(s.chip.tonePeriod, 224);

    release(69);
    expectSilent();
}

// Legato needs an overlap. Releasing 69 empties the stack, so 72 begins a new phrase, restarts the
// tables and takes its own level, 40 / 8 = 5.
TEST_F(NoteTest, FirstNoteOfALegatoPhraseRestarts)
{
    setPlain(pLegato, 1);
    press(69, 127);
    runFrames(2);
    release(69);
    press(72, 40);
    expectRestarted(72);
    EXPECT_EQ(s.voices[0].velocityLevel, 5);
}

TEST_F(NoteTest, ReleasingAKeyBelowTheTopChangesNothing)
{
    press(60);
    press(69);
    // Pressing 69 restarted the voice, so these two frames bring it to the state expectRunningOn
    // describes. Any restart caused by the releases below would put the positions back to 0 and
    // show up.
    runFrames(2);
    release(60);
    expectRunningOn(69, 69);
    ASSERT_EQ(s.voices[0].noteStack.count, 1);
    EXPECT_EQ(s.voices[0].noteStack.notes[0], 69);

    release(61); // never pressed
    expectRunningOn(69, 69);
    EXPECT_EQ(s.voices[0].noteStack.count, 1);
}

TEST_F(EngineTest, ReleaseUncoversTheLatestHeldKey)
{
    press(60);
    press(64);
    press(67);
    press(72);
    // Removing a key from the middle must close the gap and keep the order of pressing, 60, 67,
    // 72, since the later releases uncover keys from the top down.
    release(64);
    EXPECT_EQ(s.voices[0].note, 72);
    ASSERT_EQ(s.voices[0].noteStack.count, 3);
    EXPECT_EQ(s.voices[0].noteStack.notes[0], 60);
    EXPECT_EQ(s.voices[0].noteStack.notes[1], 67);
    EXPECT_EQ(s.voices[0].noteStack.notes[2], 72);
    release(72);
    EXPECT_EQ(s.voices[0].note, 67);
    release(67);
    EXPECT_EQ(s.voices[0].note, 60);
    EXPECT_EQ(s.voices[0].noteActive, 1);
    release(60);
    EXPECT_EQ(s.voices[0].noteActive, 0);
}

TEST_F(NoteTest, SameKeyTwiceIsHeldOnce)
{
    press(60);
    press(64);
    // Pressing a held key again moves it to the top instead of adding a second entry. With a
    // duplicate, one release would leave the other copy behind and the note would hang.
    press(60);
    ASSERT_EQ(s.voices[0].noteStack.count, 2);
    EXPECT_EQ(s.voices[0].noteStack.notes[0], 64);
    EXPECT_EQ(s.voices[0].noteStack.notes[1], 60);
    release(64);
    release(60);
    expectSilent();

    press(67);
    press(67);
    EXPECT_EQ(s.voices[0].noteStack.count, 1);
    release(67);
    expectSilent();
}

TEST_F(EngineTest, NoteOffWithNothingHeldStaysSilent)
{
    // The count must stay at 0 and not go below it when there is no key to remove.
    release(60);
    EXPECT_EQ(s.voices[0].noteActive, 0);
    EXPECT_EQ(s.voices[0].noteStack.count, 0);
}

struct BendCase
{
    int lsb;
    int msb;
    int range;
    double semitones;
};

TEST_F(EngineTest, PitchBendReachesTheRangeExactly)
{
    // The message carries msb × 128 + lsb with its centre at 64 × 128 = 8192. There are 8192 steps
    // below the centre but 8191 above it, and both ends must still give the full range: 0 gives -2
    // and 16383 gives 2 at range 2. Half way down, 32 × 128 = 4096 gives -1. The comparison is
    // exact, so a top end just short of the range fails.
    const BendCase cases[] = {
        {0, 0, 2, -2.0},      {0, 64, 2, 0.0},  {127, 127, 2, 2.0}, {0, 0, 12, -12.0},
        {127, 127, 12, 12.0}, {0, 32, 2, -1.0}, {0, 0, 0, 0.0},     {127, 127, 24, 24.0},
    };
    for (const BendCase& c : cases)
    {
        setPlain(pPBRange, c.range);
        midi({0xE0, c.lsb, c.msb});
        EXPECT_EQ(s.parts[0].bend, c.semitones) << c.msb * 128 + c.lsb << " range " << c.range;
    }
}

// The bend is stored in semitones, worked out when the message arrives. Changing the range
// therefore leaves a held bend at -2, and the same message sent again gives -12.
TEST_F(EngineTest, NewBendRangeWaitsForTheNextBendMessage)
{
    midi({0xE0, 0, 0});
    ASSERT_EQ(s.parts[0].bend, -2.0);
    setPlain(pPBRange, 12);
    EXPECT_EQ(s.parts[0].bend, -2.0);
    midi({0xE0, 0, 0});
    EXPECT_EQ(s.parts[0].bend, -12.0);

    // A note does not clear the bend.
    press(60);
    release(60);
    EXPECT_EQ(s.parts[0].bend, -12.0);
}

TEST_F(EngineTest, ControllerZeroSelectsAnInstrumentThroughTheHost)
{
    // The stored value is normalized, 10 / 15, and has to come back as the plain volume 10 after
    // selection. FakeHost just records, so the engine must apply the values itself and not rely on
    // the host calling back.
    instrument(5).params[pVolume - firstInstrumentParameter] = expectedNormalized(pVolume, 10);
    midi({0xB3, 0, 5});
    EXPECT_EQ(s.parts[0].currentInstrument, 5);
    EXPECT_EQ(s.parts[0].Volume, 10);
    // The fixture cleared the records of construction, so these 30 come from this one message, in
    // index order. The size is asserted first because the loop below indexes into the list.
    ASSERT_EQ(host.notified.size(), 30u);
    for (int k = 0; k < numInstrumentParameters; ++k)
    {
        EXPECT_EQ(host.notified[k].first, k + firstInstrumentParameter);
        EXPECT_EQ(host.notified[k].second, instrument(5).params[k]);
    }
    EXPECT_EQ(host.displays, 1);
}

TEST_F(NoteTest, SelectingAnInstrumentRestartsTheSoundingVoice)
{
    press(69);
    runFrames(2);
    defaultRow(instrument(2).rows[0]);
    // The key is still held, so the new instrument starts from its first row on the same note
    // instead of waiting for the next key.
    midi({0xC0, 2});
    EXPECT_EQ(s.parts[0].currentInstrument, 2);
    expectRestarted(69);
}

TEST_F(NoteTest, ArpeggioSelectionKeepsItsLowFourBitsAndSurvivesProgramChange)
{
    press(69);
    runFrames(2);
    // 17 is 16 + 1, so its low four bits select arpeggio 1. Selecting an arpeggio rewinds the
    // arpeggio alone.
    midi({0xB0, 32, 17});
    EXPECT_EQ(s.parts[0].currentArpeggio, 1);
    EXPECT_EQ(s.voices[0].arpPos, 0);
    EXPECT_EQ(s.voices[0].arpAcc, 0);
    EXPECT_EQ(s.voices[0].instrumentPos, 2); // the instrument table carries on
    EXPECT_EQ(s.voices[0].tAcc, 2);

    midi({0xB0, 32, 2});
    midi({0xC0, 3});
    EXPECT_EQ(s.parts[0].currentInstrument, 3);
    EXPECT_EQ(s.parts[0].currentArpeggio, 2);
    EXPECT_EQ(s.voices[0].noteActive, 1);
}

// The value is the raw controller byte, and plain is the parameter's value expected after scaling,
// switching or clamping.
struct ControllerCase
{
    int controller;
    int value;
    int parameter;
    float plain;
};

TEST_F(EngineTest, ControllersSetParametersThroughTheHost)
{
    // Switches turn on from 64, since 63 / 127 lies below one half and 64 / 127 above it. The
    // volume and period controllers take the byte as the plain value and clamp it to the range, so
    // 100 becomes volume 15, and 0 becomes 1 for a parameter that starts at 1.
    const ControllerCase cases[] = {
        {1, 0, pLFO2Depth, 0.0f},   {1, 64, pLFO2Depth, static_cast<float>(64 / 127.0)},
        {1, 127, pLFO2Depth, 1.0f}, {10, 0, pVolume, 0},
        {10, 7, pVolume, 7},        {10, 15, pVolume, 15},
        {10, 16, pVolume, 15},      {10, 100, pVolume, 15},
        {10, 127, pVolume, 15},     {11, 63, pTone, 0},
        {11, 64, pTone, 1},         {12, 0, pNoise, 0},
        {12, 127, pNoise, 1},       {13, 63, pEnvelope, 0},
        {13, 64, pEnvelope, 1},     {14, 127, pTonePeriod, 127},
        {15, 40, pNoisePeriod, 31}, {16, 100, pEnvPeriod, 100},
        {17, 0, pEnvMul, 1},        {17, 20, pEnvMul, 16},
        {18, 3, pEnvDiv, 3},        {19, 9, pEnvShape, 9},
        {19, 12, pEnvShape, 9},
    };
    for (const ControllerCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "controller " << c.controller << " value " << c.value);
        // Each message must notify exactly once, even when the value does not change, as with
        // volume 15 followed by 16 and 100.
        host.notified.clear();
        midi({0xB0, c.controller, c.value});
        EXPECT_EQ(plainParameterValue(s, c.parameter), c.plain);
        ASSERT_EQ(host.notified.size(), 1u);
        EXPECT_EQ(host.notified[0].first, c.parameter);
        // These four controllers send value / 127 directly. The others are clamped as plain values
        // and then normalized: 20 for EnvMul becomes 16 and is sent as 1.
        const bool normalized = c.controller == 1 || (c.controller >= 11 && c.controller <= 13);
        const float sent = normalized ? static_cast<float>(c.value / 127.0)
                                      : expectedNormalized(c.parameter, c.value);
        EXPECT_EQ(host.notified[0].second, sent);
        EXPECT_EQ(s.rawParams[c.parameter], sent);
    }
}

TEST_F(EngineTest, EveryChannelActsAlike)
{
    for (int channel = 0; channel < 16; ++channel)
    {
        SCOPED_TRACE(channel);
        midi({0x90 | channel, 40 + channel, 127});
        EXPECT_EQ(s.voices[0].note, 40 + channel);
        EXPECT_EQ(s.voices[0].noteStack.count, 1);
        midi({0xB0 | channel, 10, channel});
        EXPECT_EQ(s.parts[0].Volume, channel);
        midi({0xE0 | channel, 0, 0});
        EXPECT_EQ(s.parts[0].bend, -2.0);
        // Centring the bend again makes the -2 expected on the next channel proof that its own
        // message was handled, not a leftover.
        midi({0xE0 | channel, 0, 64});
        midi({0xC0 | channel, channel});
        EXPECT_EQ(s.parts[0].currentInstrument, channel);
        midi({0x80 | channel, 40 + channel, 64});
        EXPECT_EQ(s.voices[0].noteActive, 0);
    }
}

// Everything a dropped message could have touched.
struct Snapshot
{
    int note, noteActive, count, velocityLevel, instrument, arpeggio, volume, tone;
    double bend;
    float raw[numParameters];

    // The values are copied, so a snapshot taken before a message stays as it was while the engine
    // goes on. Both the raw parameters and some plain values derived from them are kept, because
    // either could change without the other.
    explicit Snapshot(const Synth& s)
        : note(s.voices[0].note), noteActive(s.voices[0].noteActive),
          count(s.voices[0].noteStack.count), velocityLevel(s.voices[0].velocityLevel),
          instrument(s.parts[0].currentInstrument), arpeggio(s.parts[0].currentArpeggio),
          volume(s.parts[0].Volume), tone(s.parts[0].Tone), bend(s.parts[0].bend)
    {
        for (int i = 0; i < numParameters; ++i)
            raw[i] = s.rawParams[i];
    }
};

void expectSame(const Snapshot& a, const Snapshot& b)
{
    EXPECT_EQ(a.note, b.note);
    EXPECT_EQ(a.noteActive, b.noteActive);
    EXPECT_EQ(a.count, b.count);
    EXPECT_EQ(a.velocityLevel, b.velocityLevel);
    EXPECT_EQ(a.instrument, b.instrument);
    EXPECT_EQ(a.arpeggio, b.arpeggio);
    EXPECT_EQ(a.volume, b.volume);
    EXPECT_EQ(a.tone, b.tone);
    EXPECT_EQ(a.bend, b.bend);
    for (int i = 0; i < numParameters; ++i)
        EXPECT_EQ(a.raw[i], b.raw[i]) << expectedParameters[i].name;
}

TEST_F(EngineTest, UnassignedControllersDoNothing)
{
    // Velocity 64 gives level 8, which differs from both silence and the full level, so a changed
    // or restarted note is noticeable. Sending 127 and then 0 to each controller catches an effect
    // in either direction. Controller 120, all sound off in the MIDI standard, is among those
    // ignored, so the key stays held.
    press(60, 64);
    const Snapshot before(s);
    for (int controller : {2, 3, 20, 31, 33, 64, 120, 127})
    {
        SCOPED_TRACE(controller);
        midi({0xB0, controller, 127});
        midi({0xB0, controller, 0});
        expectSame(before, Snapshot(s));
    }
    EXPECT_TRUE(host.notified.empty());
    EXPECT_EQ(host.displays, 0);
}

TEST_F(EngineTest, MalformedAndIgnoredMessagesChangeNothing)
{
    // Many of the bad bytes would act if the top bit were merely masked off: 0xBC would become key
    // 60 and release the held note, 0x8A would become controller 10 and set the volume, and 0x83
    // would select instrument 3. The truncated note-off also names the held key. The last entry
    // shows that running status is not supported, so data bytes do not continue an earlier
    // note-on.
    const std::vector<std::vector<int>> messages = {
        // a data byte above 0x7F drops the whole message
        {0x90, 0x80, 0x7F},
        {0x90, 61, 0x80},
        {0x80, 60, 0x90},
        {0x80, 0xBC, 0},
        {0xB0, 0x80, 5},
        {0xB0, 0, 0x85},
        {0xB0, 10, 0xFF},
        {0xB0, 0x8A, 3},
        {0xC0, 0x83},
        {0xE0, 0, 0x80},
        {0xE0, 0xFF, 0x7F},
        // truncated
        {},
        {0x90},
        {0x90, 62},
        {0x80, 60},
        {0xB0, 10},
        {0xC0},
        {0xE0, 0},
        // statuses without an action, and data without a status
        {0xA0, 60, 100},
        {0xD0, 100},
        {0xF0, 0x7E, 0xF7},
        {0xF8},
        {0xFF},
        {62, 100},
    };
    press(60, 64);
    const Snapshot before(s);
    for (const std::vector<int>& m : messages)
    {
        SCOPED_TRACE(testing::Message()
                     << "message of " << m.size() << " bytes starting " << (m.empty() ? -1 : m[0]));
        std::vector<uint8_t> bytes(m.begin(), m.end());
        handleMidi(s, bytes.data(), static_cast<int32_t>(bytes.size()));
        expectSame(before, Snapshot(s));
    }
    // This catches what the snapshots cannot: a message that set a parameter to the value it
    // already had would leave them equal but still notify the host.
    EXPECT_TRUE(host.notified.empty());
    EXPECT_EQ(host.displays, 0);
}

} // namespace
} // namespace zoral::test
