// A whole processBlock with a note playing: ns per output sample and the realtime factor at
// 44.1 kHz, against a baseline in the same run that only copies MasterVolume x a constant into
// the buffer (the cost floor of the buffer handling).
#include "processor/AY.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{

constexpr int blockSize = 512;
constexpr double sampleRate = 44100.0;

void reportPerSample(benchmark::State& state)
{
    state.SetItemsProcessed(state.iterations() * blockSize);
    // Realtime factor: seconds of audio per second of processing.
    state.counters["realtime_x"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * blockSize / sampleRate,
                           benchmark::Counter::kIsRate);
    state.counters["ns_per_sample"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * blockSize,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_BufferOnly(benchmark::State& state)
{
    juce::AudioBuffer<float> buffer(1, blockSize);
    const double volume = 0.7;
    const double level = 0.25;
    for (auto _ : state)
    {
        float* out = buffer.getWritePointer(0);
        for (int i = 0; i < blockSize; ++i)
            out[i] = static_cast<float>(volume * level);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    reportPerSample(state);
}
BENCHMARK(BM_BufferOnly);

// The default instrument with noise and envelope switched on in its row, vibrato through
// controller 1, a note held throughout; with the oscilloscope on, as an open editor has it.
void notePlaying(benchmark::State& state, bool scope)
{
    auto p = std::make_unique<zoral::AY>();
    constexpr int32_t noiseField = 1; // InstrumentRow's fields in order: t, n, ...
    p->core().setInstrumentCell(0, 0, noiseField, 1);
    p->core().enableScope(scope);
    p->prepareToPlay(sampleRate, blockSize);
    juce::AudioBuffer<float> buffer(1, blockSize);
    juce::MidiBuffer midi;
    const uint8_t on[] = {0x90, 57, 127};
    const uint8_t vibrato[] = {0xB0, 1, 127};
    midi.addEvent(on, 3, 0);
    midi.addEvent(vibrato, 3, 0);
    p->processBlock(buffer, midi);
    midi.clear();
    for (auto _ : state)
    {
        p->processBlock(buffer, midi);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }
    reportPerSample(state);
}

void BM_ProcessBlockNotePlaying(benchmark::State& state)
{
    notePlaying(state, false);
}
BENCHMARK(BM_ProcessBlockNotePlaying);

void BM_ProcessBlockNoteScopeOn(benchmark::State& state)
{
    notePlaying(state, true);
}
BENCHMARK(BM_ProcessBlockNoteScopeOn);

// The same with three voices in poly mode and a chord of three notes held throughout, one on
// each chip channel: beside the one-voice figure, the cost of the other two. With the
// oscilloscope on, as an open editor has it, the audio thread also hands every sample's three
// channel levels over to the editor.
void threeVoicesPlaying(benchmark::State& state, bool scope)
{
    auto p = std::make_unique<zoral::AY>();
    constexpr int32_t noiseField = 1;
    p->core().setInstrumentCell(0, 0, noiseField, 1);
    p->core().setParameter(zoral::pVoices, 1.0f);
    p->core().enableScope(scope);
    p->prepareToPlay(sampleRate, blockSize);
    juce::AudioBuffer<float> buffer(1, blockSize);
    juce::MidiBuffer midi;
    const uint8_t vibrato[] = {0xB0, 1, 127};
    for (const uint8_t key : {45, 57, 64})
    {
        const uint8_t on[] = {0x90, key, 127};
        midi.addEvent(on, 3, 0);
    }
    midi.addEvent(vibrato, 3, 0);
    p->processBlock(buffer, midi);
    midi.clear();
    for (auto _ : state)
    {
        p->processBlock(buffer, midi);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }
    reportPerSample(state);
}

void BM_ProcessBlockThreeVoicesPlaying(benchmark::State& state)
{
    threeVoicesPlaying(state, false);
}
BENCHMARK(BM_ProcessBlockThreeVoicesPlaying);

void BM_ProcessBlockThreeVoicesScopeOn(benchmark::State& state)
{
    threeVoicesPlaying(state, true);
}
BENCHMARK(BM_ProcessBlockThreeVoicesScopeOn);

} // namespace

BENCHMARK_MAIN();
