// The frame sequencer: once per frame the note, bend, current instrument row, arpeggio row,
// LFOs, glide and parameters become chip settings. Counters here are in host samples
// (sampleCounter) and frames (the 128-frame grid that every rate divides into).
#include "engine/Sequencer.h"

#include "engine/Lfo.h"
#include "engine/Recorder.h"
#include "engine/SharedBank.h"

#include <algorithm>
#include <cmath>

namespace zoral
{

namespace
{

// Sums of row values, accumulators and parameters are formed in 64 bits: rows may hold any
// int32, and the chip setters clamp the result.
int32_t toInt32(int64_t v)
{
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

int32_t limit(int64_t v, int32_t lo, int32_t hi)
{
    return static_cast<int32_t>(std::clamp<int64_t>(v, lo, hi));
}

// Keeps an integer-valued quotient inside lo..hi before it is converted (NaN goes to lo).
int32_t limitPeriod(double q, int32_t lo, int32_t hi)
{
    if (!(q >= lo))
        return lo;
    if (q >= hi)
        return hi;
    return static_cast<int32_t>(q);
}

// The sum of the LFO outputs aimed at one chip setting.
int64_t lfoAdd(const Synth& s, LfoTarget target)
{
    const int32_t t = static_cast<int32_t>(target);
    int64_t sum = 0;
    if (s.lfo1.target == t)
        sum += s.lfo1.output;
    if (s.lfo2.target == t)
        sum += s.lfo2.output;
    return sum;
}

int64_t glideToward(const Synth& s, int64_t position, int64_t target)
{
    if (!onStep(s, s.GlideRate))
        return position;
    if (position < target)
        return std::min<int64_t>(position + s.GlideStep, target);
    if (position > target)
        return std::max<int64_t>(position - s.GlideStep, target);
    return position;
}

// Upper bound for samples per frame so that 128 frames of samples fit in an int32 counter.
constexpr int32_t maxSamplesPerFrame = INT32_MAX / 128;

} // namespace

double noteFrequency(double note)
{
    return 440.0 * std::pow(2.0, (note - 69.0) / 12.0);
}

int32_t tonePeriodOf(const Synth& s, double frequency)
{
    if (frequency == 0.0)
        return 4095;
    return limitPeriod(roundHalfUp(s.chip.clock16 / frequency), 1, 4095);
}

int32_t envPeriodOf(const Synth& s, double frequency)
{
    if (frequency == 0.0)
        return 65535;
    return limitPeriod(roundHalfUp(s.chip.clock16 / frequency), 0, 65535);
}

double frequencyOfPeriod(const Synth& s, double period)
{
    return period != 0.0 ? s.chip.clock16 / period : s.chip.clock16;
}

int32_t samplesPerFrame(const Synth& s)
{
    double spf;
    if (s.PlayRate == 0.0f)
        spf = std::trunc(s.sampleRate);
    else
        spf = roundHalfUp(s.sampleRate / static_cast<double>(s.PlayRate));
    // A frame is at least one sample long, whatever rate the host reports.
    if (!(spf >= 1.0))
        return 1;
    return spf >= maxSamplesPerFrame ? maxSamplesPerFrame : static_cast<int32_t>(spf);
}

bool onStep(const Synth& s, int32_t n)
{
    const int64_t span = static_cast<int64_t>(n) * samplesPerFrame(s);
    return span > 0 && s.sampleCounter % span == 0;
}

void frameUpdate(Synth& s)
{
    // The editor may be changing these tables meanwhile: each row and each pair of length and
    // loop is read whole, once.
    const Instrument& ins = s.bank[s.currentInstrument.load(std::memory_order_relaxed)];
    const Arpeggio& arp = ins.arpeggios[s.currentArpeggio.load(std::memory_order_relaxed)];
    const InstrumentRow r = loadShared(currentRow(s));
    const ArpeggioRow ar = loadShared(currentArpRow(s));

    // 1. LFOs move only while a note sounds.
    stepLfo(s.lfo1, s.random);
    stepLfo(s.lfo2, s.random);

    // 2. Pitch in semitones on top of the note.
    s.pitch = static_cast<double>(static_cast<int64_t>(s.arpAcc) + ar.interval) + s.bend;
    s.frequency = noteFrequency(s.note + s.pitch);
    const double transpose = std::pow(2.0, s.pitch / 12.0);

    // 3. Tone period: offsets in period units on the note's period (tKey 1), or an absolute
    // period transposed only by arpeggio and bend (tKey 0).
    int64_t tone = static_cast<int64_t>(s.TonePeriod) + s.tAcc + r.tPeriod;
    if (r.tKey != 0)
        tone += tonePeriodOf(s, s.frequency);
    else
        tone = tonePeriodOf(s, frequencyOfPeriod(s, static_cast<double>(tone)) * transpose);
    if (s.GlideMode != 0)
    {
        s.toneGlide = toInt32(glideToward(s, s.toneGlide, tone));
        tone = s.toneGlide;
    }
    setTonePeriod(s.chip, toInt32(tone + lfoAdd(s, LfoTarget::TonePeriod)));

    // 4. Noise period: neither follows the note nor glides.
    setNoisePeriod(s.chip, toInt32(static_cast<int64_t>(r.nPeriod) + s.NoisePeriod + s.nAcc +
                                   lfoAdd(s, LfoTarget::NoisePeriod)));

    // 5. Envelope period. Shapes 3 and 7 (a single fall or rise that holds) take twice the
    // key-scaled rate.
    const double ratio = static_cast<double>(s.EnvMul) / static_cast<double>(s.EnvDiv);
    int64_t env = static_cast<int64_t>(s.EnvPeriod) + s.eAcc + r.ePeriod;
    if (r.eKey != 0)
    {
        double m = ratio * 16.0;
        if (s.EnvShape == 3 || s.EnvShape == 7)
            m *= 2.0;
        env += envPeriodOf(s, m * s.frequency);
    }
    else
    {
        env = envPeriodOf(s, ratio * frequencyOfPeriod(s, static_cast<double>(env)) * transpose);
    }
    if (s.GlideMode != 0)
    {
        s.envGlide = toInt32(glideToward(s, s.envGlide, env));
        env = s.envGlide;
    }
    setEnvelopePeriod(s.chip, toInt32(env + lfoAdd(s, LfoTarget::EnvelopePeriod)));

    // 6. Volume and mixer. The slide is applied before the row moves, so it is heard at once.
    const int64_t velocityPart =
        std::max<int64_t>(static_cast<int64_t>(s.Volume) + s.velocityLevel - 15, 0);
    const bool instrumentStep = onStep(s, s.InstrumentRate);
    if (r.vPlus != 0 && instrumentStep)
        s.vAcc = r.vPlus > 0 ? std::min(s.vAcc + 1, 15) : std::max(s.vAcc - 1, -15);
    const int64_t level = limit(static_cast<int64_t>(s.vAcc) + r.volume, 0, 15);
    const double scaled =
        static_cast<double>((level + lfoAdd(s, LfoTarget::Volume)) * velocityPart) / 15.0;
    setMixer(s.chip, s.Tone & r.t, s.Noise & r.n, s.Envelope & r.e, roundHalfUpToInt(scaled));

    // 7. Pulse width and sync.
    setPulseWidth(s.chip,
                  toInt32(lfoAdd(s, LfoTarget::PulseWidth) + s.PulseWidth + s.pAcc + r.pulseWidth));
    setSync(s.chip, r.s);

    // 8. Stepping, after every chip setting of this frame is written.
    if (instrumentStep)
    {
        if (r.tPlus != 0)
            s.tAcc = limit(static_cast<int64_t>(s.tAcc) + r.tPeriod, -4095, 4095);
        if (r.nPlus != 0)
            s.nAcc = limit(static_cast<int64_t>(s.nAcc) + r.nPeriod, -31, 31);
        if (r.ePlus != 0)
            s.eAcc = limit(static_cast<int64_t>(s.eAcc) + r.ePeriod, -65535, 65535);
        if (r.pPlus != 0)
            s.pAcc = limit(static_cast<int64_t>(s.pAcc) + r.pulseWidth, -4095, 4095);
        s.instrumentPos += 1;
    }
    if (onStep(s, s.ArpRate))
    {
        if (ar.iPlus != 0)
            s.arpAcc = limit(static_cast<int64_t>(s.arpAcc) + ar.interval, -127, 127);
        s.arpPos += 1;
    }
    const TableBounds insBounds = loadBounds(ins);
    const TableBounds arpBounds = loadBounds(arp);
    if (s.instrumentPos >= insBounds.length)
        s.instrumentPos = insBounds.loop;
    if (s.arpPos >= arpBounds.length)
        s.arpPos = arpBounds.loop;
    // Loaders keep lengths and loops inside the tables; this guards the row index against a
    // table that was edited into an impossible shape.
    if (s.instrumentPos < 0 || s.instrumentPos >= tableRows)
        s.instrumentPos = 0;
    if (s.arpPos < 0 || s.arpPos >= tableRows)
        s.arpPos = 0;
}

int32_t idleSamplesAfterTick(const Synth& s)
{
    const int32_t spf = samplesPerFrame(s);
    const int32_t r = s.sampleCounter % spf;
    return r == 0 ? 0 : spf - r;
}

void skipIdleSamples(Synth& s, int32_t count)
{
    const int64_t cycle = 128 * static_cast<int64_t>(samplesPerFrame(s));
    s.sampleCounter = static_cast<int32_t>((s.sampleCounter + static_cast<int64_t>(count)) % cycle);
}

void tick(Synth& s)
{
    const int32_t spf = samplesPerFrame(s);
    if (s.sampleCounter % spf == 0)
    {
        if (s.noteActive != 0)
            frameUpdate(s);
        else
            setMixer(s.chip, 0, 0, 0, 0);
        recordFrame(s);
    }
    s.sampleCounter = (s.sampleCounter + 1) % (128 * spf);
}

} // namespace zoral
