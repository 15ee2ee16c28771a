// The output stage before it followed the level changes, for the benchmark.
#pragma once

#include "chip/OutputStage.h"

#include <cstdint>

namespace zoral::previous
{

struct PreviousStage
{
    double stepPhase;
    double points[4];
    alignas(16) double firSums[2 * firBlocks];
    double firRunLevel;
    int32_t firRunLength;
    int32_t dcIndex;
    double dcSum;
    double dcHistory[dcHistorySize];
};

// renderSamples of the earlier stage: count host samples into out, with the kernels that
// chip.wideKernels selects.
void renderSamples(Chip& chip, PreviousStage& stage, double* out, int32_t count);

} // namespace zoral::previous
