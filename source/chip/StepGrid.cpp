#include "chip/StepGrid.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace zoral
{

void buildStepGrid(StepGrid& grid, double stepSize)
{
    std::memset(&grid, 0, sizeof(StepGrid));
    grid.stepSize = stepSize;
    if (stepSize >= 1.0 && stepSize < stepGridMaxLinear)
    {
        // After its first wrap the phase is a sum in [1, 2) less 1: a multiple of 2^-52, as is
        // the fraction, and so are all the sums after it.
        grid.linear = 1;
        grid.unitShift = 52;
        grid.units = int64_t{1} << grid.unitShift;
        grid.unit = std::ldexp(1.0, -grid.unitShift);
        grid.step = static_cast<int64_t>(std::ldexp(stepSize, grid.unitShift));
        grid.inverseStep = 1.0 / static_cast<double>(grid.step);
        grid.usable = 1;
        return;
    }
    if (!(stepSize >= 0.0625 && stepSize < 1.0))
        return;
    int exponent = 0;
    const double mantissa = std::frexp(stepSize, &exponent); // stepSize = mantissa * 2^exponent
    const int32_t binades = 1 - exponent;
    grid.binades = binades;
    grid.stateMask = (2 << binades) - 1;
    grid.units = int64_t{1} << (52 + binades);
    grid.step = static_cast<int64_t>(std::ldexp(mantissa, 53));
    grid.unit = std::ldexp(1.0, -(52 + binades));
    // The corrections of a row's sub-samples stay below stepGridSubs * 2^binades units (rows
    // where they would not are not used); the offset the caller
    // carries is below maxGridOffset.
    grid.margin = maxGridOffset + (int64_t{2 * stepGridSubs} << binades);
    const int64_t units = grid.units;
    const int64_t step = grid.step;

    // Where a sum crosses into the next binade (j < binades) or reaches 1 (j = binades).
    int64_t bounds[stepGridMaxRows];
    int32_t count = 0;
    bounds[count++] = 0;
    for (int64_t k = 1; k <= stepGridSubs; ++k)
        for (int32_t j = 1; j <= binades; ++j)
            bounds[count++] = ((int64_t{1} << (52 + j)) - k * step) & (units - 1);
    for (int32_t j = 1; j < binades; ++j)
        bounds[count++] = int64_t{1} << (52 + j);
    std::sort(bounds, bounds + count);
    count = static_cast<int32_t>(std::unique(bounds, bounds + count) - bounds);
    grid.rows = count;
    grid.bucketShift = 52 + binades - stepGridBucketBits;
    for (int32_t r = 0; r <= stepGridBoundSlots; ++r)
        grid.bounds[r] = r < count ? bounds[r] : units;
    for (int32_t b = 0, r = 0; b < (1 << stepGridBucketBits); ++b)
    {
        const int64_t start = static_cast<int64_t>(b) << grid.bucketShift;
        while (grid.bounds[r + 1] <= start)
            ++r;
        grid.bucketRow[b] = static_cast<uint16_t>(r);
    }

    // Each row from the additions themselves, run from a phase in its middle with each of the
    // low-bit states.
    const int32_t states = grid.stateMask + 1;
    grid.stateBits = binades + 1;
    for (int32_t r = 0; r < count; ++r)
    {
        const int64_t low = grid.bounds[r];
        const int64_t high = grid.bounds[r + 1];
        bool fits = high - low > 2 * grid.margin + states;
        const int64_t middle = low + (high - low) / 2;
        StepCell* const cells = grid.cells + (r << grid.stateBits);
        uint64_t rowSteps = 0;
        bool first = true;
        for (int32_t state = 0; state < states && fits; ++state)
        {
            // States that no phase of this row has (the low bits of a multiple of 2 or 4) keep
            // no corrections: they are never looked up.
            const int64_t start = (middle & ~static_cast<int64_t>(grid.stateMask)) | state;
            double phase = static_cast<double>(start) * grid.unit;
            if (static_cast<int64_t>(phase * static_cast<double>(units)) != start)
                continue;
            uint64_t steps = 0;
            int64_t stepCount = 0;
            for (int32_t i = 0; i < stepGridSubs; ++i)
            {
                const int32_t made = stepsOfSubSample(phase, 0, stepSize);
                steps |= static_cast<uint64_t>(made) << i;
                stepCount += made;
                if (i % 8 == 7)
                {
                    // The correction: what the exact phase differs from the sum without rounding.
                    const int64_t exact = static_cast<int64_t>(phase * static_cast<double>(units));
                    const int64_t correction = exact - (start + (i + 1) * step - stepCount * units);
                    fits = fits && correction > -(int64_t{stepGridSubs} << binades) &&
                           correction < (int64_t{stepGridSubs} << binades);
                    cells[state].corrections[i / 8 + 1] = static_cast<int16_t>(correction);
                }
            }
            fits = fits && (first || steps == rowSteps);
            rowSteps = steps;
            first = false;
        }
        StepBits& bits = grid.bits[r];
        bits.steps = rowSteps;
        bits.usable = fits ? 1 : 0;
        int64_t* const advance = grid.advance[r];
        int32_t stepsSoFar = 0;
        for (int32_t h = 0; h < stepGridHosts; ++h)
        {
            bits.counts[h] = static_cast<uint8_t>(std::popcount((rowSteps >> (8 * h)) & 0xFFu));
            bits.before[h] = static_cast<uint8_t>(stepsSoFar);
            stepsSoFar += bits.counts[h];
            advance[h + 1] = (8 * h + 8) * step - stepsSoFar * units;
        }
        bits.before[stepGridHosts] = static_cast<uint8_t>(stepsSoFar);
        for (uint64_t left = rowSteps, j = 0; left != 0; left &= left - 1, ++j)
            bits.stepAt[j] = static_cast<uint8_t>(std::countr_zero(left));
        // Phases anchor with anchor - bounds[r] >= margin and bounds[r + 1] - anchor > margin.
        grid.clearFrom[r] = low + grid.margin;
        const int64_t span = high - grid.margin - grid.clearFrom[r];
        grid.clearSpan[r] = fits && span > 0 ? static_cast<uint64_t>(span) : 0;
        for (int32_t state = 0; state < states; ++state)
        {
            const int64_t after =
                state + advance[stepGridHosts] + cells[state].corrections[stepGridHosts];
            grid.nextState[(r << grid.stateBits) | state] =
                static_cast<uint8_t>(after & grid.stateMask);
        }
    }
    grid.usable = 1;
}

} // namespace zoral
