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
// intervals share rows, so that the tables (rows and intervals) take 9.8 KB instead of 24.6 KB of
// the cache.
#pragma once

#include <cstdint>

namespace zoral
{

// Residual slots a change reaches: the 24 host samples of the filter, plus up to 7 host samples
// over which its interpolation runs at the smallest step size (1/16), rounded up to whole Quads.
constexpr int changeReach = 32;
// The slots a change reaches from a step size of 1/8 on: the filter's 24 and 4 more.
constexpr int nearReach = 28;

// Sub-samples, from the first of a change's host sample, over which its interpolation can run:
// its own host sample and six more (three chip steps at the smallest step size, 1/16, are 48
// sub-samples, and the change may come on the last sub-sample of its own).
constexpr int changeReachSubs = 56;

// Tap of the 191-tap decimation filter at an age in sub-samples (1 to 191; 0 outside), the
// newest sub-sample of a host sample being age 0.
double tapAtAge(int age);

// The decimation filter as step responses. The filter output is linear in the sub-samples: with
// G[a] the sum of the taps up to age a, a step of height d at age a adds d G[a] to it, d times
// the whole gain once it has passed all taps.
struct FilterRows
{
    // reach[g][k]: what a unit step from sub-sample g on adds to the residual of the output due
    // k host samples later, counting from the host sample of sub-sample 0 (g up to 55, so up to
    // seven host samples ahead): -gain for the outputs before the sub-sample's own host sample
    // (the level term has the step already), then G[age] - gain, 0 once the filter has passed.
    double reach[changeReachSubs][changeReach];
    double gain; // G[191], all taps
};

extern const FilterRows filterRows;

// The interpolation weight U(x) of a change x chip steps after it (x = t + m stepSize on the m-th
// sub-sample from the change's own): 0 at 0, 1 from 3 on.
double changeWeight(double x);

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

// Fills the tables for a step size in [1/16, 8).
void buildChangeResponses(ChangeResponses& responses, double stepSize);

} // namespace zoral
