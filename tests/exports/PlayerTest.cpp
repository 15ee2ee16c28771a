// The exports played by real chip players: stymulator's ym2wav renders the YM6 file and
// MAME's vgmplay driver the VGM file, and their sound is measured against Zoral's own render
// of the same notes: pitch, noise rate, envelope period and shape, note onsets.
//
// A player that is not installed makes its checks skip, unless ZORAL_REQUIRE_PLAYERS=1.
#include "ExportTestSupport.h"

#include "files/RegisterExport.h"
#include "files/TrackFile.h"
#include "processor/AY.h"
#include "zoral/ExportCommands.h"
#include "zoral/Render.h"

#include <cstdio>

namespace zoral::test
{
namespace
{

constexpr double frameSeconds = 0.02; // 50 frames per second
constexpr double clock16 = 2000000.0 / 16.0;

bool playersRequired()
{
    const char* v = std::getenv("ZORAL_REQUIRE_PLAYERS");
    return v != nullptr && std::string(v) == "1";
}

std::string findProgram(const std::string& name)
{
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    path += ":/usr/games"; // where Debian puts MAME
    std::stringstream dirs(path);
    for (std::string d; std::getline(dirs, d, ':');)
        if (!d.empty() && ::access((fs::path(d) / name).c_str(), X_OK) == 0)
            return (fs::path(d) / name).string();
    return "";
}

// MAME's vgmplay driver will not start without the ROM files of the other chips it can play;
// it only needs files of the right names and sizes, so placeholders of zeros stand in for
// them. The list comes from MAME itself.
void makeMameRomPlaceholders(const std::string& mame, const fs::path& roms)
{
    fs::create_directories(roms / "vgmplay");
    const RunResult r = runIn(roms, "'" + mame + "' vgmplay -noreadconfig -listroms");
    std::stringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
    {
        std::stringstream words(line);
        std::string name, checksum;
        long long size = 0;
        if (words >> name >> size >> checksum && checksum.rfind("CRC(", 0) == 0 && size > 0 &&
            size < (1 << 24))
            spill(roms / "vgmplay" / name, std::string(static_cast<size_t>(size), '\0'));
    }
}

struct Played
{
    Signal zoral;
    Signal ym;  // empty when ym2wav is missing
    Signal vgm; // empty when MAME is missing
    std::string track;
};

// Notes as the processor gets them: (seconds, status, data 1, data 2).
struct Note
{
    double at;
    uint8_t status, a, b;
};

// The players' renders that exist, with their names.
std::vector<std::pair<const char*, const Signal*>> renders(const Played& p)
{
    std::vector<std::pair<const char*, const Signal*>> r;
    if (!p.ym.x.empty())
        r.emplace_back("ym2wav", &p.ym);
    if (!p.vgm.x.empty())
        r.emplace_back("mame", &p.vgm);
    return r;
}

// Which players render a case.
enum class Use
{
    Both,
    Ym2wav,
    Mame,
};

class Players : public ScratchFolder
{
  protected:
    void SetUp() override
    {
        ScratchFolder::SetUp();
        ym2wav = findProgram("ym2wav");
        mame = findProgram("mame");
        if (ym2wav.empty() && mame.empty())
        {
            if (playersRequired())
                FAIL() << "neither ym2wav (stymulator) nor mame is installed";
            GTEST_SKIP() << "neither ym2wav (stymulator) nor mame is installed; "
                            "scripts/setup.sh test installs them";
        }
        if (playersRequired())
        {
            ASSERT_FALSE(ym2wav.empty()) << "ym2wav (stymulator) is not installed";
            ASSERT_FALSE(mame.empty()) << "mame is not installed";
        }
        if (ym2wav.empty() || mame.empty())
            std::printf("%s is not installed: only %s plays the exports\n",
                        ym2wav.empty() ? "ym2wav (stymulator)" : "mame",
                        ym2wav.empty() ? "mame" : "ym2wav");
        if (!ym2wav.empty())
            ymLatency = latencyOf(Use::Ym2wav);
        if (!mame.empty())
        {
            makeMameRomPlaceholders(mame, dir / "roms");
            mameLatency = latencyOf(Use::Mame);
        }
    }

    Signal runYm2wav(const fs::path& folder, const std::string& ym)
    {
        spill(folder / "check.ym", ym);
        const RunResult r = runIn(folder, "'" + ym2wav + "' check.ym ym.wav");
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        return readWav(folder / "ym.wav");
    }

    Signal runMame(const fs::path& folder, const std::string& vgm, double seconds)
    {
        spill(folder / "check.vgm", vgm);
        char run[32];
        std::snprintf(run, sizeof run, "%d", static_cast<int>(std::ceil(seconds)) + 1);
        const RunResult r = runIn(
            folder, "'" + mame + "' vgmplay -noreadconfig -rompath '" + (dir / "roms").string() +
                        "' -quik check.vgm -video none -sound none -nothrottle "
                        "-skip_gameinfo -wavwrite vgm.wav -seconds_to_run " +
                        run + " -homepath . -cfg_directory cfg -nvram_directory nvram");
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        return readWav(folder / "vgm.wav");
    }

    // How late a player's output runs behind its file, measured once on a file made by hand:
    // 10 frames of silence, a tone, silence again. MAME starts at once. ym2wav (stymulator
    // 0.21a) takes the registers from where the YM6 strings begin, so its song starts as many
    // frames late as the strings have bytes, after those bytes have played as registers; it
    // also moves registers only every 1,024 samples. The file carries the strings that the
    // exports under test carry, so the delay is theirs.
    double latencyOf(Use player)
    {
        static double cached[3] = {std::nan(""), std::nan(""), std::nan("")};
        double& latency = cached[static_cast<int>(player)];
        if (!std::isnan(latency))
            return latency;
        AyTrack track;
        for (int f = 0; f < 70; ++f)
        {
            AyFrame a{};
            a.regs[0] = 200;
            a.regs[7] = f >= 10 && f < 30 ? 0x3E : 0x3F;
            a.regs[8] = f >= 10 && f < 30 ? 15 : 0;
            a.regs[13] = 0xFF;
            track.frames.push_back(a);
        }
        ExportInfo info;
        info.title = "check";
        info.comment = "Exported by Zoral";
        std::string bytes, error;
        const fs::path folder = dir / "latency";
        fs::create_directories(folder);
        Signal out;
        if (player == Use::Ym2wav)
        {
            EXPECT_TRUE(writeYm6(track, info, bytes, error)) << error;
            out = runYm2wav(folder, bytes);
        }
        else
        {
            EXPECT_TRUE(writeVgm(track, info, bytes, error)) << error;
            out = runMame(folder, bytes, 1.4);
        }
        // The tone is the last sound: anything a player makes before its song comes earlier.
        const std::vector<double> starts = onsets(out);
        latency = (starts.empty() ? 0.0 : starts.back()) - 10 * frameSeconds;
        std::printf("%s runs %.3f s behind its file\n", player == Use::Ym2wav ? "ym2wav" : "mame",
                    latency);
        return latency;
    }

    // The player's output from the moment its file starts.
    static Signal fromStart(Signal s, double latency)
    {
        const auto skip =
            std::min(s.x.size(), static_cast<size_t>(std::max(0.0, std::round(latency * s.rate))));
        s.x.erase(s.x.begin(), s.x.begin() + static_cast<std::ptrdiff_t>(skip));
        return s;
    }

    // Renders the notes through Zoral with the instrument, exports the recorded frames and
    // has the installed players render the files.
    Played play(const std::string& instrument, const std::vector<Note>& notes, double seconds,
                int32_t chipType = 0, Use use = Use::Both, int32_t voices = 1)
    {
        auto processor = std::make_unique<AY>();
        if (chipType != 0)
            processor->core().setParameter(pChipType, 1.0f);
        if (voices == 3)
            processor->core().setParameter(pVoices, 1.0f);
        EXPECT_TRUE(
            processor->core().loadInstrument(reinterpret_cast<const uint8_t*>(instrument.data()),
                                             static_cast<int32_t>(instrument.size())));

        std::vector<tool::TimedEvent> events;
        for (const Note& n : notes)
            events.push_back({static_cast<int32_t>(std::llround(n.at * 44100.0)),
                              {n.status, n.a, n.b},
                              static_cast<uint8_t>(tool::messageLength(n.status))});
        // Silence after the notes: ym2wav's delayed song ends that much later.
        tool::RenderSettings settings;
        settings.samples = std::llround((seconds + 0.6) * 44100.0);
        Played p;
        const std::vector<float> audio = tool::renderEvents(*processor, events, settings);
        p.zoral.x = audio;
        p.zoral.rate = 44100.0;
        processor->core().writeTrackFile(p.track);
        writeWav(dir / "zoral.wav", p.zoral);
        const auto files = tool::renderExports(*processor, static_cast<int64_t>(audio.size()),
                                               "check", {"check.ym", "check.vgm"});

        if (!ym2wav.empty() && use != Use::Mame)
        {
            p.ym = fromStart(runYm2wav(dir, files.at(0).second), ymLatency);
            EXPECT_GT(p.ym.duration(), seconds - 0.1) << "ym2wav rendered too little";
        }
        if (!mame.empty() && use != Use::Ym2wav)
        {
            p.vgm = fromStart(runMame(dir, files.at(1).second, seconds), mameLatency);
            EXPECT_GT(p.vgm.duration(), seconds - 0.1) << "MAME rendered too little";
        }
        return p;
    }

    std::string ym2wav, mame;
    double ymLatency = 0, mameLatency = 0;
};

std::vector<TrackFrame> framesOf(const std::string& track)
{
    std::vector<TrackFrame> frames;
    const auto* data = reinterpret_cast<const uint8_t*>(track.data());
    TrackFrame f{};
    for (int64_t i = 0; readTrackFrame(data, track.size(), i, f); ++i)
        frames.push_back(f);
    return frames;
}

// Stretches of at least `least` frames in which the recorded value stays the same while
// `sounding`, as [first, last] frame indices.
template <typename Value, typename Sounding>
std::vector<std::pair<int64_t, int64_t>> steadyRuns(const std::vector<TrackFrame>& frames,
                                                    Value value, Sounding sounding, int64_t least)
{
    std::vector<std::pair<int64_t, int64_t>> runs;
    int64_t start = -1;
    for (int64_t i = 0; i <= static_cast<int64_t>(frames.size()); ++i)
    {
        const bool on =
            i < static_cast<int64_t>(frames.size()) && sounding(frames[static_cast<size_t>(i)]);
        const bool same =
            on && start >= 0 &&
            value(frames[static_cast<size_t>(i)]) == value(frames[static_cast<size_t>(start)]);
        if (start >= 0 && !same)
        {
            if (i - start >= least)
                runs.emplace_back(start, i - 1);
            start = -1;
        }
        if (on && start < 0)
            start = i;
    }
    return runs;
}

// Every steady tone of the track sounds at the pitch of its period in Zoral's render, and at
// Zoral's pitch within 0.1 % in each player's. Two frames at each end of a stretch are left
// out: ym2wav moves its registers only every 1,024 samples.
void expectPitchesMatch(const Played& p, size_t expectedRuns)
{
    const auto frames = framesOf(p.track);
    const auto runs = steadyRuns(
        frames, [](const TrackFrame& f) { return f.tonePeriod; },
        [](const TrackFrame& f) { return f.toneOn != 0 && f.volume > 0; }, 6);
    EXPECT_EQ(runs.size(), expectedRuns);
    for (const auto& [first, last] : runs)
    {
        const double t0 = static_cast<double>(first + 2) * frameSeconds;
        const double t1 = static_cast<double>(last - 1) * frameSeconds;
        const int period = frames[static_cast<size_t>(first)].tonePeriod;
        const double zoral = fundamental(p.zoral, t0, t1);
        EXPECT_NEAR(zoral / (clock16 / period), 1.0, 0.001) << "period " << period << " at " << t0;
        for (const auto& [name, signal] : renders(p))
            EXPECT_NEAR(fundamental(*signal, t0, t1) / zoral, 1.0, 0.001)
                << name << ", period " << period << " at " << t0 << " s";
    }
}

// The sound starts at the same moments, within one frame. ym2wav moves its registers once
// every 1,024 samples, so its onsets are allowed that much more.
void expectOnsetsMatch(const Played& p, size_t expected)
{
    const std::vector<double> zoral = onsets(p.zoral);
    ASSERT_EQ(zoral.size(), expected);
    for (const auto& [name, signal] : renders(p))
    {
        const double slack = (std::string(name) == "ym2wav" ? 1024.0 / 44100.0 : 0.0) + 1e-9;
        const std::vector<double> player = onsets(*signal);
        ASSERT_EQ(player.size(), zoral.size()) << name;
        for (size_t i = 0; i < zoral.size(); ++i)
            EXPECT_NEAR(player[i], zoral[i], frameSeconds + slack) << name << ", onset " << i;
    }
}

std::string tonePlusEnvelope(int32_t shape)
{
    return instrumentText(
        [&](Instrument& ins)
        {
            ins.rows[0].e = 1;
            setParam(ins, pEnvShape, shape);
            setParam(ins, pEnvPeriod, 1000); // a ramp of 256 × 1000 cycles, 128 ms
        });
}

// An envelope-only sound whose period follows the note: a buzz bass.
std::string buzz(int32_t shape)
{
    return instrumentText(
        [&](Instrument& ins)
        {
            ins.rows[0].t = 0;
            ins.rows[0].e = 1;
            ins.rows[0].eKey = 1;
            setParam(ins, pEnvShape, shape);
        });
}

TEST_F(Players, HeldTonesSoundAtZoralsPitch)
{
    const Played p = play(
        instrumentText([](Instrument&) {}),
        {{0.0, 0x90, 69, 127}, {0.9, 0x80, 69, 0}, {1.0, 0x90, 76, 127}, {1.9, 0x80, 76, 0}}, 2.2);
    expectPitchesMatch(p, 2);
    expectOnsetsMatch(p, 2);
}

TEST_F(Players, AThreeVoiceChordSoundsAtEachChannelsPitch)
{
    // A held chord in poly mode on A, B and C, with the envelope-free default instrument (its
    // LFO lowers every period by 5): each channel's tone in each player's render within 0.1 % of
    // clock / (16 × period), measured at the channel's own frequency. The notes are apart from
    // each other's odd harmonics, so each peak is one channel's.
    const Played p = play(instrumentText([](Instrument&) {}),
                          {{0.0, 0x90, 57, 127},
                           {0.0, 0x90, 65, 127},
                           {0.0, 0x90, 71, 127},
                           {1.6, 0x80, 57, 0},
                           {1.6, 0x80, 65, 0},
                           {1.6, 0x80, 71, 0}},
                          1.8, 0, Use::Both, 3);
    TrackLayout layout;
    const auto* data = reinterpret_cast<const uint8_t*>(p.track.data());
    ASSERT_TRUE(readTrackLayout(data, p.track.size(), p.track.size(), layout));
    ASSERT_EQ(layout.channels, 3);
    RecordedFrame middle;
    ASSERT_TRUE(readRecordedFrame(data + layout.headerBytes, p.track.size() - layout.headerBytes,
                                  40, 3, middle));
    const std::vector<std::pair<const char*, const Signal*>> all = [&]
    {
        auto r = renders(p);
        r.emplace(r.begin(), "zoral", &p.zoral);
        return r;
    }();
    for (int32_t c = 0; c < 3; ++c)
    {
        const int period = middle.channels[c].tonePeriod;
        const double expected = clock16 / period;
        EXPECT_EQ(middle.channels[c].toneOn, 1);
        EXPECT_EQ(middle.channels[c].volume, 15);
        for (const auto& [name, signal] : all)
            EXPECT_NEAR(peakFrequency(*signal, 0.2, 1.4, expected * 0.985, expected * 1.015) /
                            expected,
                        1.0, 0.001)
                << name << ", channel "
                << "ABC"[c] << ", period " << period;
    }
}

TEST_F(Players, ArpeggioStepsSoundAtZoralsPitch)
{
    const std::string ins = instrumentText(
        [](Instrument& i)
        {
            Arpeggio& arp = i.arpeggios[0];
            arp.length = 3;
            arp.rows[0] = {0, 0};
            arp.rows[1] = {4, 0};
            arp.rows[2] = {7, 0};
            setParam(i, pArpRate, 10); // 200 ms a step
        });
    const Played p = play(ins, {{0.0, 0x90, 57, 127}, {2.4, 0x80, 57, 0}}, 2.6);
    expectPitchesMatch(p, 12);
}

TEST_F(Players, GlideStepsSoundAtZoralsPitch)
{
    // Legato from A3 up to E4 and back, gliding 10 period units every 8 frames.
    const std::string ins = instrumentText(
        [](Instrument& i)
        {
            setParam(i, pGlideMode, 2);
            setParam(i, pGlideRate, 8);
            setParam(i, pGlideStep, 10);
            setParam(i, pLegato, 1);
        });
    const Played p = play(
        ins, {{0.0, 0x90, 57, 127}, {0.5, 0x90, 64, 127}, {2.1, 0x80, 64, 0}, {3.7, 0x80, 57, 0}},
        3.9);
    // A3 held, ten glide steps up to E4 (568 - 451 = 117: eleven periods) and back.
    const auto runs = steadyRuns(
        framesOf(p.track), [](const TrackFrame& f) { return f.tonePeriod; },
        [](const TrackFrame& f) { return f.toneOn != 0 && f.volume > 0; }, 6);
    EXPECT_GT(runs.size(), 16u);
    expectPitchesMatch(p, runs.size());
}

TEST_F(Players, NoiseDrumHitsAtZoralsTimesAndRate)
{
    // Noise alone at period 30, 15 on the real chip: 2e6 / (16 × 15) shifts a second.
    auto noise = [](int32_t fade)
    {
        return instrumentText(
            [&](Instrument& i)
            {
                i.rows[0].t = 0;
                i.rows[0].n = 1;
                i.rows[0].vPlus = fade;
                setParam(i, pNoisePeriod, 30);
            });
    };
    // Four hits fading over 15 frames.
    std::vector<Note> hits;
    for (double t : {0.0, 0.5, 1.0, 1.5})
    {
        hits.push_back({t, 0x90, 36, 127});
        hits.push_back({t + 0.4, 0x80, 36, 0});
    }
    expectOnsetsMatch(play(noise(-1), hits, 2.2), 4);

    // Noise has no pitch, but its shift rate shows as the first null of its spectrum. A held
    // noise note measures it to 5 Hz; the nearest wrong periods (14 or 16) would be 6 % off.
    const Played p = play(noise(0), {{0.0, 0x90, 36, 127}, {1.5, 0x80, 36, 0}}, 1.7);
    const double shifts = 2000000.0 / (16 * 15);
    const double zoral = noiseNull(p.zoral, 0.2, 1.4, 0.6 * shifts, 1.5 * shifts);
    EXPECT_NEAR(zoral / shifts, 1.0, 0.01);
    for (const auto& [name, signal] : renders(p))
        EXPECT_NEAR(noiseNull(*signal, 0.2, 1.4, 0.6 * shifts, 1.5 * shifts) / zoral, 1.0, 0.01)
            << name;
}

TEST_F(Players, RepeatingEnvelopeShapesBuzzAtZoralsPeriod)
{
    for (int32_t shape : {2, 4, 6, 8})
    {
        // Two bass notes; the envelope period follows the note (71 and 95 at A2 and E2).
        const Played p = play(
            buzz(shape),
            {{0.0, 0x90, 45, 127}, {0.9, 0x80, 45, 0}, {1.0, 0x90, 40, 127}, {1.9, 0x80, 40, 0}},
            2.1);
        const auto frames = framesOf(p.track);
        const auto runs = steadyRuns(
            frames, [](const TrackFrame& f) { return f.envPeriod; },
            [](const TrackFrame& f) { return f.envOn != 0; }, 6);
        ASSERT_EQ(runs.size(), 2u) << "shape " << shape;
        for (const auto& [first, last] : runs)
        {
            const double t0 = static_cast<double>(first + 2) * frameSeconds;
            const double t1 = static_cast<double>(last - 1) * frameSeconds;
            const int period = frames[static_cast<size_t>(first)].envPeriod;
            const double cycle = (shape == 4 || shape == 8 ? 512.0 : 256.0) * period / 2000000.0;
            const double zoral = fundamental(p.zoral, t0, t1);
            EXPECT_NEAR(zoral * cycle, 1.0, 0.001) << "shape " << shape << " period " << period;
            for (const auto& [name, signal] : renders(p))
                EXPECT_NEAR(fundamental(*signal, t0, t1) / zoral, 1.0, 0.001)
                    << name << ", shape " << shape << " period " << period;
        }
        expectOnsetsMatch(p, 2);
    }
}

TEST_F(Players, OneShotEnvelopeShapesRiseAndFallWithZorals)
{
    // A tone through a slow one-shot envelope. At 1 s the shape controller sets the shape the
    // instrument already has: Zoral restarts the envelope, and so must the exports, although
    // the recorded frames do not change. Each player is compared with Zoral on the chip type it
    // plays faithfully: ym2wav plays every file as a YM2149, and MAME 0.251's vgmplay plays the
    // upper half of a YM2149 envelope ramp at a quarter of the top level, so its check takes
    // the AY-3-8910.
    for (int32_t shape : {0, 1, 3, 5, 7, 9})
    {
        const std::vector<Note> notes = {
            {0.0, 0x90, 69, 127}, {1.0, 0xB0, 19, static_cast<uint8_t>(shape)}, {2.0, 0x80, 69, 0}};
        const Played onYm = play(tonePlusEnvelope(shape), notes, 2.2, 1, Use::Ym2wav);
        const Played onAy = play(tonePlusEnvelope(shape), notes, 2.2, 0, Use::Mame);
        for (const Played* p : {&onYm, &onAy})
            for (const auto& [name, signal] : renders(*p))
            {
                // Each of the player's 10 ms loudness values must lie within what Zoral's
                // are within one frame of it (and one block more for ym2wav).
                const int reach = std::string(name) == "ym2wav" ? 5 : 2;
                const std::vector<double> zoral = contour(p->zoral, 0.01);
                const std::vector<double> player = contour(*signal, 0.01);
                ASSERT_GE(player.size(), 220u) << name;
                double worst = 0;
                size_t at = 0;
                for (size_t i = 0; i < 220; ++i)
                {
                    const size_t from = i < size_t(reach) ? 0 : i - size_t(reach);
                    const auto lo =
                        std::min_element(zoral.begin() + from, zoral.begin() + i + reach + 1);
                    const auto hi =
                        std::max_element(zoral.begin() + from, zoral.begin() + i + reach + 1);
                    const double off = std::max({0.0, *lo - player[i], player[i] - *hi});
                    if (off > worst)
                    {
                        worst = off;
                        at = i;
                    }
                }
                EXPECT_LT(worst, 0.2) << name << ", shape " << shape << ": loudness " << player[at]
                                      << " against Zoral's " << zoral[at] << " at "
                                      << static_cast<double>(at) * 0.01 << " s";
            }
    }
}

} // namespace
} // namespace zoral::test
