// The output stage: turns the chip's levels (one per chip step) into host-rate samples through
// eight interpolated sub-samples per host sample, the 191-tap decimation filter and the
// running-mean DC filter. Its state lives in Chip, after the generators. The design, the math
// and the glossary of the words its comments use (level, change, event, quiet and counted
// steps, residual, response, knot, piece, group, binade, dense, calm, direct form) are in
// docs/output-stage.md. The units: StepGrid.h and StepPlacement.h (where the chip steps fall),
// GeneratorSteps.h and GeneratorEvents.h (the generators' rules), ChangeResponses.h (what a
// level change adds), ChangeForm.inc and DirectForm.inc (the two forms of rendering), DcFilter.h.
#pragma once

#include "chip/Chip.h"

#include <cstdint>

namespace zoral
{

// Decimation filter taps c[j], j = distance from the centre tap (0..95). The full filter has
// 191 symmetric taps; c[j] is zero for every nonzero multiple of 8 (an eighth-band filter).
extern const double firCoefficients[96];

// Whether this processor can run the AVX2/FMA kernels; chipInit stores the answer in
// Chip::wideKernels.
bool processorHasWideKernels();

// renderSample advances the chip by one host sample (eight sub-samples) and leaves the finished
// sample in chip.chipOutput. renderSamples does the same for count host samples in a row
// (count <= 0 does nothing): out[i] receives chip.chipOutput as it stands after the i-th of
// them, and the chip ends in the state that count calls of renderSample leave, bit for bit with
// the same kernels. It holds the chip's state in locals for the whole block, so no setter may
// run on the chip until it returns. decimate takes one host sample's eight sub-samples (sub[7]
// the newest) and returns the filtered value, 12 host samples late; removeDc subtracts the
// running mean of the last 1024 values (dcIndex is advanced by renderSample, not by removeDc;
// the slot it replaces is dcIndex).
void renderSample(Chip& chip);
void renderSamples(Chip& chip, double* out, int32_t count);
double decimate(Chip& chip, const double sub[8]);
double removeDc(Chip& chip, double x);

} // namespace zoral
