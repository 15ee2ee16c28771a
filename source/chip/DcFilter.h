// The DC filter: each host sample less the running mean of the last dcHistorySize (1024)
// decimated samples, kept in Chip as dcHistory, dcIndex (the slot the next value replaces) and
// the sum dcSum + dcPending. The chip's output is unipolar (0 to 1); the mean takes the offset
// out. The sum takes the difference of the new and the dropped value in one addition; within a
// group of four slots (4k to 4k + 3) the differences collect in dcPending and go into dcSum at
// the group's end, so that the chain of dependent additions has one per four host samples.
// The block form computes every value by the same operations as the one-sample form, so that
// a block and sample by sample give the same bits.
#pragma once

#include "chip/Chip.h"

#include <algorithm>
#include <cstdint>

namespace zoral
{

// The mean's scale, 1 / dcHistorySize.
constexpr double dcMeanScale = 1.0 / dcHistorySize;
static_assert(dcMeanScale == 0.0009765625);

// One value: x less the mean of the last dcHistorySize values, x included, with x in slot
// dcIndex (the caller advances dcIndex).
inline double removeDcAt(double& dcSum, double& dcPending, double* dcHistory, int32_t dcIndex,
                         double x)
{
    dcPending = dcPending + (x - dcHistory[dcIndex]);
    dcHistory[dcIndex] = x;
    const double sum = dcSum + dcPending;
    if ((dcIndex & 3) == 3)
    {
        dcSum = sum;
        dcPending = 0.0;
    }
    return x - sum * dcMeanScale;
}

// DC removal of n host samples from slot dcIndex on (the state dcSum, dcPending, dcIndex as in
// Chip, updated), the filtered value of host sample j being filtered(j): the outputs into out. Two
// loops: the filtered values into the DC history with their differences to the values they replace
// (four host samples at a time), then the running sum and the outputs. Each value is computed by
// the same operations as removeDcAt would. filtered(j) may read out[j].
template <typename Filtered>
inline __attribute__((always_inline)) void
removeDcBlock(double& runSum, double& runPending, int32_t& runIndex, double* __restrict dcHistory,
              double* out, int32_t n, const Filtered& filtered)
{
    double dcSum = runSum;
    double dcPending = runPending;
    int32_t dcIndex = runIndex;
    for (int32_t h = 0; h < n;)
    {
        // Up to the end of the history ring.
        const int32_t length = std::min(n - h, dcHistorySize - dcIndex);
        double* __restrict const history = dcHistory + dcIndex;
        double* const o = out + h;
        for (int32_t k = 0; k < length; ++k)
        {
            const double y = filtered(h + k);
            o[k] = y - history[k];
            history[k] = y;
        }
        int32_t j = 0;
        // The group of four slots in progress, then whole groups, then the start of the next.
        for (; j < length && ((dcIndex + j) & 3) != 0; ++j)
        {
            dcPending = dcPending + o[j];
            const double sum = dcSum + dcPending;
            o[j] = history[j] - sum * dcMeanScale;
            if (((dcIndex + j) & 3) == 3)
            {
                dcSum = sum;
                dcPending = 0.0;
            }
        }
        for (; j + 4 <= length; j += 4)
        {
            const double p0 = 0.0 + o[j]; // as pending = 0.0 + o[j], for the sign of zero
            const double p1 = p0 + o[j + 1];
            const double p2 = p1 + o[j + 2];
            const double p3 = p2 + o[j + 3];
            const double s0 = dcSum + p0;
            const double s1 = dcSum + p1;
            const double s2 = dcSum + p2;
            dcSum = dcSum + p3;
            o[j] = history[j] - s0 * dcMeanScale;
            o[j + 1] = history[j + 1] - s1 * dcMeanScale;
            o[j + 2] = history[j + 2] - s2 * dcMeanScale;
            o[j + 3] = history[j + 3] - dcSum * dcMeanScale;
        }
        for (; j < length; ++j)
        {
            dcPending = dcPending + o[j];
            o[j] = history[j] - (dcSum + dcPending) * dcMeanScale;
        }
        h += length;
        dcIndex = (dcIndex + length) & (dcHistorySize - 1);
    }
    runSum = dcSum;
    runPending = dcPending;
    runIndex = dcIndex;
}

} // namespace zoral
