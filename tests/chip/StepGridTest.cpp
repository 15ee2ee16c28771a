// The phase tables against the phase additions they stand for: where the chip steps of eight
// host samples fall and the exact phase after each of them, for step sizes in every binade the
// tables cover, from phases anywhere in a row and right at its edges.
#include "chip/StepGrid.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace zoral
{
namespace
{

// A row's host samples of the additions from phase: the steps (bit 8h + q) and the phase after
// each host sample.
struct Additions
{
    uint64_t steps = 0;
    double after[stepGridHosts];
};

Additions runAdditions(double phase, double stepSize)
{
    Additions a;
    for (int i = 0; i < stepGridSubs; ++i)
    {
        phase += stepSize;
        if (phase >= 1.0)
        {
            phase -= 1.0;
            a.steps |= uint64_t{1} << i;
        }
        if (i % 8 == 7)
            a.after[i / 8] = phase;
    }
    return a;
}

// Checks the row the grid gives for units (if it gives one) against the additions; returns
// whether it gave one.
bool rowMatches(const StepGrid& grid, int64_t units, const std::string& where)
{
    const int32_t row = stepGridRow(grid, units);
    if (row < 0)
        return false;
    const StepCell& cell = grid.cells[(row << grid.stateBits) | (units & grid.stateMask)];
    const StepBits& bits = grid.bits[row];
    if (bits.usable == 0)
        return false;
    const Additions a = runAdditions(static_cast<double>(units) * grid.unit, grid.stepSize);
    EXPECT_EQ(bits.steps, a.steps) << where;
    for (int h = 0; h < stepGridHosts; ++h)
    {
        const int64_t after = units + grid.advance[row][h + 1] + cell.corrections[h + 1];
        EXPECT_EQ(static_cast<double>(after) * grid.unit, a.after[h]) << where << " host " << h;
        EXPECT_EQ(bits.counts[h], std::popcount((a.steps >> (8 * h)) & 0xFFu)) << where;
        EXPECT_EQ(bits.before[h + 1] - bits.before[h], bits.counts[h]) << where;
    }
    for (int j = 0; j < bits.before[stepGridHosts]; ++j)
        EXPECT_EQ(std::popcount(a.steps & ((uint64_t{2} << bits.stepAt[j]) - 1u)), j + 1) << where;
    // The state the walk carries on with is the low bits of the phase after the eight.
    const int64_t end = units + grid.advance[row][stepGridHosts] + cell.corrections[stepGridHosts];
    EXPECT_EQ(grid.nextState[(row << grid.stateBits) | (units & grid.stateMask)],
              end & grid.stateMask)
        << where;
    return true;
}

TEST(StepGrid, RowsGiveTheStepsAndPhasesOfTheAdditions)
{
    std::mt19937_64 random(2024);
    std::vector<double> stepSizes = {
        1773400.0 / 2822400.0, // 1.7734 MHz at 44.1 kHz
        250000.0 / 352800.0,   // 2 MHz at 44.1 kHz
        125000.0 / 384000.0,   // 1 MHz at 48 kHz
        1000000.0 / 6144000.0, // 1 MHz at 96 kHz
        0.5,
        0.25,
        0.125, // the phases sit on row edges
        0.0625,
        125000.0 / 1536000.0, // 1 MHz at 192 kHz
    };
    for (int i = 0; i < 12; ++i)
        stepSizes.push_back(std::uniform_real_distribution<double>(0.0625, 1.0)(random));

    auto grid = std::make_unique<StepGrid>();
    for (const double stepSize : stepSizes)
    {
        buildStepGrid(*grid, stepSize);
        ASSERT_EQ(grid->usable, 1) << stepSize;
        const std::string name = "stepSize " + std::to_string(stepSize);
        // Random phases, each followed along a walk of 200 rows.
        int64_t accepted = 0;
        int64_t tried = 0;
        for (int start = 0; start < 20; ++start)
        {
            double phase = std::uniform_real_distribution<double>(0.0, 1.0)(random);
            phase += stepSize; // one addition puts any phase on the grid of units
            if (phase >= 1.0)
                phase -= 1.0;
            for (int walk = 0; walk < 200; ++walk)
            {
                int64_t units;
                ASSERT_TRUE(phaseToUnits(*grid, phase, units)) << name;
                accepted += rowMatches(*grid, units, name) ? 1 : 0;
                ++tried;
                phase = runAdditions(phase, stepSize).after[stepGridHosts - 1];
            }
        }
        // The margins are tiny: apart from the degenerate step sizes almost every phase has a
        // row.
        if (stepSize != 0.5 && stepSize != 0.25 && stepSize != 0.125 && stepSize != 0.0625)
        {
            EXPECT_GT(accepted, tried * 99 / 100) << name;
        }
        // Right at the edges of every row, where a lookup must either refuse or be exact.
        for (int32_t r = 1; r < grid->rows; ++r)
            for (const int64_t offset : {-grid->margin - 1, -grid->margin, int64_t{-1}, int64_t{0},
                                         int64_t{1}, grid->margin, grid->margin + 1})
            {
                const int64_t units = grid->bounds[r] + offset;
                double phase = static_cast<double>(units) * grid->unit;
                int64_t back;
                if (units < 0 || units >= grid->units || !phaseToUnits(*grid, phase, back) ||
                    back != units)
                    continue; // not a phase of this spacing
                rowMatches(*grid, units, name + " row " + std::to_string(r));
                if (offset > -grid->margin && offset < grid->margin)
                {
                    EXPECT_LT(stepGridRow(*grid, units), 0) << name << " row " << r;
                }
            }
    }
}

TEST(StepGrid, StepSizesOutsideItsRangeAreLeftToTheAdditions)
{
    auto grid = std::make_unique<StepGrid>();
    for (const double stepSize : {0.0, 0.0624, 1e-6, -0.5, 8.0, 100.0})
    {
        buildStepGrid(*grid, stepSize);
        EXPECT_EQ(grid->usable, 0) << stepSize;
        int64_t units;
        EXPECT_FALSE(phaseToUnits(*grid, 0.25, units)) << stepSize;
    }
}

// From one chip step per sub-sample on, the grid places the steps in closed form. Against the
// rule it stands for (whole steps per sub-sample, one more when the fraction takes the phase to
// 1): the steps up to every sub-sample, the sub-sample of every step and the phase after every
// host sample, for step sizes in each binade up to 8, from phases anywhere and at 0. A phase
// off the grid's spacing is refused.
TEST(StepGrid, LinearGridMatchesTheWholeAndFractionalSteps)
{
    std::mt19937_64 random(77);
    std::vector<double> stepSizes = {
        1.0,
        2.0,
        4.0,                         // whole steps only
        2000000.0 / 1411200.0,       // 2 MHz at 22.05 kHz
        1773400.0 / 1411200.0 * 0.8, // 1.7734 MHz at 27.56 kHz
        2800000.0 / 512000.0,        // 2.8 MHz at 8 kHz
        std::nextafter(8.0, 0.0),
        1.0 + 0x1p-52, // the ends of the range
    };
    for (int i = 0; i < 12; ++i)
        stepSizes.push_back(std::uniform_real_distribution<double>(1.0, 8.0)(random));
    auto grid = std::make_unique<StepGrid>();
    for (const double stepSize : stepSizes)
    {
        buildStepGrid(*grid, stepSize);
        const std::string name = "stepSize " + std::to_string(stepSize);
        ASSERT_EQ(grid->usable, 1) << name;
        ASSERT_EQ(grid->linear, 1) << name;
        const int32_t whole = static_cast<int32_t>(stepSize);
        const double fraction = stepSize - whole;
        // Random phases, and the phases from which a step falls exactly on a sub-sample's end
        // (j units - start - 1 a multiple of the step), where the quotient is at its edge.
        std::vector<int64_t> starts;
        for (int start = 0; start < 40; ++start)
            starts.push_back(static_cast<int64_t>(
                (start == 0 ? 0.0 : std::uniform_real_distribution<double>(0.0, 1.0)(random)) *
                static_cast<double>(grid->units)));
        for (int64_t j = 1; j <= 16; ++j)
            for (int64_t q = 1; q <= 16; ++q)
            {
                const int64_t start = j * grid->units - 1 - q * grid->step;
                if (start >= 0 && start < grid->units)
                    starts.push_back(start);
            }
        for (const int64_t start : starts)
        {
            // A phase on the grid's spacing, as the first wrap leaves it.
            double phase = static_cast<double>(start) * grid->unit;
            int64_t units;
            ASSERT_TRUE(phaseToUnits(*grid, phase, units)) << name << " phase " << phase;
            int32_t steps = 0;
            for (int32_t q = 0; q < stepGridSubs; ++q)
            {
                phase += fraction;
                int32_t count = whole;
                if (phase >= 1.0)
                {
                    phase -= 1.0;
                    ++count;
                }
                for (int32_t k = 0; k < count; ++k)
                    ASSERT_EQ(linearSubOfStep(*grid, units, ++steps), q)
                        << name << " step " << steps;
                ASSERT_EQ(linearStepsUpTo(*grid, units, q + 1), steps) << name << " sub " << q;
                ASSERT_EQ(static_cast<double>(linearPhaseAfter(*grid, units, q + 1)) * grid->unit,
                          phase)
                    << name << " sub " << q;
            }
        }
        int64_t units;
        EXPECT_FALSE(phaseToUnits(*grid, 0.1, units)) << name;
    }
}

} // namespace
} // namespace zoral
