// The register export: Zoral's settings as real AY registers, checked by running Zoral's chip
// beside a model of the real chip built from its data sheet; then the YM6 and VGM files byte
// by byte.

#include "FilesTestSupport.h"

#include "chip/Chip.h"
#include "files/RegisterExport.h"
#include "files/TrackFile.h"

#include <array>
#include <map>

namespace zoral::test
{
namespace
{

// Channel A of a real AY-3-8910 / YM2149 as the data sheet describes it, driven by register
// writes and advanced in ticks of 8 clock cycles (the YM2149's envelope step):
//   tone:     a square wave of clock / (16 × TP): the output flips every TP ticks;
//   noise:    a 17-bit shift register (new bit 16 = bit 0 XOR bit 3) stepped at
//             clock / (16 × NP), every 2 × NP ticks (0 counts as 1);
//   envelope: 32 levels per ramp, one every 8 × EP cycles; R13 bits 3..0 are continue, attack,
//             alternate, hold. A write to R13 restarts the ramp at 0 (attack) or 31.
struct RealChip
{
    std::array<uint8_t, 16> regs{};
    int64_t tick = 0;
    int32_t toneCounter = 0;
    int32_t toneOut = 0;
    int32_t noiseCounter = 0;
    uint32_t noiseRegister = 1;
    int64_t shifts = 0;
    int32_t envCounter = 0;
    int32_t envStep = 0; // 0..31 within the ramp
    int32_t envRising = 0;
    int32_t envHeld = 0;
    int32_t envLevel = 0;

    void write(int r, uint8_t v)
    {
        regs[static_cast<size_t>(r)] = v;
        if (r == 13)
        {
            envCounter = 0;
            envStep = 0;
            envHeld = 0;
            envRising = (v & 4) != 0;
            envLevel = envRising ? 0 : 31;
        }
    }

    int32_t tonePeriod() const { return regs[0] | ((regs[1] & 0x0F) << 8); }
    int32_t envPeriod() const { return regs[11] | (regs[12] << 8); }

    void step()
    {
        ++tick;
        if (++toneCounter >= std::max(1, tonePeriod()))
        {
            toneCounter = 0;
            toneOut ^= 1;
        }
        if (tick % 2 == 0)
        {
            if (++noiseCounter >= std::max(1, regs[6] & 0x1F))
            {
                noiseCounter = 0;
                noiseRegister =
                    (((noiseRegister ^ (noiseRegister >> 3)) & 1) << 16) | (noiseRegister >> 1);
                ++shifts;
            }
        }
        if (envHeld || ++envCounter < std::max(1, envPeriod()))
            return;
        envCounter = 0;
        if (++envStep < 32)
        {
            envLevel += envRising ? 1 : -1;
            return;
        }
        // End of a ramp.
        const uint8_t shape = regs[13];
        const bool cont = (shape & 8) != 0, alt = (shape & 2) != 0, hold = (shape & 1) != 0;
        envStep = 0;
        if (!cont)
        {
            envHeld = 1;
            envLevel = 0;
        }
        else if (hold)
        {
            envHeld = 1;
            envLevel = (envRising != alt) ? 31 : 0;
        }
        else
        {
            if (alt)
                envRising ^= 1;
            envLevel = envRising ? 0 : 31;
        }
    }

    int32_t noiseBit() const { return static_cast<int32_t>(noiseRegister & 1); }
};

Chip zoralChip()
{
    Chip chip;
    chipInit(chip, 1, 2000000.0, 44100.0);
    return chip;
}

void writeFrame(RealChip& real, const AyFrame& frame)
{
    for (int r = 0; r < 13; ++r)
        real.write(r, frame.regs[static_cast<size_t>(r)]);
    if (frame.restartEnvelope)
        real.write(13, frame.regs[13]);
}

// A track file of the given frames.
std::string trackBytes(const std::vector<TrackFrame>& frames)
{
    std::string out;
    for (const TrackFrame& f : frames)
    {
        const uint16_t words[trackFrameWords] = {
            f.tonePeriod, f.noisePeriod, f.envPeriod, f.envShape,   f.toneOn,
            f.noiseOn,    f.envOn,       f.volume,    f.pulseWidth, f.sync};
        for (uint16_t w : words)
        {
            out += static_cast<char>(w & 0xFF);
            out += static_cast<char>(w >> 8);
        }
    }
    return out;
}

TrackFrame note(uint16_t tone = 279)
{
    return {tone, 0, 100, 2, 1, 0, 0, 15, 4096, 0};
}

AyTrack mapFrames(const std::vector<TrackFrame>& frames, const std::vector<int64_t>& extra = {})
{
    const std::string bytes = trackBytes(frames);
    return mapTrack(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), extra);
}

AyFrame mappedFrame(const TrackFrame& frame)
{
    return mapFrames({frame}).frames.at(0);
}

// Rising edges per tick of a 0/1 sequence produced by `next`, over `ticks` ticks.
template <typename Next> double risingEdgeRate(Next&& next, int64_t ticks)
{
    int32_t last = next();
    int64_t edges = 0;
    int64_t first = -1, lastEdge = -1;
    for (int64_t t = 1; t < ticks; ++t)
    {
        const int32_t v = next();
        if (v > last)
        {
            if (first < 0)
                first = t;
            lastEdge = t;
            ++edges;
        }
        last = v;
    }
    return edges < 2 ? 0.0 : static_cast<double>(edges - 1) / static_cast<double>(lastEdge - first);
}

// --- The mapping, rendered --------------------------------------------------------------------

TEST(RegisterExportSound, ToneFrequencyIsZoralsForEveryPeriodRange)
{
    for (int32_t period : {1, 2, 279, 1000, 4095})
    {
        Chip z = zoralChip();
        setTonePeriod(z, period);
        TrackFrame f = note(static_cast<uint16_t>(period));
        RealChip real;
        writeFrame(real, mappedFrame(f));

        // Zoral steps once per tick; the real chip's tone output is read once per tick.
        const int64_t ticks = std::max<int64_t>(200000, 40LL * period);
        const double zoral = risingEdgeRate([&] { return toneStep(z); }, ticks);
        const double chip = risingEdgeRate(
            [&]
            {
                real.step();
                return real.toneOut;
            },
            ticks);
        EXPECT_NEAR(chip / zoral, 1.0, 0.001) << "tone period " << period;
        EXPECT_NEAR(zoral, 1.0 / (2.0 * period), 0.001 / (2.0 * period)) << period;
    }
}

TEST(RegisterExportSound, NoiseRateIsZoralsForEvenPeriodsAndTheNearestOtherwise)
{
    // Zoral's noise rate over the real chip's, as the mapping intends it: exact for even
    // periods, the closer of the two neighbours for odd ones, twice the chip's fastest for 0
    // and 1.
    const std::map<int32_t, double> expected = {{0, 2.0},        {1, 2.0},  {2, 1.0},
                                                {3, 4.0 / 3.0},  {4, 1.0},  {16, 1.0},
                                                {17, 18.0 / 17}, {30, 1.0}, {31, 32.0 / 31}};
    for (const auto& [period, ratio] : expected)
    {
        Chip z = zoralChip();
        setNoisePeriod(z, period);
        TrackFrame f = note();
        f.noisePeriod = static_cast<uint16_t>(period);
        f.noiseOn = 1;
        RealChip real;
        writeFrame(real, mappedFrame(f));

        // Both run the same shift register from the same state: where the rates are equal the
        // outputs are equal tick for tick.
        const int64_t ticks = 2000000;
        int64_t zoralShifts = 0;
        bool same = true;
        for (int64_t t = 0; t < ticks; ++t)
        {
            const int32_t bit = noiseStep(z);
            zoralShifts += z.noiseCounter == 0;
            real.step();
            same = same && bit == real.noiseBit();
        }
        const double measured = static_cast<double>(zoralShifts) / static_cast<double>(real.shifts);
        EXPECT_NEAR(measured, ratio, 0.001 * ratio)
            << "noise period " << period << " written as " << int(mappedFrame(f).regs[6]);
        if (ratio == 1.0)
        {
            EXPECT_TRUE(same) << "noise period " << period;
        }
    }
}

TEST(RegisterExportSound, EnvelopeLevelsMatchZoralsStepForStepForEveryShape)
{
    for (int32_t shape = 0; shape < 10; ++shape)
        for (int32_t period : {1, 3, 40})
        {
            Chip z = zoralChip();
            setEnvelopePeriod(z, period);
            setEnvelopeShape(z, shape);
            TrackFrame f = note();
            f.envShape = static_cast<uint16_t>(shape);
            f.envPeriod = static_cast<uint16_t>(period);
            f.envOn = 1;
            RealChip real;
            writeFrame(real, mappedFrame(f));

            // Three whole ramps and then some: the hold or the repetition shows.
            const int64_t ticks = 32LL * period * 3 + 50;
            for (int64_t t = 0; t < ticks; ++t)
            {
                const int32_t zl = envelopeStep(z);
                real.step();
                ASSERT_EQ(real.envLevel, zl)
                    << "shape " << shape << " period " << period << " tick " << t;
            }
        }
}

TEST(RegisterExportSound, BuzzPeriodIsZoralsAcrossTheWholeRange)
{
    // An envelope-only sound: the repeating shapes' fundamental, from level wraps.
    for (int32_t shape : {2, 4, 6, 8})
        for (int32_t period : {1, 9, 300, 65535})
        {
            Chip z = zoralChip();
            setEnvelopePeriod(z, period);
            setEnvelopeShape(z, shape);
            TrackFrame f = note();
            f.envShape = static_cast<uint16_t>(shape);
            f.envPeriod = static_cast<uint16_t>(period);
            f.envOn = 1;
            RealChip real;
            writeFrame(real, mappedFrame(f));

            const int64_t ticks = 32LL * period * 12;
            auto top = [](int32_t level) { return level >= 16 ? 1 : 0; };
            const double zoral = risingEdgeRate([&] { return top(envelopeStep(z)); }, ticks);
            const double chip = risingEdgeRate(
                [&]
                {
                    real.step();
                    return top(real.envLevel);
                },
                ticks);
            const double cycle = (shape == 4 || shape == 8 ? 64.0 : 32.0) * period;
            EXPECT_NEAR(chip / zoral, 1.0, 0.001) << "shape " << shape << " period " << period;
            EXPECT_NEAR(zoral * cycle, 1.0, 0.001) << "shape " << shape << " period " << period;
        }
}

// --- The mapping, register by register --------------------------------------------------------

TEST(RegisterExport, PeriodsKeepToTheRegistersRanges)
{
    // A period of 0 (before the first note after a reset) and the words of a hand-made track
    // beyond the chip setters' ranges.
    struct Case
    {
        int32_t zoral;
        int32_t ay;
    };
    for (Case c : {Case{0, 1}, {4095, 4095}, {5000, 4095}, {-3, 1}})
        EXPECT_EQ(ayTonePeriod(c.zoral), c.ay) << c.zoral;
    for (Case c : {Case{0, 1}, {31, 16}, {99, 16}, {-3, 1}})
        EXPECT_EQ(ayNoisePeriod(c.zoral), c.ay) << c.zoral;
    for (Case c : {Case{0, 1}, {65535, 65535}, {70000, 65535}})
        EXPECT_EQ(ayEnvelopePeriod(c.zoral), c.ay) << c.zoral;
    for (Case c : {Case{-1, 0x00}, {10, 0x0F}})
        EXPECT_EQ(ayEnvelopeShape(c.zoral), c.ay) << c.zoral;
}

TEST(RegisterExport, ChannelAGetsTheVoiceAndBAndCStaySilent)
{
    struct Case
    {
        uint16_t toneOn, noiseOn, envOn, volume;
        uint8_t mixer, level;
    };
    const Case cases[] = {
        {1, 0, 0, 15, 0x3E, 15},  // tone only
        {0, 1, 0, 7, 0x37, 7},    // noise only
        {1, 1, 0, 1, 0x36, 1},    // both
        {1, 1, 1, 9, 0x36, 0x10}, // envelope: the volume bits are not used
        {0, 0, 1, 0, 0x3F, 0x10}, // envelope alone (a buzz)
        {0, 0, 0, 0, 0x3F, 0},    // a silent frame
        {1, 0, 0, 40, 0x3E, 15},  // a hand-made word beyond the setter's range
    };
    for (const Case& c : cases)
    {
        TrackFrame f = {0x0ABC, 6, 0x1234, 2, c.toneOn, c.noiseOn, c.envOn, c.volume, 4096, 0};
        const AyFrame a = mappedFrame(f);
        EXPECT_EQ(a.regs[7], c.mixer) << c.toneOn << c.noiseOn << c.envOn << " " << c.volume;
        EXPECT_EQ(a.regs[8], c.level) << c.toneOn << c.noiseOn << c.envOn << " " << c.volume;
        EXPECT_EQ(a.regs[0], 0xBC);
        EXPECT_EQ(a.regs[1], 0x0A);
        EXPECT_EQ(a.regs[6], 3);
        EXPECT_EQ(a.regs[11], 0x34);
        EXPECT_EQ(a.regs[12], 0x12);
        for (int r : {2, 3, 4, 5, 9, 10, 14, 15})
            EXPECT_EQ(a.regs[static_cast<size_t>(r)], 0) << "register " << r;
    }
}

TEST(RegisterExport, ShapeIsWrittenOnlyWhereTheEnvelopeRestarts)
{
    std::vector<TrackFrame> frames;
    for (uint16_t shape : {2, 2, 5, 5, 5, 5, 2, 2})
    {
        TrackFrame f = note();
        f.envShape = shape;
        frames.push_back(f);
    }
    // Frame 0 follows a reset; 2 and 6 change the shape; 4 is a restart the caller knows of
    // (a program change to an instrument with the same shape); 99 is past the end.
    const AyTrack t = mapFrames(frames, {4, 99, -1});
    const bool restarts[8] = {true, false, true, false, true, false, true, false};
    const uint8_t r13[8] = {0x08, 0xFF, 0x0B, 0xFF, 0x0B, 0xFF, 0x08, 0xFF};
    ASSERT_EQ(t.frames.size(), 8u);
    for (size_t i = 0; i < 8; ++i)
    {
        EXPECT_EQ(t.frames[i].restartEnvelope, restarts[i]) << "frame " << i;
        EXPECT_EQ(t.frames[i].regs[13], r13[i]) << "frame " << i;
    }
}

TEST(RegisterExport, CountsWhatTheRegistersCannotCarryWhereItIsHeard)
{
    TrackFrame narrow = note();
    narrow.pulseWidth = 2048;
    TrackFrame narrowToneOff = narrow;
    narrowToneOff.toneOn = 0;
    TrackFrame narrowSilent = narrow; // the frames after a note keep the last pulse width
    narrowSilent.volume = 0;
    TrackFrame synced = note();
    synced.sync = 1;
    synced.envOn = 1;
    TrackFrame syncedNoEnvelope = note();
    syncedNoEnvelope.sync = 1;
    TrackFrame oddNoise = note();
    oddNoise.noiseOn = 1;
    oddNoise.noisePeriod = 7;
    TrackFrame evenNoise = oddNoise;
    evenNoise.noisePeriod = 8;

    const AyTrack t = mapFrames({narrow, narrow, narrowToneOff, narrowSilent, synced,
                                 syncedNoEnvelope, oddNoise, evenNoise, note()});
    EXPECT_EQ(t.drops.pulseWidthFrames[0], 2);
    EXPECT_EQ(t.drops.syncFrames[0], 1);
    EXPECT_EQ(t.drops.noiseFrames, 1);
    EXPECT_EQ(describeDrops(t.drops, 9),
              "the real chip cannot carry everything: pulse width left out (written as the plain "
              "square) in 2 of 9 frames; sync left out in 1 of 9 frames; odd noise period "
              "rounded to the nearest real one in 1 of 9 frames");
    EXPECT_EQ(describeDrops(mapFrames({note(), evenNoise}).drops, 2), "");
}

// A record of three voices: A as in a one-voice frame, B and C given.
std::array<uint16_t, trackRecordWords> threeVoices(uint16_t flags = trackThreeVoicesFlag)
{
    std::array<uint16_t, trackRecordWords> r = {0x0ABC, 6, 0x1234, 2, 1, 0, 0, 15, 4096, 0};
    const uint16_t b[trackChannelWords] = {0x0123, 0, 1, 0, 9, 4096, 0};
    const uint16_t c[trackChannelWords] = {0x0FED, 1, 1, 1, 3, 4096, 0};
    std::copy(std::begin(b), std::end(b), r.begin() + trackFrameWords);
    std::copy(std::begin(c), std::end(c), r.begin() + trackFrameWords + trackChannelWords);
    r[trackFlagsWord] = flags;
    return r;
}

TEST(RegisterExport, AThreeVoiceFrameCarriesEveryChannel)
{
    TrackMapper mapper;
    const AyFrame a = mapper.next(threeVoices().data());
    const uint8_t expected[14] = {
        0xBC,        0x0A, 0x23, 0x01, 0xED, 0x0F, // tone periods A, B, C
        3,                                         // the shared noise, halved
        0x08 | 0x02,                               // noise A off, tone B off; everything else on
        15,          9,    0x10,                   // levels A, B; C from the envelope
        0x34,        0x12, 0x08, // the shared envelope; shape 2, written in frame 0
    };
    for (size_t r = 0; r < 14; ++r)
        EXPECT_EQ(a.regs[r], expected[r]) << "register " << r;

    // A record that played one voice maps as a one-voice frame does: B and C off and silent.
    TrackMapper one;
    const AyFrame single = one.next(threeVoices(0).data());
    EXPECT_EQ(single.regs[7], 0x36 | 0x08);
    for (int r : {2, 3, 4, 5, 9, 10})
        EXPECT_EQ(single.regs[static_cast<size_t>(r)], 0) << "register " << r;

    // The recorder's restart mark writes the shape again although it stays the same.
    const AyFrame same = mapper.next(threeVoices().data());
    EXPECT_FALSE(same.restartEnvelope);
    const AyFrame marked = mapper.next(threeVoices(trackThreeVoicesFlag | trackRestartFlag).data());
    EXPECT_TRUE(marked.restartEnvelope);
    EXPECT_EQ(marked.regs[13], 0x08);
}

TEST(RegisterExport, NamesWhatEachChannelCannotCarry)
{
    TrackMapper mapper;
    auto narrowB = threeVoices();
    narrowB[trackFrameWords + 1] = 1;    // B's tone on,
    narrowB[trackFrameWords + 5] = 2000; // a narrow pulse, heard
    auto syncedA = threeVoices();
    syncedA[9] = 1; // A's sync restarts the envelope that C hears
    auto narrowSilentC = threeVoices();
    narrowSilentC[trackFrameWords + trackChannelWords + 5] = 2000;
    narrowSilentC[trackFrameWords + trackChannelWords + 3] = 0; // C: no envelope, volume 3
    narrowSilentC[trackFrameWords + trackChannelWords + 4] = 0; // and volume 0: not heard
    for (const auto* r : {&narrowB, &narrowB, &syncedA, &narrowSilentC})
        mapper.next(r->data());
    const ExportDrops& d = mapper.drops();
    EXPECT_EQ(d.channels, 3);
    EXPECT_EQ(d.pulseWidthFrames[1], 2);
    EXPECT_EQ(d.pulseWidthFrames[2], 0);
    EXPECT_EQ(d.syncFrames[0], 1);
    EXPECT_EQ(describeDrops(d, 4),
              "the real chip cannot carry everything: pulse width left out (written as the plain "
              "square) on B in 2 of 4 frames; sync left out on A in 1 of 4 frames");
    ExportDrops both;
    both.channels = 3;
    both.pulseWidthFrames[0] = 5;
    both.pulseWidthFrames[2] = 7;
    both.noiseFrames = 1;
    EXPECT_EQ(describeDrops(both, 10),
              "the real chip cannot carry everything: pulse width left out (written as the plain "
              "square) on A in 5, on C in 7 of 10 frames; odd noise period rounded to the "
              "nearest real one in 1 of 10 frames");
}

TEST(RegisterExport, MapsWholeFramesOnly)
{
    std::string bytes = trackBytes({note(100), note(200)});
    EXPECT_TRUE(mapTrack(nullptr, 0).frames.empty());
    const AyTrack cut = mapTrack(reinterpret_cast<const uint8_t*>(bytes.data()), 37);
    ASSERT_EQ(cut.frames.size(), 1u);
    EXPECT_EQ(cut.frames[0].regs[0], 100);
}

// --- YM6 --------------------------------------------------------------------------------------

std::string bytesOf(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values)
        s += static_cast<char>(v);
    return s;
}

AyTrack threeFrames()
{
    TrackFrame a = {0x123, 4, 0x4567, 7, 1, 1, 0, 12, 4096, 0};
    TrackFrame b = a;
    b.tonePeriod = 0x0FE;
    b.volume = 3;
    TrackFrame c = b;
    c.envShape = 8;
    c.envOn = 1;
    return mapFrames({a, b, c});
}

TEST(Ym6Writer, WritesTheHeaderTheStringsTheInterleavedRegistersAndTheTrailer)
{
    ExportInfo info;
    info.clock = 1773400.4; // written whole
    info.frameRate = 50;
    info.title = "Bass";
    info.author = "Me";
    info.comment = "Zo\xC3\xABral"; // outside ASCII: '?'
    std::string out, error;
    ASSERT_TRUE(writeYm6(threeFrames(), info, out, error)) << error;

    std::string expected = "YM6!LeOnArD!";
    expected += bytesOf({0, 0, 0, 3});             // frames
    expected += bytesOf({0, 0, 0, 1});             // interleaved
    expected += bytesOf({0, 0});                   // digidrums
    expected += bytesOf({0x00, 0x1B, 0x0F, 0x58}); // 1773400 Hz
    expected += bytesOf({0, 50});                  // frames per second
    expected += bytesOf({0, 0, 0, 0});             // loop frame
    expected += bytesOf({0, 0});                   // additional data
    expected += std::string("Bass\0Me\0Zo?ral\0", 15);
    // R0..R15, each for frames 0, 1, 2.
    expected +=
        bytesOf({0x23, 0xFE, 0xFE, 0x01, 0x00, 0x00, 0,    0,    0,    0,    0,    0, 0, 0, 0, 0,
                 0,    0,    2,    2,    2,    0x36, 0x36, 0x36, 12,   3,    0x10, 0, 0, 0, 0, 0,
                 0,    0x67, 0x67, 0x67, 0x45, 0x45, 0x45, 0x0D, 0xFF, 0x0E, 0,    0, 0, 0, 0, 0});
    expected += "End!";
    EXPECT_EQ(out, expected);
}

TEST(Ym6Writer, NotesAFrameRateItCannotHold)
{
    EXPECT_EQ(ym6RateNote(50.0), "");
    EXPECT_EQ(ym6RateNote(45.5),
              "YM6 holds a whole frame rate: 45.5 frames per second written as 46, so the YM file "
              "plays 1.1 % fast");
}

// --- VGM --------------------------------------------------------------------------------------

uint32_t le32(const std::string& s, size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<uint8_t>(s.at(at + static_cast<size_t>(i)));
    return v;
}

struct VgmFrameWrites
{
    std::vector<std::pair<int, int>> writes; // register, value
    int64_t start = 0;                       // sample at which the writes happen
};

// The command stream as frames: register writes, each frame ended by its wait. Fails the test
// on any command the writer should not produce.
std::vector<VgmFrameWrites> parseVgm(const std::string& vgm, int64_t& endSample)
{
    std::vector<VgmFrameWrites> frames(1);
    size_t p = 0x34 + le32(vgm, 0x34);
    int64_t now = 0;
    for (;;)
    {
        const auto op = static_cast<uint8_t>(vgm.at(p));
        int64_t wait = 0;
        if (op == 0xA0)
        {
            frames.back().writes.emplace_back(static_cast<uint8_t>(vgm.at(p + 1)),
                                              static_cast<uint8_t>(vgm.at(p + 2)));
            p += 3;
            continue;
        }
        if (op == 0x66)
            break;
        if (op == 0x61)
        {
            wait = static_cast<uint8_t>(vgm.at(p + 1)) | (static_cast<uint8_t>(vgm.at(p + 2)) << 8);
            p += 3;
        }
        else if (op == 0x62 || op == 0x63 || (op >= 0x70 && op <= 0x7F))
        {
            wait = op == 0x62 ? 735 : op == 0x63 ? 882 : op - 0x70 + 1;
            p += 1;
        }
        else
        {
            ADD_FAILURE() << "unexpected command " << int(op) << " at " << p;
            break;
        }
        // Frames are shorter than 65,536 samples, so each ends with exactly one wait.
        now += wait;
        frames.emplace_back();
        frames.back().start = now;
    }
    frames.pop_back(); // the group after the last wait holds no frame
    endSample = now;
    return frames;
}

std::u16string gd3Strings(const std::string& vgm)
{
    const size_t at = 0x14 + le32(vgm, 0x14);
    EXPECT_EQ(vgm.substr(at, 4), "Gd3 ");
    EXPECT_EQ(le32(vgm, at + 4), 0x100u);
    const uint32_t length = le32(vgm, at + 8);
    EXPECT_EQ(at + 12 + length, vgm.size());
    std::u16string units;
    for (size_t i = at + 12; i + 1 < vgm.size(); i += 2)
        units += static_cast<char16_t>(static_cast<uint8_t>(vgm[i]) |
                                       (static_cast<uint8_t>(vgm[i + 1]) << 8));
    return units;
}

TEST(VgmWriter, HeaderNamesTheChipItsClockAndTheSizes)
{
    for (int32_t chipType : {0, 1})
    {
        ExportInfo info;
        info.clock = 2000000;
        info.chipType = chipType;
        std::string out, error;
        ASSERT_TRUE(writeVgm(threeFrames(), info, out, error)) << error;
        EXPECT_EQ(out.substr(0, 4), "Vgm ");
        EXPECT_EQ(le32(out, 0x04), out.size() - 4);
        EXPECT_EQ(le32(out, 0x08), 0x151u);
        EXPECT_EQ(le32(out, 0x0C), 0u); // no other chips
        EXPECT_EQ(le32(out, 0x18), 3u * 882);
        EXPECT_EQ(le32(out, 0x1C), 0u); // no loop
        EXPECT_EQ(le32(out, 0x24), 50u);
        EXPECT_EQ(le32(out, 0x34), 0x80u - 0x34);
        EXPECT_EQ(le32(out, 0x74), 2000000u);
        EXPECT_EQ(static_cast<uint8_t>(out[0x78]), chipType == 0 ? 0x00 : 0x10);
        EXPECT_EQ(static_cast<uint8_t>(out[0x79]), 0x01);
        // Frame 0 writes 13 registers and the shape, frame 1 three registers, frame 2 one
        // and the shape; each ends with one wait byte.
        EXPECT_EQ(out.at(0x80 + 14 * 3 + 1 + 3 * 3 + 1 + 2 * 3 + 1), '\x66');
    }
}

TEST(VgmWriter, WritesOnlyChangedRegistersAndTheShapeOnlyOnRestarts)
{
    std::vector<TrackFrame> frames(4, note(0x0123));
    frames[1].volume = 9;          // one register changes
    frames[3].tonePeriod = 0x0223; // coarse only
    // Frame 2 restarts with the same shape, as a program change would.
    const AyTrack t = mapFrames(frames, {2});
    ExportInfo info;
    std::string out, error;
    ASSERT_TRUE(writeVgm(t, info, out, error)) << error;

    int64_t end = 0;
    const auto parsed = parseVgm(out, end);
    ASSERT_EQ(parsed.size(), 4u);
    std::vector<std::pair<int, int>> first;
    for (int r = 0; r < 13; ++r)
        first.emplace_back(r, t.frames[0].regs[static_cast<size_t>(r)]);
    first.emplace_back(13, 0x08);
    EXPECT_EQ(parsed[0].writes, first);
    EXPECT_EQ(parsed[1].writes, (std::vector<std::pair<int, int>>{{8, 9}}));
    EXPECT_EQ(parsed[2].writes, (std::vector<std::pair<int, int>>{{8, 15}, {13, 0x08}}));
    EXPECT_EQ(parsed[3].writes, (std::vector<std::pair<int, int>>{{1, 2}}));
    EXPECT_EQ(end, 4 * 882);
}

TEST(VgmWriter, WaitsNeverDriftOverALongTrack)
{
    const std::vector<TrackFrame> frames(100000, note());
    const AyTrack t = mapFrames(frames);
    for (double rate : {50.0, 60.0, 48.5, 7.0, 1.5, 213.7})
    {
        ExportInfo info;
        info.frameRate = rate;
        std::string out, error;
        ASSERT_TRUE(writeVgm(t, info, out, error)) << error;
        int64_t end = 0;
        const auto parsed = parseVgm(out, end);
        ASSERT_EQ(parsed.size(), frames.size()) << rate;
        for (size_t k = 0; k < parsed.size(); ++k)
            ASSERT_EQ(parsed[k].start, std::llround(static_cast<double>(k) * 44100.0 / rate))
                << "frame " << k << " at " << rate << " frames per second";
        EXPECT_EQ(end, std::llround(100000.0 * 44100.0 / rate)) << rate;
        EXPECT_EQ(le32(out, 0x18), static_cast<uint32_t>(end)) << rate;
    }
}

TEST(VgmWriter, Gd3TagCarriesTheStringsAsUtf16)
{
    ExportInfo info;
    info.title = "Zo\xC3\xABral \xF0\x9F\x8E\xB5"; // U+00EB, then U+1F3B5 as a surrogate pair
    // Not UTF-8: a stray byte, an overlong "/", a sequence cut short by the end.
    info.author = "A\xFF\xC0\xAF\xE2\x82";
    info.comment = "made with Zoral";
    std::string out, error;
    ASSERT_TRUE(writeVgm(threeFrames(), info, out, error)) << error;
    const std::u16string expected = std::u16string(u"Zo\u00EBral \U0001F3B5") + u'\0' +
                                    std::u16string(5, u'\0') + u"A\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD" +
                                    u'\0' + std::u16string(3, u'\0') + u"made with Zoral" + u'\0';
    EXPECT_EQ(gd3Strings(out), expected);
}

TEST(ExportWriters, RefuseWhatAHeaderCannotCarry)
{
    struct Case
    {
        double clock, rate;
        const char* error;
    };
    const Case cases[] = {
        {0.0, 50, "chip clock 0 Hz is out of range (1 to 2800000 Hz)"},
        {2800001.0, 50, "chip clock 2800001 Hz is out of range (1 to 2800000 Hz)"},
        {std::nan(""), 50, "chip clock nan Hz is out of range (1 to 2800000 Hz)"},
        {2000000, 0.5, "frame rate 0.5 is out of range (1 to 1000 frames per second)"},
        {2000000, 1001, "frame rate 1001 is out of range (1 to 1000 frames per second)"},
    };
    for (const Case& c : cases)
    {
        ExportInfo info;
        info.clock = c.clock;
        info.frameRate = c.rate;
        std::string out, error;
        EXPECT_FALSE(writeYm6(threeFrames(), info, out, error));
        EXPECT_EQ(error, c.error);
        EXPECT_FALSE(writeVgm(threeFrames(), info, out, error));
        EXPECT_EQ(error, c.error);
    }
    ExportInfo edges;
    edges.clock = 2800000;
    edges.frameRate = 1000;
    std::string out, error;
    EXPECT_TRUE(writeVgm(threeFrames(), edges, out, error)) << error;
    edges.clock = 1;
    edges.frameRate = 1;
    EXPECT_TRUE(writeYm6(threeFrames(), edges, out, error)) << error;

    // VGM counts samples in 32 bits: 100,000 frames at one per second pass 2^32 of them.
    const AyTrack long1 = mapFrames(std::vector<TrackFrame>(100000, note()));
    EXPECT_FALSE(writeVgm(long1, edges, out, error));
    EXPECT_EQ(error, "track too long for a VGM file");
    EXPECT_TRUE(writeYm6(long1, edges, out, error)) << error;
}

} // namespace
} // namespace zoral::test
