// A plain reference of the three-voice path from MIDI to the chip's registers, compared frame by
// frame with the engine on random note sequences in both modes.
//
// The reference plays each chip channel on an engine of its own with one voice (the instrument
// as it has always been, which the one-voice tests pin), feeds it the messages that reach that
// channel, and combines the three engines' registers by the written rule:
// - poly: a note-on goes to the voice that holds that note, else the first free voice (A, B,
//   C), else the voice whose last note-on came first; a note-off to the voice that holds the
//   note, or nowhere; every other message to all three;
// - channels: MIDI channel k's messages to voice k; channels 4 to 16 nowhere;
// - each channel's tone, mixer, pulse width and sync are its own engine's;
// - the noise period and the envelope period come from the voice that received its note-on
//   last among the sounding voices with that generator on, else from the last-started sounding
//   voice, else they stay; the shape is written from the last-started sounding voice with the
//   envelope on when its shape differs, and at once by a voice that applies a shape.

#include "EngineFixture.h"

#include "engine/Voices.h"

#include <algorithm>
#include <array>
#include <random>
#include <vector>

namespace zoral::test
{
namespace
{

struct Engine
{
    FakeHost host;
    std::unique_ptr<Synth> synth = makeSynth(host);
};

// Instruments 0..5 that differ in what a frame writes: noise and envelope on and off per row,
// periods, shapes, accumulators, loops, arpeggios, glide and legato. No random LFO shape, so
// that one generator shared by three voices and three generators give the same values.
void setUpBank(Synth& s)
{
    std::mt19937 rng(7);
    auto pick = [&rng](int lo, int hi) { return lo + static_cast<int>(rng() % (hi - lo + 1)); };
    for (int i = 0; i < 6; ++i)
    {
        Instrument& ins = s.bank[i];
        ins.length = pick(1, 6);
        ins.loop = pick(0, ins.length - 1);
        for (int r = 0; r < ins.length; ++r)
        {
            InstrumentRow& row = ins.rows[r];
            defaultRow(row);
            row.n = pick(0, 1);
            row.e = pick(0, 2) == 0 ? 1 : 0;
            row.tPeriod = pick(-20, 20);
            row.tPlus = pick(0, 3) == 0 ? 1 : 0;
            row.nPeriod = pick(-5, 5);
            row.ePeriod = pick(-300, 300);
            row.eKey = pick(0, 1);
            row.volume = pick(5, 15);
            row.vPlus = pick(-1, 1);
            row.pulseWidth = pick(-2000, 0);
            row.s = pick(0, 5) == 0 ? 1 : 0;
        }
        Arpeggio& arp = ins.arpeggios[0];
        arp.length = pick(1, 3);
        for (int r = 0; r < arp.length; ++r)
            arp.rows[r] = {pick(-7, 7), 0};
        auto set = [&ins](int index, double plain)
        { ins.params[index - firstInstrumentParameter] = normalizeParameter(index, plain); };
        set(pNoisePeriod, pick(0, 20));
        set(pEnvPeriod, pick(0, 3000));
        set(pEnvShape, pick(0, 9));
        set(pInstrumentRate, pick(1, 3));
        set(pGlideMode, pick(0, 2));
        set(pGlideStep, pick(1, 40));
        set(pLegato, pick(0, 1));
        set(pLFO2Depth, pick(0, 1) * 0.5);
        set(pLFO1Shape, pick(0, 3));
    }
}

// The reference's own note allocation for poly mode.
struct ReferenceVoice
{
    std::vector<int> held; // notes whose note-on reached this voice and are not released
    uint32_t started = 0;
};

class Reference
{
  public:
    explicit Reference(VoiceMode layoutMode) : mode(layoutMode)
    {
        for (Engine& e : engines)
            setUpBank(*e.synth);
    }

    // A message at the current sample. Returns nothing; the engines take it.
    void midi(const std::vector<uint8_t>& bytes)
    {
        const int channel = bytes[0] & 0x0F;
        const int status = bytes[0] & 0xF0;
        const bool noteOn = status == 0x90 && bytes[2] != 0;
        const bool noteOff = status == 0x80 || (status == 0x90 && bytes[2] == 0);
        std::vector<uint8_t> onChannelOne = bytes;
        onChannelOne[0] = static_cast<uint8_t>(status);

        if (mode == VoiceMode::Channels)
        {
            if (channel >= 3)
                return;
            if (noteOn)
                voices[channel].started = ++noteOns;
            send(channel, onChannelOne);
            return;
        }
        if (noteOn || noteOff)
        {
            const int note = bytes[1];
            int v = holder(note);
            if (noteOff)
            {
                if (v < 0)
                    return;
                auto& held = voices[v].held;
                held.erase(std::remove(held.begin(), held.end(), note), held.end());
            }
            else
            {
                if (v < 0)
                    v = freeVoice();
                if (v < 0)
                    v = oldestVoice();
                auto& held = voices[v].held;
                held.erase(std::remove(held.begin(), held.end(), note), held.end());
                held.push_back(note);
                voices[v].started = ++noteOns;
            }
            send(v, onChannelOne);
            return;
        }
        for (int v = 0; v < 3; ++v)
            send(v, onChannelOne);
    }

    // One host sample on every engine; after a frame, the shared fields by the rule.
    void tick()
    {
        const bool frame =
            engines[0].synth->sampleCounter % samplesPerFrame(*engines[0].synth) == 0;
        for (Engine& e : engines)
            zoral::tick(*e.synth);
        if (!frame)
            return;
        SharedClaim noise[3];
        SharedClaim envelope[3];
        for (int v = 0; v < 3; ++v)
        {
            const Synth& s = *engines[v].synth;
            const bool sounding = s.voices[0].noteActive != 0;
            noise[v] = {sounding, sounding && s.registers.channels[0].noiseOn != 0,
                        voices[v].started};
            envelope[v] = {sounding, sounding && s.registers.channels[0].envOn != 0,
                           voices[v].started};
        }
        if (const int o = owner(noise, true); o >= 0)
            noisePeriod = engines[o].synth->registers.noisePeriod;
        if (const int o = owner(envelope, true); o >= 0)
            envPeriod = engines[o].synth->registers.envPeriod;
        if (const int o = owner(envelope, false); o >= 0)
            envShape = engines[o].synth->registers.envShape;
    }

    const Synth& engine(int v) const { return *engines[v].synth; }

    int noisePeriod = 0;
    int envPeriod = 0;
    int envShape = 0;

  private:
    void send(int v, const std::vector<uint8_t>& bytes)
    {
        Synth& s = *engines[v].synth;
        const int before = s.registers.envShape;
        const uint8_t restartsBefore = static_cast<uint8_t>(s.chip.envRestart);
        s.chip.envRestart = 0;
        handleMidi(s, bytes.data(), static_cast<int32_t>(bytes.size()));
        // A shape applied on the voice's engine is written to the one chip at once.
        if (s.chip.envRestart != 0 || s.registers.envShape != before)
            envShape = s.registers.envShape;
        s.chip.envRestart = std::max<int32_t>(s.chip.envRestart, restartsBefore);
    }

    int holder(int note) const
    {
        for (int v = 0; v < 3; ++v)
            if (std::find(voices[v].held.begin(), voices[v].held.end(), note) !=
                voices[v].held.end())
                return v;
        return -1;
    }
    int freeVoice() const
    {
        for (int v = 0; v < 3; ++v)
            if (voices[v].held.empty())
                return v;
        return -1;
    }
    int oldestVoice() const
    {
        int oldest = 0;
        for (int v = 1; v < 3; ++v)
            if (voices[v].started < voices[oldest].started)
                oldest = v;
        return oldest;
    }
    // The written rule, plainly: the latest stamp among the users, else among the sounding.
    static int owner(const SharedClaim* claims, bool anySounding)
    {
        int best = -1;
        for (bool users : {true, false})
        {
            if (!users && !anySounding)
                break;
            for (int v = 0; v < 3; ++v)
                if (claims[v].sounding && (!users || claims[v].uses) &&
                    (best < 0 || claims[v].started > claims[best].started))
                    best = v;
            if (best >= 0)
                return best;
        }
        return -1;
    }

    VoiceMode mode;
    std::array<Engine, 3> engines;
    std::array<ReferenceVoice, 3> voices;
    uint32_t noteOns = 0;
};

// Random messages: mostly notes, on channel 1 (poly) or channels 1 to 4 (channels), with
// program changes, shape and volume controllers and bends among them.
std::vector<uint8_t> randomMessage(std::mt19937& rng, VoiceMode mode)
{
    auto pick = [&rng](int lo, int hi) { return lo + static_cast<int>(rng() % (hi - lo + 1)); };
    const int channel = mode == VoiceMode::Channels ? pick(0, 3) : 0;
    const int kind = pick(0, 99);
    const auto ch = static_cast<uint8_t>(channel);
    if (kind < 45)
        return {static_cast<uint8_t>(0x90 | ch), static_cast<uint8_t>(pick(48, 60)),
                static_cast<uint8_t>(pick(1, 127))};
    if (kind < 85)
        return {static_cast<uint8_t>(0x80 | ch), static_cast<uint8_t>(pick(48, 60)), 0};
    if (kind < 89)
        return {static_cast<uint8_t>(0xC0 | ch), static_cast<uint8_t>(pick(0, 5))};
    if (kind < 93)
        return {static_cast<uint8_t>(0xB0 | ch), 19, static_cast<uint8_t>(pick(0, 9))};
    if (kind < 96)
        return {static_cast<uint8_t>(0xB0 | ch), 10, static_cast<uint8_t>(pick(0, 15))};
    return {static_cast<uint8_t>(0xE0 | ch), static_cast<uint8_t>(pick(0, 127)),
            static_cast<uint8_t>(pick(0, 127))};
}

void expectSameChannel(const ChannelRegisters& a, const ChannelRegisters& b)
{
    EXPECT_EQ(a.tonePeriod, b.tonePeriod);
    EXPECT_EQ(a.toneOn, b.toneOn);
    EXPECT_EQ(a.noiseOn, b.noiseOn);
    EXPECT_EQ(a.envOn, b.envOn);
    EXPECT_EQ(a.volume, b.volume);
    EXPECT_EQ(a.duty, b.duty);
    EXPECT_EQ(a.sync, b.sync);
}

void compareWithReference(VoiceMode mode, uint32_t seed)
{
    Engine real;
    Synth& s = *real.synth;
    setUpBank(s);
    applyParameter(s, pVoices, normalizeParameter(pVoices, 3));
    applyParameter(s, pVoiceMode, normalizeParameter(pVoiceMode, static_cast<int>(mode)));
    Reference reference(mode);

    std::mt19937 rng(seed);
    const int32_t spf = samplesPerFrame(s);
    int64_t frames = 0;
    int64_t noiseChanges = 0;
    int64_t shapeChanges = 0;
    int lastNoise = -1;
    int lastShape = -1;
    for (int64_t sample = 0; frames < 600; ++sample)
    {
        // A few messages per frame, at random samples.
        if (rng() % (spf / 3) == 0)
        {
            const std::vector<uint8_t> m = randomMessage(rng, mode);
            handleMidi(s, m.data(), static_cast<int32_t>(m.size()));
            reference.midi(m);
        }
        const bool frame = s.sampleCounter % spf == 0;
        tick(s);
        reference.tick();
        if (!frame)
            continue;
        ++frames;
        SCOPED_TRACE(testing::Message() << "frame " << frames - 1 << ", sample " << sample);
        for (int v = 0; v < 3; ++v)
        {
            SCOPED_TRACE(testing::Message() << "channel "
                                            << "ABC"[v]);
            expectSameChannel(s.registers.channels[v], reference.engine(v).registers.channels[0]);
        }
        ASSERT_EQ(s.registers.noisePeriod, reference.noisePeriod);
        ASSERT_EQ(s.registers.envPeriod, reference.envPeriod);
        ASSERT_EQ(s.registers.envShape, reference.envShape);
        // The registers are what the chip runs: its three channels and the shared generators.
        ASSERT_EQ(s.chip.channelCount, 3);
        for (int v = 0; v < 3; ++v)
        {
            const ChannelRegisters& r = s.registers.channels[v];
            const ToneChannel c = v == 0 ? ToneChannel{s.chip.tonePeriod,
                                                       0,
                                                       0,
                                                       s.chip.duty,
                                                       s.chip.sync,
                                                       s.chip.toneOff,
                                                       s.chip.noiseOff,
                                                       s.chip.envMode,
                                                       s.chip.fixedVolume}
                                         : s.chip.channelsBC[v - 1];
            ASSERT_EQ(c.tonePeriod, r.tonePeriod) << v;
            ASSERT_EQ(c.toneOff, r.toneOn == 0 ? 1 : 0) << v;
            ASSERT_EQ(c.noiseOff, r.noiseOn == 0 ? 1 : 0) << v;
            ASSERT_EQ(c.envMode, r.envOn) << v;
            ASSERT_EQ(c.fixedVolume, r.volume) << v;
            ASSERT_EQ(c.duty, r.duty) << v;
            ASSERT_EQ(c.sync, r.sync) << v;
        }
        ASSERT_EQ(s.chip.noisePeriod, s.registers.noisePeriod);
        ASSERT_EQ(s.chip.envPeriod, s.registers.envPeriod);
        ASSERT_EQ(s.chip.envShape, s.registers.envShape);
        noiseChanges += s.registers.noisePeriod != lastNoise;
        shapeChanges += s.registers.envShape != lastShape;
        lastNoise = s.registers.noisePeriod;
        lastShape = s.registers.envShape;
    }
    // The sequence exercised the rule, not only silence.
    EXPECT_GT(noiseChanges, 20);
    EXPECT_GT(shapeChanges, 5);
}

TEST(VoiceReference, PolyFramesAreThoseOfThreeVoicesAllocatedByTheRule)
{
    for (uint32_t seed : {1u, 2u, 3u})
    {
        SCOPED_TRACE(seed);
        compareWithReference(VoiceMode::Poly, seed);
    }
}

TEST(VoiceReference, ChannelsFramesAreThoseOfThreeChannelsSharingByTheRule)
{
    for (uint32_t seed : {1u, 2u, 3u})
    {
        SCOPED_TRACE(seed);
        compareWithReference(VoiceMode::Channels, seed);
    }
}

} // namespace
} // namespace zoral::test
