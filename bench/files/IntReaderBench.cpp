// The integer readers on one full instrument's tables (4096 rows of 15 numbers and 16
// arpeggios of 4096 rows of two, about 190,000 numbers in 1.1 MB of text, values in the
// editor's ranges): the C library's strtol, std::from_chars with the whitespace skip and the
// sign and saturation rules the formats need, the scalar scanInt, and the block reader that
// the instrument text uses for its tables, converting and only validating. Each benchmark
// checks the sum of the values it read, so none of them can skip work the others do.

#include "files/IntStream.h"
#include "files/TextCursor.h"

#include "engine/Synth.h"

#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <system_error>

namespace zoral
{
namespace
{

struct Table
{
    std::string text;
    int64_t count = 0;
    int64_t sum = 0;
};

int32_t uniform(std::mt19937& rng, int32_t lo, int32_t hi)
{
    return lo + static_cast<int32_t>(rng() % static_cast<uint32_t>(hi - lo + 1));
}

const Table& table()
{
    static const Table t = []
    {
        Table made;
        std::mt19937 rng(99);
        const auto add = [&](int32_t value, char separator)
        {
            made.text += std::to_string(value);
            made.text += separator;
            ++made.count;
            made.sum += value;
        };
        const int32_t ranges[15][2] = {{0, 1}, {0, 1},    {0, 1},  {-4095, 4095},   {0, 1},
                                       {0, 1}, {-31, 31}, {0, 1},  {-65535, 65535}, {0, 1},
                                       {0, 1}, {0, 15},   {-1, 1}, {-4095, 4095},   {0, 1}};
        for (int32_t r = 0; r < tableRows; ++r)
            for (int32_t f = 0; f < 15; ++f)
                add(uniform(rng, ranges[f][0], ranges[f][1]), f == 14 ? '\n' : ' ');
        for (int32_t a = 0; a < numArpeggios; ++a)
            for (int32_t k = 0; k < tableRows; ++k)
            {
                add(uniform(rng, -127, 127), ' ');
                add(uniform(rng, 0, 1), '\n');
            }
        return made;
    }();
    return t;
}

const uint8_t* begin(const Table& t)
{
    return reinterpret_cast<const uint8_t*>(t.text.data());
}

void finish(benchmark::State& state, const Table& t, int64_t sum)
{
    if (sum != t.sum)
        state.SkipWithError("the values read differ from the values written");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * t.count);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(t.text.size()));
}

void BM_Ints_Strtol(benchmark::State& state)
{
    const Table& t = table();
    int64_t sum = 0;
    for (auto _ : state)
    {
        sum = 0;
        const char* p = t.text.c_str();
        for (int64_t i = 0; i < t.count; ++i)
        {
            char* end = nullptr;
            sum += std::strtol(p, &end, 10);
            p = end;
        }
        benchmark::DoNotOptimize(sum);
    }
    finish(state, t, sum);
}

// What the formats need from a decimal reader, built on from_chars: C-locale whitespace
// first, an optional "+" (from_chars takes only "-"), and saturation to the int32 range.
inline const uint8_t* fromCharsInt(const uint8_t* p, const uint8_t* end, int32_t& out, bool& ok)
{
    while (p < end && isTextSpace(*p))
        ++p;
    const uint8_t* digits = p;
    if (p < end && *p == '+' && end - p > 1 && p[1] != '-')
        ++digits;
    int32_t value = 0;
    const auto r = std::from_chars(reinterpret_cast<const char*>(digits),
                                   reinterpret_cast<const char*>(end), value, 10);
    ok = r.ec != std::errc::invalid_argument;
    if (r.ec == std::errc::result_out_of_range)
        value = *digits == '-' ? std::numeric_limits<int32_t>::min()
                               : std::numeric_limits<int32_t>::max();
    out = value;
    return ok ? reinterpret_cast<const uint8_t*>(r.ptr) : p;
}

void BM_Ints_FromChars(benchmark::State& state)
{
    const Table& t = table();
    const uint8_t* const end = begin(t) + t.text.size();
    int64_t sum = 0;
    for (auto _ : state)
    {
        sum = 0;
        const uint8_t* p = begin(t);
        for (int64_t i = 0; i < t.count; ++i)
        {
            int32_t value;
            bool ok;
            p = fromCharsInt(p, end, value, ok);
            sum += value;
        }
        benchmark::DoNotOptimize(sum);
    }
    finish(state, t, sum);
}

void BM_Ints_ScanInt(benchmark::State& state)
{
    const Table& t = table();
    const uint8_t* const end = begin(t) + t.text.size();
    int64_t sum = 0;
    for (auto _ : state)
    {
        sum = 0;
        const uint8_t* p = begin(t);
        for (int64_t i = 0; i < t.count; ++i)
        {
            const IntScan r = scanInt(p, end, 10);
            sum += r.value;
            p = r.next;
        }
        benchmark::DoNotOptimize(sum);
    }
    finish(state, t, sum);
}

void BM_Ints_BlockRead(benchmark::State& state)
{
    const Table& t = table();
    const uint8_t* const end = begin(t) + t.text.size();
    int64_t sum = 0;
    for (auto _ : state)
    {
        sum = 0;
        IntStream numbers(begin(t), end);
        numbers.readBatches(t.count,
                            [&](const int32_t* values, int64_t n)
                            {
                                for (int64_t i = 0; i < n; ++i)
                                    sum += values[i];
                            });
        benchmark::DoNotOptimize(sum);
    }
    finish(state, t, sum);
}

// Validation only: does every number parse? The from_chars loop must still convert.
void BM_Ints_FromCharsValidate(benchmark::State& state)
{
    const Table& t = table();
    const uint8_t* const end = begin(t) + t.text.size();
    for (auto _ : state)
    {
        const uint8_t* p = begin(t);
        bool all = true;
        for (int64_t i = 0; i < t.count; ++i)
        {
            int32_t value;
            bool ok;
            p = fromCharsInt(p, end, value, ok);
            all &= ok;
        }
        if (!all)
            state.SkipWithError("validation failed");
        benchmark::DoNotOptimize(p);
    }
    finish(state, t, t.sum);
}

void BM_Ints_BlockSkip(benchmark::State& state)
{
    const Table& t = table();
    const uint8_t* const end = begin(t) + t.text.size();
    for (auto _ : state)
    {
        IntStream numbers(begin(t), end);
        int64_t parsed = 0;
        if (!numbers.skip(t.count, parsed))
            state.SkipWithError("validation failed");
        benchmark::DoNotOptimize(parsed);
    }
    finish(state, t, t.sum);
}

BENCHMARK(BM_Ints_Strtol)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ints_FromChars)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ints_ScanInt)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ints_BlockRead)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ints_FromCharsValidate)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ints_BlockSkip)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace zoral
