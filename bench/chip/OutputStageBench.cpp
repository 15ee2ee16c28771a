// Times the output stage against the plain form in ReferenceOutputStage.h, in ns per host
// sample, under a few chip settings. Each iteration renders one 50 Hz frame (882 samples at
// 44.1 kHz) after a frame's worth of setter calls, as the engine does: the real stage once with
// a renderSample call per sample ("real") and once with one renderSamples call for the frame
// ("real-block"). After the runs the reporter prints, per setting, how many times faster each
// form of the real stage is.
#include "reference/ReferenceOutputStage.h"

#include "chip/OutputStage.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{

using namespace zoral;

constexpr int samplesPerFrame = 882;

struct Setting
{
    const char* name;
    double clock;
    double sampleRate;
    int32_t tonePeriod; // varied by -1..+3 from frame to frame (a slow vibrato)
    int32_t noisePeriod;
    int32_t envPeriod;
    int32_t envShape;
    int32_t toneOn, noiseOn, envMode, volume, sync;
    int32_t retrigger; // restart the envelope every this many frames (a new note), 0 never
};

const Setting settings[] = {
    // A4 with noise, the envelope as a buzzing triangle at 1/16 of the tone period.
    {"buzz", 2000000.0, 44100.0, 284, 8, 18, 8, 1, 1, 1, 15, 0, 0},
    // A drum hit: tone and noise under a falling envelope, a new hit every half second.
    {"drum", 2000000.0, 44100.0, 284, 8, 3000, 0, 1, 1, 1, 15, 0, 25},
    // The plain square wave of the default instrument.
    {"tone", 2000000.0, 44100.0, 279, 0, 1, 0, 1, 0, 0, 15, 0, 0},
    // Everything changing on almost every step: shortest noise and envelope periods, sync.
    {"busy", 2000000.0, 44100.0, 7, 0, 1, 4, 1, 1, 1, 15, 1, 0},
    // Clock above 64 x the sample rate: one chip step on every sub-sample.
    {"capped", 2800000.0, 22050.0, 284, 8, 18, 8, 1, 1, 1, 15, 0, 0},
};

void startChip(Chip& chip, const Setting& s)
{
    chipInit(chip, 0, s.clock, s.sampleRate);
    setNoisePeriod(chip, s.noisePeriod);
    setEnvelopePeriod(chip, s.envPeriod);
    setEnvelopeShape(chip, s.envShape);
    setMixer(chip, s.toneOn, s.noiseOn, s.envMode, s.volume);
    setSync(chip, s.sync);
}

void frameUpdate(Chip& chip, const Setting& s, int frame)
{
    static constexpr int32_t vibrato[8] = {0, 1, 2, 3, 2, 1, 0, -1};
    setTonePeriod(chip, s.tonePeriod + vibrato[frame & 7]);
    setNoisePeriod(chip, s.noisePeriod);
    setEnvelopePeriod(chip, s.envPeriod);
    setMixer(chip, s.toneOn, s.noiseOn, s.envMode, s.volume);
    setPulseWidth(chip, 4095);
    setSync(chip, s.sync);
    if (s.retrigger != 0 && frame % s.retrigger == 0)
        setEnvelopeShape(chip, s.envShape);
}

void finish(benchmark::State& state)
{
    state.SetItemsProcessed(state.iterations() * samplesPerFrame);
    // Seconds per host sample, shown with an SI prefix (n for ns).
    state.counters["per_sample"] = benchmark::Counter(
        static_cast<double>(samplesPerFrame),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void referenceStage(benchmark::State& state, const Setting* s)
{
    auto chip = std::make_unique<Chip>();
    auto stage = std::make_unique<reference::OutputStage>();
    startChip(*chip, *s);
    reference::init(*stage);
    int frame = 0;
    for (auto _ : state)
    {
        frameUpdate(*chip, *s, frame++);
        for (int i = 0; i < samplesPerFrame; ++i)
        {
            reference::renderSample(*chip, *stage);
            benchmark::DoNotOptimize(chip->chipOutput);
        }
    }
    finish(state);
}

void realStage(benchmark::State& state, const Setting* s)
{
    auto chip = std::make_unique<Chip>();
    startChip(*chip, *s);
    int frame = 0;
    for (auto _ : state)
    {
        frameUpdate(*chip, *s, frame++);
        for (int i = 0; i < samplesPerFrame; ++i)
        {
            renderSample(*chip);
            benchmark::DoNotOptimize(chip->chipOutput);
        }
    }
    finish(state);
}

void realBlockStage(benchmark::State& state, const Setting* s)
{
    auto chip = std::make_unique<Chip>();
    std::vector<double> out(samplesPerFrame);
    startChip(*chip, *s);
    int frame = 0;
    for (auto _ : state)
    {
        frameUpdate(*chip, *s, frame++);
        renderSamples(*chip, out.data(), samplesPerFrame);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    finish(state);
}

// Prints the usual table, then reference time / real time per setting and form.
class RatioReporter : public benchmark::ConsoleReporter
{
  public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
        {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            const std::string name = run.benchmark_name();
            const double perIteration = run.GetAdjustedRealTime();
            const auto slash = name.find('/');
            if (slash == std::string::npos)
                continue;
            times[name.substr(slash + 1)][name.substr(0, slash)] = perIteration;
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const auto& [setting, byStage] : times)
        {
            const auto ref = byStage.find("reference");
            if (ref == byStage.end())
                continue;
            for (const char* form : {"real", "real-block"})
            {
                const auto real = byStage.find(form);
                if (real == byStage.end() || real->second <= 0.0)
                    continue;
                std::printf("%-10s reference / %-10s = %.2f\n", setting.c_str(), form,
                            ref->second / real->second);
            }
        }
    }

  private:
    std::map<std::string, std::map<std::string, double>> times;
};

} // namespace

int main(int argc, char** argv)
{
    for (const Setting& s : settings)
    {
        benchmark::RegisterBenchmark((std::string("reference/") + s.name).c_str(), referenceStage,
                                     &s);
        benchmark::RegisterBenchmark((std::string("real/") + s.name).c_str(), realStage, &s);
        benchmark::RegisterBenchmark((std::string("real-block/") + s.name).c_str(), realBlockStage,
                                     &s);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
