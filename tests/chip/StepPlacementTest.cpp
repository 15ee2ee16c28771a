// Step placement: the groups a pass writes for a chunk of host samples against the phase
// additions run one sub-sample at a time (whole steps plus the fraction's wrap, Chip.h): on
// which sub-sample every chip step falls, the steps before every host sample, the exact phase
// at every host sample's start and the phase t of every step within its sub-sample. Below one
// chip step per sub-sample (the phase tables) and above it (the linear grid), from phases the
// tables serve, phases near their rows' edges and phases off the grid's spacing.
#include "chip/StepPlacement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace zoral
{
namespace
{

struct Added
{
    std::vector<int32_t> subOfStep; // the sub-sample of each step, counted over the chunk
    std::vector<double> tOfStep;    // its phase within its sub-sample
    std::vector<double> hostPhase;  // the phase at the start of each host sample, and after
    std::vector<int32_t> stepsBefore;
};

Added addUp(double phase, double stepSize, int32_t hosts)
{
    const int32_t whole = stepSize >= 1.0 ? static_cast<int32_t>(stepSize) : 0;
    const double fraction = stepSize - whole;
    Added a;
    for (int32_t h = 0; h < hosts; ++h)
    {
        a.hostPhase.push_back(phase);
        a.stepsBefore.push_back(static_cast<int32_t>(a.subOfStep.size()));
        for (int32_t q = 0; q < subSamples; ++q)
        {
            phase += fraction;
            int32_t count = whole;
            if (phase >= 1.0)
            {
                phase -= 1.0;
                ++count;
            }
            for (int32_t k = count - 1; k >= 0; --k)
            {
                a.subOfStep.push_back(subSamples * h + q);
                a.tOfStep.push_back(phase + k);
            }
        }
    }
    a.hostPhase.push_back(phase);
    a.stepsBefore.push_back(static_cast<int32_t>(a.subOfStep.size()));
    return a;
}

template <bool linear>
void checkChunk(const StepGrid& grid, double phase, int32_t n, const std::string& name)
{
    StepGroup groups[chunkHosts];
    int32_t groupCount = 0;
    int64_t steps = 0;
    const int32_t whole = static_cast<int32_t>(grid.stepSize);
    const double end = linear
                           ? placeLinearSteps(grid, whole, grid.stepSize - whole, phase, n, groups,
                                              groupCount, steps)
                           : placeSteps(grid, grid.stepSize, phase, n, groups, groupCount, steps);
    const Added a = addUp(phase, grid.stepSize, n);
    ASSERT_EQ(end, a.hostPhase[static_cast<std::size_t>(n)]) << name;
    ASSERT_EQ(steps, a.stepsBefore[static_cast<std::size_t>(n)]) << name;
    const int64_t knotUnits[3] = {0, 0, 0};
    const double knots[3] = {0.0, 0.0, 0.0};
    int32_t host = 0;
    int32_t base = 0;
    for (int32_t k = 0; k < groupCount; ++k)
    {
        const StepGroup& g = groups[k];
        for (int32_t h = 0; h < g.hosts; ++h)
        {
            ASSERT_EQ(groupPhase(g, grid, h), a.hostPhase[static_cast<std::size_t>(host + h)])
                << name;
            ASSERT_EQ(base + stepsBeforeOf<linear>(g, grid, h),
                      a.stepsBefore[static_cast<std::size_t>(host + h)])
                << name;
        }
        ASSERT_EQ(g.total, a.stepsBefore[static_cast<std::size_t>(host + g.hosts)] - base) << name;
        for (int32_t j = 1; j <= g.total; ++j)
        {
            const std::size_t step = static_cast<std::size_t>(base + j - 1);
            const int32_t at = stepAtOf<linear>(g, grid, j);
            ASSERT_EQ(subSamples * host + at, a.subOfStep[step])
                << name << " group " << k << " step " << j;
            const ChangeAt c = changeAt(g, grid, knotUnits, knots, grid.stepSize, at, j);
            ASSERT_NEAR(c.t, a.tOfStep[step], 1e-13) << name << " group " << k << " step " << j;
        }
        host += g.hosts;
        base += g.total;
    }
    ASSERT_EQ(host, n) << name;
}

TEST(StepPlacement, GroupsPlaceTheStepsAsTheAdditions)
{
    std::mt19937_64 random(5);
    std::vector<double> stepSizes = {250000.0 / 352800.0,
                                     0.0625,
                                     125000.0 / 1536000.0,
                                     1773400.0 / 2822400.0,
                                     0.5,
                                     0.125,
                                     0.9999,
                                     1.0,
                                     250000.0 / 176400.0,
                                     2.0,
                                     350000.0 / 64000.0,
                                     7.75};
    for (int i = 0; i < 8; ++i)
        stepSizes.push_back(std::uniform_real_distribution<double>(0.0625, 8.0)(random));
    auto grid = std::make_unique<StepGrid>();
    for (const double stepSize : stepSizes)
    {
        buildStepGrid(*grid, stepSize);
        ASSERT_EQ(grid->usable, 1) << stepSize;
        const std::string name = "stepSize " + std::to_string(stepSize);
        for (int trial = 0; trial < 30; ++trial)
        {
            // Any phase (off the spacing, as another step size leaves it), one on the spacing, and
            // one at a table row's edge.
            double phase = std::uniform_real_distribution<double>(0.0, 1.0)(random);
            if (trial % 3 == 1)
                phase = std::floor(phase * static_cast<double>(grid->units)) * grid->unit;
            if (trial % 3 == 2 && grid->linear == 0)
                phase = static_cast<double>(grid->bounds[trial % grid->rows]) * grid->unit;
            const int32_t n = trial == 0 ? 1 : 1 + static_cast<int32_t>(random() % chunkHosts);
            if (grid->linear != 0)
                checkChunk<true>(*grid, phase, n, name);
            else
                checkChunk<false>(*grid, phase, n, name);
        }
    }
}

} // namespace
} // namespace zoral
