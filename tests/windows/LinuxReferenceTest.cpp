// The Windows plug-in against the Linux build: events played through effProcessEvents and
// processReplacing of Zoral.dll (under Wine) give, sample for sample, what `zoral render`
// gives on Linux for the same events, sample rate and block size (linux_renders.sh renders
// those before this runs).
#include "VstHost.h"
#include "support/WavFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using Events = std::vector<std::pair<int64_t, std::vector<uint8_t>>>;

const std::string renders = ZORAL_LINUX_RENDERS;

// The events text the tool reads: "SAMPLE B0 B1 [B2]" per line, bytes in hex, '#' comments.
Events readEvents(const std::string& path)
{
    Events events;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
    {
        std::istringstream fields(line);
        int64_t sample = 0;
        if (line.empty() || line[0] == '#' || !(fields >> sample))
            continue;
        std::vector<uint8_t> bytes;
        unsigned value = 0;
        while (fields >> std::hex >> value)
            bytes.push_back(static_cast<uint8_t>(value));
        events.emplace_back(sample, bytes);
    }
    return events;
}

TEST(LinuxReference, ProcessReplacingAgreesWithTheLinuxTool)
{
    std::ifstream cases(renders + "/cases.txt");
    if (!cases)
        GTEST_SKIP() << "no renders of the Linux zoral in " << renders
                     << " (configure the Windows build with ZORAL_LINUX_TOOL)";
    const Events events = readEvents(renders + "/events.txt");
    ASSERT_GT(events.size(), 10u);

    std::string wav;
    double rate = 0.0;
    int block = 0;
    int64_t samples = 0;
    int checked = 0;
    while (cases >> wav >> rate >> block >> samples)
    {
        SCOPED_TRACE(wav);
        const zoral::test::WavData reference = zoral::test::readFloatWav(renders + "/" + wav);
        ASSERT_TRUE(reference.ok) << reference.error;
        ASSERT_EQ(reference.samples.size(), static_cast<size_t>(samples));

        vsthost::Instance plugin(rate, block);
        const std::vector<float> played = plugin.render(events, samples, block);

        double peak = 0.0;
        double largest = 0.0;
        size_t differing = 0;
        size_t worst = 0;
        for (size_t i = 0; i < played.size(); ++i)
        {
            peak = std::max(peak, std::fabs(static_cast<double>(played[i])));
            const double d = std::fabs(static_cast<double>(played[i]) - reference.samples[i]);
            if (played[i] != reference.samples[i])
                ++differing;
            if (d > largest)
            {
                largest = d;
                worst = i;
            }
        }
        std::printf("%s: %lld samples, %zu differ from Linux, largest difference %.3g\n",
                    wav.c_str(), static_cast<long long>(samples), differing, largest);
        RecordProperty(wav + ".differing", static_cast<int>(differing));
        EXPECT_GT(peak, 0.01) << "the events are audible";
        EXPECT_LE(largest, 1e-6) << "at sample " << worst << ": " << played[worst] << " vs "
                                 << reference.samples[worst];
        ++checked;
    }
    EXPECT_GT(checked, 0) << "cases.txt lists no renders";
}

} // namespace
