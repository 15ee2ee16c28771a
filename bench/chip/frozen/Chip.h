// A frozen copy of the chip and its output stage as they stood before the generators were
// written as one model and the chip got three channels, in namespace zoral::frozen, so that
// the benchmark can time today's stage against it in the same run. Not built into the plug-in.
// One voice of an AY-3-8910 / YM2149 sound generator: tone, noise and envelope generators,
// the mixer, the output level table, and the output stage that turns chip steps into
// host-rate samples. The output stage's functions are in OutputStage.h.
//
// Clock domains used in comments:
//   chip steps   - the generators' clock, chip clock / 8 per second
//   sub-samples  - eight per host sample (the oversampled grid of the output stage)
//   host samples - the host's sample rate
#pragma once

#include "chip/frozen/ChangeResponses.h"
#include "chip/frozen/StepGrid.h"

#include <cstdint>

namespace zoral::frozen
{

// Output level per level index 0..31 (index 2v+1 is fixed volume v). Measured chip output
// levels normalised to 1.0 at the top; the AY table has 16 distinct steps, each used twice.
extern const float ayLevels[32];
extern const float ymLevels[32];

// One row per envelope shape 0..9 (the EnvShape parameter indexes it directly).
struct EnvelopeShape
{
    int32_t startFlip; // envFlip after a restart
    int32_t repeat;    // envRunning after a 32-position segment ends (1 next segment, 0 hold)
    int32_t endAtTop;  // envPosition after a segment ends = 31 * endAtTop
    int32_t alternate; // envFlip after a segment ends = (envFlip ^ 1) & alternate
    int32_t invert;    // level = envPosition, or 31 - envPosition when invert ^ envFlip is 1
};
extern const EnvelopeShape envelopeShapes[10];

// Sizes of the output stage's state in Chip. The decimation filter spans 192 sub-samples, i.e.
// the last 24 host samples of 8. The stage renders up to 128 host samples at a time; its
// residual window is read forward and slides back to its start once it has passed 512 host
// samples. The DC filter averages the last 1024 host samples.
constexpr int firHistorySize = 192;
constexpr int firBlocks = firHistorySize / 8;
constexpr int chunkHosts = 128;
constexpr int firResidualSlide = 512;
constexpr int firResidualSize = firResidualSlide + chunkHosts + changeReach;
constexpr int dcHistorySize = 1024;

// The generator and mixer fields: everything a chip step reads or writes. The output stage
// copies this part of Chip into locals as a whole for the length of a block, so that the
// compiler can keep it in registers, and stores it back the same way.
struct Generators
{
    // Tone generator (counters in chip steps)
    int32_t tonePeriod;  // half-period, 1..4095 once set (0 right after chipInit)
    int32_t toneCounter; // steps since the last half-period wrap
    int32_t toneHigh;    // flip-flop, 0 or 1
    int32_t duty;        // pulse width + 1, 1..4096
    int32_t sync;        // nonzero: every half-period wrap restarts the envelope

    // Noise generator
    int32_t noisePeriod; // 0..31, steps between shifts (0 behaves like 1)
    int32_t noiseCounter;
    int32_t noiseState; // 17-bit shift register

    // Envelope generator
    int32_t envPeriod; // steps per envelope position, 1..65535 once set
    int32_t envCounter;
    int32_t envPosition; // 0..31 within the current segment
    int32_t envRestart;  // a restart is pending; it takes effect at the next envelope step
    int32_t envRunning;
    int32_t envFlip;
    int32_t envShape; // 0..9

    // Mixer
    int32_t toneOff;
    int32_t noiseOff;
    int32_t envMode;     // nonzero: level from the envelope
    int32_t fixedVolume; // 0..15
    const float* levels; // ayLevels or ymLevels
};

struct Chip : Generators
{
    // Clock
    double clock16;  // chip clock / 16, used to convert frequencies to periods
    double stepSize; // chip steps per sub-sample, at most 1 (0.7086 at 2 MHz and 44.1 kHz)

    // Output: the last chip step's level while stepping; after renderSample the finished
    // host-rate sample.
    double chipOutput;

    // Output stage (see OutputStage.h)
    double stepPhase; // fractional position between chip steps, 0 <= stepPhase < 1
    double points[4]; // last four chip levels, points[3] the newest
    // Decimation state, in one of two forms (firDense).
    // Change by change (firDense 0): the filter is linear and its taps add up to a gain of
    // 0.99997, so the output due k host samples from now (k = 0 the next one) is that gain
    // times firLevel, the newest chip level, plus the residual firResidual[firHead + k]. Each
    // level change has added what it contributes beyond that, interpolation and filter
    // together, the sub-samples still to come included, as the phase additions with stepSize
    // firStepSize would place them (0 before the first render).
    // Direct form (firDense 1), where changes are dense and below a stepSize of 1/8: firSums[k]
    // is the partial sum of the output due k host samples from now over the sub-samples seen
    // so far (firSums[24..47] zero), with a run of firRunLength host samples whose sub-samples
    // all equal firRunLevel held back. firCalm counts the host samples in a row that ended on
    // four equal chip levels; after 8 the stage goes back to the other form.
    double firLevel;
    double firStepSize;
    double firResidual[firResidualSize];
    int32_t firHead;
    int32_t firDense;
    int32_t firCalm;
    alignas(16) double firSums[2 * firBlocks];
    double firRunLevel;
    int32_t firRunLength;
    // 1 when the output stage runs its AVX2/FMA compilation: chipInit sets it from what the
    // processor supports. The results differ from the plain one only in the last bits.
    int32_t wideKernels;
    int32_t dcIndex; // next slot of dcHistory, 0..1023
    // The sum of dcHistory, as dcSum + dcPending: dcSum up to the end of the last group of four
    // slots (slots 4k..4k+3), dcPending what the slots of the group in progress have added since.
    // Summed that way the additions of one group wait for the group before only once.
    double dcSum;
    double dcPending;
    double dcHistory[dcHistorySize]; // the last 1024 decimated samples, before DC removal
    // Tables for the current stepSize (rebuilt by the stage when it changes): where the chip
    // steps fall, and what a level change adds to the output.
    StepGrid stepGrid;
    ChangeResponses changeResponses;
};

// Setters: each clamps its argument once, so the generators can trust their fields. chipInit
// clears the whole structure, output stage included, before setting type and clock.
void chipInit(Chip& chip, int32_t type, double clock, double sampleRate);
void setChipType(Chip& chip, int32_t type);
void setChipClock(Chip& chip, double clock, double sampleRate);
void setTonePeriod(Chip& chip, int32_t period);
void setNoisePeriod(Chip& chip, int32_t period);
void setEnvelopePeriod(Chip& chip, int32_t period);
void setEnvelopeShape(Chip& chip, int32_t shape);
void setMixer(Chip& chip, int32_t toneOn, int32_t noiseOn, int32_t envMode, int32_t volume);
void setPulseWidth(Chip& chip, int32_t width);
void setSync(Chip& chip, int32_t flag);
void restartEnvelope(Chip& chip);

// Generators, one chip step each.
int32_t toneStep(Chip& chip);
int32_t noiseStep(Chip& chip);
int32_t envelopeStep(Chip& chip);
void chipStep(Chip& chip);

} // namespace zoral::frozen
