// The output stage as it stood before it followed the level changes (renderSamples with a
// decimation sum per host sample and the phase additions run one by one), kept so that the
// benchmark can set the two side by side. It steps the generators of a Chip and keeps its
// filter state in the Chip's fields, as it did then: where the state lives decides what the
// compiler can keep in registers, and so the stage's speed.
#include "PreviousStage.h"

#include "chip/GeneratorSteps.h"

#include <cstdint>

#include <immintrin.h>

namespace zoral::previous
{
namespace
{

constexpr int subSamples = 8;
constexpr int offCentreSubs = 7; // sub-samples 0..6, the ones that meet off-centre taps
constexpr int sumPairs = firBlocks / 2;

// Two doubles handled as one SSE2 register (GCC/Clang vector extension).
typedef double Pair __attribute__((vector_size(16), may_alias));

struct DecimationTaps
{
    // perSub[i][k]: the tap that sub-sample i of a host sample meets in the output due k host
    // samples later.
    alignas(32) double perSub[offCentreSubs][firBlocks];
    // runSum[x]: what a host sample whose eight sub-samples are all 1 contributes to the outputs
    // due 0..min(x, 23) host samples later, added up; that is, what a run of such samples
    // contributes to the output x samples after the run began. The taps summed are those met
    // by all eight sub-samples, the centre tap included (sub-sample 7 at 12 samples later).
    alignas(16) double runSum[2 * firBlocks];
};

double tapAtAge(int age)
{
    const int distance = age > 96 ? age - 96 : 96 - age;
    return age <= 0 || distance > 95 ? 0.0 : firCoefficients[distance];
}

const DecimationTaps decimationTaps = []
{
    DecimationTaps taps{};
    double total = 0.0;
    for (int k = 0; k < 2 * firBlocks; ++k)
    {
        for (int i = 0; i < subSamples && k < firBlocks; ++i)
        {
            const double tap = tapAtAge(8 * k + 7 - i);
            if (i < offCentreSubs)
                taps.perSub[i][k] = tap;
            total += tap;
        }
        taps.runSum[k] = total;
    }
    return taps;
}();

inline Pair loadPair(const double* p)
{
    return *reinterpret_cast<const Pair*>(p);
}

// The decimation state of Chip while the stage works on it: the open sums stay in the Chip,
// the held-back run is kept in locals for the length of a block.
struct Decimator
{
    double* sums; // Chip::firSums
    double runLevel;
    int32_t runLength;
};

// Adds a held-back run of equal host samples into firSums: after a run of m samples of level
// v the output due k samples from now has gained v times the taps at distances k + 1 .. k + m
// from the run's samples, and the sums have moved on by m slots.
inline void addRun(Decimator& fir)
{
    const int32_t m = fir.runLength;
    if (m == 0)
        return;
    const Pair v = {fir.runLevel, fir.runLevel};
    const double* runSum = decimationTaps.runSum;
    Pair sums[sumPairs];
    for (int j = 0; j < sumPairs; ++j)
    {
        const Pair later = {fir.sums[2 * j + m], fir.sums[2 * j + 1 + m]};
        const Pair gained =
            Pair{runSum[2 * j + m], runSum[2 * j + 1 + m]} - loadPair(runSum + 2 * j);
        sums[j] = later + gained * v;
    }
    Pair* out = reinterpret_cast<Pair*>(fir.sums);
    for (int j = 0; j < sumPairs; ++j)
        out[j] = sums[j];
    fir.runLength = 0;
}

// A host sample whose eight sub-samples all equal v: extends the held-back run, or starts a
// new one, and returns its output without touching firSums.
inline double decimateFlat(Decimator& fir, double v)
{
    if (fir.runLength == 0 || fir.runLevel != v)
    {
        addRun(fir);
        fir.runLevel = v;
    }
    const int32_t m = fir.runLength;
    fir.runLength = m < firBlocks ? m + 1 : m;
    return fir.sums[m] + v * decimationTaps.runSum[m];
}

inline double decimateBlock(Decimator& fir, const double sub[8])
{
    addRun(fir);
    const Pair* in = reinterpret_cast<const Pair*>(fir.sums);
    Pair sums[sumPairs];
    for (int j = 0; j < sumPairs; ++j)
        sums[j] = in[j];
#pragma GCC unroll 8
    for (int i = 0; i < offCentreSubs; ++i)
    {
        const Pair v = {sub[i], sub[i]};
        for (int j = 0; j < sumPairs; ++j)
            sums[j] += loadPair(decimationTaps.perSub[i] + 2 * j) * v;
    }
    // Sub-sample 7 meets the centre tap in the output due 12 host samples from now.
    sums[firBlocks / 4] += Pair{0.125 * sub[7], 0.0};
    // Hand out the finished output and move the other sums down one slot.
    const double y = sums[0][0];
    Pair* out = reinterpret_cast<Pair*>(fir.sums);
    for (int j = 0; j + 1 < sumPairs; ++j)
        out[j] = __builtin_shufflevector(sums[j], sums[j + 1], 1, 2);
    out[sumPairs - 1] = __builtin_shufflevector(sums[sumPairs - 1], Pair{0.0, 0.0}, 1, 2);
    return y;
}

// decimateBlock with 4-wide fused multiply-adds, for processors that have AVX2 and FMA (chosen
// at run time; the library is built for plain x86-64). The products of the seven sub-samples
// are added up in two independent halves and only then into the open sums, so that the
// dependency on the previous host sample's sums is one add instead of seven. Fused rounding
// makes the result differ from decimateBlock in the last bits only.
__attribute__((target("avx2,fma"))) inline double decimateBlockAvx2(Decimator& fir,
                                                                    const double sub[8])
{
    addRun(fir);
    constexpr int quads = firBlocks / 4;
    __m256d even[quads], odd[quads];
    const __m256d v0 = _mm256_set1_pd(sub[0]);
    const __m256d v1 = _mm256_set1_pd(sub[1]);
    for (int j = 0; j < quads; ++j)
    {
        even[j] = _mm256_mul_pd(_mm256_load_pd(decimationTaps.perSub[0] + 4 * j), v0);
        odd[j] = _mm256_mul_pd(_mm256_load_pd(decimationTaps.perSub[1] + 4 * j), v1);
    }
    for (int i = 2; i < offCentreSubs; ++i)
    {
        const __m256d v = _mm256_set1_pd(sub[i]);
        for (int j = 0; j < quads; ++j)
        {
            __m256d& acc = (i & 1) != 0 ? odd[j] : even[j];
            acc = _mm256_fmadd_pd(_mm256_load_pd(decimationTaps.perSub[i] + 4 * j), v, acc);
        }
    }
    // Sub-sample 7 meets the centre tap in the output due 12 host samples from now.
    odd[3] = _mm256_add_pd(odd[3], _mm256_set_pd(0.0, 0.0, 0.0, 0.125 * sub[7]));
    __m256d sums[quads];
    for (int j = 0; j < quads; ++j)
        sums[j] = _mm256_add_pd(_mm256_loadu_pd(fir.sums + 4 * j), _mm256_add_pd(even[j], odd[j]));
    const double y = _mm256_cvtsd_f64(sums[0]);
    // Hand out the finished output and move the other sums down one slot: lanes 1..3 of a quad
    // and lane 0 of the next one.
    for (int j = 0; j < quads; ++j)
    {
        const __m256d next = j + 1 < quads ? sums[j + 1] : _mm256_setzero_pd();
        const __m256d low = _mm256_permute4x64_pd(sums[j], 0x39);
        const __m256d high = _mm256_permute4x64_pd(next, 0x39);
        _mm256_storeu_pd(fir.sums + 4 * j, _mm256_blend_pd(low, high, 0x8));
    }
    return y;
}

// The interpolation of renderSample for four sub-samples at a time, with AVX2 and FMA: each
// sub-sample is the dot product of its four points with the weights of the same quadratic,
// (1 - t)^2 / 4, 1/2 - t^2 / 4, 1/4 + t/2 - t^2 / 4 and t^2 / 4.
__attribute__((target("avx2,fma"))) inline void
interpolateAvx2(const double* level, const int32_t* stepsUpTo, const double* phase, double* sub)
{
    // Lanes in point order p0..p3 (_mm256_set_pd takes the highest lane first).
    const __m256d a = _mm256_set_pd(0.0, 0.25, 0.5, 0.25);
    const __m256d b = _mm256_set_pd(0.0, 0.5, 0.0, -0.5);
    const __m256d c = _mm256_set_pd(0.25, -0.25, -0.25, 0.25);
    for (int g = 0; g < subSamples; g += 4)
    {
        __m256d products[4];
        for (int k = 0; k < 4; ++k)
        {
            const __m256d t = _mm256_set1_pd(phase[g + k]);
            const __m256d w = _mm256_fmadd_pd(_mm256_fmadd_pd(c, t, b), t, a);
            products[k] = _mm256_mul_pd(_mm256_loadu_pd(level + stepsUpTo[g + k]), w);
        }
        // Four horizontal sums side by side.
        const __m256d h01 = _mm256_hadd_pd(products[0], products[1]);
        const __m256d h23 = _mm256_hadd_pd(products[2], products[3]);
        const __m256d low = _mm256_permute2f128_pd(h01, h23, 0x20);
        const __m256d high = _mm256_permute2f128_pd(h01, h23, 0x31);
        _mm256_storeu_pd(sub + g, _mm256_add_pd(low, high));
    }
}

// Everything a host sample reads and writes besides the phase and the DC history itself.
struct StageState
{
    Generators gen; // copied from Chip as a whole, so that it can live in registers
    double points[4];
    Decimator fir;
    double dcSum;
    double* dcHistory;
    int32_t dcIndex;
};

inline StageState loadStage(Chip& chip)
{
    StageState st;
    st.gen = chip;
    for (int i = 0; i < 4; ++i)
        st.points[i] = chip.points[i];
    st.fir = {chip.firSums, chip.firRunLevel, chip.firRunLength};
    st.dcSum = chip.dcSum;
    st.dcHistory = chip.dcHistory;
    st.dcIndex = chip.dcIndex;
    return st;
}

// Writes back what rendering changes. The generators go back whole: their settings are the
// ones loaded, since no setter runs during a block.
inline void storeStage(Chip& chip, const StageState& st)
{
    static_cast<Generators&>(chip) = st.gen;
    for (int i = 0; i < 4; ++i)
        chip.points[i] = st.points[i];
    chip.firRunLevel = st.fir.runLevel;
    chip.firRunLength = st.fir.runLength;
    chip.dcSum = st.dcSum;
    chip.dcIndex = st.dcIndex;
}

inline double removeDcAt(double& dcSum, double* dcHistory, int32_t dcIndex, double x)
{
    dcSum = dcSum + x - dcHistory[dcIndex];
    dcHistory[dcIndex] = x;
    return x - dcSum * 0.0009765625;
}

// The DC stage of a rendered sample, with the advance of dcIndex.
inline double finishSample(StageState& st, double x)
{
    const double y = removeDcAt(st.dcSum, st.dcHistory, st.dcIndex, x);
    st.dcIndex = (st.dcIndex + 1) & (dcHistorySize - 1);
    return y;
}

// Bits 0..n-1 set (bit k stands for the (k+1)-th chip step of the host sample); n is 0..8.
inline uint32_t firstSteps(int32_t n)
{
    return (1u << n) - 1u;
}

// All ones if bit 0 of x is set, else zero.
inline uint32_t bitMask(int32_t x)
{
    return 0u - static_cast<uint32_t>(x & 1);
}

inline int32_t clampSteps(int32_t k, int32_t n)
{
    return k < 0 ? 0 : (k > n ? n : k);
}

// The tone output over the next n chip steps as a bit mask; the steps that wrap the
// half-period go to wraps.
inline uint32_t runTone(Generators& chip, int32_t n, uint32_t& wraps)
{
    const int32_t counter = chip.toneCounter;
    const int32_t threshold = steps::toneThreshold(chip);
    wraps = 0;
    if (counter + n < chip.tonePeriod)
    {
        // No wrap: the counter reaches counter + n, and the bit is 1 on the steps where it is
        // still below the threshold (high half only).
        chip.toneCounter = counter + n;
        return chip.toneHigh != 0 ? firstSteps(clampSteps(threshold - counter - 1, n)) : 0u;
    }
    uint32_t bits = 0;
    for (int32_t k = 0; k < n; ++k)
    {
        ++chip.toneCounter;
        if (chip.toneCounter >= chip.tonePeriod)
        {
            chip.toneCounter = 0;
            chip.toneHigh = chip.toneHigh == 0 ? 1 : 0;
            wraps |= 1u << k;
        }
        if (chip.toneHigh != 0 && chip.toneCounter < threshold)
            bits |= 1u << k;
    }
    return bits;
}

// The noise output over the next n chip steps as a bit mask.
inline uint32_t runNoise(Generators& chip, int32_t n)
{
    const int32_t period = chip.noisePeriod;
    const int32_t state = chip.noiseState;
    const uint32_t all = firstSteps(n);
    if (period <= 1)
    {
        // A shift on every step. After k shifts bit 0 is the old bit k, and the bits shifted in
        // at the top are old bit j XOR old bit j + 3 for the j-th shift (j + 3 < 17 here).
        const uint32_t u = static_cast<uint32_t>(state);
        const uint32_t fresh = (u ^ (u >> 3)) & all;
        chip.noiseState = static_cast<int32_t>((u >> n) | (fresh << (17 - n)));
        chip.noiseCounter = n > 0 ? 0 : chip.noiseCounter;
        return (u >> 1) & all;
    }
    int32_t shiftAt = period - chip.noiseCounter; // the step of the next shift, from 1
    if (shiftAt < 1)
        shiftAt = 1;
    if (period >= subSamples)
    {
        // At most one shift in at most eight steps.
        const bool shifts = shiftAt <= n;
        const int32_t next = steps::shiftNoise(state);
        const uint32_t before = firstSteps(shifts ? shiftAt - 1 : n);
        chip.noiseState = shifts ? next : state;
        chip.noiseCounter = shifts ? n - shiftAt : chip.noiseCounter + n;
        return (bitMask(state) & before) | (bitMask(next) & all & ~before);
    }
    uint32_t bits = 0;
    int32_t current = state;
    for (int32_t k = 0; k < n; ++k)
    {
        if (++chip.noiseCounter >= period)
        {
            chip.noiseCounter = 0;
            current = steps::shiftNoise(current);
        }
        bits |= static_cast<uint32_t>(current & 1) << k;
    }
    chip.noiseState = current;
    return bits;
}

// The chip levels of the steps of one host sample in the common shape: per step either closed
// (levels[0]) or open, with the open level changing at most once, at step changeAt (from 1;
// past n when it does not change).
struct LevelRun
{
    uint32_t gates; // bit k: the gate is open on step k + 1
    int32_t changeAt;
    double closed, before, after;
};

// Advances the envelope over n steps if it only counts, or changes position at most once,
// and describes the levels; false (nothing advanced) when the envelope has to step one by one:
// a pending restart, sync restarts, or more than one position change possible.
inline bool runEnvelope(Generators& chip, int32_t n, uint32_t restarts, LevelRun& run)
{
    if (chip.envRestart != 0 || restarts != 0)
        return false;
    const bool fromEnvelope = chip.envMode != 0;
    const float* levels = chip.levels;
    const int32_t fixedIndex = chip.fixedVolume * 2 + 1;
    run.closed = levels[0];
    run.before = levels[fromEnvelope ? steps::envelopeLevel(chip) : fixedIndex];
    run.after = run.before;
    run.changeAt = subSamples + 1;
    if (chip.envRunning == 0)
        return true;
    if (chip.envCounter + n < chip.envPeriod)
    {
        chip.envCounter += n;
        return true;
    }
    if (chip.envPeriod < subSamples)
        return false;
    // One position change, at step changeAt, then counting again from 0.
    run.changeAt = chip.envPeriod - chip.envCounter;
    if (run.changeAt < 1)
        run.changeAt = 1;
    chip.envCounter = n - run.changeAt;
    steps::advanceEnvelope(chip);
    // A shape that holds at the end of its segment stops counting with the change.
    if (chip.envRunning == 0)
        chip.envCounter = 0;
    run.after = levels[fromEnvelope ? steps::envelopeLevel(chip) : fixedIndex];
    return true;
}

// Whether all n levels of the run equal v.
inline bool runIsFlat(const LevelRun& run, int32_t n, double v)
{
    const uint32_t all = firstSteps(n);
    const uint32_t before = firstSteps(clampSteps(run.changeAt - 1, n));
    const bool closedSame = ((all & ~run.gates) == 0) | (run.closed == v);
    const bool beforeSame = ((run.gates & before) == 0) | (run.before == v);
    const bool afterSame = ((run.gates & all & ~before) == 0) | (run.after == v);
    return closedSame & beforeSame & afterSame;
}

inline void writeRun(const LevelRun& run, double* out)
{
    const double choice[3] = {run.closed, run.before, run.after};
    for (int32_t k = 0; k < subSamples; ++k)
    {
        const uint32_t open = (run.gates >> k) & 1u;
        const uint32_t changed = k + 1 >= run.changeAt ? 1u : 0u;
        out[k] = choice[open + (open & changed)];
    }
}

// The envelope and mixer one step at a time, for what runEnvelope does not cover.
inline void stepLevels(Generators& chip, int32_t n, uint32_t gates, uint32_t restarts, double* out)
{
    const float* levels = chip.levels;
    const int32_t fixedIndex = chip.fixedVolume * 2 + 1;
    for (int32_t k = 0; k < n; ++k)
    {
        if (((restarts >> k) & 1u) != 0)
            steps::restart(chip);
        const int32_t envLevel = steps::envelope(chip);
        const int32_t index = chip.envMode != 0 ? envLevel : fixedIndex;
        out[k] = levels[index * static_cast<int32_t>((gates >> k) & 1u)];
    }
}

// Where the sub-samples of one host sample fall between chip steps.
struct SubPhases
{
    double phase[subSamples];      // stepPhase after each sub-sample
    int32_t stepsUpTo[subSamples]; // chip steps of this host sample up to each sub-sample
    int32_t count;                 // chip steps of this host sample, 0..8
};

// Advances the phase over one host sample's eight sub-samples exactly as "add stepSize,
// subtract 1 on reaching 1", so that the steps fall on the same sub-samples. This chain of
// additions is the longest dependency in the chip. It keeps the branch: the wraps follow a
// pattern the predictor learns, and with the comparison off the chain a sub-sample costs one
// addition (two on a wrap) instead of the addition, comparison, mask and subtraction of a
// branch-free form.
inline double advancePhase(double phase, double stepSize, SubPhases& at)
{
    int32_t count = 0;
    for (int i = 0; i < subSamples; ++i)
    {
        phase += stepSize;
        if (phase >= 1.0)
        {
            phase -= 1.0;
            ++count;
        }
        at.phase[i] = phase;
        at.stepsUpTo[i] = count;
    }
    at.count = count;
    return phase;
}

// One host sample from its sub-sample phases: the generators over its chip steps, the
// interpolated sub-samples, decimation and DC removal. Returns the finished sample.
template <bool wide> inline double renderOne(StageState& st, const SubPhases& at)
{
    Generators& gen = st.gen;
    const int32_t count = at.count;
    uint32_t wraps;
    const uint32_t toneBits = runTone(gen, count, wraps);
    const uint32_t noiseBits = runNoise(gen, count);
    const uint32_t all = firstSteps(count);
    const uint32_t gates =
        (toneBits | (gen.toneOff != 0 ? all : 0u)) & (noiseBits | (gen.noiseOff != 0 ? all : 0u));
    const uint32_t restarts = gen.sync != 0 ? wraps : 0u;

    // The chip levels: the four interpolation points, then one level per chip step.
    double level[4 + subSamples];
    for (int i = 0; i < 4; ++i)
        level[i] = st.points[i];
    const double newest = level[3];
    const bool pointsFlat = (level[0] == newest) & (level[1] == newest) & (level[2] == newest);

    LevelRun run;
    run.gates = gates;
    if (runEnvelope(gen, count, restarts, run))
    {
        // With all points and all new levels equal, every sub-sample is exactly that level
        // and the points stay as they are.
        if (pointsFlat && runIsFlat(run, count, newest))
            return finishSample(st, decimateFlat(st.fir, newest));
        writeRun(run, level + 4);
    }
    else
    {
        stepLevels(gen, count, gates, restarts, level + 4);
    }
    for (int i = 0; i < 4; ++i)
        st.points[i] = level[count + i];

    double sub[subSamples];
    if constexpr (wide)
    {
        interpolateAvx2(level, at.stepsUpTo, at.phase, sub);
        return finishSample(st, decimateBlockAvx2(st.fir, sub));
    }
    else
    {
        for (int i = 0; i < subSamples; ++i)
        {
            const double* p = level + at.stepsUpTo[i];
            const double t = at.phase[i];
            const double d = p[2] - p[0];
            sub[i] =
                t * (d * 0.5 + ((p[3] - p[1]) - d) * 0.25 * t) + p[1] * 0.5 + (p[0] + p[2]) * 0.25;
        }
        return finishSample(st, decimateBlock(st.fir, sub));
    }
}

// The block loop. All state but the open decimation sums and the DC history stays in locals
// from the first sample to the last.
template <bool wide> inline void renderBlock(Chip& chip, double* out, int32_t count)
{
    if (count <= 0)
        return;
    StageState st = loadStage(chip);
    const double stepSize = chip.stepSize;
    double phase = chip.stepPhase;
    SubPhases at;
    for (int32_t i = 0; i < count; ++i)
    {
        phase = advancePhase(phase, stepSize, at);
        out[i] = renderOne<wide>(st, at);
    }
    storeStage(chip, st);
    chip.stepPhase = phase;
    chip.chipOutput = out[count - 1];
}

// The wide and plain forms of the loop, built for plain x86-64 and calling the AVX2 kernels
// out of line, as they were.
void renderBlockWide(Chip& chip, double* out, int32_t count)
{
    renderBlock<true>(chip, out, count);
}

void renderBlockPlain(Chip& chip, double* out, int32_t count)
{
    renderBlock<false>(chip, out, count);
}

} // namespace

void renderSamples(Chip& chip, double* out, int32_t count)
{
    if (chip.wideKernels != 0)
        renderBlockWide(chip, out, count);
    else
        renderBlockPlain(chip, out, count);
}

} // namespace zoral::previous
