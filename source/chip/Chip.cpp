// Level tables, envelope shapes, decimation taps, the setters and the public generator steps.
#include "chip/Chip.h"

#include "chip/GeneratorSteps.h"

#include <algorithm>
#include <cstring>

namespace zoral
{

// Output amplitude per level index 0..31, normalised so that the loudest level is 1.0 (full
// scale of the unipolar chip output). The AY-3-8910 has 16 volume steps, so each of its values
// appears twice; the YM2149 has 32 steps.
const float ayLevels[32] = {
    0.0f,      0.0f,      0.012757f, 0.012757f, 0.018494f, 0.018494f, 0.027054f, 0.027054f,
    0.039963f, 0.039963f, 0.059129f, 0.059129f, 0.082353f, 0.082353f, 0.13463f,  0.13463f,
    0.158572f, 0.158572f, 0.254917f, 0.254917f, 0.35613f,  0.35613f,  0.446967f, 0.446967f,
    0.564111f, 0.564111f, 0.708339f, 0.708339f, 0.842222f, 0.842222f, 1.0f,      1.0f};

const float ymLevels[32] = {
    0.0f,      0.0f,      0.003784f, 0.006867f, 0.010224f, 0.012604f, 0.015412f, 0.018906f,
    0.023682f, 0.029282f, 0.035309f, 0.04007f,  0.047776f, 0.057649f, 0.067247f, 0.076768f,
    0.091066f, 0.10927f,  0.128405f, 0.146822f, 0.174273f, 0.208881f, 0.243488f, 0.278935f,
    0.332021f, 0.398993f, 0.465751f, 0.532219f, 0.632242f, 0.753857f, 0.877272f, 1.0f};

// Envelope behaviour per shape 0..9: {startFlip, repeat, endAtTop, alternate, invert}.
// Rows 0/3 and 1/9 are the same; all ten stay because the shape parameter indexes the table
// directly.
const EnvelopeShape envelopeShapes[10] = {
    {0, 0, 1, 0, 1}, // 0: fall 31 to 0, then hold 0
    {1, 0, 1, 0, 1}, // 1: rise 0 to 31, then hold 0
    {0, 1, 0, 0, 1}, // 2: falling sawtooth, repeated
    {0, 0, 1, 0, 1}, // 3: fall, then hold 0
    {0, 1, 0, 1, 1}, // 4: triangle, starting with a fall
    {1, 0, 1, 0, 0}, // 5: fall, then hold 31
    {0, 1, 0, 0, 0}, // 6: rising sawtooth, repeated
    {0, 0, 1, 0, 0}, // 7: rise, then hold 31
    {0, 1, 0, 1, 0}, // 8: triangle, starting with a rise
    {1, 0, 1, 0, 1}, // 9: rise, then hold 0
};

// Half of the symmetric 191-tap low-pass that decimates the eight sub-samples of a host sample
// to one: c[j] is the tap at distance j (in sub-samples) from the centre. Unity gain at DC
// (the taps sum to 0.99997), pass band up to 0.4 x host rate, stop band from 0.6 x host rate.
const double firCoefficients[96] = {
    // clang-format off
    0.125, 0.12176343577287731, 0.11236045936950932, 0.09767599871695232,
    0.07907201208140595, 0.05823318062093958, 0.03697891926445195, 0.017065133989980476,
    0, -0.013104323383225543, -0.021627310017882196, -0.0254735309425472,
    -0.02504275058758609, -0.021143584622178104, -0.01486456304340213, -0.007421229604153888,
    0, 0.006381274941685413, 0.010979501242341259, 0.013388189369997496,
    0.013550476647788672, 0.01172566057463055, 0.008417635859832018, 0.004278125285115251,
    0, -0.0037839040415292386, -0.006583111539570221, -0.008103373957295629,
    -0.008267292819200736, -0.0072020238234656924, -0.0051990251084333425, -0.002654350786675918,
    0, 0.002362857541796649, 0.0041192521414141585, 0.005077426469745993,
    0.00518389843461239, 0.004516568581586775, 0.003259119283906918, 0.0016624165446378462,
    0, -0.0014750752642111449, -0.0025657163651900345, -0.0031540624117984395,
    -0.003210329988021943, -0.0027874356824117317, -0.002003740055205429, -0.0010178225878206125,
    0, 0.0008947069583494131, 0.0015481870327877937, 0.0018927324805381538,
    0.0019152679330965555, 0.001652732027036987, 0.0011803558710661009, 0.0005954876719379528,
    0, -0.0005158189609076553, -0.0008855664539039263, -0.0010737727700273478,
    -0.0010772534348943575, -0.000921277873093193, -0.0006518231028671039, -0.0003256417948683862,
    0, 0.00027624866838952986, 0.0004690191855396248, 0.0005621256512151873,
    0.0005571385145753094, 0.00047045611576184863, 0.0003284617538509658, 0.00016182578767055206,
    0, -0.00013323230495695704, -0.000222588059270278, -0.00026228714374322104,
    -0.00025535069106550544, -0.00021158452917708308, -0.0001447966132360757, -6.983908221068016e-05,
    0, 5.487570011894918e-05, 8.93446142180771e-05, 0.00010240229300393402,
    9.675942666412042e-05, 7.762197826243427e-05, 5.128116024220218e-05, 2.3798193576966866e-05,
    0, -1.7094212558802156e-05, -2.639682879327516e-05, -2.8494281690666197e-05,
    -2.513458613563101e-05, -1.8610264502005432e-05, -1.117761640887225e-05, -4.618311399205194e-06,
    // clang-format on
};

void chipInit(Chip& chip, int32_t type, double clock, double sampleRate)
{
    std::memset(&chip, 0, sizeof(Chip));
    setChipType(chip, type);
    setChipClock(chip, clock, sampleRate);
    chip.noiseState = 1;
    setPulseWidth(chip, 4095);
    chip.wideKernels = processorHasWideKernels() ? 1 : 0;
}

void setChipType(Chip& chip, int32_t type)
{
    chip.levels = type != 0 ? ymLevels : ayLevels;
}

void setChipClock(Chip& chip, double clock, double sampleRate)
{
    chip.clock16 = clock * 0.0625;
    const double step = clock * 0.125 / (sampleRate * 8.0);
    // At most one chip step per sub-sample; written so that a NaN (no sample rate yet) also
    // ends up at 1 instead of stopping the chip for good.
    chip.stepSize = step < 1.0 ? step : 1.0;
}

void setTonePeriod(Chip& chip, int32_t period)
{
    chip.tonePeriod = std::clamp(period, 1, 4095);
}

void setNoisePeriod(Chip& chip, int32_t period)
{
    chip.noisePeriod = std::clamp(period, 0, 31);
}

void setEnvelopePeriod(Chip& chip, int32_t period)
{
    chip.envPeriod = std::clamp(period, 1, 65535);
}

void setEnvelopeShape(Chip& chip, int32_t shape)
{
    restartEnvelope(chip);
    chip.envShape = std::clamp(shape, 0, 9);
}

void setMixer(Chip& chip, int32_t toneOn, int32_t noiseOn, int32_t envMode, int32_t volume)
{
    chip.toneOff = toneOn == 0 ? 1 : 0;
    chip.noiseOff = noiseOn == 0 ? 1 : 0;
    chip.envMode = envMode;
    chip.fixedVolume = std::clamp(volume, 0, 15);
}

void setPulseWidth(Chip& chip, int32_t width)
{
    chip.duty = std::clamp(width, 0, 4095) + 1;
}

void setSync(Chip& chip, int32_t flag)
{
    chip.sync = flag;
}

void restartEnvelope(Chip& chip)
{
    steps::restart(chip);
}

int32_t toneStep(Chip& chip)
{
    return steps::tone(chip);
}

int32_t noiseStep(Chip& chip)
{
    return steps::noise(chip);
}

int32_t envelopeStep(Chip& chip)
{
    return steps::envelope(chip);
}

void chipStep(Chip& chip)
{
    steps::step(chip);
}

} // namespace zoral
