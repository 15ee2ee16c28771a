// The output stage written the plain way, one operation per line of its description: a
// 192-value history moved by 8 values per host sample, the full symmetric 191-tap sum and the
// running-mean DC filter. It keeps its own filter state next to a Chip whose generators it
// steps, so the benchmark can time it against the real stage and the tests can compare the two
// sample by sample.
#pragma once

#include "chip/GeneratorSteps.h"
#include "chip/OutputStage.h"

#include <cstdint>
#include <cstring>

namespace zoral::reference
{

struct OutputStage
{
    double stepPhase;
    double points[4];
    double firHistory[192]; // index 0 the newest sub-sample
    int32_t dcIndex;
    double dcSum;
    double dcHistory[1024];
};

inline void init(OutputStage& stage)
{
    std::memset(&stage, 0, sizeof(OutputStage));
}

inline double decimate(OutputStage& stage, const double sub[8])
{
    double* history = stage.firHistory;
    std::memmove(history + 8, history, 184 * sizeof(double));
    for (int i = 0; i < 8; ++i)
        history[7 - i] = sub[i];
    double sum = 0.0;
    for (int j = 95; j >= 1; --j)
        sum += firCoefficients[j] * (history[96 - j] + history[96 + j]);
    return sum + 0.125 * history[96];
}

inline double removeDc(OutputStage& stage, double x)
{
    stage.dcSum = stage.dcSum + x - stage.dcHistory[stage.dcIndex];
    stage.dcHistory[stage.dcIndex] = x;
    return x - stage.dcSum * 0.0009765625;
}

// One host sample of any chip: stepLevel() runs one chip step and returns its level; whole and
// fraction are the chip's stepWhole and stepFraction. Returns the finished sample.
template <typename StepLevel>
double renderHostSample(OutputStage& stage, int32_t whole, double fraction, StepLevel stepLevel)
{
    double sub[8];
    double* p = stage.points;
    for (int i = 0; i < 8; ++i)
    {
        // whole chip steps, and one more when the phase reaches 1.
        stage.stepPhase += fraction;
        int32_t count = whole;
        if (stage.stepPhase >= 1.0)
        {
            stage.stepPhase -= 1.0;
            ++count;
        }
        for (int32_t k = 0; k < count; ++k)
        {
            p[0] = p[1];
            p[1] = p[2];
            p[2] = p[3];
            p[3] = stepLevel();
        }
        const double t = stage.stepPhase;
        const double d = p[2] - p[0];
        sub[i] = t * (d * 0.5 + ((p[3] - p[1]) - d) * 0.25 * t) + p[1] * 0.5 + (p[0] + p[2]) * 0.25;
    }
    const double y = decimate(stage, sub);
    const double out = removeDc(stage, y);
    stage.dcIndex = (stage.dcIndex + 1) & 1023;
    return out;
}

// One host sample: steps the chip's generators (the same inline step the library's chipStep
// runs) and leaves the finished sample in chip.chipOutput.
inline void renderSample(Chip& chip, OutputStage& stage)
{
    chip.chipOutput = renderHostSample(stage, chip.stepWhole, chip.stepFraction,
                                       [&]
                                       {
                                           steps::step(chip);
                                           return chip.chipOutput;
                                       });
}

} // namespace zoral::reference
