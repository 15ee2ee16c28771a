// Step placement: on which sub-samples of the next host samples the chip steps fall, exactly
// as the phase additions would place them (Chip.h), and where a step falls within its
// sub-sample (its phase t, which the change responses take). Below one chip step per sub-sample
// the phase tables of StepGrid.h give eight host samples at a time, with the additions run one
// host sample at a time near a table row's edges; from one step per sub-sample on the grid is
// linear and the steps follow in closed form. A pass over a chunk writes StepGroups, which the
// level-change paths read through the accessors here.
#pragma once

#include "chip/GeneratorSteps.h"
#include "chip/StepGrid.h"

#include <bit>
#include <cstdint>

namespace zoral
{

constexpr int subSamples = 8; // sub-samples per host sample

// Where the sub-samples of one host sample fall between chip steps.
struct SubPhases
{
    double phase[subSamples];      // stepPhase after each sub-sample
    int32_t stepsUpTo[subSamples]; // chip steps of this host sample up to each sub-sample
    int32_t count;                 // chip steps of this host sample, 0..8
};

// Advances the phase over one host sample's eight sub-samples exactly as "add stepSize,
// subtract 1 on reaching 1", so that the steps fall on the same sub-samples. This chain of
// additions is the longest dependency in the stage. It keeps the branch: the wraps follow a
// pattern the predictor learns, and with the comparison off the chain a sub-sample costs one
// addition (two on a wrap) instead of the addition, comparison, mask and subtraction of a
// branch-free form. Below one step per sub-sample this is stepsOfSubSample (StepGrid.h) with no
// whole steps, written out here and in advancePhaseSteps so that the wrap's branch carries only
// the subtraction and the mask bit (through stepsOfSubSample the direct form's plain kernel
// measured up to 3 % slower).
ZORAL_RULE double advancePhase(double phase, double stepSize, SubPhases& at)
{
    // The wraps collect in a mask, and the counts follow from it after the additions, so that
    // the branch of a wrap has nothing to carry but the subtraction.
    uint32_t steps = 0;
    for (int i = 0; i < subSamples; ++i)
    {
        phase += stepSize;
        if (phase >= 1.0)
        {
            phase -= 1.0;
            steps |= 1u << i;
        }
        at.phase[i] = phase;
    }
    for (int i = 0; i < subSamples; ++i)
        at.stepsUpTo[i] = std::popcount(steps & ((2u << i) - 1u));
    at.count = std::popcount(steps);
    return phase;
}
// Where the chip steps of one host sample fall: bit q set when sub-sample q has one. The same
// additions as advancePhase, for when only the steps are needed.
ZORAL_RULE double advancePhaseSteps(double phase, double stepSize, uint32_t& steps, int32_t& count)
{
    steps = 0;
    count = 0;
    for (int i = 0; i < subSamples; ++i)
    {
        phase += stepSize;
        if (phase >= 1.0)
        {
            phase -= 1.0;
            steps |= 1u << i;
            ++count;
        }
    }
    return phase;
}

// Where the chip steps of up to eight host samples fall: a cell of the phase tables with the
// exact phase before it, or (advance null) one host sample placed by the additions, whose steps
// the group holds itself.
struct StepGroup
{
    // The group's table row, its own bits, or null for a group of a linear grid, whose steps
    // follow from start alone (linearStepAt, linearStepsBefore).
    const StepBits* bits;
    const int64_t* advance;     // StepGrid::advance of the row, noAdvance, or null
    const int16_t* corrections; // StepCell::corrections, or noCorrections
    int64_t start;              // the exact phase before the group, in units (with advance)
    double phase;               // the phase before the group (without a cell)
    int32_t hosts;              // 1 to stepGridHosts
    int32_t total;              // chip steps of the group
    StepBits own;
};

// The advance and corrections of a group without a cell whose phase is in units.
constexpr int64_t noAdvance[stepGridHosts + 1] = {};
constexpr int16_t noCorrections[stepGridHosts + 1] = {};

// A group of one host sample whose stepCount steps the additions placed into g.own (its steps
// mask or stepAt already written): its counts, and the group pointing at them.
inline void ownHostSample(StepGroup& g, int32_t stepCount, int64_t& steps)
{
    g.own.counts[0] = static_cast<uint8_t>(stepCount);
    g.own.before[0] = 0;
    for (int32_t h = 1; h <= stepGridHosts; ++h)
        g.own.before[h] = static_cast<uint8_t>(stepCount);
    g.bits = &g.own;
    g.hosts = 1;
    g.total = stepCount;
    steps += stepCount;
}

// A group of a linear grid (bits null): the chip steps before host sample h, the sub-sample of
// its j-th chip step (from 1), and the exact phase at the start of host sample h, in units.
ZORAL_RULE int32_t linearStepsBefore(const StepGroup& g, const StepGrid& grid, int32_t h)
{
    return linearStepsUpTo(grid, g.start, subSamples * h);
}

ZORAL_RULE int32_t linearStepAt(const StepGroup& g, const StepGrid& grid, int32_t j)
{
    return linearSubOfStep(grid, g.start, j);
}

ZORAL_RULE int64_t linearPhase(const StepGroup& g, const StepGrid& grid, int32_t h)
{
    return linearPhaseAfter(grid, g.start, subSamples * h);
}

// The phase at the start of host sample h of a group.
ZORAL_RULE double groupPhase(const StepGroup& g, const StepGrid& grid, int32_t h)
{
    if (g.bits == nullptr)
        return static_cast<double>(linearPhase(g, grid, h)) * grid.unit;
    if (g.advance == nullptr)
        return g.phase;
    return static_cast<double>(g.start + g.advance[h] + g.corrections[h]) * grid.unit;
}

// Where a change on the ordinal-th chip step of a group (from 1), on bit at of its steps, falls:
// its phase t and the piece of the responses. With the phase in units, both come from the exact
// nominal phase: the group's, plus (at + 1) S, less a unit for each of its steps up to this one,
// plus the correction of the step's host sample (the rounding of the additions within a host
// sample aside). The two agree, and t does not wait for a chain of double additions. Otherwise
// (a group of one host sample whose phase was left by another step size, at then being the
// sub-sample) from the double phase.
struct ChangeAt
{
    double t;
    int32_t piece;
};

ZORAL_RULE ChangeAt changeAt(const StepGroup& g, const StepGrid& grid, const int64_t* knotUnits,
                             const double* knots, double stepSize, int32_t at, int32_t ordinal)
{
    if (g.advance == nullptr)
    {
        const double t = g.phase + (at + 1) * stepSize - ordinal;
        return {t, (t >= knots[0] ? 1 : 0) + (t >= knots[1] ? 1 : 0) + (t >= knots[2] ? 1 : 0)};
    }
    const int64_t exact =
        g.start + g.corrections[at >> 3] + (at + 1) * grid.step - int64_t{ordinal} * grid.units;
    return {static_cast<double>(exact) * grid.unit, (exact >= knotUnits[0] ? 1 : 0) +
                                                        (exact >= knotUnits[1] ? 1 : 0) +
                                                        (exact >= knotUnits[2] ? 1 : 0)};
}

// The phase pass: the steps of n host samples from phase, from the phase tables eight host
// samples at a time, or near a row's edges (and off the tables) by the additions. Returns the
// phase after them; groups receives the groups (their number in groupCount), steps the chip
// steps.
inline double placeSteps(const StepGrid& grid, double stepSize, double phase, int32_t n,
                         StepGroup* groups, int32_t& groupCount, int64_t& steps)
{
    const int64_t units = grid.units;
    const int64_t groupStep = stepGridSubs * grid.step;
    int32_t i = 0;
    int32_t count = 0;
    while (i < n)
    {
        int64_t exact;
        if (phaseToUnits(grid, phase, exact))
        {
            // anchor follows the phase without the corrections, so that the row lookup need
            // not wait for them; over a chunk exact - anchor stays far below maxGridOffset
            // (16 rows of corrections of a few hundred units at most). The low bits of exact,
            // which the corrections depend on, come from the row as well.
            int64_t anchor = exact;
            int32_t state = static_cast<int32_t>(exact & grid.stateMask);
            while (i < n)
            {
                const int32_t row = stepGridRow(grid, anchor);
                if (row < 0)
                    break;
                const StepCell& cell = grid.cells[(row << grid.stateBits) | state];
                const StepBits& bits = grid.bits[row];
                // The cell's counts past the group's last host sample stay as they are: a
                // group's steps end at before[hosts], and the later entries are not below it.
                const int32_t hosts = std::min(stepGridHosts, n - i);
                StepGroup& g = groups[count++];
                g.bits = &bits;
                g.advance = grid.advance[row];
                g.corrections = cell.corrections;
                g.start = exact;
                g.hosts = hosts;
                g.total = bits.before[hosts];
                steps += g.total;
                exact += grid.advance[row][hosts] + cell.corrections[hosts];
                i += hosts;
                state = grid.nextState[(row << grid.stateBits) | state];
                anchor = (anchor + groupStep) & (units - 1);
            }
            phase = static_cast<double>(exact) * grid.unit;
            if (i == n)
                break;
        }
        uint32_t mask;
        int32_t stepCount;
        StepGroup& g = groups[count++];
        g.phase = phase;
        phase = advancePhaseSteps(phase, stepSize, mask, stepCount);
        g.own.steps = mask;
        for (uint32_t left = mask, j = 0; left != 0; left &= left - 1, ++j)
            g.own.stepAt[j] = static_cast<uint8_t>(std::countr_zero(left));
        ownHostSample(g, stepCount, steps);
        // With the phase in units, a group without a cell is one whose host sample gains
        // nothing, so that its changes fall where a cell's would put them.
        int64_t inUnits;
        if (phaseToUnits(grid, g.phase, inUnits))
        {
            g.start = inUnits;
            g.advance = noAdvance;
            g.corrections = noCorrections;
        }
        else
        {
            g.advance = nullptr;
        }
        ++i;
    }
    groupCount = count;
    return phase;
}

// placeSteps for a linear grid (a step size of 1 or more): groups of up to stepGridHosts host
// samples in closed form once the phase is in units; before that (a phase left by another step
// size) one host sample at a time, by the additions. whole and fraction are Chip's stepWhole and
// stepFraction.
inline double placeLinearSteps(const StepGrid& grid, int32_t whole, double fraction, double phase,
                               int32_t n, StepGroup* groups, int32_t& groupCount, int64_t& steps)
{
    const int64_t groupStep = stepGridSubs * grid.step;
    int32_t i = 0;
    int32_t count = 0;
    while (i < n)
    {
        int64_t exact;
        if (phaseToUnits(grid, phase, exact))
        {
            for (; i < n; i += stepGridHosts)
            {
                StepGroup& g = groups[count++];
                const int32_t hosts = std::min(stepGridHosts, n - i);
                g.bits = nullptr;
                g.advance = noAdvance;
                g.corrections = noCorrections;
                g.start = exact;
                g.hosts = hosts;
                g.total = linearStepsBefore(g, grid, hosts);
                steps += g.total;
                exact = hosts == stepGridHosts ? (exact + groupStep) & (grid.units - 1)
                                               : linearPhase(g, grid, hosts);
            }
            phase = static_cast<double>(exact) * grid.unit;
            break;
        }
        StepGroup& g = groups[count++];
        g.phase = phase;
        int32_t stepCount = 0;
        for (int32_t q = 0; q < subSamples; ++q)
        {
            const int32_t c = stepsOfSubSample(phase, whole, fraction);
            for (int32_t k = 0; k < c; ++k)
                g.own.stepAt[stepCount++] = static_cast<uint8_t>(q);
        }
        ownHostSample(g, stepCount, steps);
        g.advance = nullptr;
        ++i;
    }
    groupCount = count;
    return phase;
}

// The accessors of a group's steps that the level-change paths use. With linear false the grid
// has tables, and every group has bits; with linear true a group has bits only when it was
// placed by the additions.
template <bool linear>
ZORAL_RULE int32_t stepAtOf(const StepGroup& g, const StepGrid& grid, int32_t j)
{
    if constexpr (linear)
        if (g.bits == nullptr)
            return linearStepAt(g, grid, j);
    return g.bits->stepAt[j - 1];
}

template <bool linear>
ZORAL_RULE int32_t stepsBeforeOf(const StepGroup& g, const StepGrid& grid, int32_t h)
{
    if constexpr (linear)
        if (g.bits == nullptr)
            return linearStepsBefore(g, grid, h);
    return g.bits->before[h];
}

// The phase after host sample h of a group, where the direct form takes over.
template <bool linear>
ZORAL_RULE double phaseAfterHost(const StepGroup& g, const StepGrid& grid, int32_t h,
                                 double stepSize)
{
    if constexpr (linear)
    {
        if (g.bits == nullptr)
            return groupPhase(g, grid, h + 1);
        // A group placed by the additions: its one host sample's additions again.
        int32_t whole;
        double fraction;
        splitStepSize(stepSize, whole, fraction);
        double phase = g.phase;
        for (int32_t q = 0; q < subSamples; ++q)
            stepsOfSubSample(phase, whole, fraction);
        return phase;
    }
    return groupPhase(g, grid, h) + subSamples * stepSize - g.bits->counts[h];
}

} // namespace zoral
