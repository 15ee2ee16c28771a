// The output stage: eight interpolated sub-samples per host sample, the 191-tap decimation
// filter and the running-mean DC filter.
//
// Decimation layout. With the history indexed by age a (0 = newest sub-sample), the filter is
//   y = 0.125 x[96] + sum over j = 1..95 of c[j] (x[96 - j] + x[96 + j]).
// c[j] is zero at every multiple of 8, so only ages that are not multiples of 8 meet an
// off-centre tap, and those are sub-samples 0..6 of each host sample (sub-sample 7 of host
// sample k ago has age 8k). Dropping the multiples of 8 numbers the remaining ages compactly,
// n = 7 (a / 8) + a % 8 - 1, and the nonzero pairs j = 8m + s (m = 0..11, s = 1..7) become
// k = 7m + s - 1 = 0..83 with
//   x[96 + j] at compact index 84 + k   (read forwards in a newest-first ring)
//   x[96 - j] at compact index 83 - k   (read forwards in an oldest-first ring).
// Both rings are doubled so the 168-value window never wraps, and the sum becomes one
// contiguous 84-term dot product with precomputed taps.
#include "chip/Chip.h"

#include "chip/GeneratorSteps.h"

#include <array>
#include <cstddef>

namespace zoral
{
namespace
{

constexpr int pairCount = 84;    // nonzero off-centre taps, each used for two history values
constexpr int firAccumulators = 12; // independent partial sums, so the adds can overlap

// The nonzero off-centre taps c[8m + s] in compact order k = 7m + s - 1.
const std::array<double, pairCount> pairTaps = []
{
    std::array<double, pairCount> taps{};
    for (int m = 0; m < 12; ++m)
        for (int s = 1; s <= 7; ++s)
            taps[static_cast<std::size_t>(7 * m + s - 1)] = firCoefficients[8 * m + s];
    return taps;
}();

// Pushes one host sample's sub-samples into the history and returns the filtered value.
inline double decimateBlock(Chip& chip, const double sub[8])
{
    const int32_t block = chip.firBlock;
    double* newer = chip.firNewer + 7 * (firBlocks - 1 - block);
    double* older = chip.firOlder + 7 * block;
    for (int i = 0; i < 7; ++i)
    {
        newer[6 - i] = sub[i];
        newer[6 - i + firRingSize] = sub[i];
        older[i] = sub[i];
        older[i + firRingSize] = sub[i];
    }
    chip.firCentre[block] = sub[7];
    const double centre = chip.firCentre[(block + firBlocks / 2) % firBlocks];
    const int32_t next = block + 1 == firBlocks ? 0 : block + 1;
    chip.firBlock = next;

    // newer now starts the newest-first window; the oldest-first one starts at 7 * next.
    const double* forward = newer + pairCount;
    const double* backward = chip.firOlder + 7 * next + pairCount;
    double acc[firAccumulators] = {};
    for (int k = 0; k < pairCount; k += firAccumulators)
        for (int l = 0; l < firAccumulators; ++l)
            acc[l] += pairTaps[static_cast<std::size_t>(k + l)] * (forward[k + l] + backward[k + l]);
    double sum = 0.0;
    for (int l = 0; l < firAccumulators; ++l)
        sum += acc[l];
    return sum + 0.125 * centre;
}

inline double removeDcAt(Chip& chip, double x)
{
    chip.dcSum = chip.dcSum + x - chip.dcHistory[chip.dcIndex];
    chip.dcHistory[chip.dcIndex] = x;
    return x - chip.dcSum * 0.0009765625;
}

} // namespace

double decimate(Chip& chip, const double sub[8])
{
    return decimateBlock(chip, sub);
}

double removeDc(Chip& chip, double x)
{
    return removeDcAt(chip, x);
}

void renderSample(Chip& chip)
{
    // Phase of each sub-sample and the number of chip steps up to it. The phase is accumulated
    // exactly as "add stepSize, subtract 1 on reaching 1", so the steps fall on the same
    // sub-samples as in that form; computed without branches since the wrap pattern is
    // irregular.
    double phase[8];
    int32_t stepsUpTo[8];
    double ph = chip.stepPhase;
    const double inc = chip.stepSize;
    int32_t count = 0;
    for (int i = 0; i < 8; ++i)
    {
        ph += inc;
        const bool wrap = ph >= 1.0;
        ph = wrap ? ph - 1.0 : ph;
        count += wrap ? 1 : 0;
        phase[i] = ph;
        stepsUpTo[i] = count;
    }
    chip.stepPhase = ph;

    // The chip levels: the four interpolation points followed by one level per chip step.
    double level[12];
    for (int i = 0; i < 4; ++i)
        level[i] = chip.points[i];
    for (int k = 0; k < count; ++k)
    {
        steps::step(chip);
        level[4 + k] = chip.chipOutput;
    }
    for (int i = 0; i < 4; ++i)
        chip.points[i] = level[count + i];

    double sub[8];
    for (int i = 0; i < 8; ++i)
    {
        const double* p = level + stepsUpTo[i];
        const double t = phase[i];
        const double d = p[2] - p[0];
        sub[i] = t * (d * 0.5 + ((p[3] - p[1]) - d) * 0.25 * t) + p[1] * 0.5 + (p[0] + p[2]) * 0.25;
    }

    const double y = decimateBlock(chip, sub);
    chip.chipOutput = removeDcAt(chip, y);
    chip.dcIndex = (chip.dcIndex + 1) & (dcHistorySize - 1);
}

} // namespace zoral
