// MIDI through effProcessEvents and audio through processReplacing give exactly the samples
// that `zoral render` gives for the same events, sample rate and block size.
#include "Platform.h"
#include "VstHost.h"
#include "support/WavFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{

using Events = std::vector<std::pair<int64_t, std::vector<uint8_t>>>;

// Notes with legato changes, pitch bend, controllers mapped to parameters, a program change
// and an arpeggio selection, some on either side of block boundaries.
const Events performance = {
    {0, {0x90, 0x45, 0x7F}},     {511, {0xB0, 0x0A, 0x0C}},   {512, {0xE0, 0x00, 0x50}},
    {4410, {0x80, 0x45, 0x00}},  {4410, {0x90, 0x48, 0x60}},  {7999, {0xB0, 0x0B, 0x00}},
    {8000, {0xB0, 0x0C, 0x7F}},  {8000, {0xB0, 0x0F, 0x05}},  {12000, {0xC0, 0x02}},
    {12001, {0x90, 0x3C, 0x7F}}, {16000, {0xB0, 0x13, 0x0A}}, {16000, {0xB0, 0x0D, 0x7F}},
    {16000, {0xB0, 0x10, 0x40}}, {20000, {0xB0, 0x20, 0x03}}, {24000, {0xE0, 0x7F, 0x7F}},
    {30000, {0x80, 0x3C, 0x00}}, {30000, {0x80, 0x48, 0x00}}, {40000, {0x91, 0x30, 0x40}},
    {41000, {0xB0, 0x01, 0x40}}, {60000, {0x81, 0x30, 0x00}},
};

// Turns the event list into the text the tool reads, one event to a row: sample 511 with bytes B0
// 0A 0C becomes "511 b0 0a 0c".
std::string eventsText(const Events& events)
{
    std::ostringstream s;
    s << "# sample status data...\n";
    for (const auto& [sample, bytes] : events)
    {
        s << sample;
        for (uint8_t b : bytes)
        {
            // Room for a space, two hex digits and the terminator. Streaming the byte directly
            // would print it as a character.
            char hex[4];
            std::snprintf(hex, sizeof hex, " %02x", b);
            s << hex;
        }
        s << '\n';
    }
    return s.str();
}

// Gives each test a folder for the files exchanged with the tool. The process number in its name
// keeps test programs running at the same time apart.
class ReferenceRender : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("zoral-vst2host-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::vector<float> zoralRender(const Events& events, double rate, int block, int64_t samples)
    {
        const fs::path in = dir / "events.txt";
        const fs::path out = dir / "reference.wav";
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the tool opens it.
        std::ofstream(in) << eventsText(events);
        using vsthost::platform::quoted;
        std::ostringstream cmd;
        // A stream prints a double with six significant digits by default, enough for 44100 or
        // 48000; a rate needing more digits would reach the tool rounded.
        cmd << quoted(ZORAL_TOOL) << " render " << quoted(in.string()) << " -o "
            << quoted(out.string()) << " --sample-rate " << rate << " --block " << block
            << " --samples " << samples;
        const int status = vsthost::platform::runCommand(cmd.str());
        EXPECT_EQ(status, 0) << cmd.str();
        const zoral::test::WavData wav = zoral::test::readFloatWav(out.string());
        EXPECT_TRUE(wav.ok) << wav.error;
        EXPECT_EQ(wav.channels, 1);
        EXPECT_EQ(wav.sampleRate, static_cast<uint32_t>(rate));
        // The checks above do not stop the function, so after a failure this may be empty or
        // short. The caller has to check the size before indexing it.
        return wav.samples;
    }

    fs::path dir;
};

TEST_F(ReferenceRender, ProcessReplacingMatchesZoralRenderSampleForSample)
{
    const struct
    {
        double rate;
        int block;
    } cases[] = {{44100.0, 512}, {48000.0, 100}, {44100.0, 1}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE("rate " + std::to_string(c.rate) + ", block " + std::to_string(c.block));
        // Block size 1 is slow through the dispatcher; a shorter stretch covers it.
        const int64_t samples = c.block == 1 ? 13000 : 66150;
        const std::vector<float> reference = zoralRender(performance, c.rate, c.block, samples);
        ASSERT_EQ(reference.size(), static_cast<size_t>(samples));

        // A new instance for each case, so no notes or controller values carry over from the
        // previous one.
        vsthost::Instance plugin(c.rate, c.block);
        const std::vector<float> played = plugin.render(performance, samples, c.block);

        // Two silent renders would also be equal, so the comparison below means something only if
        // there is sound.
        double peak = 0.0;
        for (float v : played)
            peak = std::max(peak, std::fabs(static_cast<double>(v)));
        EXPECT_GT(peak, 0.01) << "the performance is audible";

        size_t differing = 0;
        size_t first = played.size();
        // Compares bit patterns, stricter than ==: 0.0 and -0.0 count as different, while
        // identical NaNs count as equal.
        for (size_t i = 0; i < played.size(); ++i)
            if (std::memcmp(&played[i], &reference[i], sizeof(float)) != 0)
            {
                // The old count is 0 only at the first mismatch, so first keeps that position;
                // otherwise it stays at played.size(), which the message below tests before
                // indexing.
                if (differing++ == 0)
                    first = i;
            }
        EXPECT_EQ(differing, 0u) << "first difference at sample " << first << ": "
                                 << (first < played.size() ? played[first] : 0.0f) << " vs "
                                 << (first < played.size() ? reference[first] : 0.0f);
    }
}

} // namespace
