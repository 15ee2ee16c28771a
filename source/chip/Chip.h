// An AY-3-8910 / YM2149 sound generator: tone, noise and envelope generators, the mixer, the
// output level table, and the output stage that turns chip steps into host-rate samples. The
// output stage's functions are in OutputStage.h.
//
// Channels. The chip runs one channel (A, as the instrument always has) or three (A, B, C:
// setChannelCount). Each channel has its own tone generator (period, counter, flip-flop, pulse
// width, sync) and its own mixer settings (tone and noise switches, envelope mode, fixed
// volume); the noise generator and the envelope generator are shared, as on the real chip, and
// a sync wrap on any channel restarts the shared envelope. The setters without a channel act on
// channel A. With one channel each chip step's level is channel A's, 0..1; with three it is the
// sum of the three channels' levels (each from the AY or YM table, with its own gate), 0..3,
// and so is the rendered output: the caller scales it by 1/3, so that three full voices do not
// clip.
//
// Clock domains used in comments:
//   chip steps   - the generators' clock, chip clock / 8 per second
//   sub-samples  - eight per host sample (the oversampled grid of the output stage)
//   host samples - the host's sample rate
#pragma once

#include "chip/ChangeResponses.h"
#include "chip/StepGrid.h"

#include <cstdint>

namespace zoral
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

// The most chip steps per sub-sample: 2.8 MHz at 11 Hz. Past it the chip runs slower than its
// clock; the bound keeps a host sample's work finite when the rate is nonsense (0 or tiny).
constexpr double maxStepSize = 4096.0;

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

// Channel B's or C's tone generator and mixer settings: the same fields, and the same meaning,
// as channel A's in Generators.
struct ToneChannel
{
    int32_t tonePeriod;
    int32_t toneCounter;
    int32_t toneHigh;
    int32_t duty;
    int32_t sync;
    int32_t toneOff;
    int32_t noiseOff;
    int32_t envMode;
    int32_t fixedVolume;
};

constexpr int32_t maxChannels = 3;

// Each channel's level per host sample, for a display (the editor's oscilloscope): the render
// fills it when one is attached (setChannelCapture) and does nothing more when none is. For
// each host sample rendered, levels[c][written] receives channel c's level (0..1, its gate
// applied) after the last chip step of that host sample, for c below the channel count, and
// written moves on, up to capacity; the owner reads and resets written. The render's output is
// the same with a capture attached or not.
struct ChannelCapture
{
    float* levels[maxChannels];
    int32_t capacity; // host samples each of levels can take
    int32_t written;  // host samples written so far
};

struct Chip : Generators
{
    // Clock
    double clock16; // chip clock / 16, used to convert frequencies to periods
    // Chip steps per sub-sample (0.7086 at 2 MHz and 44.1 kHz, 1.417 at 2 MHz and 22.05 kHz),
    // also as its whole part and its fraction (stepWhole, stepFraction below): each sub-sample
    // makes stepWhole chip steps, and one more when the fraction added to stepPhase reaches 1.
    // Below 1 that is "add stepSize, subtract 1 on reaching 1"; from 1 on the chip still runs at
    // its true speed, several steps per sub-sample.
    double stepSize;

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
    // Direct form (firDense 1), where changes are dense, below a stepSize of 1/16 and above 8:
    // firSums[k] is the partial sum of the output due k host samples from now over the
    // sub-samples seen so far (firSums[24..47] zero), with a run of firRunLength host samples whose
    // sub-samples all equal firRunLevel held back. firCalm counts the host samples in a row that
    // ended on four equal chip levels; after 8 the stage goes back to the other form.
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
    // stepSize in parts, set with it.
    int32_t stepWhole;   // floor(stepSize), 0 below one step per sub-sample
    double stepFraction; // stepSize - stepWhole, exact
    // 1 (channel A alone) or 3 (A, B and C); chipInit leaves 1.
    int32_t channelCount;
    // Channels B and C (index 0 and 1 here), set with the channel setters; they take part only
    // with channelCount 3. chipInit sets their pulse width like channel A's.
    ToneChannel channelsBC[maxChannels - 1];
    ChannelCapture* capture; // null: no capture (chipInit clears it)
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

// Three channels. channel is 0 (A), 1 (B) or 2 (C), clamped; the other arguments as for the
// setters of channel A. setChannelCount takes 1 or 3 (3 for 3 and more, else 1); with 1, B and C
// take no part, and every output is that of the one-channel chip.
void setChannelCount(Chip& chip, int32_t count);
void setTonePeriod(Chip& chip, int32_t channel, int32_t period);
void setMixer(Chip& chip, int32_t channel, int32_t toneOn, int32_t noiseOn, int32_t envMode,
              int32_t volume);
void setPulseWidth(Chip& chip, int32_t channel, int32_t width);
void setSync(Chip& chip, int32_t channel, int32_t flag);
// Attaches a capture (null detaches it); see ChannelCapture.
void setChannelCapture(Chip& chip, ChannelCapture* capture);

// Generators, one chip step each.
int32_t toneStep(Chip& chip);
int32_t noiseStep(Chip& chip);
int32_t envelopeStep(Chip& chip);
void chipStep(Chip& chip);

} // namespace zoral
