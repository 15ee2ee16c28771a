/*
 * Turns one step size into the lookup tables that replace 32 phase additions. The step size
 * becomes an integer, the breakpoints derived from it are sorted into rows, and a bucket index
 * lets a phase find its row quickly. Each row is then filled by running the real double additions
 * from its middle, so the tables inherit their rounding instead of predicting it. Rows where that
 * probing is not conclusive are marked with stepGridNoRow.
 */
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
    // Written so that NaN fails too. The cleared usable flag then stays 0, while stepSize still
    // records which value was rejected.
    if (!(stepSize >= 0.125 && stepSize <= 1.0))
        return;
    int exponent = 0;
    const double mantissa = std::frexp(stepSize, &exponent); // stepSize = mantissa * 2^exponent
    const int32_t binades = 1 - exponent;
    grid.binades = binades;
    // One bit more than the coarsest spacing, since round-half-to-even also looks at the next bit.
    // For stepSize 0.3, binades is 2 and the mask is 7.
    grid.stateMask = (2 << binades) - 1;
    grid.units = int64_t{1} << (52 + binades);
    // Exact: a double's mantissa has 53 bits, so scaling by 2^53 leaves no fraction.
    grid.step = static_cast<int64_t>(std::ldexp(mantissa, 53));
    grid.unit = std::ldexp(1.0, -(52 + binades));
    // The corrections of 32 sub-samples stay below 32 * 2^binades units; the offset the caller
    // carries is below maxGridOffset.
    grid.margin = maxGridOffset + (int64_t{64} << binades);
    const int64_t units = grid.units;
    const int64_t step = grid.step;

    // Where a sum crosses into the next binade (j < binades) or reaches 1 (j = binades).
    int64_t bounds[stepGridMaxRows];
    // At most 1 + 32 * 3 + 2 = 99 entries, exactly stepGridMaxRows. The mask below also wraps
    // negative differences into [0, units).
    int32_t count = 0;
    bounds[count++] = 0;
    for (int64_t k = 1; k <= stepGridSubs; ++k)
        for (int32_t j = 1; j <= binades; ++j)
            bounds[count++] = ((int64_t{1} << (52 + j)) - k * step) & (units - 1);
    for (int32_t j = 1; j < binades; ++j)
        bounds[count++] = int64_t{1} << (52 + j);
    std::sort(bounds, bounds + count);
    // Duplicates would make empty rows. At stepSize 0.5 the 33 entries collapse to two, 0 and
    // units / 2.
    count = static_cast<int32_t>(std::unique(bounds, bounds + count) - bounds);
    grid.rows = count;
    grid.bucketShift = 52 + binades - stepGridBucketBits;
    // The trailing units entries end the bucket search below, because every bucket starts below
    // units.
    for (int32_t r = 0; r <= stepGridBoundSlots; ++r)
        grid.bounds[r] = r < count ? bounds[r] : units;
    for (int32_t b = 0, r = 0; b < (1 << stepGridBucketBits); ++b)
    {
        const int64_t start = static_cast<int64_t>(b) << grid.bucketShift;
        while (grid.bounds[r + 1] <= start)
            ++r;
        grid.bucketRow[b] = static_cast<uint8_t>(r);
    }

    // Each row from the additions themselves, run from a phase in its middle with each of the
    // low-bit states.
    const int32_t states = grid.stateMask + 1;
    for (int32_t r = 0; r < count; ++r)
    {
        const int64_t low = grid.bounds[r];
        const int64_t high = grid.bounds[r + 1];
        // A phase needs a margin on both sides; the extra states cover the shift of the probe's
        // start when its low bits are replaced.
        bool fits = high - low > 2 * grid.margin + states;
        const int64_t middle = low + (high - low) / 2;
        uint32_t rowSteps = 0;
        bool first = true;
        for (int32_t state = 0; state < states && fits; ++state)
        {
            // States that no phase of this row has (the low bits of a multiple of 2 or 4) keep
            // their entries: they are never looked up.
            const int64_t start = (middle & ~static_cast<int64_t>(grid.stateMask)) | state;
            double phase = static_cast<double>(start) * grid.unit;
            // Above 2^53 a double cannot hold every integer, so an impossible state comes back
            // changed.
            if (static_cast<int64_t>(phase * static_cast<double>(units)) != start)
                continue;
            uint32_t steps = 0;
            int64_t stepCount = 0;
            for (int32_t i = 0; i < stepGridSubs; ++i)
            {
                phase += stepSize;
                if (phase >= 1.0)
                {
                    phase -= 1.0;
                    steps |= 1u << i;
                    ++stepCount;
                }
                if (i % 8 == 7)
                {
                    const int64_t exact = static_cast<int64_t>(phase * static_cast<double>(units));
                    const int64_t correction = exact - (start + (i + 1) * step - stepCount * units);
                    fits = fits && correction > stepGridNoRow && correction <= INT16_MAX;
                    grid.corrections[r][state][i / 8] = static_cast<int16_t>(correction);
                }
            }
            // The row stores a single step mask, so all states tried must agree on it.
            fits = fits && (first || steps == rowSteps);
            rowSteps = steps;
            first = false;
        }
        StepGridRow& row = grid.row[r];
        row.bits.steps = rowSteps;
        int32_t stepsSoFar = 0;
        for (int32_t h = 0; h < stepGridHosts; ++h)
        {
            row.bits.counts[h] = static_cast<uint8_t>(std::popcount((rowSteps >> (8 * h)) & 0xFFu));
            row.bits.before[h] = static_cast<uint8_t>(stepsSoFar);
            stepsSoFar += row.bits.counts[h];
            // With stepSize 0.3 from phase 0.5, counts are 2, 3, 2, 3, before is 0, 2, 5, 7, 10,
            // and advance[0] is 2.4 - 2 = 0.4 of units.
            row.advance[h] = (8 * h + 8) * step - stepsSoFar * units;
        }
        row.bits.before[stepGridHosts] = static_cast<uint8_t>(stepsSoFar);
        row.nextState = 0;
        for (int32_t state = 0; state < states && fits; ++state)
        {
            // The state can stand in for the whole phase, as only the low bits of the sum are
            // kept.
            const int64_t after = state + row.advance[stepGridHosts - 1] +
                                  grid.corrections[r][state][stepGridHosts - 1];
            row.nextState |= static_cast<uint64_t>(after & grid.stateMask) << (4 * state);
        }
        if (!fits)
            for (int32_t state = 0; state < states; ++state)
                for (int32_t h = 0; h < stepGridHosts; ++h)
                    grid.corrections[r][state][h] = stepGridNoRow;
    }
    grid.usable = 1;
}

} // namespace zoral
