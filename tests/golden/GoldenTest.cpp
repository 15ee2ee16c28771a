// Golden checksums: the bundled demo and a handful of scenarios rendered by the zoral program,
// every output file (WAV, register track, saved state, YM6, VGM) hashed and compared with the
// sums committed in tests/golden/*.sum. Any change of output fails here, so a change that
// means to alter output regenerates the sums on purpose (scripts/update-golden.sh) and says
// why in its commit.
//
// The WAV samples are floating point: the AVX2/FMA kernels and the plain x86-64 ones differ in
// the last bits, so each WAV sum is kept for the kernel that wrote it, and a machine that runs
// the other kernel checks everything else and skips the WAV. Tracks, states and exports are
// integer data and the same on every machine. With ZORAL_GOLDEN_PLAIN_CPU set to a command that
// runs a program on an emulated processor without AVX2 (qemu-x86_64 -cpu Nehalem), the tool runs
// through it and the plain kernels' sums are checked on any machine; there a missing WAV sum
// fails, since that run exists to check the plain kernels' output.

#include "tool/ToolSupport.h"

#include "chip/OutputStage.h"

#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <map>
#include <sstream>

namespace zoral::test
{
namespace
{

// FNV-1a, 64 bits: enough to tell any changed byte, and no dependency.
std::string checksum(const std::string& bytes)
{
    uint64_t h = 14695981039346656037ull;
    for (const unsigned char c : bytes)
    {
        h ^= c;
        h *= 1099511628211ull;
    }
    std::ostringstream s;
    s << std::hex << std::setw(16) << std::setfill('0') << h;
    return s.str();
}

// The command that runs the tool on a processor without AVX2, or "" to run it here.
std::string plainCpu()
{
    const char* v = std::getenv("ZORAL_GOLDEN_PLAIN_CPU");
    return v != nullptr ? v : "";
}

const char* kernelName()
{
    return plainCpu().empty() && processorHasWideKernels() ? "avx2" : "plain";
}

std::string sumFile(const std::string& scenario)
{
    return std::string(ZORAL_SOURCE_DIR) + "/tests/golden/" + scenario + ".sum";
}

// A sum file: one "NAME SUM" per line; a WAV's name carries the kernel ("demo.wav@avx2").
std::map<std::string, std::string> readSums(const std::string& path)
{
    std::map<std::string, std::string> sums;
    std::ifstream in(path);
    std::string name, sum;
    while (in >> name >> sum)
        sums[name] = sum;
    return sums;
}

bool updating()
{
    const char* v = std::getenv("ZORAL_UPDATE_GOLDEN");
    return v != nullptr && std::string(v) == "1";
}

bool isWav(const std::string& name)
{
    return name.size() > 4 && name.ends_with(".wav");
}

class Golden : public ToolRun
{
  protected:
    // Runs the tool, then checks (or, when updating, records) the sums of `outputs`.
    void check(const std::string& scenario, const std::string& args,
               const std::vector<std::string>& outputs)
    {
        const RunResult r = run(args, plainCpu());
        ASSERT_EQ(r.status, 0) << "zoral " << args << "\n" << r.err;

        const std::string path = sumFile(scenario);
        std::map<std::string, std::string> sums = readSums(path);
        bool skippedWav = false;
        for (const std::string& name : outputs)
        {
            const std::string key = isWav(name) ? name + "@" + kernelName() : name;
            const std::string sum = checksum(slurp(dir / name));
            if (updating())
            {
                sums[key] = sum;
                continue;
            }
            const auto expected = sums.find(key);
            if (expected == sums.end() && isWav(name) && plainCpu().empty())
            {
                skippedWav = true; // recorded on a machine with the other kernel only
                continue;
            }
            ASSERT_NE(expected, sums.end()) << key << " has no sum in " << path;
            EXPECT_EQ(sum, expected->second)
                << scenario << ": " << name << " changed (zoral " << args
                << "); if that is intended, run scripts/update-golden.sh and say why in the "
                   "commit";
        }
        if (updating())
        {
            std::ofstream out(path, std::ios::trunc);
            for (const auto& [name, sum] : sums)
                out << name << " " << sum << "\n";
        }
        if (skippedWav)
            GTEST_SKIP() << "the WAV sums were recorded with another kernel than this "
                            "machine's ("
                         << kernelName() << "); everything else matched";
    }

    std::string demoState() const { return examplePath("demo.aystate"); }
};

const std::vector<std::string> allOutputs = {"out.wav", "out.bin", "out.aystate", "out.ym",
                                             "out.vgm"};
const std::string allOutputArgs =
    " -o out.wav --track out.bin --save-state out.aystate --ym out.ym --vgm out.vgm";

TEST_F(Golden, Demo)
{
    check("demo", "demo" + allOutputArgs, allOutputs);
}

// The three-voice example: bass, lead and drums on channels A, B and C.
TEST_F(Golden, Trio)
{
    check("trio", "demo --trio" + allOutputArgs, allOutputs);
}

// Every demo instrument in turn by program change, with pitch bend, the vibrato controller, a
// volume controller, an envelope shape applied by controller and an arpeggio switch, at 48 kHz
// in odd-sized blocks.
TEST_F(Golden, InstrumentsAndControllers)
{
    std::ostringstream events;
    for (int k = 0; k < 7; ++k)
    {
        const int t = k * 48000;
        events << t << " c0 " << std::hex << k << std::dec << "\n";
        events << t << " 90 " << std::hex << 45 + 2 * k << " 7f" << std::dec << "\n";
        events << t + 12000 << " e0 00 50\n";                // bend up
        events << t + 18000 << " b0 01 7f\n";                // vibrato depth
        events << t + 24000 << " b0 13 0" << k % 10 << "\n"; // envelope shape
        events << t + 30000 << " b0 20 01\n";                // arpeggio 1
        events << t + 36000 << " b0 0a 09\n";                // volume 9
        events << t + 40000 << " 80 " << std::hex << 45 + 2 * k << " 00" << std::dec << "\n";
        events << t + 40000 << " e0 00 40\n";
        events << t + 40000 << " b0 01 00\n";
        events << t + 40000 << " b0 20 00\n";
        events << t + 40000 << " b0 0a 0f\n";
    }
    file("events.txt", events.str());
    check("instruments",
          "render events.txt --state '" + demoState() + "' --sample-rate 48000 --block 37" +
              allOutputArgs,
          allOutputs);
}

// The YM level table, a 60 Hz frame rate and a chord played legato-free on one voice at
// 96 kHz: the demo state with its first and third parameters changed.
TEST_F(Golden, YmAtSixtyFramesPerSecond)
{
    std::istringstream in(slurp(demoState()));
    std::ostringstream state;
    std::string line;
    for (int n = 0; std::getline(in, line); ++n)
    {
        if (n == 0)
            line = "1.00000000e+000"; // ChipType YM
        else if (n == 2)
            line = "2.96482412e-001"; // PlayRate 60: (60 - 1) / 199
        state << line << "\n";
    }
    file("ym.aystate", state.str());
    file("events.txt", "0 c0 02\n0 90 30 7f\n48000 90 37 60\n96000 90 3c 40\n"
                       "144000 80 3c 00\n168000 80 37 00\n192000 80 30 00\n"
                       "200000 c0 03\n200000 90 3c 7f\n260000 80 3c 00\n");
    check("ym60",
          "render events.txt --state ym.aystate --sample-rate 96000 --block 256" + allOutputArgs,
          allOutputs);
}

// A new processor (no state), a held note at 32 kHz sample by sample.
TEST_F(Golden, DefaultInstrumentSampleBySample)
{
    file("events.txt", "0 90 45 7f\n32000 80 45 00\n");
    check("default",
          "render events.txt --sample-rate 32000 --block 1 --samples 48000" + allOutputArgs,
          allOutputs);
}

// A Vortex Tracker II sample converted into an instrument and played from it.
TEST_F(Golden, ImportedSample)
{
    file("sample.txt", "[Sample]\n"
                       "TNE +200_ -10_ 8_\n"
                       "T.E +37F_ +00_ F_\n"
                       "TNE +480_ +00_ B_\n"
                       "T.. +050_ +00_ 9_\n"
                       "T.. +000_ +00_ A_ L\n");
    const RunResult converted = run("convert sample.txt -o sample.ayins", plainCpu());
    ASSERT_EQ(converted.status, 0) << converted.err;
    file("events.txt", "0 90 40 7f\n30000 90 47 7f\n60000 80 47 00\n60000 80 40 00\n");
    check("imported", "render events.txt --instrument sample.ayins" + allOutputArgs,
          {"sample.ayins", "out.wav", "out.bin", "out.aystate", "out.ym", "out.vgm"});
}

} // namespace
} // namespace zoral::test
