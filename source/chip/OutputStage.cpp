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
// level term, the response into the residuals of the 28 host samples it reaches (32 below a
// step size of 1/8). Changes anywhere in the block just add up. Where they are dense (three or
// more in a host sample) it is cheaper to interpolate all eight sub-samples of each host sample
// and sum the filter directly, and the stage switches to that form until eight host samples in
// a row have ended on four equal chip levels. Below a step size of 1/16 (a chip clock under 4
// times the host rate) a change reaches too far ahead for a response of 32 host samples, and the
// stage stays in the direct form.
//
// Chip steps. Where the steps of the next host samples fall comes from the phase tables of
// StepGrid.h, exactly as the phase additions would place them. Between level changes the
// generators only count: the stage works out how many chip steps can pass before one of them
// can change the level and adds the counted steps to the generators when it gets there. Where
// something can happen, the generators run one after the other over the chip steps of the host
// sample (at most eight below one step per sub-sample), each in closed form when nothing but
// counting happens in those steps, or when at most one wrap, noise shift or envelope position
// change does; otherwise, and from one step per sub-sample on, chip step by chip step. Either way
// the levels are those of calling chipStep once per step.
#include "chip/OutputStage.h"

#include "chip/ChangeResponses.h"
#include "chip/DcFilter.h"
#include "chip/GeneratorEvents.h"
#include "chip/StepPlacement.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include <immintrin.h>

namespace zoral
{

using namespace events;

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

// Four doubles as one vector (GCC/Clang vector extension), aligned to 8 only so that it can be
// read and written at any slot of the residual window. The stage is compiled twice, for plain
// x86-64 (where a Quad is two SSE2 registers) and for AVX2 with FMA (one register, and the
// compiler fuses the multiply-adds); the results differ in the last bits only.
typedef double Quad __attribute__((vector_size(32), aligned(8), may_alias));
// Two doubles, aligned to 8 likewise: the plain kernels' hot loops work in these, since a Quad
// built from a value there goes through the stack (an 8-byte store that a 16-byte load then
// waits for).
typedef double UnalignedPair __attribute__((vector_size(16), aligned(8), may_alias));

#define STAGE_INLINE inline __attribute__((always_inline))

// A Quad at p (any 8-aligned place).
#define QUAD(p) (*reinterpret_cast<Quad*>(p))
#define CONST_QUAD(p) (*reinterpret_cast<const Quad*>(p))

} // namespace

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

#include "chip/DirectFormSteps.inc"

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
    // Three channels: channels B and C (A is in gen), in a copy of Chip's that the block loop
    // holds (a pointer, so that the one-channel state stays small); null with one channel.
    ToneChannel* bc;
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
    st.toneOnly = chip.channelCount != maxChannels && gen.toneOff == 0 && gen.noiseOff != 0 &&
                  gen.sync == 0 && gen.tonePeriod >= 4 &&
                  (gen.envMode == 0 || (gen.envRunning == 0 && gen.envRestart == 0));
    st.bc = nullptr;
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
    if (st.bc != nullptr)
        addCountedStepsOf(st.gen, st.bc, counted);
    else
        addCountedSteps(st.gen, counted);
    holdPoints(st, counted);
}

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

// Writes back what rendering changes. The generators go back whole: their settings are the
// ones loaded, since no setter runs during a block.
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
    if (st.bc != nullptr)
        for (int32_t c = 0; c < maxChannels - 1; ++c)
            chip.channelsBC[c] = st.bc[c];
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
    int32_t whole;
    double fraction;
    splitStepSize(stepSize, whole, fraction);
    for (int32_t r0 = 0; r0 < 3; ++r0)
    {
        const double delta = sign * (points[3 - r0] - points[2 - r0]);
        if (delta == 0.0)
            continue;
        // The change came r0 steps before the newest level; x counts the steps since.
        double t = phase;
        double before = changeWeight(r0 + t);
        int32_t r = r0;
        for (int32_t m = 0; r < 3 && m < changeReachSubs; ++m)
        {
            r += stepsOfSubSample(t, whole, fraction);
            const double now = changeWeight(r + t);
            const double d = delta * (now - before);
            const Quad dd = {d, d, d, d};
            for (int k = 0; k < changeReach; k += 4)
                QUAD(residual + k) += dd * CONST_QUAD(filterRows.reach[m] + k);
            before = now;
        }
    }
}

constexpr int32_t chunkGroups = chunkHosts;
// Counted steps are added into the generators before they get more, so that no count overflows.
constexpr int32_t maxCountedSteps = 1 << 24;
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
#include "chip/OutputStageLoop.inc"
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
#include "chip/OutputStageLoop.inc"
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
    if (chip.wideKernels == 0)
        plain::addRowsAt(diffs, bits, residual);
    else
        wide::addRowsAt(diffs, bits, residual);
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

namespace
{

// The capture of a block: the generators as they stood before it, stepped again over the
// block's chip steps (placed by the same phase rule) with each channel's level kept, so that
// the render itself runs as it does without a capture.
void captureChannels(ChannelCapture& capture, Generators gen, const ToneChannel* bcStart,
                     int32_t channels, double phase, int32_t whole, double fraction, int32_t count)
{
    ToneChannel bc[maxChannels - 1] = {bcStart[0], bcStart[1]};
    float last[maxChannels] = {0.0f, 0.0f, 0.0f};
    // The level of a step is a level table's entry: stored as float, it is exact.
    const auto stepOnce = [&]
    {
        const int32_t a = steps::tone(gen);
        const int32_t b = channels == maxChannels ? steps::toneOf(bc[0], gen) : 0;
        const int32_t c = channels == maxChannels ? steps::toneOf(bc[1], gen) : 0;
        const int32_t noiseBit = steps::noise(gen);
        const int32_t envLevel = steps::envelope(gen);
        last[0] = static_cast<float>(steps::mixOf(gen, gen.levels, a, noiseBit, envLevel));
        if (channels == maxChannels)
        {
            last[1] = static_cast<float>(steps::mixOf(bc[0], gen.levels, b, noiseBit, envLevel));
            last[2] = static_cast<float>(steps::mixOf(bc[1], gen.levels, c, noiseBit, envLevel));
        }
    };
    // Before the block's first step the levels are those of the step that left the generators
    // as they stand.
    const int32_t noiseBit = gen.noiseState & 1;
    const int32_t envLevel = steps::envelopeLevel(gen);
    const auto standing = [&](const auto& ch)
    {
        const int32_t toneBit =
            steps::toneOutput(ch.toneHigh, ch.toneCounter, steps::toneThreshold(ch));
        return static_cast<float>(steps::mixOf(ch, gen.levels, toneBit, noiseBit, envLevel));
    };
    last[0] = standing(gen);
    if (channels == maxChannels)
    {
        last[1] = standing(bc[0]);
        last[2] = standing(bc[1]);
    }
    for (int32_t i = 0; i < count && capture.written < capture.capacity; ++i)
    {
        for (int32_t q = 0; q < subSamples; ++q)
        {
            const int32_t steps = stepsOfSubSample(phase, whole, fraction);
            for (int32_t k = 0; k < steps; ++k)
                stepOnce();
        }
        for (int32_t c = 0; c < channels; ++c)
            capture.levels[c][capture.written] = last[c];
        ++capture.written;
    }
}

void renderBlockOf(Chip& chip, double* out, int32_t count)
{
    if (chip.wideKernels != 0)
        wide::renderBlock(chip, out, count);
    else
        plain::renderBlock(chip, out, count);
}

} // namespace

void renderSamples(Chip& chip, double* out, int32_t count)
{
    if (chip.capture == nullptr || count <= 0) [[likely]]
    {
        renderBlockOf(chip, out, count);
        return;
    }
    const Generators start = chip;
    const ToneChannel bc[maxChannels - 1] = {chip.channelsBC[0], chip.channelsBC[1]};
    const double phase = chip.stepPhase;
    renderBlockOf(chip, out, count);
    captureChannels(*chip.capture, start, bc, chip.channelCount, phase, chip.stepWhole,
                    chip.stepFraction, count);
}

// One host sample is a run of one. The processor renders whole runs between its messages and
// frames; this entry point serves callers that go sample by sample.
void renderSample(Chip& chip)
{
    double out;
    renderSamples(chip, &out, 1);
}

} // namespace zoral
