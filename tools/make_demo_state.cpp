// Writes the demo's state text (examples/demo.aystate): the default instrument 0 and six
// crafted instruments that the demo plays by program change 1..6. The file is generated, not
// edited by hand: run `build/zoral_make_demo_state examples/demo.aystate` after a change here.
#include "engine/Midi.h"
#include "engine/Parameters.h"
#include "engine/Synth.h"
#include "files/StateText.h"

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

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s OUT.aystate\n", argv[0]);
        return 2;
    }
    std::unique_ptr<Synth> synth(new Synth);
    initEngine(*synth, nullptr);
    setupDefaults(*synth);
    selectInstrument(*synth, 0);
    setName(synth->bank[0], "Square");
    void (*crafts[])(Instrument&) = {arpChord,  envelopeBass, drumKit,
                                     pulseLead, syncBuzz,     glideLead};
    int32_t i = 1;
    for (auto craft : crafts)
        craft(synth->bank[i++]);

    std::string text;
    writeStateText(text, *synth);
    FILE* f = std::fopen(argv[1], "wb");
    if (f == nullptr || std::fwrite(text.data(), 1, text.size(), f) != text.size() ||
        std::fclose(f) != 0)
    {
        std::fprintf(stderr, "%s: cannot be written\n", argv[1]);
        return 2;
    }
    return 0;
}
