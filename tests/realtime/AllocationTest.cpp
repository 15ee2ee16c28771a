// The audio thread allocates nothing: this binary replaces the global allocation functions
// (support/AllocationCounter) and counts every call made while processBlock runs.
#include "processor/AY.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{

TEST(Realtime, ProcessBlockAllocatesNothing)
{
    auto p = std::make_unique<zoral::AY>();
    p->prepareToPlay(44100.0, 512);
    juce::AudioBuffer<float> buffer(1, 512);
    juce::MidiBuffer midi;
    midi.ensureSize(4096);

    // Notes, legato overlaps, bend, controllers of every kind, program and arpeggio changes, on
    // the MIDI channels that the voice layouts give parts and one they ignore.
    const std::vector<std::vector<uint8_t>> messages = {
        {0x90, 69, 127}, {0xB0, 1, 127},  {0xE0, 0x00, 0x60}, {0xC0, 7},      {0xB0, 0, 9},
        {0xB0, 32, 3},   {0xB0, 10, 12},  {0xB0, 19, 8},      {0x90, 72, 40}, {0x80, 72, 0},
        {0xB0, 14, 30},  {0x90, 69, 0},   {0xB0, 11, 10},     {0x93, 40, 90}, {0x91, 50, 100},
        {0x92, 55, 100}, {0xC1, 3},       {0xE2, 0x7F, 0x7F}, {0xB2, 19, 4},  {0x91, 62, 90},
        {0x90, 74, 100}, {0x90, 77, 100},
    };
    // One voice, three in poly mode, three in channels mode, each also with the oscilloscope
    // on; the changes of layout are taken inside processBlock, at the start of a block.
    const struct
    {
        float voices;
        float mode;
        bool scope;
    } layouts[] = {{0.0f, 0.0f, false}, {1.0f, 0.0f, false}, {1.0f, 1.0f, false},
                   {0.0f, 1.0f, true},  {1.0f, 0.0f, true},  {1.0f, 1.0f, true}};
    long total = 0;
    for (const auto& layout : layouts)
    {
        p->setParameter(zoral::pVoices, layout.voices);
        p->setParameter(zoral::pVoiceMode, layout.mode);
        p->core().enableScope(layout.scope);
        for (int block = 0; block < 200; ++block)
        {
            midi.clear();
            const auto& m = messages[static_cast<size_t>(block) % messages.size()];
            midi.addEvent(m.data(), static_cast<int>(m.size()), (block * 37) % 512);
            midi.addEvent(m.data(), static_cast<int>(m.size()), 511);

            testsupport::AllocationRegion region;
            p->processBlock(buffer, midi);
            total += region.count();
        }
    }
    EXPECT_EQ(total, 0);

    // The counter works: an allocation inside a region is seen.
    testsupport::AllocationRegion region;
    void* volatile probe = std::malloc(16); // volatile: the pair must not be optimised away
    const long seen = region.count();
    std::free(probe);
    EXPECT_EQ(seen, 1);
}

} // namespace
