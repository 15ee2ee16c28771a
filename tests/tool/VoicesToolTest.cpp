// Three voices from the command line: --voices and --voice-mode over the state, a MIDI file
// of three tracks as one chip song, the bundled trio, and what info says about voices.

#include "MidiBuilder.h"
#include "ToolSupport.h"

#include "files/TrackFile.h"
#include "support/JuceWav.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace zoral::test
{
namespace
{

// The tone periods of A, B and C in frame `frame` of a track file of either layout, with 0 for
// a channel that is silent or that the file does not have.
std::array<int, 3> tonesAt(const std::string& track, int64_t frame)
{
    const auto* data = reinterpret_cast<const uint8_t*>(track.data());
    TrackLayout layout;
    EXPECT_TRUE(readTrackLayout(data, track.size(), track.size(), layout));
    RecordedFrame f{};
    EXPECT_TRUE(readRecordedFrame(data + layout.headerBytes, track.size() - layout.headerBytes,
                                  frame, layout.channels, f));
    std::array<int, 3> tones{};
    for (int c = 0; c < layout.channels; ++c)
        tones[static_cast<size_t>(c)] =
            f.channels[c].toneOn != 0 && f.channels[c].volume > 0 ? f.channels[c].tonePeriod : 0;
    return tones;
}

using Tones = std::array<int, 3>;

TEST_F(ToolRun, VoiceOptionsOverTheStateChooseTheVoices)
{
    // A3 and A4 on MIDI channel 1, then E5 on channel 2 (568, 284, 190, each lowered by 5 by
    // the default LFO): the layouts give the three notes to different chip channels.
    file("chord.txt", "0 90 39 7f\n0 90 45 7f\n0 91 4c 7f\n");
    const std::string trio = "--state '" + examplePath("trio.aystate") + "'";
    const struct
    {
        std::string options;
        Tones tones;
        bool header;
    } cases[] = {
        {"", {185, 0, 0}, false}, // one voice: the latest note, whatever its channel
        // Poly: each note its own chip channel, in the order they came.
        {"--voices 3", {563, 279, 185}, true},
        // Channels: channel 1's later note on A (the latest held note plays), channel 2's on
        // B, nothing on C.
        {"--voices 3 --voice-mode channels", {279, 185, 0}, true},
        {"--voice-mode channels", {185, 0, 0}, true}, // the mode alone: still one voice
        // The trio's own channels mode: the bass on A, on B the lead, whose vibrato has E5 at
        // 188 by then.
        {trio, {279, 188, 0}, true},
        // The trio in poly mode: part 0's instrument, the bass, plays all three notes.
        {trio + " --voice-mode poly", {563, 279, 185}, true},
        // The trio with one voice: the bass plays the latest note; the state keeps its
        // channels mode.
        {trio + " --voices 1", {185, 0, 0}, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.options);
        const RunResult r = run(std::string("render chord.txt --samples 4410 --track t.bin "
                                            "--save-state s.aystate -o t.wav ") +
                                c.options);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(tonesAt(slurp(dir / "t.bin"), 2), c.tones);
        EXPECT_EQ(slurp(dir / "s.aystate").rfind("AYVOICES:", 0) == 0, c.header);
    }

    const RunResult bad = run("render chord.txt -o t.wav --voices 2");
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("--voices: 2 not in {1,3}"), std::string::npos) << bad.err;
    EXPECT_EQ(run("render chord.txt -o t.wav --voice-mode mono").status, 2);
}

TEST_F(ToolRun, AMidiFileOfThreeTracksOnThreeChannelsIsOneChipSong)
{
    // Format 1, 480 ticks a beat at 120 bpm: a bass, a lead and a third part, one track each
    // on MIDI channels 1, 2, 3, starting one after the other.
    auto part = [](uint8_t channel, uint8_t key, uint32_t start)
    {
        std::vector<uint8_t> t;
        putVariableLength(t, start);
        t.insert(t.end(), {static_cast<uint8_t>(0x90 | channel), key, 0x7F});
        putVariableLength(t, 1920);
        t.insert(t.end(), {static_cast<uint8_t>(0x80 | channel), key, 0});
        return t;
    };
    file("song.mid",
         asText(midiFile(1, 480, {part(0, 45, 0), part(1, 69, 480), part(2, 76, 960)})));
    const RunResult r = run("render song.mid --voices 3 --voice-mode channels --samples 88200 "
                            "-o song.wav --track song.bin --vgm song.vgm");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string track = slurp(dir / "song.bin");
    // 0.5 s a beat: the parts come in at frames 0, 25 and 50, all three sound together later.
    EXPECT_EQ(tonesAt(track, 10), (Tones{1131, 0, 0}));
    EXPECT_EQ(tonesAt(track, 35), (Tones{1131, 279, 0}));
    EXPECT_EQ(tonesAt(track, 60), (Tones{1131, 279, 185}));
}

TEST_F(ToolRun, DemoTrioRendersTheThreeVoiceExample)
{
    const RunResult r = run("demo --trio --track trio.bin --ym trio.ym --vgm trio.vgm");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("trio.wav"), std::string::npos);
    // Every part of it is something a real chip plays: only the chip type is lost in YM6.
    EXPECT_EQ(r.err.find("cannot carry"), std::string::npos) << r.err;
    const Wav w = readWav((dir / "trio.wav").string());
    const double seconds = static_cast<double>(w.frames()) / w.sampleRate;
    EXPECT_GT(seconds, 15.0);
    EXPECT_LT(seconds, 25.0);
    float peak = 0;
    for (float v : w.channels.at(0))
        peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.2f);
    EXPECT_LT(peak, 1.0f);
    // Bass, lead and drums each sound somewhere; the drums with noise and the envelope.
    const std::string track = slurp(dir / "trio.bin");
    const auto* data = reinterpret_cast<const uint8_t*>(track.data());
    TrackLayout layout;
    ASSERT_TRUE(readTrackLayout(data, track.size(), track.size(), layout));
    ASSERT_EQ(layout.channels, 3);
    bool sounds[3] = {}, noise = false, envelope = false;
    RecordedFrame f;
    for (int64_t i = 0; readRecordedFrame(data + 16, track.size() - 16, i, 3, f); ++i)
        for (int c = 0; c < 3; ++c)
        {
            sounds[c] = sounds[c] || (f.channels[c].volume > 0 || f.channels[c].envOn != 0);
            noise = noise || (c == 2 && f.channels[c].noiseOn != 0);
            envelope = envelope || (c == 2 && f.channels[c].envOn != 0);
        }
    EXPECT_TRUE(sounds[0] && sounds[1] && sounds[2]);
    EXPECT_TRUE(noise);
    EXPECT_TRUE(envelope);
}

TEST_F(ToolRun, InfoSaysHowManyVoicesStatesAndTracksHave)
{
    const RunResult trio = run("info '" + examplePath("trio.aystate") + "'");
    ASSERT_EQ(trio.status, 0) << trio.err;
    for (const char* line :
         {"  Voices = 3\n", "  VoiceMode = channels\n",
          "  channel B plays instrument 2, arpeggio 0\n",
          "  channel C plays instrument 3, arpeggio 0\n", "instrument 4 \"Trio kick\""})
        EXPECT_NE(trio.out.find(line), std::string::npos) << line << "\n" << trio.out;
    const RunResult demo = run("info '" + examplePath("demo.aystate") + "'");
    EXPECT_NE(demo.out.find("  Voices = 1\n  VoiceMode = poly\n"), std::string::npos) << demo.out;
    EXPECT_EQ(demo.out.find("channel B plays"), std::string::npos);

    file("piece.txt", "0 90 45 7f\n0 90 39 7f\n");
    ASSERT_EQ(run("render piece.txt -o o.wav --samples 8820 --track one.bin").status, 0);
    ASSERT_EQ(run("render piece.txt -o o.wav --samples 8820 --track three.bin --voices 3").status,
              0);
    const RunResult one = run("info one.bin");
    EXPECT_NE(one.out.find("register track, one voice (channel A), 10 frames"), std::string::npos)
        << one.out;
    const RunResult three = run("info three.bin");
    EXPECT_NE(three.out.find("register track, three channels (A, B, C), 10 frames"),
              std::string::npos)
        << three.out;
    EXPECT_NE(three.out.find("frames of three voices: 10 poly, 0 channels; 0 of one voice"),
              std::string::npos)
        << three.out;
    EXPECT_NE(three.out.find("    B: tone period 563, tone 1"), std::string::npos) << three.out;
}

} // namespace
} // namespace zoral::test
