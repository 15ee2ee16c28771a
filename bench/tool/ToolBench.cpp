// The zoral tool: MIDI feeding in-process, and whole processes as a user runs them.
//
// Feeding: a million messages at one sample against a million spread over as many samples,
// both over the same million-sample render, so the chip costs the same in both and the ratio
// of the two rows is what bunching costs. JUCE's MidiBuffer::addEvent, the baseline, searches
// the buffer for every message; its rows at 10 k and 30 k simultaneous messages show why.
//
// Processes: `zoral render` of 120 s of one held note (realtime_x is seconds of audio per
// second of wall time, the whole process included), an empty render (what process start,
// construction and the WAV cost on their own), and a full-bank state round trip through
// `zoral render --state F --save-state G` against zoral_state_baseline, a tight plain C
// program (the file read whole, strtol/strtod in place, snprintf into one output buffer, one
// write) that reads and writes the same file. Each iteration is one process; medians come from
// repetitions (see bench/README.md).
#include "support/FullBank.h"

#include "files/StateText.h"
#include "processor/AY.h"
#include "zoral/Render.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

namespace fs = std::filesystem;
using zoral::tool::TimedEvent;

constexpr int64_t feedSamples = 1'000'000;

// Note-ons and note-offs of one key, alternating.
std::vector<TimedEvent> notes(int64_t count, int64_t spacing)
{
    std::vector<TimedEvent> events(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i)
    {
        const bool on = i % 2 == 0;
        events[static_cast<size_t>(i)] = {
            static_cast<int32_t>(i * spacing),
            {static_cast<uint8_t>(on ? 0x90 : 0x80), 45, static_cast<uint8_t>(on ? 0x7F : 0x00)},
            3};
    }
    return events;
}

void BM_FeedBlock_AddEvent(benchmark::State& state)
{
    const auto events = notes(state.range(0), 0);
    juce::MidiBuffer midi;
    for (auto _ : state)
    {
        midi.clear();
        for (const TimedEvent& e : events)
            midi.addEvent(e.bytes, e.size, 0);
        benchmark::DoNotOptimize(midi.data.getRawDataPointer());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FeedBlock_AddEvent)->Arg(10000)->Arg(30000)->Unit(benchmark::kMillisecond);

void BM_FeedBlock_AppendInTimeOrder(benchmark::State& state)
{
    const auto events = notes(state.range(0), 0);
    juce::MidiBuffer midi;
    for (auto _ : state)
    {
        midi.clear();
        for (const TimedEvent& e : events)
            zoral::tool::appendInTimeOrder(midi, e.bytes, e.size, 0);
        benchmark::DoNotOptimize(midi.data.getRawDataPointer());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FeedBlock_AppendInTimeOrder)
    ->Arg(10000)
    ->Arg(30000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);

void renderMillion(benchmark::State& state, int64_t spacing)
{
    const auto events = notes(1'000'000, spacing);
    zoral::tool::RenderSettings settings;
    settings.samples = feedSamples;
    auto processor = std::make_unique<zoral::AY>();
    float sum = 0.0f;
    for (auto _ : state)
        zoral::tool::renderEvents(*processor, events, settings,
                                  [&sum](const float* s, int32_t n) { sum += s[n - 1]; });
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * 1'000'000);
}

void BM_RenderMillionEvents_AtOneSample(benchmark::State& state)
{
    renderMillion(state, 0);
}
BENCHMARK(BM_RenderMillionEvents_AtOneSample)->Unit(benchmark::kMillisecond);

void BM_RenderMillionEvents_OnePerSample(benchmark::State& state)
{
    renderMillion(state, 1);
}
BENCHMARK(BM_RenderMillionEvents_OnePerSample)->Unit(benchmark::kMillisecond);

// WAV writing: 120 s at 44.1 kHz in blocks of 512, through the tool's WavStream (JUCE's WAV
// writer on a buffered descriptor) against plain write() calls of the same blocks, both into
// a fresh file in the page cache.
constexpr int64_t wavSamples = 120 * 44100;

template <typename Write> void writeWav(benchmark::State& state, Write&& write)
{
    const fs::path path =
        fs::temp_directory_path() / ("zoral-bench-wav-" + std::to_string(::getpid()));
    std::vector<float> block(512, 0.25f);
    for (auto _ : state)
    {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        write(fd, block);
        ::close(fd);
    }
    fs::remove(path);
    state.counters["ns_per_sample"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * wavSamples,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_WavWrite_PlainWrite(benchmark::State& state)
{
    writeWav(state,
             [](int fd, const std::vector<float>& block)
             {
                 for (int64_t done = 0; done < wavSamples; done += 512)
                     if (::write(fd, block.data(), block.size() * sizeof(float)) < 0)
                         return;
             });
}
BENCHMARK(BM_WavWrite_PlainWrite)->Unit(benchmark::kMillisecond);

void BM_WavWrite_WavStream(benchmark::State& state)
{
    writeWav(state,
             [](int fd, const std::vector<float>& block)
             {
                 zoral::tool::WavStream wav(fd, "bench.wav", 44100.0);
                 for (int64_t done = 0; done < wavSamples; done += 512)
                     wav.write(block.data(), 512);
                 wav.finish();
             });
}
BENCHMARK(BM_WavWrite_WavStream)->Unit(benchmark::kMillisecond);

// --- Whole processes --------------------------------------------------------------------------

struct Scratch
{
    fs::path dir = fs::temp_directory_path() / ("zoral-bench-" + std::to_string(::getpid()));
    fs::path fullBank = dir / "full.aystate";
    Scratch()
    {
        fs::create_directories(dir);
        std::ofstream(dir / "held.txt") << "0 90 45 7f\n";
        std::ofstream(dir / "empty.txt") << "";
        std::unique_ptr<zoral::Synth> synth(new zoral::Synth);
        zoral::bench::fillFullBank(*synth);
        std::string text;
        zoral::writeStateText(text, *synth);
        std::ofstream(fullBank, std::ios::binary) << text;
    }
    ~Scratch() { fs::remove_all(dir); }
};

Scratch& scratch()
{
    static Scratch s;
    return s;
}

extern "C" char** environ;

bool runProcess(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string slurp(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void runEach(benchmark::State& state, const std::vector<std::string>& args)
{
    for (auto _ : state)
        if (!runProcess(args))
        {
            state.SkipWithError("the process failed");
            return;
        }
}

void BM_Process_Render120sHeldNote(benchmark::State& state)
{
    const Scratch& s = scratch();
    constexpr int64_t samples = 120 * 44100;
    runEach(state, {ZORAL_TOOL, "render", (s.dir / "held.txt").string(), "-o",
                    (s.dir / "held.wav").string(), "--samples", std::to_string(samples)});
    state.counters["realtime_x"] = benchmark::Counter(
        120.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Process_Render120sHeldNote)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Process_RenderNothing(benchmark::State& state)
{
    const Scratch& s = scratch();
    runEach(state, {ZORAL_TOOL, "render", (s.dir / "empty.txt").string(), "-o",
                    (s.dir / "empty.wav").string(), "--samples", "0"});
}
BENCHMARK(BM_Process_RenderNothing)->Unit(benchmark::kMillisecond)->UseRealTime();

void reportBank(benchmark::State& state, const fs::path& out)
{
    const Scratch& s = scratch();
    state.counters["MB"] = static_cast<double>(fs::file_size(s.fullBank)) / 1e6;
    state.counters["same_bytes"] = slurp(out) == slurp(s.fullBank) ? 1 : 0;
}

void BM_Process_FullBankRoundTrip_TightC(benchmark::State& state)
{
    const Scratch& s = scratch();
    runEach(state,
            {ZORAL_STATE_BASELINE, s.fullBank.string(), (s.dir / "baseline.aystate").string()});
    reportBank(state, s.dir / "baseline.aystate");
}
BENCHMARK(BM_Process_FullBankRoundTrip_TightC)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

void BM_Process_FullBankRoundTrip_Zoral(benchmark::State& state)
{
    const Scratch& s = scratch();
    runEach(state, {ZORAL_TOOL, "render", (s.dir / "empty.txt").string(), "-o",
                    (s.dir / "bank.wav").string(), "--samples", "0", "--state", s.fullBank.string(),
                    "--save-state", (s.dir / "zoral.aystate").string()});
    reportBank(state, s.dir / "zoral.aystate");
}
BENCHMARK(BM_Process_FullBankRoundTrip_Zoral)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

} // namespace

BENCHMARK_MAIN();
