// Three voices: which voice a note takes in poly mode, what each MIDI channel reaches in
// channels mode, how a change of layout ends the notes, and the rule for the noise and envelope
// settings that the voices share.

#include "EngineFixture.h"

#include "chip/OutputStage.h"
#include "engine/Voices.h"

#include <algorithm>

#include <array>
#include <string>
#include <vector>

namespace zoral::test
{
namespace
{

// What sounds on A, B and C: the note, or -1 for a silent voice.
using Sounding = std::array<int, 3>;

class VoicesTest : public EngineTest
{
  protected:
    void layout(int voices, VoiceMode mode)
    {
        setPlain(pVoices, voices);
        setPlain(pVoiceMode, static_cast<int>(mode));
    }

    void on(int channel, int note, int velocity = 127) { midi({0x90 | channel, note, velocity}); }
    void off(int channel, int note) { midi({0x80 | channel, note, 0}); }

    Sounding sounding() const
    {
        Sounding out{};
        for (int v = 0; v < 3; ++v)
            out[v] = s.voices[v].noteActive != 0 ? s.voices[v].note : -1;
        return out;
    }

    Voice& voice(int v) { return s.voices[v]; }
};

std::string text(const Sounding& n)
{
    return std::to_string(n[0]) + " " + std::to_string(n[1]) + " " + std::to_string(n[2]);
}

// A key event: a note number, released when negative.
struct AllocationCase
{
    const char* what;
    std::vector<int> keys;
    Sounding expected;
};

TEST_F(VoicesTest, PolyNotesTakeAFreeVoiceElseTheOneWhoseNoteStartedFirst)
{
    const AllocationCase cases[] = {
        {"a chord fills A, B, C in order", {60, 64, 67}, {60, 64, 67}},
        {"a released voice is taken again first", {60, 64, 67, -64, 71}, {60, 71, 67}},
        {"the first free voice, not the last freed", {60, 64, 67, -67, -60, 72}, {72, 64, -1}},
        {"a fourth note takes the oldest voice", {60, 64, 67, 71}, {71, 64, 67}},
        // A's note started first, but was replaced by 71; the oldest is now B's 64.
        {"the next steal takes the next oldest", {60, 64, 67, 71, 74}, {71, 74, 67}},
        // A takes 60 again after 64 and 67 released it: a new start, so B (64) is older.
        {"a voice started again is young again", {60, 64, -60, 60, 67, 71}, {60, 71, 67}},
        {"a repeated key stays on its voice", {60, 64, 60}, {60, 64, -1}},
        // The stolen note is still held, so A plays it again once 71 ends, as one voice does.
        {"a stolen voice returns to its held note", {60, 64, 67, 71, -71}, {60, 64, 67}},
        {"a release of a note no voice holds changes nothing", {60, 64, -50}, {60, 64, -1}},
        {"releasing every note silences every voice",
         {60, 64, 67, 71, -60, -64, -67, -71},
         {-1, -1, -1}},
    };
    for (const AllocationCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        resetEngine(s, 44100.0);
        layout(3, VoiceMode::Poly);
        for (int k : c.keys)
        {
            if (k >= 0)
                on(0, k);
            else
                off(0, -k);
        }
        EXPECT_EQ(text(sounding()), text(c.expected));
    }
}

TEST_F(VoicesTest, PolyVoicesRunTheirOwnTablesAndRestartOnlyWhenTheyTakeANote)
{
    layout(3, VoiceMode::Poly);
    Instrument& ins = instrument(0);
    ins.length = 8;
    for (int r = 1; r < 8; ++r)
        defaultRow(ins.rows[r]);
    on(0, 60);
    runFrames(3);
    on(0, 64);
    runFrames(2);
    EXPECT_EQ(voice(0).instrumentPos, 5);
    EXPECT_EQ(voice(1).instrumentPos, 2);

    // Without legato a stolen voice starts its table again; the others run on.
    on(0, 67);
    on(0, 71);
    EXPECT_EQ(voice(0).instrumentPos, 0);
    EXPECT_EQ(voice(1).instrumentPos, 2);
    EXPECT_EQ(voice(2).instrumentPos, 0);

    // With legato it takes the new note where it stands, with its velocity, and plays the
    // stolen note again when the new one ends, still without a restart.
    setPlain(pLegato, 1);
    runFrames(2);
    on(0, 74, 16);
    EXPECT_EQ(voice(1).note, 74);
    EXPECT_EQ(voice(1).instrumentPos, 4);
    EXPECT_EQ(voice(1).velocityLevel, 15);
    off(0, 74);
    EXPECT_EQ(voice(1).note, 64);
    EXPECT_EQ(voice(1).noteActive, 1);
    EXPECT_EQ(voice(1).instrumentPos, 4);
}

TEST_F(VoicesTest, PolyVoicesGlideFromTheirOwnLastNote)
{
    layout(3, VoiceMode::Poly);
    setPlain(pLFO2Target, 0);
    setPlain(pGlideMode, 1); // normal: each note glides from where the voice was
    setPlain(pGlideStep, 4095);
    on(0, 69); // A: 284
    on(0, 57); // B: 568
    runFrame();
    ASSERT_EQ(s.registers.channels[0].tonePeriod, 284);
    ASSERT_EQ(s.registers.channels[1].tonePeriod, 568);
    off(0, 69);
    off(0, 57);
    setPlain(pGlideStep, 10);
    on(0, 81); // A again: from its 284 towards 142
    on(0, 45); // B again: from its 568 towards 1136
    runFrame();
    EXPECT_EQ(s.registers.channels[0].tonePeriod, 274);
    EXPECT_EQ(s.registers.channels[1].tonePeriod, 578);
}

TEST_F(VoicesTest, ChannelsModeGivesEachMidiChannelItsVoiceAndOnlyIts)
{
    layout(3, VoiceMode::Channels);
    instrument(5).params[pVolume - firstInstrumentParameter] = normalizeParameter(pVolume, 9);
    for (int i : {0, 5})
    {
        instrument(i).length = 8;
        for (int r = 1; r < 8; ++r)
            defaultRow(row(r, i));
    }
    host.notified.clear();
    host.displays = 0;

    on(0, 60);
    on(1, 64);
    on(2, 67);
    on(3, 70);  // MIDI channel 4: no voice
    on(15, 72); // nor channel 16
    EXPECT_EQ(text(sounding()), text({60, 64, 67}));
    // Each channel keeps its own note stack: a second note on channel 2 replaces B's note
    // only, and its release uncovers B's first note.
    on(1, 65);
    EXPECT_EQ(text(sounding()), text({60, 65, 67}));
    off(1, 65);
    off(0, 64); // channel 1 does not hold 64: nothing
    EXPECT_EQ(text(sounding()), text({60, 64, 67}));

    // A program change on channel 2 is part 1's: its parameters, without the host; only B's
    // table restarts.
    runFrames(2);
    midi({0xC1, 5});
    EXPECT_EQ(s.parts[1].currentInstrument, 5);
    EXPECT_EQ(s.parts[1].Volume, 9);
    EXPECT_EQ(s.parts[0].currentInstrument, 0);
    EXPECT_EQ(s.parts[0].Volume, 15);
    EXPECT_TRUE(host.notified.empty());
    EXPECT_EQ(host.displays, 0);
    EXPECT_EQ(voice(0).instrumentPos, 2);
    EXPECT_EQ(voice(1).instrumentPos, 0);
    EXPECT_EQ(voice(2).instrumentPos, 2);

    // Controllers of channel 3 set part 2's parameters; controller 0 selects its instrument.
    midi({0xB2, 10, 4}); // Volume 4
    EXPECT_EQ(s.parts[2].Volume, 4);
    EXPECT_EQ(s.parts[0].Volume, 15);
    midi({0xB2, 0, 5});
    EXPECT_EQ(s.parts[2].currentInstrument, 5);
    midi({0xB2, 32, 19}); // arpeggio 19 & 15
    EXPECT_EQ(s.parts[2].currentArpeggio, 3);
    EXPECT_EQ(s.parts[0].currentArpeggio, 0);
    EXPECT_TRUE(host.notified.empty());
    // Channel 1's controllers are the host's, as with one voice.
    midi({0xB0, 10, 7});
    ASSERT_EQ(host.notified.size(), 1u);
    EXPECT_EQ(host.notified[0].first, pVolume);
    EXPECT_EQ(s.parts[0].Volume, 7);

    // Bend moves its channel's pitch only.
    midi({0xE2, 127, 127});
    runFrame();
    EXPECT_EQ(voice(0).pitch, 0.0);
    EXPECT_EQ(voice(1).pitch, 0.0);
    EXPECT_EQ(voice(2).pitch, 2.0);
    // Messages of other channels change nothing at all.
    midi({0xE4, 0, 0});
    midi({0xC5, 9});
    midi({0xB6, 10, 1});
    runFrame();
    EXPECT_EQ(voice(2).pitch, 2.0);
    for (int p = 0; p < 3; ++p)
        EXPECT_NE(s.parts[p].currentInstrument, 9);
}

TEST_F(VoicesTest, OneVoicePlaysEveryChannelWhateverTheMode)
{
    layout(1, VoiceMode::Channels);
    on(2, 60);
    on(9, 64);
    EXPECT_EQ(text(sounding()), text({64, -1, -1}));
    midi({0xC3, 5}); // part 0's instrument, through the host
    EXPECT_EQ(s.parts[0].currentInstrument, 5);
    off(5, 64);
    EXPECT_EQ(voice(0).note, 60);
}

TEST_F(VoicesTest, AChangeOfLayoutEndsEveryNote)
{
    layout(3, VoiceMode::Poly);
    on(0, 60);
    on(0, 64);
    layout(3, VoiceMode::Poly); // the same layout again: nothing ends
    EXPECT_EQ(text(sounding()), text({60, 64, -1}));
    setPlain(pVoiceMode, 1);
    EXPECT_EQ(text(sounding()), text({-1, -1, -1}));
    EXPECT_EQ(voice(0).noteStack.count, 0);
    // A note-off of a note that was playing before finds nothing.
    off(0, 60);
    on(1, 62);
    setPlain(pVoices, 1);
    EXPECT_EQ(text(sounding()), text({-1, -1, -1}));
    runFrame();
    // The chip starts over with one channel; B and C stand silent as a reset leaves them.
    EXPECT_EQ(s.registers.channels[1].volume, 0);
    EXPECT_EQ(s.registers.channelCount, 1);
    EXPECT_EQ(s.chip.channelCount, 1);
    layout(3, VoiceMode::Poly);
    EXPECT_EQ(s.registers.channelCount, 3);
    EXPECT_EQ(s.chip.channelCount, 3);
}

// A processor that played one voice for a while and is then switched to three plays as one
// made with three: the change starts the chip over, so nothing of its past (where its
// channels' counters or its output stage stood) is heard.
TEST_F(VoicesTest, SwitchedToThreeVoicesPlaysAsMadeWithThem)
{
    FakeHost otherHost;
    auto made = makeSynth(otherHost);
    applyParameter(*made, pVoices, 1.0f);
    resetEngine(*made, 44100.0);

    const auto render = [](Synth& engine, int frames)
    {
        std::vector<double> all;
        for (int f = 0; f < frames; ++f)
            for (int32_t i = 0; i < samplesPerFrame(engine); ++i)
            {
                tick(engine);
                renderSample(engine.chip);
                all.push_back(engine.chip.chipOutput);
            }
        return all;
    };
    // One voice with a note and then silence, for a number of frames and a part of one.
    press(50);
    render(s, 7);
    release(50);
    for (int32_t i = 0; i < 300; ++i)
    {
        tick(s);
        renderSample(s.chip);
    }
    skipIdleSamples(s, samplesPerFrame(s) - 300);
    setPlain(pVoices, 3);
    for (Synth* engine : {&s, made.get()})
        for (int note : {57, 64, 69})
        {
            const uint8_t on[3] = {0x90, static_cast<uint8_t>(note), 127};
            handleMidi(*engine, on, 3);
        }
    const std::vector<double> a = render(s, 20);
    const std::vector<double> b = render(*made, 20);
    ASSERT_EQ(a.size(), b.size());
    EXPECT_TRUE(a == b);
    EXPECT_GT(*std::max_element(a.begin(), a.end()), 0.1);
}

struct OwnerCase
{
    const char* what;
    std::vector<SharedClaim> claims;
    int anySounding; // owner when every sounding voice may write
    int users;       // owner when only a voice that uses the field may
};

TEST(SharedRule, TheLatestStartedUserWritesElseTheLatestStartedSoundingVoice)
{
    const OwnerCase cases[] = {
        {"nobody sounds", {{false, false, 0}, {false, false, 0}, {false, false, 0}}, -1, -1},
        {"one user", {{true, false, 1}, {true, true, 2}, {false, false, 0}}, 1, 1},
        {"two users: the later", {{true, true, 5}, {true, true, 3}, {true, false, 9}}, 0, 0},
        {"no user: the latest sounding",
         {{true, false, 5}, {true, false, 7}, {false, false, 9}},
         1,
         -1},
        // A silent voice's claim does not count, whatever it says.
        {"a silent voice never writes",
         {{false, true, 9}, {true, false, 2}, {false, true, 8}},
         1,
         -1},
        // The stamps count on and wrap: 1 comes after 0xFFFFFFFF.
        {"stamps across the wrap",
         {{true, true, 0xFFFFFFFFu}, {true, true, 1}, {true, true, 0}},
         1,
         1},
        {"one voice", {{true, false, 4}}, 0, -1},
    };
    for (const OwnerCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto n = static_cast<int32_t>(c.claims.size());
        EXPECT_EQ(sharedFieldOwner(c.claims.data(), n, true), c.anySounding);
        EXPECT_EQ(sharedFieldOwner(c.claims.data(), n, false), c.users);
    }
}

// The rule as the frames apply it: instruments 1 to 3 differ in noise and envelope settings.
class SharedFieldsTest : public VoicesTest
{
  protected:
    SharedFieldsTest()
    {
        layout(3, VoiceMode::Channels);
        setPlain(pLFO2Target, 0);
        for (int i = 1; i <= 3; ++i)
        {
            Instrument& ins = instrument(i);
            ins.params[pNoisePeriod - firstInstrumentParameter] =
                normalizeParameter(pNoisePeriod, 10 * i);
            ins.params[pEnvPeriod - firstInstrumentParameter] =
                normalizeParameter(pEnvPeriod, 1000 * i);
            ins.params[pEnvShape - firstInstrumentParameter] = normalizeParameter(pEnvShape, 2 * i);
            ins.params[pLFO2Target - firstInstrumentParameter] = 0.0f;
            defaultRow(ins.rows[0]);
        }
        for (int c = 0; c < 3; ++c)
            midi({0xC0 | c, c + 1});
    }

    void uses(int instrumentIndex, bool noise, bool envelope)
    {
        InstrumentRow& r = row(0, instrumentIndex);
        r.n = noise ? 1 : 0;
        r.e = envelope ? 1 : 0;
    }
};

TEST_F(SharedFieldsTest, NoiseAndEnvelopeFollowTheLatestStartedVoiceThatUsesThem)
{
    uses(1, true, false);
    uses(2, false, true);
    uses(3, false, false);
    on(0, 60);
    on(1, 62);
    on(2, 64);
    runFrame();
    // Noise: only A uses it. Envelope: only B. C, the latest, uses neither.
    EXPECT_EQ(s.registers.noisePeriod, 10);
    EXPECT_EQ(s.registers.envPeriod, 2000);
    EXPECT_EQ(s.registers.envShape, 4);
    EXPECT_EQ(s.chip.envShape, 4);

    // C takes noise and envelope: it started last, so it wins both, and writing its shape
    // restarts the envelope.
    uses(3, true, true);
    s.chip.envRestart = 0;
    runFrame();
    EXPECT_EQ(s.registers.noisePeriod, 30);
    EXPECT_EQ(s.registers.envPeriod, 3000);
    EXPECT_EQ(s.registers.envShape, 6);
    EXPECT_EQ(s.chip.envRestart, 1);
    // The same owner and shape in the next frame: no write, no restart.
    s.chip.envRestart = 0;
    runFrame();
    EXPECT_EQ(s.chip.envRestart, 0);

    // Nobody uses them: the latest sounding voice writes the periods, the shape stays.
    uses(1, false, false);
    uses(2, false, false);
    uses(3, false, false);
    off(2, 64);
    runFrame();
    EXPECT_EQ(s.registers.noisePeriod, 20);
    EXPECT_EQ(s.registers.envPeriod, 2000);
    EXPECT_EQ(s.registers.envShape, 6);
    EXPECT_EQ(s.chip.envRestart, 0);

    // No voice sounds: everything keeps its value.
    off(0, 60);
    off(1, 62);
    runFrame();
    EXPECT_EQ(s.registers.noisePeriod, 20);
    EXPECT_EQ(s.registers.envPeriod, 2000);
    EXPECT_EQ(s.registers.envShape, 6);
}

TEST_F(SharedFieldsTest, AnEnvelopeShapeAppliedOnAnyChannelRestartsTheOneEnvelope)
{
    on(0, 60);
    on(1, 62);
    runFrame();
    struct Restart
    {
        const char* what;
        std::vector<int> message;
        int shape;
    };
    const Restart restarts[] = {
        {"controller 19 on channel 2", {0xB1, 19, 7}, 7},
        {"controller 19 with the same value", {0xB1, 19, 7}, 7},
        {"a program change on channel 3", {0xC2, 1}, 2},
        {"controller 0 on channel 1", {0xB0, 0, 3}, 6},
    };
    for (const Restart& r : restarts)
    {
        SCOPED_TRACE(r.what);
        s.chip.envRestart = 0;
        s.chip.envPosition = 5;
        if (r.message.size() == 3)
            midi({r.message[0], r.message[1], r.message[2]});
        else
            midi({r.message[0], r.message[1]});
        EXPECT_EQ(s.chip.envRestart, 1);
        EXPECT_EQ(s.chip.envPosition, 0);
        EXPECT_EQ(s.registers.envShape, r.shape);
    }
    // Poly and one voice: a part that plays no voice leaves the envelope alone.
    layout(3, VoiceMode::Poly);
    s.chip.envRestart = 0;
    applyPartParameter(s, 2, pEnvShape, normalizeParameter(pEnvShape, 9));
    EXPECT_EQ(s.chip.envRestart, 0);
    EXPECT_EQ(s.registers.envShape, 6);
}

} // namespace
} // namespace zoral::test
