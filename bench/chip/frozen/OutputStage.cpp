// The output stage: eight interpolated sub-samples per host sample, the 191-tap decimation
// filter and the running-mean DC filter.
//
// Decimation. Number the sub-samples by age a (0 = the newest, sub-sample 7 of this host
// sample); the filter output is y = sum over a = 1..191 of g[a] x[a] with g[a] = c[|a - 96|].
// The sum is linear in the sub-samples. With G[a] = g[1] + ... + g[a], a step of height d at
// age a adds d G[a] to it, which is d times the whole filter gain once a >= 191. So the stage
// keeps y as gain * level + residual: a change of the sub-samples adds d (G[a] - gain) to the
// residuals of the 24 outputs it is in the middle of and d to the level. A host sample whose
// sub-samples hold still costs one addition: the filter's work follows the level changes.
//
// Interpolation. A sub-sample is a quadratic through the last four chip levels, so a level
// change at a chip step moves the sub-samples from there to three steps later by its height
// times a weight that depends only on where they fall between the steps. What one change adds
// to the output, through the interpolation and the filter, is then a quadratic in the phase of
// its step (ChangeResponses.h), and the stage adds it at once: the chip level goes into the
// level term, the response into the residuals of the 28 host samples it reaches. Changes
// anywhere in the block just add up. Where they are dense (three or more in a host sample) it
// is cheaper to interpolate all eight sub-samples of each host sample and sum the filter
// directly, and the stage switches to that form until eight host samples in a row have ended
// on four equal chip levels. Below a step size of 1/8 (a chip clock under 8 times the host rate) a
// change reaches too far ahead for a response of 28 host samples, and the stage stays in the
// direct form.
//
// Chip steps. Where the steps of the next host samples fall comes from the phase tables of
// StepGrid.h, exactly as the phase additions would place them. Between level changes the
// generators only count: the stage works out how many chip steps can pass before one of them
// can change the level and adds the counted steps to the generators when it gets there. Where
// something can happen, the generators run one after the other over the chip steps of the host
// sample (at most eight), each in closed form when nothing but counting happens in those steps,
// or when at most one wrap, noise shift or envelope position change does; otherwise that
// generator steps one by one. Either way the levels are those of calling chipStep once per
// step.
#include "chip/frozen/OutputStage.h"

#include "chip/frozen/GeneratorSteps.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include <immintrin.h>

namespace zoral::frozen
{

// Half of the symmetric 191-tap low-pass that decimates the eight sub-samples of a host sample
// to one: c[j] is the tap at distance j (in sub-samples) from the centre. Unity gain at DC
// (the taps sum to 0.99997), pass band up to 0.4 x host rate, stop band from 0.6 x host rate.
const double firCoefficients[96] = {
    // clang-format off
    0.125, 0.12176343577287731, 0.11236045936950932, 0.09767599871695232,
    0.07907201208140595, 0.05823318062093958, 0.03697891926445195, 0.017065133989980476,
    0, -0.013104323383225543, -0.021627310017882196, -0.0254735309425472,
    -0.02504275058758609, -0.021143584622178104, -0.01486456304340213, -0.007421229604153888,
    0, 0.006381274941685413, 0.010979501242341259, 0.013388189369997496,
    0.013550476647788672, 0.01172566057463055, 0.008417635859832018, 0.004278125285115251,
    0, -0.0037839040415292386, -0.006583111539570221, -0.008103373957295629,
    -0.008267292819200736, -0.0072020238234656924, -0.0051990251084333425, -0.002654350786675918,
    0, 0.002362857541796649, 0.0041192521414141585, 0.005077426469745993,
    0.00518389843461239, 0.004516568581586775, 0.003259119283906918, 0.0016624165446378462,
    0, -0.0014750752642111449, -0.0025657163651900345, -0.0031540624117984395,
    -0.003210329988021943, -0.0027874356824117317, -0.002003740055205429, -0.0010178225878206125,
    0, 0.0008947069583494131, 0.0015481870327877937, 0.0018927324805381538,
    0.0019152679330965555, 0.001652732027036987, 0.0011803558710661009, 0.0005954876719379528,
    0, -0.0005158189609076553, -0.0008855664539039263, -0.0010737727700273478,
    -0.0010772534348943575, -0.000921277873093193, -0.0006518231028671039, -0.0003256417948683862,
    0, 0.00027624866838952986, 0.0004690191855396248, 0.0005621256512151873,
    0.0005571385145753094, 0.00047045611576184863, 0.0003284617538509658, 0.00016182578767055206,
    0, -0.00013323230495695704, -0.000222588059270278, -0.00026228714374322104,
    -0.00025535069106550544, -0.00021158452917708308, -0.0001447966132360757, -6.983908221068016e-05,
    0, 5.487570011894918e-05, 8.93446142180771e-05, 0.00010240229300393402,
    9.675942666412042e-05, 7.762197826243427e-05, 5.128116024220218e-05, 2.3798193576966866e-05,
    0, -1.7094212558802156e-05, -2.639682879327516e-05, -2.8494281690666197e-05,
    -2.513458613563101e-05, -1.8610264502005432e-05, -1.117761640887225e-05, -4.618311399205194e-06,
    // clang-format on
};

namespace
{

constexpr int subSamples = 8;
constexpr int firTaps = 191;

// Four doubles as one vector (GCC/Clang vector extension), aligned to 8 only so that it can be
// read and written at any slot of the residual window. The stage is compiled twice, for plain
// x86-64 (where a Quad is two SSE2 registers) and for AVX2 with FMA (one register, and the
// compiler fuses the multiply-adds); the results differ in the last bits only.
typedef double Quad __attribute__((vector_size(32), aligned(8), may_alias));

#define STAGE_INLINE inline __attribute__((always_inline))

// A Quad at p (any 8-aligned place).
#define QUAD(p) (*reinterpret_cast<Quad*>(p))
#define CONST_QUAD(p) (*reinterpret_cast<const Quad*>(p))

double tapAtAge(int age)
{
    const int distance = age > 96 ? age - 96 : 96 - age;
    return age <= 0 || distance > 95 ? 0.0 : firCoefficients[distance];
}

struct FilterRows
{
    // reach[g][k]: what a unit step from sub-sample g on adds to the residual of the output due
    // k host samples later, counting from the host sample of sub-sample 0 (g up to 39, so up to
    // four host samples ahead): -gain for the outputs before the sub-sample's own host sample
    // (the level term has the step already), then G[age] - gain, 0 once the filter has passed.
    double reach[40][changeReach];
    double gain; // G[191], all taps
};

const FilterRows filterRows = []
{
    FilterRows rows{};
    double reached[firTaps + 1];
    reached[0] = 0.0;
    for (int age = 1; age <= firTaps; ++age)
        reached[age] = reached[age - 1] + tapAtAge(age);
    rows.gain = reached[firTaps];
    for (int g = 0; g < 40; ++g)
        for (int k = 0; k < changeReach; ++k)
        {
            const int age = 8 * k + 7 - g;
            rows.reach[g][k] = age < 0 ? -rows.gain : reached[std::min(age, firTaps)] - rows.gain;
        }
    return rows;
}();

// The interpolation weight of a change x = t + m stepSize after its step (see
// ChangeResponses.h), and its pieces as polynomials in t: piece k holds for x in [k, k + 1).
double changeWeight(double x)
{
    if (x < 1.0)
        return 0.25 * x * x;
    if (x < 2.0)
        return 0.25 + 0.5 * (x - 1.0);
    if (x < 3.0)
        return 1.0 - 0.25 * (3.0 - x) * (3.0 - x);
    return 1.0;
}

// Coefficients of t^0, t^1, t^2 of the weight's piece k at x = t + offset.
void weightPolynomial(int k, double offset, double coefficient[3])
{
    switch (k)
    {
        case 0:
            coefficient[0] = 0.25 * offset * offset;
            coefficient[1] = 0.5 * offset;
            coefficient[2] = 0.25;
            break;
        case 1:
            coefficient[0] = 0.25 + 0.5 * (offset - 1.0);
            coefficient[1] = 0.5;
            coefficient[2] = 0.0;
            break;
        case 2:
        {
            const double a = 3.0 - offset;
            coefficient[0] = 1.0 - 0.25 * a * a;
            coefficient[1] = 0.5 * a;
            coefficient[2] = -0.25;
            break;
        }
        default:
            coefficient[0] = 1.0;
            coefficient[1] = 0.0;
            coefficient[2] = 0.0;
            break;
    }
}

// The response of a unit change on sub-sample q at phases t in [low, high), where each weight
// keeps its piece, as a quadratic in t: rows[c] holds the coefficients of t^c.
void pieceResponse(double stepSize, int q, double low, double high, double (&rows)[3][changeReach])
{
    const double middle = 0.5 * (low + high);
    for (auto& row : rows)
        for (double& value : row)
            value = 0.0;
    double before[3] = {0.0, 0.0, 0.0};
    for (int m = 0; q + m < 40; ++m)
    {
        const double offset = m * stepSize;
        const int k = std::min(3, static_cast<int>(middle + offset));
        double now[3];
        weightPolynomial(k, offset, now);
        for (int c = 0; c < 3; ++c)
            for (int r = 0; r < changeReach; ++r)
                rows[c][r] += (now[c] - before[c]) * filterRows.reach[q + m][r];
        for (int c = 0; c < 3; ++c)
            before[c] = now[c];
        if (k == 3)
            break;
    }
}

} // namespace

void buildChangeResponses(ChangeResponses& responses, double stepSize)
{
    std::memset(&responses, 0, sizeof(ChangeResponses));
    responses.stepSize = stepSize;
    // Knot j + 1 is passed by the sub-sample m with m stepSize < j + 1 <= (m + 1) stepSize,
    // at phase j + 1 - m stepSize.
    for (int j = 0; j < 3; ++j)
    {
        const double m = std::ceil((j + 1) / stepSize) - 1.0;
        responses.knots[j] = (j + 1) - m * stepSize;
    }
    std::sort(responses.knots, responses.knots + 3);
    // Knot n of the spline (any n, beyond the host sample too) in the t of sub-sample q: the
    // spline's intervals run in ascending y, so each sub-sample's pieces come in descending t.
    const double descending[4] = {stepSize, responses.knots[2], responses.knots[1],
                                  responses.knots[0]};
    const auto knotAt = [&](int n, int q)
    {
        const int qn = n >= 0 ? n / 4 : -((3 - n) / 4);
        return (q - qn) * stepSize + descending[n - 4 * qn];
    };
    for (int j = 0; j < 32; ++j)
    {
        const int q = j / 4;
        ChangeInterval& in = responses.intervals[j];
        in.high = knotAt(j, q);
        in.low = knotAt(j + 1, q);
        const double width = in.high - in.low;
        if (width > 0.0)
        {
            in.lowScale = 1.0 / ((knotAt(j - 1, q) - in.low) * width);
            in.highScale = 1.0 / ((in.high - knotAt(j + 2, q)) * width);
        }
    }
    // Row i + 2 is the i-th B-spline's coefficient: the blossom of the response's quadratic on
    // any interval where that B-spline is nonzero, at the B-spline's two inner knots. The widest
    // such interval is taken; a row without one is never weighted.
    for (int i = -2; i < 32; ++i)
    {
        int from = -1;
        double widest = 0.0;
        for (int j = std::max(0, i); j <= std::min(31, i + 2); ++j)
        {
            const double width = responses.intervals[j].high - responses.intervals[j].low;
            if (width > widest)
            {
                widest = width;
                from = j;
            }
        }
        if (from < 0)
            continue;
        const int q = from / 4;
        double piece[3][changeReach];
        pieceResponse(stepSize, q, responses.intervals[from].low, responses.intervals[from].high,
                      piece);
        const double u = knotAt(i + 1, q);
        const double v = knotAt(i + 2, q);
        const double mean = 0.5 * (u + v);
        const double product = u * v;
        for (int r = 0; r < changeReach; ++r)
            responses.rows[i + 2][r] = piece[0][r] + piece[1][r] * mean + piece[2][r] * product;
    }
}

bool processorHasWideKernels()
{
    static const bool have = []
    {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
               __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
               __builtin_cpu_supports("popcnt");
    }();
    return have;
}

namespace
{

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
    const int32_t period = chip.tonePeriod;
    const int32_t threshold = steps::toneThreshold(chip);
    wraps = 0;
    if (counter + n < period)
    {
        // No wrap: the counter reaches counter + n, and the bit is 1 on the steps where it is
        // still below the threshold (high half only).
        chip.toneCounter = counter + n;
        return chip.toneHigh != 0 ? firstSteps(clampSteps(threshold - counter - 1, n)) : 0u;
    }
    if (period >= subSamples)
    {
        // One wrap, at step w: before it the old half with the counter still rising, from it
        // the new half counting from 0.
        const int32_t w = std::max(1, period - counter);
        const uint32_t before = firstSteps(w - 1);
        const uint32_t after = firstSteps(std::min(n, w + threshold - 1)) & ~before;
        const uint32_t bits =
            chip.toneHigh != 0 ? firstSteps(clampSteps(threshold - counter - 1, w - 1)) : after;
        wraps = 1u << (w - 1);
        chip.toneCounter = n - w;
        chip.toneHigh ^= 1;
        return bits;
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

// The levels of n steps when the envelope changes position on several of them but does not
// restart: a countdown to each change, with the end of a segment taken as the shape says. False
// (nothing advanced) when a restart is pending or comes with sync.
inline bool shortEnvelopeLevels(Generators& chip, int32_t n, uint32_t gates, uint32_t restarts,
                                double* out)
{
    if (chip.envRestart != 0 || restarts != 0 || chip.envRunning == 0)
        return false;
    const int32_t period = std::max(1, chip.envPeriod);
    int32_t until = std::max(1, chip.envPeriod - chip.envCounter); // steps to the next change
    int32_t position = chip.envPosition;
    const EnvelopeShape& shape = envelopeShapes[chip.envShape];
    int32_t flip = chip.envFlip;
    int32_t base = steps::envelopeIndex(shape, flip, 0); // the index is base ^ position
    int32_t running = 1;
    const int32_t fixedIndex = chip.envMode != 0 ? -1 : chip.fixedVolume * 2 + 1;
    const float* levels = chip.levels;
    for (int32_t k = 0; k < n; ++k)
    {
        const bool change = --until == 0;
        position += change ? 1 : 0;
        until = change ? period : until;
        if (position == 32)
        {
            // The segment ends: the shape holds (the counting stops) or runs on.
            steps::endSegment(shape, position, flip, running);
            base = steps::envelopeIndex(shape, flip, 0);
            until = running != 0 ? period : std::numeric_limits<int32_t>::max();
        }
        const int32_t index = fixedIndex < 0 ? base ^ position : fixedIndex;
        out[k] = levels[index * static_cast<int32_t>((gates >> k) & 1u)];
    }
    chip.envPosition = position;
    chip.envFlip = flip;
    chip.envRunning = running;
    chip.envCounter = running != 0 ? period - until : 0;
    return true;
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
// additions is the longest dependency in the stage. It keeps the branch: the wraps follow a
// pattern the predictor learns, and with the comparison off the chain a sub-sample costs one
// addition (two on a wrap) instead of the addition, comparison, mask and subtraction of a
// branch-free form.
inline double advancePhase(double phase, double stepSize, SubPhases& at)
{
    // The wraps collect in a mask, and the counts follow from it after the additions, so that
    // the branch of a wrap has nothing to carry but the subtraction.
    uint32_t steps = 0;
    for (int i = 0; i < subSamples; ++i)
    {
        phase += stepSize;
        if (phase >= 1.0)
        {
            phase -= 1.0;
            steps |= 1u << i;
        }
        at.phase[i] = phase;
    }
    for (int i = 0; i < subSamples; ++i)
        at.stepsUpTo[i] = std::popcount(steps & ((2u << i) - 1u));
    at.count = std::popcount(steps);
    return phase;
}
// Where the chip steps of one host sample fall: bit q set when sub-sample q has one. The same
// additions as advancePhase, for when only the steps are needed.
inline double advancePhaseSteps(double phase, double stepSize, uint32_t& steps, int32_t& count)
{
    steps = 0;
    count = 0;
    for (int i = 0; i < subSamples; ++i)
    {
        phase += stepSize;
        if (phase >= 1.0)
        {
            phase -= 1.0;
            steps |= 1u << i;
            ++count;
        }
    }
    return phase;
}

// Counted steps: how the generators stand after k more chip steps in which none of them does
// anything that could change the level (see quietSteps). What does not matter to the level
// still happens, all at once.

// k steps of a counter that restarts from 0 when it reaches period (0 behaves like 1): the
// counter afterwards, and how many times it restarted.
inline int32_t countWraps(int32_t& counter, int32_t period, int32_t k)
{
    const int32_t first = std::max(1, period - counter); // the step of the first restart
    if (k < first)
    {
        counter += k;
        return 0;
    }
    if (period <= 1)
    {
        counter = 0;
        return k;
    }
    const int32_t later = k - first;
    counter = later % period;
    return 1 + later / period;
}

// Up to 14 shifts of the 17-bit noise register at once: the bit shifted in by the j-th of them
// is old bit j XOR old bit j + 3.
inline uint32_t shiftNoiseUpTo14(uint32_t u, int32_t k)
{
    const uint32_t fresh = (u ^ (u >> 3)) & ((1u << k) - 1u);
    return (u >> k) | (fresh << (17 - k));
}

// The shift is linear in the register's bits, so 256 shifts of a state are the XOR of 256
// shifts of its bytes: a table per byte.
constexpr int32_t noiseJump = 256;
constexpr int32_t noiseCycle = 131071; // the register repeats after 2^17 - 1 shifts

const struct NoiseJumps
{
    uint32_t byte[3][256];
} noiseJumps = []
{
    NoiseJumps jumps{};
    for (int b = 0; b < 3; ++b)
        for (uint32_t v = 0; v < 256; ++v)
        {
            uint32_t u = (v << (8 * b)) & 0x1FFFFu;
            for (int32_t k = 0; k < noiseJump; k += 8)
                u = shiftNoiseUpTo14(u, 8);
            jumps.byte[b][v] = u;
        }
    return jumps;
}();

// n shifts of the 17-bit noise register.
inline int32_t shiftNoiseBy(int32_t state, int32_t n)
{
    uint32_t u = static_cast<uint32_t>(state);
    if (n >= noiseCycle)
        n %= noiseCycle;
    for (; n >= noiseJump; n -= noiseJump)
        u = noiseJumps.byte[0][u & 0xFFu] ^ noiseJumps.byte[1][(u >> 8) & 0xFFu] ^
            noiseJumps.byte[2][u >> 16];
    for (; n > 0; n -= 14)
        u = shiftNoiseUpTo14(u, n < 14 ? n : 14);
    return static_cast<int32_t>(u);
}

// k envelope steps, a pending restart and segment ends included (no sync restarts in between).
inline void advanceEnvelopeBy(Generators& gen, int32_t k)
{
    if (gen.envRestart != 0)
    {
        gen.envRestart = 0;
        gen.envRunning = 1;
        gen.envFlip = envelopeShapes[gen.envShape].startFlip;
    }
    while (gen.envRunning != 0)
    {
        const int32_t first = std::max(1, gen.envPeriod - gen.envCounter);
        if (k < first)
        {
            gen.envCounter += k;
            return;
        }
        const int32_t every = std::max(1, gen.envPeriod);
        const int32_t changes = 1 + (k - first) / every;
        const int32_t toEnd = 32 - gen.envPosition;
        if (changes < toEnd)
        {
            gen.envPosition += changes;
            gen.envCounter = (k - first) % every;
            return;
        }
        // The segment ends on the toEnd-th position change from here.
        k -= first + (toEnd - 1) * every;
        gen.envCounter = 0;
        gen.envPosition = 31;
        steps::advanceEnvelope(gen);
    }
}

inline void addCountedSteps(Generators& gen, int32_t k)
{
    if (k <= 0)
        return;
    gen.toneHigh ^= countWraps(gen.toneCounter, gen.tonePeriod, k) & 1;
    gen.noiseState = shiftNoiseBy(gen.noiseState, countWraps(gen.noiseCounter, gen.noisePeriod, k));
    advanceEnvelopeBy(gen, k);
}

constexpr int32_t noLimit = 1 << 30;
constexpr int32_t maxCountedSteps = 1 << 24; // counted steps are added in before they get more

// How many of the next chip steps cannot change the level, given that the last step's level
// came from the generators as they stand: the steps before the next tone wrap or drop of the
// tone bit, noise shift or envelope position change, of those generators that decide the level
// at the moment. A closed gate leaves only what can open it.
inline int32_t quietSteps(const Generators& gen)
{
    int32_t quiet = noLimit;
    bool closed = false;
    if (gen.toneOff == 0 || gen.sync != 0)
    {
        int32_t next = std::max(1, gen.tonePeriod - gen.toneCounter);
        const int32_t threshold = steps::toneThreshold(gen);
        const bool high = gen.toneHigh != 0 && gen.toneCounter < threshold;
        if (high)
            next = std::min(next, threshold - gen.toneCounter);
        quiet = next - 1;
        closed = gen.toneOff == 0 && !high;
    }
    if (!closed && gen.noiseOff == 0)
    {
        // The output after the j-th shift from now is bit j of the register (j up to 16): the
        // shifts that leave the output as it is cannot change the level.
        const uint32_t state = static_cast<uint32_t>(gen.noiseState);
        const uint32_t bit = state & 1u;
        const uint32_t flips = ((state >> 1) ^ (0u - bit)) & 0xFFFFu;
        const int32_t same = flips == 0 ? 16 : std::countr_zero(flips);
        const int32_t first = std::max(1, gen.noisePeriod - gen.noiseCounter);
        quiet = std::min(quiet, first + same * std::max(1, gen.noisePeriod) - 1);
        closed = bit == 0;
    }
    if (!closed && gen.envMode != 0)
    {
        if (gen.envRestart != 0)
            return 0;
        if (gen.envRunning != 0)
        {
            // A position change to an equal level (the AY's table has each level twice)
            // cannot change it either; one is looked past, not the end of a segment.
            int32_t until = std::max(1, gen.envPeriod - gen.envCounter) - 1;
            const int32_t position = gen.envPosition;
            if (position + 1 < 32)
            {
                const int32_t base = steps::envelopeLevel(gen) ^ position;
                if (gen.levels[base ^ (position + 1)] == gen.levels[base ^ position])
                    until += std::max(1, gen.envPeriod);
            }
            quiet = std::min(quiet, until);
        }
    }
    return quiet;
}

// The direct form's decimation state: the partial sums of the 24 outputs that the sub-samples
// seen so far still contribute to (sums[k] the output due k host samples from now, sums[24..47]
// zero), with a run of runLength host samples whose sub-samples all equal runLevel held back
// (at most 24) and added only when it ends.
struct Decimator
{
    double* sums; // Chip::firSums
    double runLevel;
    int32_t runLength;
};

constexpr int offCentreSubs = 7; // sub-samples 0..6, the ones that meet off-centre taps
constexpr int sumPairs = firBlocks / 2;

// Two doubles as one SSE2 register, for the direct form's sums (16-aligned in Chip).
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

// The change of form, at the window of residuals from the next host sample on, with level the
// newest sub-sample: residual = sums + level (G[age] - gain) for the outputs the sums hold
// (the residuals assume the sub-samples to come stay at level, the sums leave them out).
inline void sumsToResiduals(Decimator& fir, double level, double* residual)
{
    for (int k = 0; k < firBlocks; ++k)
        residual[k] = fir.sums[k] + level * filterRows.reach[0][k];
    for (int k = firBlocks; k < changeReach; ++k)
        residual[k] = 0.0;
}

inline void residualsToSums(Decimator& fir, double level, double* residual)
{
    for (int k = 0; k < firBlocks; ++k)
    {
        fir.sums[k] = residual[k] - level * filterRows.reach[0][k];
        fir.sums[firBlocks + k] = 0.0;
    }
    for (int k = 0; k < changeReach; ++k)
        residual[k] = 0.0;
    fir.runLength = 0;
    fir.runLevel = 0.0;
}

// What the level-change path reads and writes besides the phase and the per-sample values of
// Running: the generators, the points and the tables.
struct StageState
{
    Generators gen; // copied from Chip as a whole, so that it can live in registers
    double points[4];
    bool pointsFlat; // all four points equal (kept up to date by the direct form only)
    // Nothing but the tone decides the level for the whole block (noise off, no sync, a fixed
    // volume or an envelope that holds): the level-change path then steps only the tone, and
    // the noise and envelope take the block's steps at its end. onLevel is the level with the
    // tone bit set.
    bool toneOnly;
    double onLevel;
    double stepSize;
    const ChangeResponses* responses;
    // The knots of the responses as exact phases in the phase tables' units: the least P with
    // P unit >= knot. A change's piece follows from its exact phase with integer compares.
    int64_t knotUnits[3];
    Decimator fir; // the direct form's sums
};

// The values every host sample updates, apart from StageState so that they stay in registers
// for the length of a block: the rarer calls get what they need passed.
struct Running
{
    int32_t quiet;   // chip steps from here that cannot change the level
    int32_t counted; // steps of quiet host samples not yet added to the generators (to the
                     // tone only, when toneOnly)
    int64_t steps;   // chip steps of the block so far
    // The tone's counter and flip-flop, when toneOnly (the generators have them otherwise).
    int32_t toneCounter;
    int32_t toneHigh;
    // The host samples are rendered in the direct form (level the newest sub-sample), not
    // change by change (level the newest chip level); calm counts the host samples in a row
    // there that ended on four equal chip levels.
    bool dense;
    int32_t calm;
    int32_t head; // Chip::firHead
    int32_t dcIndex;
    double level; // Chip::firLevel
    double dcSum; // Chip::dcSum and dcPending
    double dcPending;
};

// Slides the residual window back by firResidualSlide slots once the read position has got
// there (always the same slots, so that the buffer does not depend on where blocks end), and
// so leaves room for a chunk of host samples more.
inline void roomForChunk(int32_t& head, double* residual)
{
    if (head < firResidualSlide)
        return;
    constexpr int32_t moved = firResidualSize - firResidualSlide;
    std::memmove(residual, residual + firResidualSlide, moved * sizeof(double));
    std::memset(residual + moved, 0, firResidualSlide * sizeof(double));
    head -= firResidualSlide;
}

inline bool allEqual(const double* p)
{
    return (p[0] == p[3]) & (p[1] == p[3]) & (p[2] == p[3]);
}

inline StageState loadStage(Chip& chip)
{
    StageState st;
    st.gen = chip;
    for (int i = 0; i < 4; ++i)
        st.points[i] = chip.points[i];
    st.pointsFlat = allEqual(st.points);
    const Generators& gen = chip;
    st.toneOnly = gen.toneOff == 0 && gen.noiseOff != 0 && gen.sync == 0 && gen.tonePeriod >= 4 &&
                  (gen.envMode == 0 || (gen.envRunning == 0 && gen.envRestart == 0));
    st.onLevel = gen.levels[gen.envMode != 0 ? steps::envelopeLevel(gen) : gen.fixedVolume * 2 + 1];
    st.stepSize = chip.stepSize;
    st.responses = &chip.changeResponses;
    for (int j = 0; j < 3; ++j)
        st.knotUnits[j] =
            chip.stepGrid.usable != 0
                ? static_cast<int64_t>(std::ceil(chip.changeResponses.knots[j] *
                                                 static_cast<double>(chip.stepGrid.units)))
                : 0;
    st.fir = {chip.firSums, chip.firRunLevel, chip.firRunLength};
    return st;
}

inline Running loadRunning(const Chip& chip)
{
    // Setters may have run since the last block: the first chip step is run as such.
    Running run{};
    run.toneCounter = chip.toneCounter;
    run.toneHigh = chip.toneHigh;
    run.dense = chip.firDense != 0;
    run.calm = chip.firCalm;
    run.head = chip.firHead;
    run.dcIndex = chip.dcIndex;
    run.level = chip.firLevel;
    run.dcSum = chip.dcSum;
    run.dcPending = chip.dcPending;
    return run;
}

// The last four levels after count more steps at the newest level.
inline void holdPoints(double* p, int32_t count)
{
    if (count >= 3)
    {
        p[0] = p[3];
        p[1] = p[3];
        p[2] = p[3];
    }
    else if (count == 2)
    {
        p[0] = p[2];
        p[1] = p[3];
        p[2] = p[3];
    }
    else if (count == 1)
    {
        p[0] = p[1];
        p[1] = p[2];
        p[2] = p[3];
    }
}

inline void holdPoints(StageState& st, int32_t count)
{
    holdPoints(st.points, count);
    st.pointsFlat = allEqual(st.points);
}

// Counted steps go into the generators and the points.
inline void addCounted(StageState& st, int32_t counted)
{
    addCountedSteps(st.gen, counted);
    holdPoints(st, counted);
}

// Writes back what rendering changes. The generators go back whole: their settings are the
// ones loaded, since no setter runs during a block.
// Adds the counted steps in: to the tone only, when toneOnly (the others get the block's
// steps at its end).
inline void addCountedNow(StageState& st, Running& run)
{
    if (st.toneOnly)
    {
        run.toneHigh ^= countWraps(run.toneCounter, st.gen.tonePeriod, run.counted) & 1;
        holdPoints(st, run.counted);
    }
    else
    {
        addCounted(st, run.counted);
    }
    run.counted = 0;
}

inline void storeStage(Chip& chip, StageState& st, Running& run)
{
    addCountedNow(st, run);
    if (st.toneOnly)
    {
        st.gen.toneCounter = run.toneCounter;
        st.gen.toneHigh = run.toneHigh;
        // The noise and the envelope take all the block's steps.
        Generators rest = st.gen;
        for (int64_t left = run.steps; left > 0; left -= noLimit)
            addCountedSteps(rest, static_cast<int32_t>(std::min<int64_t>(left, noLimit)));
        st.gen.noiseCounter = rest.noiseCounter;
        st.gen.noiseState = rest.noiseState;
        st.gen.envCounter = rest.envCounter;
        st.gen.envPosition = rest.envPosition;
        st.gen.envRestart = rest.envRestart;
        st.gen.envRunning = rest.envRunning;
        st.gen.envFlip = rest.envFlip;
    }
    roomForChunk(run.head, chip.firResidual);
    static_cast<Generators&>(chip) = st.gen;
    for (int i = 0; i < 4; ++i)
        chip.points[i] = st.points[i];
    chip.firLevel = run.level;
    chip.firRunLevel = st.fir.runLevel;
    chip.firRunLength = st.fir.runLength;
    chip.firHead = run.head;
    chip.firCalm = run.calm;
    chip.dcSum = run.dcSum;
    chip.dcPending = run.dcPending;
    chip.dcIndex = run.dcIndex;
}

// One chip step of the generators, as chipStep does it: its level.
inline double stepLevel(Generators& gen)
{
    const int32_t toneBit = steps::tone(gen); // a sync restart here is seen by this step's envelope
    const int32_t noiseBit = steps::noise(gen);
    const int32_t envLevel = steps::envelope(gen);
    return steps::mix(gen, toneBit, noiseBit, envLevel);
}

// The level of the step just made, from the generators as they stand after it: what stepLevel
// returns, for when the step was counted.
inline double levelAfterStep(const Generators& gen)
{
    const int32_t toneBit =
        gen.toneHigh != 0 && gen.toneCounter < steps::toneThreshold(gen) ? 1 : 0;
    return steps::mix(gen, toneBit, gen.noiseState & 1, steps::envelopeLevel(gen));
}

// The running mean of the last 1024 values taken from x, with x in slot dcIndex. The sum takes
// the difference of the new and the dropped value in one addition; within a group of four slots
// the differences add up in dcPending, and the sum of the groups before (dcSum) takes them only
// at the group's end, so that the chain of dependent additions has one per four host samples.
inline double removeDcAt(double& dcSum, double& dcPending, double* dcHistory, int32_t dcIndex,
                         double x)
{
    dcPending = dcPending + (x - dcHistory[dcIndex]);
    dcHistory[dcIndex] = x;
    const double sum = dcSum + dcPending;
    if ((dcIndex & 3) == 3)
    {
        dcSum = sum;
        dcPending = 0.0;
    }
    return x - sum * 0.0009765625;
}

// The sub-sample value at phase t with the four points p: the interpolation quadratic.
inline double interpolate(const double* p, double t)
{
    const double d = p[2] - p[0];
    return t * (d * 0.5 + ((p[3] - p[1]) - d) * 0.25 * t) + p[1] * 0.5 + (p[0] + p[2]) * 0.25;
}

// What the changes of the last three chip steps (points the last four levels) still add to the
// residuals from residual on through the sub-samples to come, if those fall from phase on as
// the additions with stepSize place them, times sign. The level-change path has this in the
// residuals already, the direct form does not.
void addPendingResponses(const double* points, double phase, double stepSize, double sign,
                         double* residual)
{
    for (int32_t r0 = 0; r0 < 3; ++r0)
    {
        const double delta = sign * (points[3 - r0] - points[2 - r0]);
        if (delta == 0.0)
            continue;
        // The change came r0 steps before the newest level; x counts the steps since.
        double t = phase;
        double before = changeWeight(r0 + t);
        int32_t r = r0;
        for (int32_t m = 0; r < 3 && m < 40; ++m)
        {
            t += stepSize;
            if (t >= 1.0)
            {
                t -= 1.0;
                ++r;
            }
            const double now = changeWeight(r + t);
            const double d = delta * (now - before);
            const Quad dd = {d, d, d, d};
            for (int k = 0; k < changeReach; k += 4)
                QUAD(residual + k) += dd * CONST_QUAD(filterRows.reach[m] + k);
            before = now;
        }
    }
}

// Where the chip steps of up to eight host samples fall: a cell of the phase tables with the
// exact phase before it, or (advance null) one host sample placed by the additions, whose steps
// the group holds itself.
struct StepGroup
{
    const StepBits* bits;
    const int64_t* advance;     // StepGrid::advance of the row, noAdvance, or null
    const int16_t* corrections; // StepCell::corrections, or noCorrections
    int64_t start;              // the exact phase before the group, in units (with advance)
    double phase;               // the phase before the group (without a cell)
    int32_t hosts;              // 1 to stepGridHosts
    int32_t total;              // chip steps of the group
    StepBits own;
};

// The advance and corrections of a group without a cell whose phase is in units.
constexpr int64_t noAdvance[stepGridHosts + 1] = {};
constexpr int16_t noCorrections[stepGridHosts + 1] = {};

// The phase at the start of host sample h of a group.
inline double groupPhase(const StepGroup& g, const StepGrid& grid, int32_t h)
{
    if (g.advance == nullptr)
        return g.phase;
    return static_cast<double>(g.start + g.advance[h] + g.corrections[h]) * grid.unit;
}

// Where a change on the ordinal-th chip step of a group (from 1), on bit at of its steps, falls:
// its phase t and the piece of the responses. With the phase in units, both come from the exact
// nominal phase: the group's, plus (at + 1) S, less a unit for each of its steps up to this one,
// plus the correction of the step's host sample (the rounding of the additions within a host
// sample aside). The two agree, and t does not wait for a chain of double additions. Otherwise
// (a group of one host sample whose phase was left by another step size, at then being the
// sub-sample) from the double phase.
struct ChangeAt
{
    double t;
    int32_t piece;
};

inline ChangeAt changeAt(const StepGroup& g, const StepGrid& grid, const int64_t* knotUnits,
                         const double* knots, double stepSize, int32_t at, int32_t ordinal)
{
    if (g.advance == nullptr)
    {
        const double t = g.phase + (at + 1) * stepSize - ordinal;
        return {t, (t >= knots[0] ? 1 : 0) + (t >= knots[1] ? 1 : 0) + (t >= knots[2] ? 1 : 0)};
    }
    const int64_t exact =
        g.start + g.corrections[at >> 3] + (at + 1) * grid.step - int64_t{ordinal} * grid.units;
    return {static_cast<double>(exact) * grid.unit, (exact >= knotUnits[0] ? 1 : 0) +
                                                        (exact >= knotUnits[1] ? 1 : 0) +
                                                        (exact >= knotUnits[2] ? 1 : 0)};
}

constexpr int32_t chunkGroups = chunkHosts;
// Level changes in one host sample from which the stage takes the direct form; it goes back
// after calmHosts host samples in a row without one.
constexpr int32_t denseChanges = 3;
constexpr int32_t calmHosts = 8;
static_assert(chunkHosts / stepGridHosts * (int64_t{stepGridSubs} << stepGridMaxBinades) <
                  maxGridOffset,
              "a chunk's corrections stay within the grid's margin");

// Before a block: the tables for the current step size, and the residuals brought to the form
// of the path this step size takes if the last block rendered with another one.
void prepareStage(Chip& chip)
{
    const double stepSize = chip.stepSize;
    if (chip.stepGrid.stepSize != stepSize)
        buildStepGrid(chip.stepGrid, stepSize);
    if (chip.stepGrid.usable != 0 && chip.changeResponses.stepSize != stepSize)
        buildChangeResponses(chip.changeResponses, stepSize);
    // Only the level-change form depends on the step size (the direct form has nothing of the
    // sub-samples to come in the residuals).
    if (chip.firDense != 0)
        return;
    double* residual = chip.firResidual + chip.firHead;
    const double before = chip.firStepSize;
    if (before != 0.0 && before != stepSize)
        addPendingResponses(chip.points, chip.stepPhase, before, -1.0, residual);
    if (chip.stepGrid.usable == 0)
    {
        Decimator fir{chip.firSums, 0.0, 0};
        residualsToSums(fir, interpolate(chip.points, chip.stepPhase), residual);
        chip.firRunLevel = 0.0;
        chip.firRunLength = 0;
        chip.firDense = 1;
        chip.firCalm = 0;
    }
    else if (before != 0.0 && before != stepSize)
    {
        addPendingResponses(chip.points, chip.stepPhase, stepSize, 1.0, residual);
    }
}

// The render loop, once for any x86-64 processor and once for those with AVX2 and FMA.
namespace plain
{
#define STAGE_WIDE 0
#include "chip/frozen/OutputStageLoop.inc"
#undef STAGE_WIDE
} // namespace plain

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma,bmi,bmi2,popcnt"))),                  \
                             apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma,bmi,bmi2,popcnt")
#endif
namespace wide
{
#define STAGE_WIDE 1
#include "chip/frozen/OutputStageLoop.inc"
#undef STAGE_WIDE
} // namespace wide
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

} // namespace

double decimate(Chip& chip, const double sub[8])
{
    double diffs[subSamples];
    uint32_t bits = 0;
    double before = chip.firLevel;
    for (int i = 0; i < subSamples; ++i)
    {
        diffs[i] = sub[i] - before;
        bits |= diffs[i] != 0.0 ? 1u << i : 0u;
        before = sub[i];
    }
    double* residual = chip.firResidual + chip.firHead;
    if (chip.wideKernels != 0)
        wide::addRowsAt(diffs, bits, residual);
    else
        plain::addRowsAt(diffs, bits, residual);
    chip.firLevel = sub[subSamples - 1];
    const double y = filterRows.gain * chip.firLevel + residual[0];
    ++chip.firHead;
    roomForChunk(chip.firHead, chip.firResidual);
    return y;
}

double removeDc(Chip& chip, double x)
{
    return removeDcAt(chip.dcSum, chip.dcPending, chip.dcHistory, chip.dcIndex, x);
}

void renderSamples(Chip& chip, double* out, int32_t count)
{
    if (chip.wideKernels != 0)
        wide::renderBlock(chip, out, count);
    else
        plain::renderBlock(chip, out, count);
}

// One host sample is a run of one. The processor renders whole runs between its messages and
// frames; this entry point serves callers that go sample by sample.
void renderSample(Chip& chip)
{
    double out;
    renderSamples(chip, &out, 1);
}

} // namespace zoral::frozen
