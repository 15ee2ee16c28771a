// Writes the bundled examples' state texts. examples/demo.aystate: the default instrument 0 and
// six crafted instruments that the demo plays by program change 1..6. examples/trio.aystate
// (with --trio): three voices in channels mode, with the instruments of the trio's bass, lead
// and drums. The files are generated, not edited by hand: run
// `build/zoral_make_demo_state examples/demo.aystate` and
// `build/zoral_make_demo_state --trio examples/trio.aystate` after a change here.
// The state is made as a user would make it, through the processor core: each instrument is
// crafted from a new processor's default one, loaded into its slot as an instrument text, and
// the selections and settings go through the host and MIDI paths.
#include "core/ProcessorCore.h"
#include "engine/Parameters.h"
#include "files/InstrumentText.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

using namespace zoral;

namespace
{

void setName(Instrument& ins, const char* name)
{
    ins.nameLength = static_cast<int32_t>(std::strlen(name));
    std::memcpy(ins.name, name, static_cast<size_t>(ins.nameLength));
}

void setParam(Instrument& ins, int32_t index, double plain)
{
    ins.params[index - firstInstrumentParameter] = normalizeParameter(index, plain);
}

InstrumentRow& row(Instrument& ins, int32_t r)
{
    defaultRow(ins.rows[r]);
    return ins.rows[r];
}

void setArpeggio(Instrument& ins, int32_t a, std::initializer_list<int32_t> intervals, int32_t loop)
{
    Arpeggio& arp = ins.arpeggios[a];
    int32_t k = 0;
    for (int32_t v : intervals)
        arp.rows[k++] = ArpeggioRow{v, 0};
    arp.length = k;
    arp.loop = loop;
}

// 1: a major chord by arpeggio, one step per frame; arpeggio 1 holds the minor chord.
void arpChord(Instrument& ins)
{
    setName(ins, "Arp chord");
    row(ins, 0).volume = 14;
    setArpeggio(ins, 0, {0, 4, 7, 12}, 0);
    setArpeggio(ins, 1, {0, 3, 7, 12}, 0);
    setParam(ins, pArpRate, 1);
}

// 2: the envelope as the waveform, its period following the key ("E key").
void envelopeBass(Instrument& ins)
{
    setName(ins, "Envelope bass");
    InstrumentRow& r = row(ins, 0);
    r.e = 1;
    r.eKey = 1;
    setParam(ins, pEnvShape, 8);
    setParam(ins, pEnvMul, 1);
    setParam(ins, pEnvDiv, 1);
}

// 3: a drum hit: a falling kick tone at absolute periods, then a noise burst that fades out
// onto a silent looping row.
void drumKit(Instrument& ins)
{
    setName(ins, "Noise drums");
    const int32_t kick[] = {400, 700, 1000, 1400};
    int32_t r = 0;
    for (int32_t period : kick)
    {
        InstrumentRow& k = row(ins, r++);
        k.tKey = 0;
        k.tPeriod = period;
        k.volume = 15 - r;
    }
    for (int32_t v = 13; v >= 1; v -= 2)
    {
        InstrumentRow& n = row(ins, r++);
        n.t = 0;
        n.n = 1;
        n.nPeriod = v < 7 ? 12 : 4;
        n.volume = v;
    }
    InstrumentRow& end = row(ins, r++);
    end.t = 0;
    end.volume = 0;
    ins.length = r;
    ins.loop = r - 1;
}

// 4: a lead whose pulse width sweeps with LFO 1, with a light vibrato from LFO 2.
void pulseLead(Instrument& ins)
{
    setName(ins, "Pulse sweep lead");
    row(ins, 0).volume = 15;
    setParam(ins, pPulseWidth, 0);
    setParam(ins, pLFO1Target, 5);
    setParam(ins, pLFO1Shape, 0);
    setParam(ins, pLFO1Rate, 1.5);
    setParam(ins, pLFO1Depth, 1.0);
    setParam(ins, pLFO1Low, 150);
    setParam(ins, pLFO1High, 3900);
    setParam(ins, pLFO2Depth, 0.4);
    setParam(ins, pLFO2Rate, 6);
}

// 5: sync buzz: every tone half-period restarts a fast falling-saw envelope.
void syncBuzz(Instrument& ins)
{
    setName(ins, "Sync buzz");
    InstrumentRow& r = row(ins, 0);
    r.e = 1;
    r.eKey = 1;
    r.s = 1;
    setParam(ins, pEnvShape, 2);
    setParam(ins, pEnvMul, 3);
    setParam(ins, pEnvDiv, 1);
}

// 6: a legato lead that glides between overlapping notes, with vibrato.
void glideLead(Instrument& ins)
{
    setName(ins, "Glide lead");
    row(ins, 0).volume = 15;
    setParam(ins, pGlideMode, 2);
    setParam(ins, pGlideRate, 1);
    setParam(ins, pGlideStep, 12);
    setParam(ins, pLegato, 1);
    setParam(ins, pLFO2Depth, 0.5);
    setParam(ins, pPulseWidth, 2400);
}

// The trio's instruments, one per chip channel: MIDI channel 1 plays the bass (program 1),
// channel 2 the lead (program 2), channel 3 the drums, a program change before each hit: the
// hi-hat (3) and the kick (4).

// 1: a square bass that decays a little on each note.
void trioBass(Instrument& ins)
{
    setName(ins, "Trio bass");
    row(ins, 0).volume = 15;
    InstrumentRow& fall = row(ins, 1);
    fall.volume = 15;
    fall.vPlus = -1;
    ins.length = 2;
    ins.loop = 1;
    setParam(ins, pInstrumentRate, 3);
}

// 2: a square lead with a vibrato that waits a little before it starts.
void trioLead(Instrument& ins)
{
    setName(ins, "Trio lead");
    row(ins, 0).volume = 13;
    setParam(ins, pLFO2Target, 1);
    setParam(ins, pLFO2Shape, 0);
    setParam(ins, pLFO2Rate, 5);
    setParam(ins, pLFO2Depth, 0.6);
    setParam(ins, pLFO2Low, -3);
    setParam(ins, pLFO2High, 3);
}

// 3: a hi-hat: a short noise burst that fades onto a silent row.
void trioHat(Instrument& ins)
{
    setName(ins, "Trio hat");
    int32_t r = 0;
    for (int32_t v : {12, 8, 4})
    {
        InstrumentRow& n = row(ins, r++);
        n.t = 0;
        n.n = 1;
        n.nPeriod = 2;
        n.volume = v;
    }
    InstrumentRow& end = row(ins, r++);
    end.t = 0;
    end.volume = 0;
    ins.length = r;
    ins.loop = r - 1;
}

// 4: a kick: a falling tone at absolute periods whose level is the envelope's single fall,
// restarted by the program change before each hit, with a little noise on the first row.
void trioKick(Instrument& ins)
{
    setName(ins, "Trio kick");
    const int32_t periods[] = {900, 1500, 2200, 3000, 3600};
    int32_t r = 0;
    for (int32_t period : periods)
    {
        InstrumentRow& k = row(ins, r);
        k.tKey = 0;
        k.tPeriod = period;
        k.e = 1;
        k.n = r == 0 ? 1 : 0;
        ++r;
    }
    ins.length = r;
    ins.loop = r - 1;
    setParam(ins, pEnvShape, 0);
    setParam(ins, pEnvPeriod, 700);
    setParam(ins, pNoisePeriod, 6);
    setParam(ins, pLFO2Target, 0);
}

// Tells nobody: the generator has no host.
struct NoHost : EngineHost
{
    void parameterChangedByEngine(int32_t, float) override {}
    void refreshHostDisplay() override {}
};

// Instrument `index` of the core, crafted: the core's own copy changed by `craft` and loaded
// back as an instrument text (which also makes it the playing one).
bool craftInstrument(ProcessorCore& core, int32_t index, void (*craft)(Instrument&))
{
    auto ins = std::make_unique<Instrument>();
    core.copyInstrument(index, *ins);
    craft(*ins);
    std::string text;
    writeInstrumentText(text, *ins);
    core.setEditInstrument(index);
    return core.loadInstrument(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// One block with these messages, each a program change of two bytes, at its first sample.
void playMessages(ProcessorCore& core, std::initializer_list<std::array<uint8_t, 2>> messages)
{
    const std::array<uint8_t, 2>* next = messages.begin();
    float out[64];
    core.renderBlock(out, 64,
                     [&](MidiEventView& e)
                     {
                         if (next == messages.end())
                             return false;
                         e = MidiEventView{next->data(), 2, 0};
                         ++next;
                         return true;
                     });
}

} // namespace

int main(int argc, char** argv)
{
    const bool trio = argc == 3 && std::strcmp(argv[1], "--trio") == 0;
    if (argc != 2 && !trio)
    {
        std::fprintf(stderr, "usage: %s [--trio] OUT.aystate\n", argv[0]);
        return 2;
    }
    const char* path = argv[argc - 1];
    NoHost host;
    std::unique_ptr<ProcessorCore> core(new ProcessorCore);
    core->construct(&host);
    core->prepare(44100.0);
    const char square[] = "Square";
    core->setInstrumentName(0, reinterpret_cast<const uint8_t*>(square), 6);

    using Craft = void (*)(Instrument&);
    const std::initializer_list<Craft> demo = {arpChord,  envelopeBass, drumKit,
                                               pulseLead, syncBuzz,     glideLead};
    const std::initializer_list<Craft> trioCrafts = {trioBass, trioLead, trioHat, trioKick};
    int32_t i = 1;
    for (const Craft craft : trio ? trioCrafts : demo)
        if (!craftInstrument(*core, i++, craft))
        {
            std::fprintf(stderr, "instrument %d does not load\n", i - 1);
            return 2;
        }
    core->setEditInstrument(0);
    if (trio)
    {
        // Three voices, MIDI channels 1, 2, 3 on A, B, C, playing the bass, lead and hat until
        // the song's program changes say otherwise.
        core->setParameter(pVoices, normalizeParameter(pVoices, 3));
        core->setParameter(pVoiceMode, normalizeParameter(pVoiceMode, 1));
        playMessages(*core, {{0xC0, 1}, {0xC1, 2}, {0xC2, 3}});
    }
    else
    {
        core->selectInstrument(0);
        playMessages(*core, {});
    }

    std::string text;
    core->writeState(text);
    FILE* f = std::fopen(path, "wb");
    if (f == nullptr || std::fwrite(text.data(), 1, text.size(), f) != text.size() ||
        std::fclose(f) != 0)
    {
        std::fprintf(stderr, "%s: cannot be written\n", path);
        return 2;
    }
    return 0;
}
