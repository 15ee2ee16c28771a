// What one chip level change adds to the output, interpolation and decimation filter together.
//
// The interpolation moves the sub-samples from a change's chip step to three steps later by
// the change's height times U(x), with x = t + m stepSize for the m-th sub-sample from the
// step (t the phase on the step's own sub-sample): U = x^2/4 up to x = 1, then 1/4 + (x-1)/2,
// then 1 - (3-x)^2/4, then 1 from x = 3 on. On each sub-sample U is quadratic in t unless x
// passes one of 1, 2, 3 as t runs over [0, stepSize); that happens for one m per knot, so three
// breakpoints split the phases into four pieces in which every U, and so the whole filtered
// response, is a quadratic in t.
//
// Over a host sample the response is one function of where the step falls, y = q stepSize - t
// for sub-sample q: a sum of U((s - q) stepSize + t) over the sub-samples s, each times a fixed
// row. U is continuous with its slope, so the response is a quadratic spline in y with simple
// knots at the pieces' edges, 32 intervals in all. The tables hold it in the B-spline basis:
// 34 rows of coefficients, of which the three from row j on make interval j. A change reads the
// same three rows as a quadratic per piece would (one for each power of t), but neighbouring
// intervals share rows, so that the tables take 8.7 KB instead of 21.5 KB of the cache.
#pragma once

#include <cstdint>

namespace zoral::frozen
{

// Residual slots a change reaches: the 24 host samples of the filter, plus up to 4 host samples
// over which its interpolation runs at the smallest step size (1/8).
constexpr int changeReach = 28;

// The interval of sub-sample q and piece p (pieces in ascending t) in ascending y.
constexpr int changeInterval(int q, int piece)
{
    return 4 * q + 3 - piece;
}

// Interval j of the spline, in the t of its sub-sample: t in [low, high), and the scales of the
// outer two of its three B-splines there: row j's is (t - low)^2 lowScale, row j + 2's is
// (high - t)^2 highScale, and row j + 1's is 1 less both (0 for an empty interval).
struct ChangeInterval
{
    double low;
    double high;
    double lowScale;
    double highScale;
};

struct ChangeResponses
{
    double stepSize; // the step size the tables describe (0 before the first build)
    double knots[3]; // phases where a sub-sample's x passes 1, 2 and 3, ascending
    alignas(32) ChangeInterval intervals[32];
    // rows[i][k]: the coefficient of the i-th B-spline in what a unit change adds to the
    // residual of the output due k host samples after the change's own host sample (the outputs
    // before a sub-sample's own host sample get -gain times its share, since the output's level
    // term already has the whole change).
    alignas(32) double rows[34][changeReach];
};

// Fills the tables for a step size in [1/8, 1].
void buildChangeResponses(ChangeResponses& responses, double stepSize);

} // namespace zoral::frozen
