// The sub-sample phase as an integer, so that the output stage can tell where the chip steps of
// the next eight host samples fall without running the phase additions one by one.
//
// The phase advances by "add stepSize, subtract 1 on reaching 1" in double precision, and the
// chip steps fall where those additions say, rounding included. After its first addition the
// phase is always a whole multiple of unit = ulp(stepSize) (a sum in stepSize's binade or above
// is one, and subtracting 1 is exact), so it can be held as the integer P = phase / unit, with
// the whole step S = stepSize / unit and 1.0 = units. Adding S is then exact except where the
// sum lands in a higher binade than stepSize: there it is rounded to that binade's spacing,
// which moves it by a few units. Two facts make eight host samples (64 sub-samples) cheap:
//   - Where the 64 sums land (which binade, whether they reach 1) depends only on where P lies
//     among a few breakpoints, (2^j units - k S) mod units for k = 1..64. Between two breakpoints
//     the chip steps fall on the same sub-samples. (The binade boundaries of P itself are
//     breakpoints too: above them P is a multiple of 2, 4, ..., so that each row holds phases of
//     one spacing.)
//   - The rounding decisions depend only on the low bits of the sums, and so, within one such
//     interval, only on P mod 2^(binades + 1). The phase after 8, 16, ..., 64 sub-samples is
//     P + k S - (steps) * units + correction, with the correction from a table.
// Both hold only at some distance from the breakpoints (the corrections shift the sums by a few
// units), so the tables are used only farther than margin units from them; nearer, the stage
// runs the additions themselves for a host sample.
//
// From one chip step per sub-sample on, each sub-sample makes stepWhole steps and adds the
// fraction stepSize - stepWhole to the phase (Chip.h). After the first wrap the phase is a whole
// number of units of 2^-52 (a sum in [1, 2) less 1), the fraction is one too, and the sums stay
// below 2: every addition from there on is exact. The grid is then "linear": no tables, the
// steps up to sub-sample q from phase P are (P + (q + 1) S) / units, with S the whole step size
// in units.
#pragma once

#include <cstdint>

namespace zoral
{

// The additions that place the chip steps, written once for every path that runs them. A step
// size splits into the whole steps each sub-sample makes and the fraction it adds to the phase
// (both exact: stepSize is a multiple of its own spacing, and so is its integer part; below 1
// the whole part is 0 and the fraction the step size itself).
inline void splitStepSize(double stepSize, int32_t& whole, double& fraction)
{
    whole = stepSize >= 1.0 ? static_cast<int32_t>(stepSize) : 0;
    fraction = stepSize - whole;
}

// One sub-sample: the fraction goes onto the phase, and when that takes it to 1 the phase drops
// by 1 and the sub-sample makes one step more than whole. Returns the sub-sample's steps.
inline __attribute__((always_inline)) int32_t stepsOfSubSample(double& phase, int32_t whole,
                                                               double fraction)
{
    phase += fraction;
    if (phase >= 1.0)
    {
        phase -= 1.0;
        return whole + 1;
    }
    return whole;
}

constexpr int stepGridHosts = 8;                // host samples per table row
constexpr int stepGridSubs = 8 * stepGridHosts; // their sub-samples
constexpr int stepGridMaxBinades = 4;           // stepSize down to 1/16
constexpr int stepGridMaxRows = (stepGridSubs + 1) * stepGridMaxBinades;
constexpr int stepGridBoundSlots = 512; // a power of two above stepGridMaxRows
constexpr int stepGridBucketBits = 12;  // the phase range is split into 4096 buckets
// The linear grid serves step sizes below this: a host sample's steps then fit a StepBits.
constexpr double stepGridMaxLinear = 8.0;

// Where the chip steps of the host samples of a row fall.
struct StepBits
{
    uint64_t steps;                    // bit 8h + q: sub-sample q of host sample h has a chip step
    uint8_t counts[stepGridHosts];     // chip steps per host sample
    uint8_t before[stepGridHosts + 1]; // chip steps of the host samples before host sample h
    uint8_t usable;                    // 0 where the row is too narrow to be used
    uint8_t unused[2];
    // The (j + 1)-th chip step of the row falls on bit stepAt[j] of steps.
    uint8_t stepAt[stepGridSubs];
};

// One row of the tables with one state of the low bits: what the exact phase after h host
// samples differs from the phase before plus the row's advance[h] (corrections[0] is 0). Small,
// so that the cells of a step size take little of the cache.
struct StepCell
{
    int16_t corrections[stepGridHosts + 1];
};

struct StepGrid
{
    double stepSize;     // the step size the tables describe (0 before the first build)
    int32_t usable;      // 1 when stepSize is in [1/16, 8) and the grid can place the steps
    int32_t linear;      // 1 when stepSize is 1 or more: no tables, the steps in closed form
    int32_t unitShift;   // linear: units = 2^unitShift (52)
    double inverseStep;  // linear: 1 / step
    int32_t binades;     // stepSize in [2^-binades, 2^(1 - binades))
    int32_t stateMask;   // 2^(binades + 1) - 1, the low bits the corrections depend on
    int32_t stateBits;   // binades + 1
    int32_t rows;        // intervals between breakpoints
    int32_t bucketShift; // a phase's bucket is units >> bucketShift
    int64_t units;       // the phase 1.0 as an integer, 2^(52 + binades)
    int64_t step;        // stepSize as an integer
    int64_t margin;      // distance from a breakpoint below which the tables are not used
    double unit;         // 1 / units
    // bounds[r] is where row r begins (bounds[0] = 0); from bounds[rows] on every slot holds
    // units.
    int64_t bounds[stepGridBoundSlots + 1];
    // The phases of row r that the tables serve: from clearFrom[r] on for clearSpan[r] units
    // (farther than margin from both edges; none where the row cannot be used).
    int64_t clearFrom[stepGridBoundSlots];
    uint64_t clearSpan[stepGridBoundSlots];
    // The low bits (P & stateMask) of the phase after the host samples of row r, 4 bits
    // per state: so that a walk over many rows can find the next row's state without waiting
    // for the whole phase.
    // nextState[(r << stateBits) | state], indexed as the cells are.
    uint8_t nextState[stepGridMaxRows << (stepGridMaxBinades + 1)];
    uint16_t bucketRow[1 << stepGridBucketBits]; // the row that holds each bucket's start
    StepBits bits[stepGridMaxRows];              // where the steps of each row fall
    // advance[r][h]: 8 h S less units for each chip step of the first h host samples of row r,
    // the phase after them beyond the phase before, corrections aside.
    int64_t advance[stepGridMaxRows][stepGridHosts + 1];
    // cells[(r << stateBits) | (P & stateMask)]: row r for the phases P with those low bits.
    StepCell cells[stepGridMaxRows << (stepGridMaxBinades + 1)];
};

// Fills the tables for stepSize (any value: outside [1/16, 8) the grid is marked unusable).
void buildStepGrid(StepGrid& grid, double stepSize);

// The phase in units if it is a whole number of them in [0, 1); false otherwise (a phase left by
// another step size, or out of range).
inline bool phaseToUnits(const StepGrid& grid, double phase, int64_t& units)
{
    const double scaled = phase * static_cast<double>(grid.units);
    if (!(scaled >= 0.0 && scaled < static_cast<double>(grid.units)))
        return false;
    units = static_cast<int64_t>(scaled);
    return static_cast<double>(units) == scaled;
}

// The table row for the exact phase anchor + offset, looked up by the anchor alone (so that the
// lookup does not wait for the offset, which collects the corrections): -1 when the anchor lies
// within margin - |offset| of a breakpoint or the row cannot be used. The caller keeps |offset|
// below maxGridOffset.
constexpr int64_t maxGridOffset = int64_t{1} << 20;

inline int32_t stepGridRow(const StepGrid& grid, int64_t anchor)
{
    // A bucket holds at most one row start unless rows are narrower than a bucket; a row not
    // found here is too narrow for the margin anyway.
    int32_t row = grid.bucketRow[anchor >> grid.bucketShift];
    row += grid.bounds[row + 1] <= anchor ? 1 : 0;
    const bool clear = static_cast<uint64_t>(anchor - grid.clearFrom[row]) < grid.clearSpan[row];
    return clear ? row : -1;
}

// A linear grid from the phase start (in units): the chip steps of the first subs sub-samples,
// the sub-sample (from 0) of the j-th step (from 1), and the phase after subs sub-samples, in
// units. The steps up to sub-sample q are (start + (q + 1) step) / units, and the j-th falls on
// the first q where that reaches j. subs and j stay at most stepGridSubs and 8 stepGridSubs, so
// that the products stay below 2^62.
inline int32_t linearStepsUpTo(const StepGrid& grid, int64_t start, int32_t subs)
{
    return static_cast<int32_t>((start + int64_t{subs} * grid.step) >> grid.unitShift);
}

inline int32_t linearSubOfStep(const StepGrid& grid, int64_t start, int32_t j)
{
    // The q with q step <= j units - start - 1 < (q + 1) step: from the reciprocal, then exact.
    const int64_t reach = int64_t{j} * grid.units - start - 1;
    int64_t q = static_cast<int64_t>(static_cast<double>(reach) * grid.inverseStep);
    q += (q + 1) * grid.step <= reach ? 1 : 0;
    q -= q * grid.step > reach ? 1 : 0;
    return static_cast<int32_t>(q);
}

inline int64_t linearPhaseAfter(const StepGrid& grid, int64_t start, int32_t subs)
{
    return (start + int64_t{subs} * grid.step) & (grid.units - 1);
}

} // namespace zoral
