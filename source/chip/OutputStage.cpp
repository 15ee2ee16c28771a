// The output stage: eight interpolated sub-samples per host sample, the 191-tap decimation
// filter and the running-mean DC filter.
//
// Decimation. Number the history by age a (0 = the newest sub-sample, sub[7] of this host
// sample); the filter output is y = sum over a = 1..191 of g[a] x[a] with g[a] = c[|a - 96|].
// Sub-sample i of the host sample k samples back has age 8k + 7 - i, so sub-samples 0..6 of
// each host sample meet one tap in each of the next 24 outputs, and sub-sample 7 only meets the
// centre tap, 12 host samples later (every other tap at a multiple of 8 is zero). Rather than
// keeping 192 sub-samples and summing 191 products per output, each host sample adds its own
// share to the 24 outputs still to come (firSums), and the output due now is complete. When the
// eight sub-samples are all the same value v (the chip level did not change around this host
// sample, which is most of the time), that share is just v times the sum of the taps it meets.
//
// Chip steps. The generators run one at a time over the chip steps of a host sample (at most
// eight), each in closed form when nothing happens within those steps but counting: no tone
// half-period wrap, no noise shift, no envelope restart or position change. Only then, and
// for the generator concerned, do they step one by one. The results are the same, step for
// step, as calling chipStep once per step.
#include "chip/Chip.h"

#include "chip/GeneratorSteps.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace zoral
{
namespace
{

constexpr int subSamples = 8;
constexpr int activeSubs = 7; // sub-samples 0..6, the ones that meet off-centre taps

struct DecimationTaps
{
    // perSub[i][j]: the tap that sub-sample i of a host sample meets in the output due
    // (j mod 24) host samples later. Stored twice over (j = 0..47) so that the 24 taps for the
    // slots firSums[0..23] are contiguous at offset firBlocks - firBlock.
    double perSub[activeSubs][2 * firBlocks];
    // flat[j]: the sum of the taps that all eight sub-samples of a host sample meet in the
    // output due (j mod 24) host samples later, the centre tap included. Doubled as above.
    double flat[2 * firBlocks];
};

double tapAtAge(int age)
{
    const int distance = age > 96 ? age - 96 : 96 - age;
    return age <= 0 || distance > 95 ? 0.0 : firCoefficients[distance];
}

const DecimationTaps decimationTaps = []
{
    DecimationTaps taps{};
    for (int j = 0; j < 2 * firBlocks; ++j)
    {
        const int k = j % firBlocks;
        double sum = 0.0;
        for (int i = 0; i < subSamples; ++i)
        {
            const double tap = tapAtAge(8 * k + 7 - i);
            if (i < activeSubs)
                taps.perSub[i][j] = tap;
            sum += tap;
        }
        taps.flat[j] = sum;
    }
    return taps;
}();

inline int32_t nextBlock(int32_t block)
{
    return block + 1 == firBlocks ? 0 : block + 1;
}

// Takes the output due now from firSums and clears its slot for the output due in 24 samples.
inline double finishBlock(Chip& chip)
{
    const int32_t block = chip.firBlock;
    const double y = chip.firSums[block];
    chip.firSums[block] = 0.0;
    chip.firBlock = nextBlock(block);
    return y;
}

inline double decimateFlat(Chip& chip, double v)
{
    const double* taps = decimationTaps.flat + (firBlocks - chip.firBlock);
    double sums[firBlocks];
    for (int s = 0; s < firBlocks; ++s)
        sums[s] = chip.firSums[s] + taps[s] * v;
    for (int s = 0; s < firBlocks; ++s)
        chip.firSums[s] = sums[s];
    return finishBlock(chip);
}

inline double decimateBlock(Chip& chip, const double sub[8])
{
    const int offset = firBlocks - chip.firBlock;
    double sums[firBlocks];
    for (int s = 0; s < firBlocks; ++s)
        sums[s] = chip.firSums[s];
    for (int i = 0; i < activeSubs; ++i)
    {
        const double* taps = decimationTaps.perSub[i] + offset;
        const double v = sub[i];
        for (int s = 0; s < firBlocks; ++s)
            sums[s] += taps[s] * v;
    }
    for (int s = 0; s < firBlocks; ++s)
        chip.firSums[s] = sums[s];
    // Sub-sample 7 meets the centre tap in the output due 12 host samples from now.
    const int32_t centre = (chip.firBlock + firBlocks / 2) % firBlocks;
    chip.firSums[centre] += 0.125 * sub[7];
    return finishBlock(chip);
}

inline double removeDcAt(Chip& chip, double x)
{
    chip.dcSum = chip.dcSum + x - chip.dcHistory[chip.dcIndex];
    chip.dcHistory[chip.dcIndex] = x;
    return x - chip.dcSum * 0.0009765625;
}

// Bit k set for k < n.
inline uint32_t firstSteps(int32_t n)
{
    return (1u << n) - 1u;
}

// The tone output over the next n chip steps as a bit mask (bit k = step k + 1); the steps
// that wrap the half-period go to wraps.
inline uint32_t runTone(Chip& chip, int32_t n, uint32_t& wraps)
{
    const int32_t counter = chip.toneCounter;
    const int32_t threshold = steps::toneThreshold(chip);
    wraps = 0;
    if (counter + n < chip.tonePeriod)
    {
        // No wrap: the counter runs up to counter + n and the bit is 1 while it is below the
        // threshold (high half only).
        chip.toneCounter = counter + n;
        if (chip.toneHigh == 0)
            return 0;
        int32_t ones = threshold - counter - 1;
        ones = ones < 0 ? 0 : (ones > n ? n : ones);
        return firstSteps(ones);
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
inline uint32_t runNoise(Chip& chip, int32_t n)
{
    const int32_t period = chip.noisePeriod;
    int32_t shiftAt = period - chip.noiseCounter; // the step (1-based) of the next shift
    if (shiftAt < 1)
        shiftAt = 1;
    int32_t state = chip.noiseState;
    if (shiftAt > n)
    {
        chip.noiseCounter += n;
        return (state & 1) != 0 ? firstSteps(n) : 0u;
    }
    const int32_t every = period < 1 ? 1 : period;
    uint32_t bits = (state & 1) != 0 ? firstSteps(shiftAt - 1) : 0u;
    for (;;)
    {
        state = steps::shiftNoise(state);
        const int32_t next = shiftAt + every;
        const int32_t last = next - 1 < n ? next - 1 : n; // steps shiftAt..last see this state
        if ((state & 1) != 0)
            bits |= firstSteps(last) & ~firstSteps(shiftAt - 1);
        if (next > n)
            break;
        shiftAt = next;
    }
    chip.noiseState = state;
    chip.noiseCounter = n - shiftAt;
    return bits;
}

// True when the envelope only counts during the next n steps (no restart, no position
// change), so its level stays what envelopeLevel says.
inline bool envelopeHolds(const Chip& chip, int32_t n, uint32_t restarts)
{
    return chip.envRestart == 0 && restarts == 0 &&
           (chip.envRunning == 0 || chip.envCounter + n < chip.envPeriod);
}

// Runs the generators over n chip steps (0..8) and writes the n chip levels to out.
inline void runChip(Chip& chip, int32_t n, double* out)
{
    uint32_t wraps;
    const uint32_t toneBits = runTone(chip, n, wraps);
    const uint32_t noiseBits = runNoise(chip, n);
    const uint32_t all = firstSteps(n);
    const uint32_t gates =
        (toneBits | (chip.toneOff != 0 ? all : 0u)) & (noiseBits | (chip.noiseOff != 0 ? all : 0u));
    const uint32_t restarts = chip.sync != 0 ? wraps : 0u;
    const float* levels = chip.levels;

    if (envelopeHolds(chip, n, restarts))
    {
        if (chip.envRunning != 0)
            chip.envCounter += n;
        const int32_t index =
            chip.envMode != 0 ? steps::envelopeLevel(chip) : chip.fixedVolume * 2 + 1;
        const double open = levels[index];
        const double closed = levels[0];
        for (int32_t k = 0; k < subSamples; ++k)
            out[k] = ((gates >> k) & 1u) != 0 ? open : closed;
        return;
    }
    for (int32_t k = 0; k < n; ++k)
    {
        if (((restarts >> k) & 1u) != 0)
            steps::restart(chip);
        const int32_t envLevel = steps::envelope(chip);
        const int32_t index = chip.envMode != 0 ? envLevel : chip.fixedVolume * 2 + 1;
        out[k] = levels[index * static_cast<int32_t>((gates >> k) & 1u)];
    }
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
    // Phase of each sub-sample and the number of chip steps up to it, accumulated exactly as
    // "add stepSize, subtract 1 on reaching 1" so that the steps fall on the same sub-samples.
    double phase[subSamples];
    int32_t stepsUpTo[subSamples];
    double ph = chip.stepPhase;
    const double inc = chip.stepSize;
    int32_t count = 0;
    for (int i = 0; i < subSamples; ++i)
    {
        ph += inc;
        if (ph >= 1.0)
        {
            ph -= 1.0;
            ++count;
        }
        phase[i] = ph;
        stepsUpTo[i] = count;
    }
    chip.stepPhase = ph;

    // The chip levels: the four interpolation points, then one level per chip step.
    double level[4 + subSamples];
    for (int i = 0; i < 4; ++i)
        level[i] = chip.points[i];
    runChip(chip, count, level + 4);
    for (int i = 0; i < 4; ++i)
        chip.points[i] = level[count + i];

    // With all points equal every sub-sample is exactly that level.
    bool flat = true;
    for (int i = 1; i < 4 + subSamples; ++i)
        flat = flat && (i >= 4 + count || level[i] == level[0]);

    double y;
    if (flat)
    {
        y = decimateFlat(chip, level[0]);
    }
    else
    {
        double sub[subSamples];
        for (int i = 0; i < subSamples; ++i)
        {
            const double* p = level + stepsUpTo[i];
            const double t = phase[i];
            const double d = p[2] - p[0];
            sub[i] =
                t * (d * 0.5 + ((p[3] - p[1]) - d) * 0.25 * t) + p[1] * 0.5 + (p[0] + p[2]) * 0.25;
        }
        y = decimateBlock(chip, sub);
    }
    chip.chipOutput = removeDcAt(chip, y);
    chip.dcIndex = (chip.dcIndex + 1) & (dcHistorySize - 1);
}

} // namespace zoral
