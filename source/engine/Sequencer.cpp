// The frame sequencer: once per frame the note, bend, current instrument row, arpeggio row,
// LFOs, glide and parameters become chip settings. Counters here are in host samples
// (sampleCounter) and frames (the 128-frame grid that every rate divides into).
#include "engine/Sequencer.h"

#include "engine/Lfo.h"
#include "engine/Recorder.h"
#include "engine/SharedBank.h"
#include "engine/Voices.h"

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

// The sum of the voice's LFO outputs aimed at one chip setting.
int64_t lfoAdd(const Part& p, const Voice& v, LfoTarget target)
{
    const int32_t t = static_cast<int32_t>(target);
    int64_t sum = 0;
    if (p.lfo1.target == t)
        sum += v.lfo1.output;
    if (p.lfo2.target == t)
        sum += v.lfo2.output;
    return sum;
}

int64_t glideToward(const Synth& s, const Part& p, int64_t position, int64_t target)
{
    if (!onStep(s, p.GlideRate))
        return position;
    if (position < target)
        return std::min<int64_t>(position + p.GlideStep, target);
    if (position > target)
        return std::max<int64_t>(position - p.GlideStep, target);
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

VoiceFrame voiceFrame(Synth& s, const Part& p, Voice& v)
{
    // The editor may be changing these tables meanwhile: each row and each pair of length and
    // loop is read whole, once.
    const Instrument& ins = s.bank[p.currentInstrument.load(std::memory_order_relaxed)];
    const Arpeggio& arp = ins.arpeggios[p.currentArpeggio.load(std::memory_order_relaxed)];
    const InstrumentRow r = loadShared(currentRow(s, p, v));
    const ArpeggioRow ar = loadShared(currentArpRow(s, p, v));
    VoiceFrame f{};

    // 1. LFOs move only while a note sounds.
    stepLfo(p.lfo1, v.lfo1, s.random);
    stepLfo(p.lfo2, v.lfo2, s.random);

    // 2. Pitch in semitones on top of the note.
    v.pitch = static_cast<double>(static_cast<int64_t>(v.arpAcc) + ar.interval) + p.bend;
    v.frequency = noteFrequency(v.note + v.pitch);
    const double transpose = std::pow(2.0, v.pitch / 12.0);

    // 3. Tone period: offsets in period units on the note's period (tKey 1), or an absolute
    // period transposed only by arpeggio and bend (tKey 0).
    int64_t tone = static_cast<int64_t>(p.TonePeriod) + v.tAcc + r.tPeriod;
    if (r.tKey != 0)
        tone += tonePeriodOf(s, v.frequency);
    else
        tone = tonePeriodOf(s, frequencyOfPeriod(s, static_cast<double>(tone)) * transpose);
    if (p.GlideMode != 0)
    {
        v.toneGlide = toInt32(glideToward(s, p, v.toneGlide, tone));
        tone = v.toneGlide;
    }
    f.channel.tonePeriod = toInt32(tone + lfoAdd(p, v, LfoTarget::TonePeriod));

    // 4. Noise period: neither follows the note nor glides.
    f.noisePeriod = toInt32(static_cast<int64_t>(r.nPeriod) + p.NoisePeriod + v.nAcc +
                            lfoAdd(p, v, LfoTarget::NoisePeriod));

    // 5. Envelope period. Shapes 3 and 7 (a single fall or rise that holds) take twice the
    // key-scaled rate.
    const double ratio = static_cast<double>(p.EnvMul) / static_cast<double>(p.EnvDiv);
    int64_t env = static_cast<int64_t>(p.EnvPeriod) + v.eAcc + r.ePeriod;
    if (r.eKey != 0)
    {
        double m = ratio * 16.0;
        if (p.EnvShape == 3 || p.EnvShape == 7)
            m *= 2.0;
        env += envPeriodOf(s, m * v.frequency);
    }
    else
    {
        env = envPeriodOf(s, ratio * frequencyOfPeriod(s, static_cast<double>(env)) * transpose);
    }
    if (p.GlideMode != 0)
    {
        v.envGlide = toInt32(glideToward(s, p, v.envGlide, env));
        env = v.envGlide;
    }
    f.envPeriod = toInt32(env + lfoAdd(p, v, LfoTarget::EnvelopePeriod));

    // 6. Volume and mixer. The slide is applied before the row moves, so it is heard at once.
    const int64_t velocityPart =
        std::max<int64_t>(static_cast<int64_t>(p.Volume) + v.velocityLevel - 15, 0);
    const bool instrumentStep = onStep(s, p.InstrumentRate);
    if (r.vPlus != 0 && instrumentStep)
        v.vAcc = r.vPlus > 0 ? std::min(v.vAcc + 1, 15) : std::max(v.vAcc - 1, -15);
    const int64_t level = limit(static_cast<int64_t>(v.vAcc) + r.volume, 0, 15);
    const double scaled =
        static_cast<double>((level + lfoAdd(p, v, LfoTarget::Volume)) * velocityPart) / 15.0;
    f.channel.toneOn = p.Tone & r.t;
    f.channel.noiseOn = p.Noise & r.n;
    f.channel.envMode = p.Envelope & r.e;
    f.channel.volume = roundHalfUpToInt(scaled);

    // 7. Pulse width and sync.
    f.channel.pulseWidth =
        toInt32(lfoAdd(p, v, LfoTarget::PulseWidth) + p.PulseWidth + v.pAcc + r.pulseWidth);
    f.channel.sync = r.s;

    // 8. Stepping, after every chip setting of this frame is written.
    if (instrumentStep)
    {
        if (r.tPlus != 0)
            v.tAcc = limit(static_cast<int64_t>(v.tAcc) + r.tPeriod, -4095, 4095);
        if (r.nPlus != 0)
            v.nAcc = limit(static_cast<int64_t>(v.nAcc) + r.nPeriod, -31, 31);
        if (r.ePlus != 0)
            v.eAcc = limit(static_cast<int64_t>(v.eAcc) + r.ePeriod, -65535, 65535);
        if (r.pPlus != 0)
            v.pAcc = limit(static_cast<int64_t>(v.pAcc) + r.pulseWidth, -4095, 4095);
        v.instrumentPos += 1;
    }
    if (onStep(s, p.ArpRate))
    {
        if (ar.iPlus != 0)
            v.arpAcc = limit(static_cast<int64_t>(v.arpAcc) + ar.interval, -127, 127);
        v.arpPos += 1;
    }
    const TableBounds insBounds = loadBounds(ins);
    const TableBounds arpBounds = loadBounds(arp);
    if (v.instrumentPos >= insBounds.length)
        v.instrumentPos = insBounds.loop;
    if (v.arpPos >= arpBounds.length)
        v.arpPos = arpBounds.loop;
    // Loaders keep lengths and loops inside the tables; this guards the row index against a
    // table that was edited into an impossible shape.
    if (v.instrumentPos < 0 || v.instrumentPos >= tableRows)
        v.instrumentPos = 0;
    if (v.arpPos < 0 || v.arpPos >= tableRows)
        v.arpPos = 0;
    return f;
}

void frameUpdate(Synth& s)
{
    // Channels first, in channel order; the voices' LFOs draw from one random generator in the
    // same order every frame.
    VoiceFrame frames[maxVoices];
    SharedClaim noise[maxVoices];
    SharedClaim envelope[maxVoices];
    const int32_t count = s.voiceCount;
    for (int32_t c = 0; c < count; ++c)
    {
        Voice& v = s.voices[c];
        const bool sounding = v.noteActive != 0;
        if (sounding)
        {
            frames[c] = voiceFrame(s, s.parts[partOfVoice(s, c)], v);
            writeChannel(s, c, frames[c].channel);
        }
        else
            silenceChannel(s, c);
        noise[c] = {sounding, sounding && frames[c].channel.noiseOn != 0, v.started};
        envelope[c] = {sounding, sounding && frames[c].channel.envMode != 0, v.started};
    }

    // The shared generators, by the rule of engine/Voices.h.
    const int32_t noiseOwner = sharedFieldOwner(noise, count, true);
    if (noiseOwner >= 0)
        writeNoisePeriod(s, frames[noiseOwner].noisePeriod);
    const int32_t envOwner = sharedFieldOwner(envelope, count, true);
    if (envOwner >= 0)
        writeEnvelopePeriod(s, frames[envOwner].envPeriod);
    const int32_t shapeOwner = sharedFieldOwner(envelope, count, false);
    if (shapeOwner >= 0)
    {
        const int32_t shape = s.parts[partOfVoice(s, shapeOwner)].EnvShape;
        if (std::clamp(shape, 0, 9) != s.registers.envShape)
            writeEnvelopeShape(s, shape);
    }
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
        frameUpdate(s);
        recordFrame(s);
    }
    s.sampleCounter = (s.sampleCounter + 1) % (128 * spf);
}

} // namespace zoral
