// Times four forms of the output stage in ns per host sample under the same chip settings:
// the plain form of ReferenceOutputStage.h ("plain"), the stage as it was before it followed
// the level changes ("previous", PreviousStage.h), the frozen copy of the stage as it stood
// before its generators became one model ("frozen", frozen/) and the current renderSamples
// ("current").
// Each iteration renders one 50 Hz frame (882 samples at 44.1 kHz) after a frame's worth of
// setter calls, as the engine does. After the runs the reporter prints, per load, ns per
// sample, how many times faster than realtime, and how many times faster the current stage is
// than the other two.
//
// "current-sse2" and "frozen-sse2" are those stages with their plain x86-64 kernels, which
// processors without AVX2 and FMA run; the reporter prints them as a table of their own.
//
// The "-cold" forms render host blocks of 256 samples, each after a sweep over 2 MiB of other
// memory, as a host's other plug-ins and its own work leave the caches between two blocks; only
// the renders are timed. The reporter prints them as a second table.
#include "PreviousStage.h"
#include "chip/frozen/OutputStage.h"

#include "chip/OutputStage.h"
#include "reference/ReferenceOutputStage.h"
#include "reference/ReferenceThreeChannels.h"

#include <benchmark/benchmark.h>

#if ZORAL_HAVE_PEER
#include "peer/PeerDriver.h"
#endif

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <unistd.h>
#include <vector>

namespace
{

using namespace zoral;

constexpr int samplesPerFrame = 882;
constexpr int coldBlock = 256;
constexpr size_t coldSweepBytes = size_t{2} << 20;

struct Load
{
    const char* name;
    double clock;
    double sampleRate;
    int32_t tonePeriod, noisePeriod, envPeriod, envShape;
    int32_t toneOn, noiseOn, envMode, volume;
    // Channels B and C's tone periods with A's mixer settings; 0: channel A alone.
    int32_t toneB = 0, toneC = 0;
};

const Load loads[] = {
    // Square waves of the default instrument, low and high.
    {"tone63", 1773400.0, 44100.0, 63, 0, 1, 0, 1, 0, 0, 15},
    {"tone20", 1773400.0, 44100.0, 20, 0, 1, 0, 1, 0, 0, 15},
    // Tone and noise under a falling sawtooth envelope that starts again every 9600 steps.
    {"tone-noise-env", 1773400.0, 44100.0, 100, 12, 300, 2, 1, 1, 1, 0},
    // Something new on almost every step: a short tone, the shortest envelope, noise on.
    {"busy", 1773400.0, 44100.0, 7, 1, 1, 8, 1, 1, 1, 0},
    // A clock of 5.2 times the host rate: 0.081 chip steps per sub-sample, near the 1/16 below
    // which the stage runs its direct form.
    {"slow-clock", 1000000.0, 192000.0, 63, 0, 1, 0, 1, 0, 0, 15},
    // A 2 MHz clock at 44.1 kHz (0.71 chip steps per sub-sample) and at 22.05 kHz (1.42: more
    // than one step per sub-sample); the reporter sets their costs per second of sound side by
    // side.
    {"tone63-2M", 2000000.0, 44100.0, 63, 0, 1, 0, 1, 0, 0, 15},
    {"tone63-2M-22k", 2000000.0, 22050.0, 63, 0, 1, 0, 1, 0, 0, 15},
    // Three voices: tones of periods 63, 80 and 100 on channels A, B and C at once; the
    // reporter sets them beside tone63, one voice.
    {"three-tones", 1773400.0, 44100.0, 63, 0, 1, 0, 1, 0, 0, 15, 80, 100},
};

// Pairs of loads that differ only in the host rate: the first below one chip step per
// sub-sample, the second above it.
const char* const ratePairs[][2] = {{"tone63-2M", "tone63-2M-22k"}};

template <typename C> void startChip(C& chip, const Load& l)
{
    chipInit(chip, 0, l.clock, l.sampleRate);
    setEnvelopeShape(chip, l.envShape);
}

template <typename C> void frameUpdate(C& chip, const Load& l)
{
    setTonePeriod(chip, l.tonePeriod);
    setNoisePeriod(chip, l.noisePeriod);
    setEnvelopePeriod(chip, l.envPeriod);
    setMixer(chip, l.toneOn, l.noiseOn, l.envMode, l.volume);
    setPulseWidth(chip, 4095);
    setSync(chip, 0);
    if constexpr (std::is_same_v<C, Chip>)
    {
        if (l.toneB != 0)
        {
            setChannelCount(chip, 3);
            const int32_t periods[2] = {l.toneB, l.toneC};
            for (int32_t c = 1; c < 3; ++c)
            {
                setTonePeriod(chip, c, periods[c - 1]);
                setMixer(chip, c, l.toneOn, l.noiseOn, l.envMode, l.volume);
                setPulseWidth(chip, c, 4095);
                setSync(chip, c, 0);
            }
        }
    }
}

void finish(benchmark::State& state, int samples = samplesPerFrame);

#if ZORAL_HAVE_PEER
// A load as the peer's AY registers: its noise and envelope count twice as many clocks per step
// as the tone does, so their registers are half the chip steps (the envelope's 16 positions of
// a segment take as long as 32 here at the same register).
peer::Registers peerRegisters(const Load& l)
{
    // The AY's shape register for each envelope shape here.
    static constexpr int32_t shapes[10] = {0x00, 0x04, 0x08, 0x00, 0x0A,
                                           0x0B, 0x0C, 0x0D, 0x0E, 0x04};
    peer::Registers r{};
    r.tone[0] = l.tonePeriod;
    r.tone[1] = l.toneB;
    r.tone[2] = l.toneC;
    r.noise = l.noisePeriod / 2;
    r.toneOn = l.toneOn != 0;
    r.noiseOn = l.noiseOn != 0;
    r.volume = l.envMode != 0 ? 16 : l.volume;
    r.envPeriod = l.envPeriod;
    r.envShape = shapes[l.envShape];
    return r;
}

template <bool o3> void peerStage(benchmark::State& state, const Load* l)
{
    const peer::Registers r = peerRegisters(*l);
    peer::Peer* p = o3 ? peer::createO3(l->clock, l->sampleRate, r)
                       : peer::createO2(l->clock, l->sampleRate, r);
    std::vector<int16_t> out(2 * samplesPerFrame);
    for (auto _ : state)
    {
        if (o3)
            peer::frameO3(p, r, out.data(), samplesPerFrame);
        else
            peer::frameO2(p, r, out.data(), samplesPerFrame);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    o3 ? peer::destroyO3(p) : peer::destroyO2(p);
    finish(state);
}
#endif

void finish(benchmark::State& state, int samples)
{
    state.SetItemsProcessed(state.iterations() * samples);
    // Seconds per host sample, shown with an SI prefix (n for ns).
    state.counters["per_sample"] = benchmark::Counter(
        static_cast<double>(samples),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The plain form of a three-voice load: the plain three-channel chip and output stage.
void plainThreeChannels(benchmark::State& state, const Load* l)
{
    auto chip = std::make_unique<reference::ThreeChannelChip>();
    auto stage = std::make_unique<reference::OutputStage>();
    reference::init(*chip, 0, l->clock, l->sampleRate);
    reference::setEnvelopeShape(*chip, l->envShape);
    reference::init(*stage);
    const int32_t periods[3] = {l->tonePeriod, l->toneB, l->toneC};
    for (auto _ : state)
    {
        for (int32_t c = 0; c < 3; ++c)
            reference::setChannel(*chip, c, periods[c], l->toneOn, l->noiseOn, l->envMode,
                                  l->volume, 4095, 0);
        reference::setShared(*chip, l->noisePeriod, l->envPeriod);
        for (int i = 0; i < samplesPerFrame; ++i)
        {
            reference::renderSample(*chip, *stage);
            benchmark::DoNotOptimize(chip->level);
        }
    }
    finish(state);
}

void plainStage(benchmark::State& state, const Load* l)
{
    auto chip = std::make_unique<Chip>();
    auto stage = std::make_unique<reference::OutputStage>();
    startChip(*chip, *l);
    reference::init(*stage);
    for (auto _ : state)
    {
        frameUpdate(*chip, *l);
        for (int i = 0; i < samplesPerFrame; ++i)
        {
            reference::renderSample(*chip, *stage);
            benchmark::DoNotOptimize(chip->chipOutput);
        }
    }
    finish(state);
}

void previousStage(benchmark::State& state, const Load* l)
{
    auto chip = std::make_unique<Chip>();
    std::vector<double> out(samplesPerFrame);
    startChip(*chip, *l);
    for (auto _ : state)
    {
        frameUpdate(*chip, *l);
        previous::renderSamples(*chip, out.data(), samplesPerFrame);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    finish(state);
}

template <typename C, typename Render>
void stageFrames(benchmark::State& state, const Load* l, bool plainKernels, Render render)
{
    auto chip = std::make_unique<C>();
    std::vector<double> out(samplesPerFrame);
    startChip(*chip, *l);
    if (plainKernels)
        chip->wideKernels = 0;
    for (auto _ : state)
    {
        frameUpdate(*chip, *l);
        render(*chip, out.data(), samplesPerFrame);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    finish(state);
}

void currentStage(benchmark::State& state, const Load* l)
{
    stageFrames<Chip>(state, l, false, renderSamples);
}

// The plain x86-64 (SSE2) kernels, which processors without AVX2 and FMA run.
void currentSse2(benchmark::State& state, const Load* l)
{
    stageFrames<Chip>(state, l, true, renderSamples);
}

void frozenStage(benchmark::State& state, const Load* l)
{
    stageFrames<frozen::Chip>(state, l, false, frozen::renderSamples);
}

void frozenSse2(benchmark::State& state, const Load* l)
{
    stageFrames<frozen::Chip>(state, l, true, frozen::renderSamples);
}

// Host blocks after other work: render(chip, out, coldBlock) timed alone, after a sweep that
// writes one byte of every cache line of other memory.
template <typename C, typename Render>
void coldStage(benchmark::State& state, const Load* l, Render render)
{
    auto chip = std::make_unique<C>();
    std::vector<double> out(coldBlock);
    std::vector<unsigned char> other(coldSweepBytes, 1);
    startChip(*chip, *l);
    for (auto _ : state)
    {
        for (size_t i = 0; i < other.size(); i += 64)
            ++other[i];
        benchmark::ClobberMemory();
        const auto start = std::chrono::steady_clock::now();
        frameUpdate(*chip, *l);
        render(*chip, out.data(), coldBlock);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    finish(state, coldBlock);
}

void previousCold(benchmark::State& state, const Load* l)
{
    coldStage<Chip>(state, l, previous::renderSamples);
}

void frozenCold(benchmark::State& state, const Load* l)
{
    coldStage<frozen::Chip>(state, l, frozen::renderSamples);
}

void currentCold(benchmark::State& state, const Load* l)
{
    coldStage<Chip>(state, l, renderSamples);
}

// Prints the usual table, then per load the current stage's ns per sample, its speed against
// realtime at the load's sample rate and the other forms' time over its time. With
// --benchmark_repetitions the table takes the medians.
class RatioReporter : public benchmark::ConsoleReporter
{
  public:
    RatioReporter() : ConsoleReporter(isatty(fileno(stdout)) != 0 ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
        {
            if (run.error_occurred)
                continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type != Run::RT_Iteration && !median)
                continue;
            const std::string& name = run.run_name.function_name;
            const auto slash = name.find('/');
            if (slash == std::string::npos)
                continue;
            // GetAdjustedRealTime is in the run's time unit (ns by default) per iteration.
            const std::string form = name.substr(0, slash);
            const int samples = form.ends_with("-cold") ? coldBlock : samplesPerFrame;
            Time& time = times[name.substr(slash + 1)][form];
            if (median || !time.median)
                time = {run.GetAdjustedRealTime() / samples, median};
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\n%-16s %9s %9s %9s %9s %11s %9s %9s %9s\n", "load", "plain", "previous",
                    "frozen", "current", "x realtime", "plain/", "previous/", "frozen/");
        std::printf("%-16s %9s %9s %9s %9s %11s %9s %9s %9s\n", "", "ns", "ns", "ns", "ns", "",
                    "current", "current", "current");
        forEachLoad("current",
                    [&](const Load& l, std::map<std::string, Time>& byForm, double current)
                    {
                        const double plain = byForm["plain"].ns;
                        const double previous = byForm["previous"].ns;
                        const double frozen = byForm["frozen"].ns;
                        std::printf("%-16s %9.2f %9.2f %9.2f %9.2f %11.0f %9.1f %9.2f %9.2f\n",
                                    l.name, plain, previous, frozen, current,
                                    1e9 / (l.sampleRate * current), plain / current,
                                    previous / current, frozen / current);
                    });
        const double oneVoice = times["tone63"]["current"].ns;
        const double threeVoices = times["three-tones"]["current"].ns;
        if (oneVoice > 0.0 && threeVoices > 0.0)
            std::printf("\nthree voices / one voice (three-tones / tone63): %.2f\n",
                        threeVoices / oneVoice);
        for (const auto& pair : ratePairs)
        {
            const Load* below = findLoad(pair[0]);
            const Load* above = findLoad(pair[1]);
            const double belowNs = times[pair[0]]["current"].ns;
            const double aboveNs = times[pair[1]]["current"].ns;
            if (below == nullptr || above == nullptr || belowNs <= 0.0 || aboveNs <= 0.0)
                continue;
            // Cost per second of sound: ns per host sample times host samples per second.
            std::printf("\nper second of sound, %s / %s: %.2f\n", pair[1], pair[0],
                        aboveNs * above->sampleRate / (belowNs * below->sampleRate));
        }
        if (hasForm("peer-O2"))
        {
            std::printf("\nAgainst the peer (game-music-emu's Ay_Apu and Blip_Buffer, 16-bit):\n"
                        "%-16s %11s %11s %11s %15s %15s\n",
                        "load", "peer-O2 ns", "peer-O3 ns", "current ns", "peer-O2/current",
                        "peer-O3/current");
            forEachLoad("current",
                        [&](const Load& l, std::map<std::string, Time>& byForm, double current)
                        {
                            const double o2 = byForm["peer-O2"].ns;
                            const double o3 = byForm["peer-O3"].ns;
                            std::printf("%-16s %11.2f %11.2f %11.2f %15.2f %15.2f\n", l.name, o2,
                                        o3, current, o2 / current, o3 / current);
                        });
        }
        if (hasForm("current-sse2"))
        {
            std::printf("\nWith the plain x86-64 (SSE2) kernels:\n%-16s %11s %11s %13s %16s "
                        "%16s\n",
                        "load", "frozen ns", "current ns", "x realtime", "SSE2/detected",
                        "frozen/current");
            forEachLoad("current-sse2",
                        [&](const Load& l, std::map<std::string, Time>& byForm, double current)
                        {
                            const double frozen = byForm["frozen-sse2"].ns;
                            std::printf("%-16s %11.2f %11.2f %13.0f %16.2f %16.2f\n", l.name,
                                        frozen, current, 1e9 / (l.sampleRate * current),
                                        current / byForm["current"].ns, frozen / current);
                        });
        }
        if (!hasForm("current-cold"))
            return;
        std::printf("\nHost blocks of %d samples after other work:\n%-16s %11s %11s %11s %13s "
                    "%16s\n",
                    coldBlock, "load", "previous ns", "frozen ns", "current ns", "x realtime",
                    "frozen/current");
        forEachLoad("current-cold",
                    [&](const Load& l, std::map<std::string, Time>& byForm, double current)
                    {
                        const double previous = byForm["previous-cold"].ns;
                        const double frozen = byForm["frozen-cold"].ns;
                        std::printf("%-16s %11.2f %11.2f %11.2f %13.0f %16.2f\n", l.name, previous,
                                    frozen, current, 1e9 / (l.sampleRate * current),
                                    frozen / current);
                    });
    }

  private:
    struct Time
    {
        double ns = 0.0; // per host sample
        bool median = false;
    };
    std::map<std::string, std::map<std::string, Time>> times;

    static const Load* findLoad(const std::string& name)
    {
        for (const Load& l : loads)
            if (name == l.name)
                return &l;
        return nullptr;
    }

    bool hasForm(const std::string& form) const
    {
        for (const auto& [load, byForm] : times)
            if (byForm.contains(form))
                return true;
        return false;
    }

    // row(load, its times by form, the time of form) for each load that form has a time for.
    template <typename Row> void forEachLoad(const std::string& form, const Row& row)
    {
        for (const Load& l : loads)
        {
            const auto found = times.find(l.name);
            if (found == times.end())
                continue;
            const double current = found->second[form].ns;
            if (current > 0.0)
                row(l, found->second, current);
        }
    }
};

} // namespace

int main(int argc, char** argv)
{
    const auto add = [](const char* form, const Load& l, auto function) {
        return benchmark::RegisterBenchmark((std::string(form) + "/" + l.name).c_str(), function,
                                            &l);
    };
    for (const Load& l : loads)
    {
#if ZORAL_HAVE_PEER
        add("peer-O2", l, peerStage<false>);
        add("peer-O3", l, peerStage<true>);
#endif
        if (l.toneB != 0)
        {
            // Three voices: only the current stage and the plain one have channels.
            add("plain", l, plainThreeChannels);
            add("current", l, currentStage);
            add("current-sse2", l, currentSse2);
            continue;
        }
        add("plain", l, plainStage);
        // The previous stage takes at most one chip step per sub-sample.
        const bool previousRuns = l.clock * 0.125 / (l.sampleRate * 8.0) <= 1.0;
        if (previousRuns)
            add("previous", l, previousStage);
        add("frozen", l, frozenStage);
        add("current", l, currentStage);
        add("frozen-sse2", l, frozenSse2);
        add("current-sse2", l, currentSse2);
    }
    for (const Load& l : loads)
    {
        if (l.toneB != 0)
        {
            add("current-cold", l, currentCold)->UseManualTime();
            continue;
        }
        if (l.clock * 0.125 / (l.sampleRate * 8.0) <= 1.0)
            add("previous-cold", l, previousCold)->UseManualTime();
        add("frozen-cold", l, frozenCold)->UseManualTime();
        add("current-cold", l, currentCold)->UseManualTime();
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
