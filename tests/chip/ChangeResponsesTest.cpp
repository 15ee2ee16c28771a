// The change responses: what the B-spline tables say one unit level change adds to the output
// (interpolation and decimation together), against the two run the plain way (the sub-samples
// of the change interpolated, then the 191-tap sum), for step sizes below one chip step per
// sub-sample and above, every sub-sample and phases across every piece.
#include "chip/ChangeResponses.h"

#include "chip/OutputStage.h"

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

// The residual of the output due k host samples after the change's own (k = 0 the own), for a
// change from 0 to 1 on sub-sample q at phase t: the filter summed over the interpolated
// sub-samples, less the gain times the new level.
double plainResidual(double stepSize, int q, double t, int k)
{
    double y = 0.0;
    for (int age = 1; age <= 191; ++age)
    {
        const int s = 8 * k + 7 - age; // the sub-sample of that age, counted from host sample 0
        const double x = s < q ? -1.0 : t + (s - q) * stepSize;
        y += tapAtAge(age) * (x < 0.0 ? 0.0 : changeWeight(x));
    }
    return y - filterRows.gain;
}

// The tables' residual, weighted as the stage weights a change.
double tableResidual(const ChangeResponses& r, int q, double t, int k)
{
    const int piece =
        (t >= r.knots[0] ? 1 : 0) + (t >= r.knots[1] ? 1 : 0) + (t >= r.knots[2] ? 1 : 0);
    const int j = changeInterval(q, piece);
    const ChangeInterval& in = r.intervals[j];
    const double low = (t - in.low) * (t - in.low) * in.lowScale;
    const double high = (in.high - t) * (in.high - t) * in.highScale;
    return low * r.rows[j][k] + (1.0 - low - high) * r.rows[j + 1][k] + high * r.rows[j + 2][k];
}

TEST(ChangeResponses, TablesGiveTheInterpolatedAndFilteredChange)
{
    std::mt19937 random(8);
    std::vector<double> stepSizes = {0.0625,
                                     125000.0 / 1536000.0,
                                     0.125,
                                     250000.0 / 352800.0,
                                     0.5,
                                     0.99,
                                     1.0,
                                     250000.0 / 176400.0,
                                     2.0,
                                     2.5,
                                     350000.0 / 64000.0,
                                     7.9};
    for (int i = 0; i < 6; ++i)
        stepSizes.push_back(std::uniform_real_distribution<double>(0.0625, 8.0)(random));
    auto responses = std::make_unique<ChangeResponses>();
    for (const double stepSize : stepSizes)
    {
        buildChangeResponses(*responses, stepSize);
        EXPECT_EQ(responses->stepSize, stepSize);
        std::uniform_real_distribution<double> phase(0.0, stepSize);
        for (int q = 0; q < 8; ++q)
            for (int trial = 0; trial < 40; ++trial)
            {
                // Random phases, and the knots themselves (the edges of the pieces).
                const double t =
                    trial < 3 ? responses->knots[trial] : (trial == 3 ? 0.0 : phase(random));
                if (t >= stepSize)
                    continue;
                for (int k = 0; k < changeReach; ++k)
                    ASSERT_NEAR(tableResidual(*responses, q, t, k),
                                plainResidual(stepSize, q, t, k), 1e-12)
                        << "stepSize " << stepSize << " q " << q << " t " << t << " k " << k;
            }
    }
}

// The weight runs from 0 to 1 over three chip steps, continuous with its slope.
TEST(ChangeResponses, WeightIsTheQuadraticSpline)
{
    struct Case
    {
        double x, weight;
    };
    for (const Case c : {Case{0.0, 0.0}, Case{0.5, 0.0625}, Case{1.0, 0.25}, Case{1.5, 0.5},
                         Case{2.0, 0.75}, Case{2.5, 0.9375}, Case{3.0, 1.0}, Case{7.0, 1.0}})
        EXPECT_EQ(changeWeight(c.x), c.weight) << c.x;
    for (double x = 0.01; x < 3.0; x += 0.01)
        ASSERT_NEAR((changeWeight(x + 1e-7) - changeWeight(x - 1e-7)) / 2e-7,
                    x < 1.0 ? 0.5 * x : (x < 2.0 ? 0.5 : 0.5 * (3.0 - x)), 1e-6)
            << x;
}

} // namespace
} // namespace zoral
