// Writing and reading a full bank (128 instruments with 4096 rows and 16 arpeggios of 4096
// rows each: about 25 million numbers) with the real text code and with the plain
// snprintf/strtol/strtod implementation, in the same run. Each benchmark reports the text's
// size as bytes processed, so the ratio of the two rows is the speed-up.

#include "files/StateText.h"
#include "reference/ReferenceText.h"
#include "support/FullBank.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

namespace zoral
{
namespace
{

struct Fixture
{
    std::unique_ptr<Synth> source{new Synth};
    std::unique_ptr<Synth> target{new Synth};
    std::unique_ptr<Instrument> scratch = std::make_unique<Instrument>();
    std::string text;
    bool identical = false;

    Fixture()
    {
        bench::fillFullBank(*source);
        writeStateText(text, *source);
        std::string reference;
        referenceWriteStateText(reference, *source);
        std::string viaToChars;
        referenceWriteStateTextToChars(viaToChars, *source);
        identical = reference == text && viaToChars == text;
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

void report(benchmark::State& state, size_t bytes)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_WriteFullBank_Fast(benchmark::State& state)
{
    Fixture& f = fixture();
    if (!f.identical)
        state.SkipWithError("the fast and the reference writer differ");
    std::string out;
    for (auto _ : state)
    {
        out.clear();
        writeStateText(out, *f.source);
        benchmark::DoNotOptimize(out.data());
    }
    report(state, f.text.size());
}

// Into a new string each time, as a save does: the string's growth and its fresh pages are
// part of the cost.
void BM_WriteFullBank_FastFreshString(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state)
    {
        std::string out;
        writeStateText(out, *f.source);
        benchmark::DoNotOptimize(out.data());
    }
    report(state, f.text.size());
}

// Formatting alone: each block goes to a sink that only looks at it.
void BM_WriteFullBank_FastToSink(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state)
    {
        uint64_t seen = 0;
        {
            TextWriter w(TextSink{&seen, [](void* context, const char* data, size_t size) {
                                      *static_cast<uint64_t*>(context) +=
                                          size + static_cast<uint8_t>(data[size - 1]);
                                  }});
            writeStateText(w, *f.source);
        }
        benchmark::DoNotOptimize(seen);
    }
    report(state, f.text.size());
}

// The size pass that lets a write into a string allocate once.
void BM_WriteFullBank_FastSizeOnly(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state)
    {
        const size_t n = stateTextSize(*f.source);
        if (n != f.text.size())
            state.SkipWithError("the size differs from the text's");
        benchmark::DoNotOptimize(n);
    }
    report(state, f.text.size());
}

void BM_WriteFullBank_Snprintf(benchmark::State& state)
{
    Fixture& f = fixture();
    std::string out;
    for (auto _ : state)
    {
        out.clear();
        referenceWriteStateText(out, *f.source);
        benchmark::DoNotOptimize(out.data());
    }
    report(state, f.text.size());
}

// The plain writer on std::to_chars, into a reused string as the first benchmark.
void BM_WriteFullBank_ToChars(benchmark::State& state)
{
    Fixture& f = fixture();
    if (!f.identical)
        state.SkipWithError("the fast and the reference writer differ");
    std::string out;
    for (auto _ : state)
    {
        out.clear();
        referenceWriteStateTextToChars(out, *f.source);
        benchmark::DoNotOptimize(out.data());
    }
    report(state, f.text.size());
}

// One validating pass over the whole text: what a failed load costs, and half of a good one.
void BM_ReadFullBank_FastScan(benchmark::State& state)
{
    Fixture& f = fixture();
    const auto* data = reinterpret_cast<const uint8_t*>(f.text.data());
    StateScan scan;
    for (auto _ : state)
    {
        if (!scanStateText(TextCursor{data, static_cast<int32_t>(f.text.size()), 0}, scan))
            state.SkipWithError("scan failed");
    }
    report(state, f.text.size());
}

// The whole all-or-nothing load: scan, then parse each instrument again and copy it in.
void BM_ReadFullBank_FastScanApply(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state)
    {
        TextCursor cursor{reinterpret_cast<const uint8_t*>(f.text.data()),
                          static_cast<int32_t>(f.text.size()), 0};
        if (!readStateTextStored(cursor, *f.target, *f.scratch))
            state.SkipWithError("load failed");
    }
    std::string again;
    writeStateText(again, *f.target);
    if (again != f.text)
        state.SkipWithError("the loaded bank does not write back the same text");
    report(state, f.text.size());
}

// The all-or-nothing load without the scratch and its copies: after the scan has accepted the
// text, each instrument is parsed straight into the bank (the caller must then keep the audio
// thread off an instrument while it is parsed, about a millisecond for a full one).
void BM_ReadFullBank_FastScanParseInPlace(benchmark::State& state)
{
    Fixture& f = fixture();
    const auto* data = reinterpret_cast<const uint8_t*>(f.text.data());
    const int32_t size = static_cast<int32_t>(f.text.size());
    for (auto _ : state)
    {
        StateScan scan;
        if (!scanStateText(TextCursor{data, size, 0}, scan))
            state.SkipWithError("scan failed");
        for (int32_t i = 0; i < numInstruments; ++i)
            readInstrumentAt(data, size, scan.instrumentOffsets[i], f.target->bank[i]);
    }
    report(state, f.text.size());
}

// One parse of every instrument straight into the target, as the baseline below does, with
// no validation first: the pure reading speed, pass against pass.
void BM_ReadFullBank_FastOnePass(benchmark::State& state)
{
    Fixture& f = fixture();
    const auto* data = reinterpret_cast<const uint8_t*>(f.text.data());
    const int32_t size = static_cast<int32_t>(f.text.size());
    StateScan scan;
    scanStateText(TextCursor{data, size, 0}, scan);
    for (auto _ : state)
        for (int32_t i = 0; i < numInstruments; ++i)
            if (!readInstrumentAt(data, size, scan.instrumentOffsets[i], f.target->bank[i]))
                state.SkipWithError("read failed");
    report(state, f.text.size());
}

// The two parts of the apply step on their own: every instrument parsed into the one
// scratch (which stays in the cache), and every scratch copy into the bank (which does not).
void BM_ReadFullBank_FastParseIntoScratch(benchmark::State& state)
{
    Fixture& f = fixture();
    const auto* data = reinterpret_cast<const uint8_t*>(f.text.data());
    const int32_t size = static_cast<int32_t>(f.text.size());
    StateScan scan;
    scanStateText(TextCursor{data, size, 0}, scan);
    for (auto _ : state)
        for (int32_t i = 0; i < numInstruments; ++i)
            if (!readInstrumentAt(data, size, scan.instrumentOffsets[i], *f.scratch))
                state.SkipWithError("read failed");
    report(state, f.text.size());
}

void BM_ReadFullBank_FastCopyOnly(benchmark::State& state)
{
    Fixture& f = fixture();
    const auto* data = reinterpret_cast<const uint8_t*>(f.text.data());
    const int32_t size = static_cast<int32_t>(f.text.size());
    StateScan scan;
    scanStateText(TextCursor{data, size, 0}, scan);
    readInstrumentAt(data, size, scan.instrumentOffsets[0], *f.scratch);
    for (auto _ : state)
        for (int32_t i = 0; i < numInstruments; ++i)
            copyInstrumentTextFields(*f.scratch, f.target->bank[i]);
    report(state, f.text.size());
}

// The all-or-nothing load with the same two passes, but built on strtol and strtod: parse
// every instrument into one scratch to validate, then again into the bank.
void BM_ReadFullBank_StrtolScanApply(benchmark::State& state)
{
    Fixture& f = fixture();
    std::unique_ptr<Synth> target(new Synth);
    for (auto _ : state)
    {
        const char* p = f.text.c_str();
        if (!referenceReadStateTextAllOrNothing(p, *target, *f.scratch))
            state.SkipWithError("reference load failed");
    }
    std::string again;
    writeStateText(again, *target);
    if (again != f.text)
        state.SkipWithError("the reference load does not write back the same text");
    report(state, f.text.size());
}

// Straight into the target with strtol and strtod, one pass, nothing validated first.
void BM_ReadFullBank_Strtol(benchmark::State& state)
{
    Fixture& f = fixture();
    std::unique_ptr<Synth> target(new Synth);
    for (auto _ : state)
    {
        const char* p = f.text.c_str();
        if (!referenceReadStateText(p, *target))
            state.SkipWithError("reference load failed");
    }
    std::string again;
    writeStateText(again, *target);
    if (again != f.text)
        state.SkipWithError("the reference load does not write back the same text");
    report(state, f.text.size());
}

// Straight into the target with std::from_chars, one pass, nothing validated first: the
// plain reader on the standard library's fastest conversions.
void BM_ReadFullBank_FromChars(benchmark::State& state)
{
    Fixture& f = fixture();
    std::unique_ptr<Synth> target(new Synth);
    for (auto _ : state)
    {
        const char* p = f.text.data();
        if (!referenceReadStateTextFromChars(p, f.text.data() + f.text.size(), *target))
            state.SkipWithError("reference load failed");
    }
    std::string again;
    writeStateText(again, *target);
    if (again != f.text)
        state.SkipWithError("the reference load does not write back the same text");
    report(state, f.text.size());
}

long statusKb(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, n, field) == 0)
            return std::atol(line.c_str() + n + 1);
    return -1;
}

// Peak resident memory that a full-bank load adds beyond the text and the synth it loads
// into: the target's pages are made resident first, then the peak is reset and one load,
// including the allocation of its scratch instrument, is measured.
void BM_LoadPeakExtraMemory(benchmark::State& state)
{
    Fixture& f = fixture();
    const auto* data = reinterpret_cast<const uint8_t*>(f.text.data());
    const int32_t size = static_cast<int32_t>(f.text.size());
    {
        TextCursor warm{data, size, 0};
        readStateTextStored(warm, *f.target, *f.scratch);
    }
    double extraKb = -1;
    for (auto _ : state)
    {
        std::ofstream("/proc/self/clear_refs") << "5"; // reset the peak to the current size
        const long before = statusKb("VmHWM:");
        auto scratch = std::make_unique<Instrument>();
        TextCursor cursor{data, size, 0};
        StateScan scan;
        if (!scanStateText(cursor, scan))
            state.SkipWithError("scan failed");
        for (int32_t i = 0; i < numStateParameters; ++i)
            f.target->rawParams[i].store(scan.params[i]);
        applyStateSelections(scan, *f.target);
        for (int32_t i = 0; i < numInstruments; ++i)
        {
            readInstrumentAt(data, size, scan.instrumentOffsets[i], *scratch);
            copyInstrumentTextFields(*scratch, f.target->bank[i]);
        }
        const long after = statusKb("VmHWM:");
        extraKb = before >= 0 && after >= 0 ? static_cast<double>(after - before) : -1;
    }
    state.counters["peakExtraKB"] = extraKb;
    state.counters["scratchKB"] = static_cast<double>(sizeof(Instrument)) / 1024.0;
    state.counters["synthMB"] = static_cast<double>(sizeof(Synth)) / 1e6;
}

BENCHMARK(BM_WriteFullBank_Fast)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_WriteFullBank_FastFreshString)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_WriteFullBank_FastToSink)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_WriteFullBank_FastSizeOnly)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_WriteFullBank_ToChars)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_WriteFullBank_Snprintf)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ReadFullBank_FastScan)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ReadFullBank_FastScanApply)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ReadFullBank_FastScanParseInPlace)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ReadFullBank_FastOnePass)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ReadFullBank_FastParseIntoScratch)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ReadFullBank_FastCopyOnly)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ReadFullBank_FromChars)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ReadFullBank_Strtol)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ReadFullBank_StrtolScanApply)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_LoadPeakExtraMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
} // namespace zoral

BENCHMARK_MAIN();
