// Driving the real processor from tests: events by absolute sample, rendered in blocks.
#pragma once

#include "processor/AY.h"
#include "support/CoreTestAccess.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace zoral::test
{

struct Event
{
    int64_t sample;
    std::vector<uint8_t> bytes;
};

inline std::unique_ptr<AY> makeProcessor()
{
    return std::make_unique<AY>();
}

// prepareToPlay(rate, block), then processBlock per block; every event goes to the block that
// holds its sample (events sorted by sample).
inline std::vector<float> render(AY& p, const std::vector<Event>& events, int64_t total, int block,
                                 double rate = 44100.0)
{
    p.prepareToPlay(rate, block);
    std::vector<float> out(static_cast<size_t>(total));
    juce::AudioBuffer<float> buffer(1, block);
    juce::MidiBuffer midi;
    size_t next = 0;
    for (int64_t start = 0; start < total; start += block)
    {
        const int n = static_cast<int>(std::min<int64_t>(block, total - start));
        midi.clear();
        while (next < events.size() && events[next].sample < start + n)
        {
            const Event& e = events[next++];
            midi.addEvent(e.bytes.data(), static_cast<int>(e.bytes.size()),
                          static_cast<int>(e.sample - start));
        }
        buffer.setSize(1, n, false, false, true);
        p.processBlock(buffer, midi);
        std::copy(buffer.getReadPointer(0), buffer.getReadPointer(0) + n,
                  out.begin() + static_cast<std::ptrdiff_t>(start));
    }
    return out;
}

// A short piece that touches notes, legato overlaps, velocity, bend, controllers (vibrato,
// volume, tone period, envelope shape), arpeggio and instrument selection.
inline std::vector<Event> busyPiece()
{
    return {
        {0, {0x90, 69, 127}},        {900, {0xB0, 1, 127}},  {3000, {0xE0, 0x00, 0x50}},
        {5000, {0x90, 72, 60}},      {5000, {0xB0, 10, 9}},  {7777, {0x80, 72, 0}},
        {9000, {0xC0, 3}},           {9001, {0xB0, 14, 40}}, {12000, {0xB0, 32, 2}},
        {15000, {0x91, 60, 100}},    {15000, {0x80, 69, 0}}, {17500, {0xB0, 19, 8}},
        {20000, {0xE0, 0x7F, 0x7F}}, {24000, {0x80, 60, 0}}, {26000, {0x90, 50, 20}},
        {30000, {0x90, 50, 0}},
    };
}

} // namespace zoral::test
