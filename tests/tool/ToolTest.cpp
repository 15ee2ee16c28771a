// The zoral tool end to end: the program as a user runs it, and its input readers in-process.
#include "zoral/Render.h"

#include "processor/AY.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>

namespace fs = std::filesystem;

namespace
{

struct RunResult
{
    int status;
    std::string out;
    std::string err;
};

std::string slurp(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

class ToolRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() /
              ("zoral-tool-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path file(const std::string& name, const std::string& content)
    {
        const fs::path p = dir / name;
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }

    RunResult run(const std::string& args)
    {
        const fs::path out = dir / "stdout.txt";
        const fs::path err = dir / "stderr.txt";
        const std::string cmd = "cd '" + dir.string() + "' && '" + ZORAL_TOOL + "' " + args +
                                " >'" + out.string() + "' 2>'" + err.string() + "'";
        const int raw = std::system(cmd.c_str());
        RunResult r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
        fs::remove(out);
        fs::remove(err);
        return r;
    }

    // Everything in the folder except the inputs we wrote.
    std::vector<std::string> outputs(const std::vector<std::string>& inputs)
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir))
        {
            const std::string n = e.path().filename().string();
            if (std::find(inputs.begin(), inputs.end(), n) == inputs.end())
                names.push_back(n);
        }
        return names;
    }

    fs::path dir;
};

struct Wav
{
    int format = 0, channels = 0, bits = 0;
    unsigned rate = 0;
    std::vector<float> samples;
};

Wav readWav(const fs::path& p)
{
    const std::string d = slurp(p);
    Wav w;
    size_t pos = 12;
    while (pos + 8 <= d.size())
    {
        const std::string id = d.substr(pos, 4);
        uint32_t size;
        std::memcpy(&size, d.data() + pos + 4, 4);
        const char* body = d.data() + pos + 8;
        if (id == "fmt ")
        {
            uint16_t f, c, b;
            std::memcpy(&f, body, 2);
            std::memcpy(&c, body + 2, 2);
            std::memcpy(&w.rate, body + 4, 4);
            std::memcpy(&b, body + 14, 2);
            w.format = f;
            w.channels = c;
            w.bits = b;
        }
        else if (id == "data")
        {
            w.samples.resize(size / 4);
            std::memcpy(w.samples.data(), body, w.samples.size() * 4);
        }
        pos += 8 + size + (size & 1);
    }
    return w;
}

const char* piece = "# a note with vibrato and a bend\n"
                    "0 90 45 7f\n"
                    "\n"
                    "1000 b0 01 7f\n"
                    "5000 e0 00 50\n"
                    "9000 C0 03\n"
                    "12000 80 45 00\n";

TEST_F(ToolRun, RendersAnEventsTextToAFloatWav)
{
    file("piece.txt", piece);
    const RunResult r = run("render piece.txt -o out.wav --block 7");
    ASSERT_EQ(r.status, 0) << r.err;
    const Wav w = readWav(dir / "out.wav");
    EXPECT_EQ(w.format, 3); // IEEE float
    EXPECT_EQ(w.channels, 1);
    EXPECT_EQ(w.bits, 32);
    EXPECT_EQ(w.rate, 44100u);
    EXPECT_EQ(w.samples.size(), 12000u + 88200u); // last event + 2 s

    // Same samples whatever the block size, and the same as the processor in-process.
    ASSERT_EQ(run("render piece.txt -o big.wav --block 4096").status, 0);
    EXPECT_EQ(readWav(dir / "big.wav").samples, w.samples);

    auto p = std::make_unique<zoral::AY>();
    const auto events = zoral::tool::parseEventsText(piece, "piece.txt");
    zoral::tool::RenderSettings settings;
    settings.blockSize = 333;
    EXPECT_EQ(zoral::tool::renderEvents(*p, events, settings), w.samples);
}

TEST_F(ToolRun, SampleRateAndLengthOptions)
{
    file("piece.txt", piece);
    const RunResult r = run("render piece.txt -o out.wav --sample-rate 48000 --samples 1234");
    ASSERT_EQ(r.status, 0) << r.err;
    const Wav w = readWav(dir / "out.wav");
    EXPECT_EQ(w.rate, 48000u);
    EXPECT_EQ(w.samples.size(), 1234u);
}

TEST_F(ToolRun, WritesTheRegisterTrack)
{
    file("piece.txt", "0 90 45 7f\n");
    const RunResult r = run("render piece.txt -o out.wav --samples 8820 --track out.bin");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string track = slurp(dir / "out.bin");
    ASSERT_EQ(track.size(), 10u * 20u); // ten frames of ten 16-bit words
    auto word = [&](int frame, int k)
    {
        const size_t at = static_cast<size_t>(frame * 20 + k * 2);
        return static_cast<int>(static_cast<uint8_t>(track[at]) |
                                (static_cast<uint8_t>(track[at + 1]) << 8));
    };
    // The default row is not key-scaled for the envelope: an absolute period of 0 becomes 1.
    const int expected[10] = {279, 0, 1, 0, 1, 0, 0, 15, 4096, 0};
    for (int k = 0; k < 10; ++k)
        EXPECT_EQ(word(0, k), expected[k]) << k;
}

TEST_F(ToolRun, FailuresReportOneLineExitTwoAndLeaveNothing)
{
    file("piece.txt", piece);
    file("bad.txt", "0 90 45 7f\n10 90 zz 7f\n");
    file("short.txt", "0 90\n");
    file("notmidi.mid", std::string("MThd\0\0\0\6garbage", 15));
    const struct
    {
        const char* args;
        const char* mention;
    } cases[] = {
        {"render missing.txt -o out.wav", "missing.txt"},
        {"render bad.txt -o out.wav", "bad.txt:2"},
        {"render short.txt -o out.wav", "short.txt:1"},
        {"render notmidi.mid -o out.wav", "notmidi.mid"},
        {"render piece.txt -o out.wav --block 0", "--block"},
        {"render piece.txt -o out.wav --block 9x", "--block"},
        {"render piece.txt -o out.wav --sample-rate fast", "--sample-rate"},
        {"render piece.txt -o out.wav --samples -5", "--samples"},
        {"render piece.txt -o out.wav --bogus", "--bogus"},
        {"render piece.txt", "-o"},
        {"render piece.txt -o nodir/out.wav", "nodir/out.wav"},
        {"render piece.txt -o out.wav --track nodir/t.bin", "nodir/t.bin"},
        {"frobnicate", "frobnicate"},
    };
    for (const auto& c : cases)
    {
        const RunResult r = run(c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_NE(r.err.find(c.mention), std::string::npos) << c.args << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.args << ": " << r.err;
        EXPECT_EQ(outputs({"piece.txt", "bad.txt", "short.txt", "notmidi.mid"}),
                  std::vector<std::string>{})
            << c.args;
    }
}

TEST_F(ToolRun, HelpDescribesEveryOption)
{
    const RunResult top = run("--help");
    EXPECT_EQ(top.status, 0);
    EXPECT_NE(top.out.find("render"), std::string::npos);
    EXPECT_NE(top.out.find("demo"), std::string::npos);
    const RunResult r = run("render --help");
    EXPECT_EQ(r.status, 0);
    for (const char* option : {"-o", "--sample-rate", "--block", "--samples", "--track"})
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
}

TEST_F(ToolRun, DemoRendersTheBundledPiece)
{
    const RunResult r = run("demo -o d.wav");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("d.wav"), std::string::npos);
    const Wav w = readWav(dir / "d.wav");
    const double seconds = static_cast<double>(w.samples.size()) / w.rate;
    EXPECT_GT(seconds, 22.0);
    EXPECT_LT(seconds, 42.0);
    double energy = 0;
    for (float v : w.samples)
        energy += static_cast<double>(v) * v;
    EXPECT_GT(energy / static_cast<double>(w.samples.size()), 1e-3);
}

TEST_F(ToolRun, DemoAtAnotherRateLastsAsLong)
{
    ASSERT_EQ(run("demo -o a.wav").status, 0);
    const RunResult r = run("demo -o b.wav --sample-rate 22050");
    ASSERT_EQ(r.status, 0) << r.err;
    const Wav a = readWav(dir / "a.wav");
    const Wav b = readWav(dir / "b.wav");
    EXPECT_EQ(b.rate, 22050u);
    // The piece is timed in seconds: half the rate, half the samples (within rounding).
    EXPECT_NEAR(static_cast<double>(b.samples.size()), a.samples.size() / 2.0, 2.0);
}

// A format-1 file: tempo 120 bpm, then 60 bpm from beat 1; notes in two tracks.
std::vector<uint8_t> tempoChangeFile()
{
    auto track = [](std::vector<uint8_t> body)
    {
        std::vector<uint8_t> t = {'M', 'T', 'r', 'k', 0, 0, 0, 0};
        body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
        const auto n = body.size();
        t[4] = static_cast<uint8_t>(n >> 24);
        t[5] = static_cast<uint8_t>(n >> 16);
        t[6] = static_cast<uint8_t>(n >> 8);
        t[7] = static_cast<uint8_t>(n);
        t.insert(t.end(), body.begin(), body.end());
        return t;
    };
    std::vector<uint8_t> f = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0x01, 0xE0}; // 480 ppq
    const auto tempo = track({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,         // 500000
                              0x83, 0x60, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40}); // 1000000
    // Notes at beat 0.5 (0.25 s) and beat 2 (0.5 s + 1 s = 1.5 s).
    const auto notes = track({0x81, 0x70, 0x90, 0x45, 0x7F, 0x85, 0x50, 0x80, 0x45, 0x00});
    f.insert(f.end(), tempo.begin(), tempo.end());
    f.insert(f.end(), notes.begin(), notes.end());
    return f;
}

TEST(ToolInput, MidiFilesMergeTracksAndHonourTempoChanges)
{
    const auto events = zoral::tool::parseMidiFile(tempoChangeFile(), 48000.0, "t.mid");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].sample, 12000);
    EXPECT_EQ(events[0].bytes, (std::vector<uint8_t>{0x90, 0x45, 0x7F}));
    EXPECT_EQ(events[1].sample, 72000);
}

TEST(ToolInput, EventsTextKeepsFileOrderForEqualSamples)
{
    const auto events =
        zoral::tool::parseEventsText("20 90 40 7f\n10 90 41 7f\n10 80 41 00\n10 c0 2\n", "x");
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].bytes[1], 0x41);
    EXPECT_EQ(events[1].bytes[0], 0x80);
    EXPECT_EQ(events[2].bytes, (std::vector<uint8_t>{0xC0, 0x02}));
    EXPECT_EQ(events[3].sample, 20);
}

} // namespace

namespace
{

std::string examplePath(const char* name) { return std::string(ZORAL_SOURCE_DIR) + "/examples/" + name; }

TEST_F(ToolRun, StateAndInstrumentLoadLikeTheHostAndTheEditorDo)
{
    file("piece.txt", "0 c0 03\n10 90 39 7f\n30000 80 39 00\n");
    const RunResult r =
        run("render piece.txt -o out.wav --samples 40000 --state '" +
            examplePath("demo.aystate") + "' --save-state after.aystate");
    ASSERT_EQ(r.status, 0) << r.err;

    // In-process: the state through setStateInformation, then the same render.
    auto p = std::make_unique<zoral::AY>();
    const std::string state = slurp(examplePath("demo.aystate"));
    p->setStateInformation(state.data(), static_cast<int>(state.size()));
    zoral::tool::RenderSettings settings;
    settings.samples = 40000;
    const auto expected = zoral::tool::renderEvents(
        *p, zoral::tool::parseEventsText(slurp(dir / "piece.txt"), "piece.txt"), settings);
    EXPECT_EQ(readWav(dir / "out.wav").samples, expected);
    juce::MemoryBlock chunk;
    p->getStateInformation(chunk);
    EXPECT_EQ(slurp(dir / "after.aystate"), chunk.toString().toStdString());

    // An instrument file goes into the edited instrument (0) and is selected.
    file("lead.txt", "[Sample]\nTnE +000_ +00_ 9_\nTne +010_ +00_ 5_ L\n");
    ASSERT_EQ(run("convert lead.txt -o lead.ayins").status, 0);
    file("one.txt", "0 90 45 7f\n");
    const RunResult withInstrument =
        run("render one.txt -o x.wav --samples 4410 --instrument lead.ayins --track x.bin");
    ASSERT_EQ(withInstrument.status, 0) << withInstrument.err;
    const std::string track = slurp(dir / "x.bin");
    ASSERT_GE(track.size(), 60u);
    EXPECT_EQ(static_cast<uint8_t>(track[14]), 9);      // frame 0 volume from row 0
    EXPECT_EQ(static_cast<uint8_t>(track[20 + 14]), 5); // frame 1 from row 1
    EXPECT_EQ(static_cast<uint8_t>(track[40 + 14]), 5); // and it loops there
}

TEST_F(ToolRun, ConvertImportsSamplesOrnamentsAndEffects)
{
    file("s.txt", "\n[Sample]\ntnE -010^ +1F_ C-\n");
    file("o.txt", "[Ornament]\nL0,12,7\n");
    file("e.afx", std::string("\x2F\x34\x12\xD0\x20", 5));
    ASSERT_EQ(run("convert s.txt -o s.ayins").status, 0);
    ASSERT_EQ(run("convert o.txt -o o.ayins --arpeggio 3").status, 0);
    ASSERT_EQ(run("convert e.afx -o e.ayins").status, 0);

    const std::string s = slurp(dir / "s.ayins");
    EXPECT_EQ(s.rfind("AYINS:\n", 0), 0u);
    EXPECT_NE(s.find("\n1 0\n0 0 1 -16 1 1 0 0 31 0 0 12 -1 0 0\n"), std::string::npos) << s;
    const std::string o = slurp(dir / "o.ayins");
    EXPECT_NE(o.find("\n1 0\n0 0\n1 0\n0 0\n1 0\n0 0\n3 0\n0 0\n12 0\n7 0\n"), std::string::npos)
        << o;
    const std::string e = slurp(dir / "e.ayins");
    EXPECT_NE(e.find("\n2 1\n1 1 0 4660 0 0 0 0 0 0 0 15 0 0 0\n0 0 0 4660 0 0 0 0 0 0 0 0 0 0 0\n"),
              std::string::npos)
        << e;

    const RunResult info = run("info e.ayins");
    EXPECT_EQ(info.status, 0);
    EXPECT_NE(info.out.find("table: 2 rows, loop 1"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Volume = 15.00"), std::string::npos) << info.out;
    EXPECT_NE(run("info e.afx").out.find("2 frames"), std::string::npos);
}

TEST_F(ToolRun, FailedLoadsAndImportsSayWhereAndWriteNothing)
{
    file("piece.txt", "0 90 45 7f\n");
    file("bad.aystate", "5.0e-001\n");
    file("bad.ayins", "AYINS:x\n1\n");
    file("bad.txt", "[Sample]\nTnE +000_ +00_ F_\nTnX +000_ +00_ F_\n");
    file("bad.afx", std::string("\x2F\x34", 2));
    file("what.dat", "hello");
    const struct
    {
        const char* args;
        const char* mention;
    } cases[] = {
        {"render piece.txt -o o.wav --state bad.aystate", "bad.aystate"},
        {"render piece.txt -o o.wav --instrument bad.ayins", "bad.ayins"},
        {"convert bad.txt -o o.ayins", "row 1"},
        {"convert bad.afx -o o.ayins", "byte"},
        {"convert what.dat -o o.ayins", "what.dat"},
        {"convert piece.txt -o o.ayins --arpeggio 16", "--arpeggio"},
        {"info what.dat", "what.dat"},
        {"info missing.bin", "missing.bin"},
    };
    const std::vector<std::string> inputs = {"piece.txt", "bad.aystate", "bad.ayins",
                                             "bad.txt",   "bad.afx",     "what.dat"};
    for (const auto& c : cases)
    {
        const RunResult r = run(c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_NE(r.err.find(c.mention), std::string::npos) << c.args << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.args << ": " << r.err;
        EXPECT_EQ(outputs(inputs), std::vector<std::string>{}) << c.args;
    }
}

TEST_F(ToolRun, InfoSummarisesStatesAndTracks)
{
    const RunResult state = run("info '" + examplePath("demo.aystate") + "'");
    ASSERT_EQ(state.status, 0) << state.err;
    EXPECT_NE(state.out.find("ChipClock = 2000000.00"), std::string::npos);
    EXPECT_NE(state.out.find("instrument 3 \"Noise drums\""), std::string::npos) << state.out;
    EXPECT_NE(state.out.find("121 other instruments"), std::string::npos) << state.out;

    file("piece.txt", "0 90 45 7f\n");
    ASSERT_EQ(run("render piece.txt -o o.wav --samples 8820 --track t.bin").status, 0);
    const RunResult track = run("info t.bin");
    EXPECT_NE(track.out.find("10 frames"), std::string::npos) << track.out;
    EXPECT_NE(track.out.find("tone period 279"), std::string::npos) << track.out;
}

} // namespace
