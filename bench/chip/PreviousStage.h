// The output stage before it followed the level changes, for the benchmark.
#pragma once

#include "chip/OutputStage.h"

#include <cstdint>

namespace zoral::previous
{

// renderSamples of the earlier stage: count host samples into out, with the kernels that
// chip.wideKernels selects. It keeps its state in the Chip's own fields (points, stepPhase,
// firSums, firRunLevel, firRunLength and the DC filter), where it kept it then, so a Chip
// rendered by it must not be rendered by the current stage as well.
void renderSamples(Chip& chip, double* out, int32_t count);

} // namespace zoral::previous
