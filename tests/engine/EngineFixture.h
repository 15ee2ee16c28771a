// Shared set-up of the engine tests: a Synth built the way the processor builds it (fresh
// zeroed memory, initEngine, setupDefaults, selection of instrument 0, a reset at 44.1 kHz),
// a host stand-in that records what the engine tells it, and the parameter table written out
// independently of the engine's own, so that the tests do not check the table against itself.
#pragma once

#include "engine/Midi.h"
#include "engine/Parameters.h"
#include "engine/Sequencer.h"
#include "engine/Synth.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace zoral::test
{

// Stands in for the processor: records every notification and display refresh.
struct FakeHost final : EngineHost
{
    std::vector<std::pair<int, float>> notified;
    int displays = 0;

    void parameterChangedByEngine(int32_t index, float value) override
    {
        notified.push_back({index, value});
    }
    void refreshHostDisplay() override { ++displays; }
};

struct ExpectedParameter
{
    const char* name;
    double lo;
    double hi;
    bool isInt;
    double defaultPlain;
};

// Index order, names, plain ranges, kinds and construction defaults of the 36 parameters.
inline constexpr ExpectedParameter expectedParameters[numParameters] = {
    {"ChipType", 0, 1, true, 0},
    {"ChipClock", 1, 2800000, false, 2000000},
    {"PlayRate", 1, 200, false, 50},
    {"MasterVolume", 0, 1, false, 0.7},
    {"Tone", 0, 1, true, 1},
    {"Noise", 0, 1, true, 1},
    {"Envelope", 0, 1, true, 1},
    {"TonePeriod", 0, 4095, true, 0},
    {"NoisePeriod", 0, 31, true, 0},
    {"EnvPeriod", 0, 65535, true, 0},
    {"EnvMul", 1, 16, true, 1},
    {"EnvDiv", 1, 16, true, 1},
    {"EnvShape", 0, 9, true, 0},
    {"Volume", 0, 15, true, 15},
    {"PBRange", 0, 24, true, 2},
    {"InstrumentRate", 1, 128, true, 1},
    {"ArpRate", 1, 128, true, 1},
    {"GlideMode", 0, 2, true, 0},
    {"GlideRate", 1, 128, true, 1},
    {"GlideStep", 1, 4095, true, 1},
    {"PulseWidth", 0, 4095, true, 4095},
    {"Legato", 0, 1, true, 0},
    {"LFO1Target", 0, 5, true, 5},
    {"LFO1Shape", 0, 5, true, 0},
    {"LFO1Rate", 0, 50, false, 0.4},
    {"LFO1Depth", 0, 1, false, 0},
    {"LFO1Low", -65535, 65535, true, 16},
    {"LFO1High", -65535, 65535, true, 4095},
    {"LFO2Target", 0, 5, true, 1},
    {"LFO2Shape", 0, 5, true, 0},
    {"LFO2Rate", 0, 50, false, 8},
    {"LFO2Depth", 0, 1, false, 0},
    {"LFO2Low", -65535, 65535, true, -5},
    {"LFO2High", -65535, 65535, true, 5},
    {"Voices", 1, 3, true, 1},
    {"VoiceMode", 0, 1, true, 0},
};

// The normalized form of a plain value, straight from the range: clamp, shift, divide.
inline float expectedNormalized(int index, double plain)
{
    const ExpectedParameter& p = expectedParameters[index];
    const double v = plain < p.lo ? p.lo : (plain > p.hi ? p.hi : plain);
    return static_cast<float>((v - p.lo) / (p.hi - p.lo));
}

// Builds a Synth as the processor's constructor and prepareToPlay do.
inline std::unique_ptr<Synth> makeSynth(FakeHost& host, double sampleRate = 44100.0)
{
    std::unique_ptr<Synth> synth(new Synth);
    initEngine(*synth, &host);
    setupDefaults(*synth);
    selectInstrument(*synth, 0);
    resetEngine(*synth, sampleRate);
    return synth;
}

class EngineTest : public ::testing::Test
{
  protected:
    EngineTest()
    {
        constructionNotified = host.notified;
        constructionDisplays = host.displays;
        host.notified.clear();
        host.displays = 0;
    }

    void midi(std::initializer_list<int> bytes)
    {
        std::vector<uint8_t> data;
        for (int b : bytes)
            data.push_back(static_cast<uint8_t>(b));
        handleMidi(s, data.data(), static_cast<int32_t>(data.size()));
    }
    void press(int note, int velocity = 127) { midi({0x90, note, velocity}); }
    void release(int note) { midi({0x80, note, 0}); }

    // The host path without notification: what AY::setParameter does with a plain value.
    void setPlain(int index, double plain)
    {
        applyParameter(s, index, normalizeParameter(index, plain));
    }

    // Runs exactly one frame: the frame update happens at the first tick, and the counter ends
    // on the next frame boundary.
    void runFrame()
    {
        const int32_t spf = samplesPerFrame(s);
        ASSERT_EQ(s.sampleCounter % spf, 0) << "not on a frame boundary";
        for (int32_t i = 0; i < spf; ++i)
            tick(s);
    }
    void runFrames(int frames)
    {
        for (int f = 0; f < frames; ++f)
            runFrame();
    }

    Instrument& instrument(int i = 0) { return s.bank[i]; }
    InstrumentRow& row(int r, int i = 0) { return s.bank[i].rows[r]; }

    FakeHost host;
    std::unique_ptr<Synth> synth = makeSynth(host);
    Synth& s = *synth;
    std::vector<std::pair<int, float>> constructionNotified;
    int constructionDisplays = 0;
};

} // namespace zoral::test
