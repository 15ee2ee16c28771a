// What one chip level change adds to the output, interpolation and decimation filter together.
//
// The interpolation moves the sub-samples from a change's chip step to three steps later by
// the change's height times U(x), with x = t + m stepSize for the m-th sub-sample from the
// step (t the phase on the step's own sub-sample): U = x^2/4 up to x = 1, then 1/4 + (x-1)/2,
// then 1 - (3-x)^2/4, then 1 from x = 3 on. On each sub-sample U is quadratic in t unless x
// passes one of 1, 2, 3 as t runs over [0, stepSize); that happens for one m per knot, so three
// breakpoints split the phases into four pieces in which every U, and so the whole filtered
// response, is a quadratic in t. The tables hold that quadratic per sub-sample of the step
// within its host sample and per piece.
#pragma once

#include <cstdint>

namespace zoral
{

// Residual slots a change reaches: the 24 host samples of the filter, plus up to 4 host samples
// over which its interpolation runs at the smallest step size (1/8).
constexpr int changeReach = 28;

struct ChangeResponses
{
    double stepSize; // the step size the tables describe (0 before the first build)
    double knots[3]; // phases where a sub-sample's x passes 1, 2 and 3, ascending
    // response[q][piece][c][k]: the coefficient of t^c in what a unit change on sub-sample q of
    // a host sample adds to the residual of the output due k host samples later (the outputs
    // before a sub-sample's own host sample get -gain times its share, since the output's level
    // term already has the whole change).
    double response[8][4][3][changeReach];
};

// Fills the tables for a step size in [1/8, 1].
void buildChangeResponses(ChangeResponses& responses, double stepSize);

} // namespace zoral
