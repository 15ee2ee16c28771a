/*
 * Checks the processor's answers to its host, its rendering and its saved state, mostly through
 * the JUCE calls that a host makes. Each test builds its own AY, so none depends on what another
 * left behind. Where the host interface is not enough, CoreTestAccess plants names in the engine's
 * bank beforehand or reads chip and note state afterwards. The render helper prepares the
 * processor and then feeds it events block by block; tests that need late events or interleaved
 * instances call prepareToPlay and processBlock themselves, in that order.
 */
#include "ProcessorHelpers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace zoral::test
{
namespace
{

TEST(Processor, HostTextsAfterConstruction)
{
    auto p = makeProcessor();
    const struct
    {
        int index;
        const char* text;
    } cases[] = {{0, "0.00"},   {1, "2000000.00"}, {2, "50.00"},  {3, "0.70"},
                 {13, "15.00"}, {32, "-5.00"},     {26, "16.00"}, {24, "0.40"}};
    for (const auto& c : cases)
        EXPECT_EQ(p->getParameterText(c.index), juce::String(c.text)) << c.index;
    EXPECT_EQ(p->getNumParameters(), 34);
    EXPECT_EQ(p->getParameterName(15), juce::String("InstrumentRate"));
    // With 34 parameters the valid indices are 0 to 33, so 34 is the first one past the end: it
    // must give an empty name and zero.
    EXPECT_EQ(p->getParameterName(34), juce::String());
    EXPECT_EQ(p->getParameter(34), 0.0f);
    EXPECT_FLOAT_EQ(p->getParameter(1), 0.71428561f);
    EXPECT_EQ(p->getParameter(0), 0.0f);
}

TEST(Processor, FixedAnswers)
{
    auto p = makeProcessor();
    EXPECT_EQ(p->getName(), juce::String("Zoral"));
    EXPECT_EQ(p->getInputChannelName(0), juce::String("1"));
    EXPECT_EQ(p->getOutputChannelName(0), juce::String("1"));
    EXPECT_FALSE(p->isInputChannelStereoPair(0));
    EXPECT_FALSE(p->isOutputChannelStereoPair(0));
    EXPECT_TRUE(p->acceptsMidi());
    EXPECT_FALSE(p->producesMidi());
    EXPECT_TRUE(p->hasEditor());
    EXPECT_EQ(p->getNumPrograms(), 1);
    EXPECT_EQ(p->getCurrentProgram(), 0);
    EXPECT_EQ(p->getTotalNumInputChannels(), 0);
    EXPECT_EQ(p->getTotalNumOutputChannels(), 1);
}

TEST(Processor, ProgramNameIsTheCurrentInstrumentsName)
{
    auto p = makeProcessor();
    EXPECT_EQ(p->getProgramName(5), juce::String());
    CoreTestAccess::withEngine(p->core(),
                               [](Synth& s)
                               {
                                   // The array holds 12 bytes with its final zero, and nameLength
                                   // 11 deliberately reaches past the inner zero, so stopping at
                                   // the length alone would expose "hidden".
                                   const char name[] = "Bass\0hidden";
                                   std::memcpy(s.bank[2].name, name, sizeof(name));
                                   s.bank[2].nameLength = 11;
                                   // A decoy: if the index passed to getProgramName picked a bank
                                   // slot, asking for 5 would return "Lead" instead of the
                                   // selected slot 2.
                                   const char other[] = "Lead";
                                   std::memcpy(s.bank[5].name, other, 4);
                                   s.bank[5].nameLength = 4;
                                   selectInstrument(s, 2);
                                   return 0;
                               });
    // Index 5 asks for the current instrument's name, which ends at its zero byte.
    EXPECT_EQ(p->getProgramName(5), juce::String("Bass"));
}

TEST(Processor, ResetUsesTheLastPreparedRate)
{
    auto p = makeProcessor();
    p->reset();
    // Before any prepareToPlay, reset falls back to 44100 Hz.
    EXPECT_EQ(CoreTestAccess::synth(p->core()).sampleRate, 44100.0);
    p->prepareToPlay(48000.0, 256);
    p->reset();
    EXPECT_EQ(CoreTestAccess::synth(p->core()).sampleRate, 48000.0);
    // At the default play rate of 50 frames per second, 48000 / 50 gives 960 samples, so reset
    // must also leave the frame timing matched to the rate.
    EXPECT_EQ(p->core().trackTiming().samplesPerFrame, 960);
}

TEST(Processor, MasterVolumeZeroSilencesWhileTheEngineRuns)
{
    auto p = makeProcessor();
    p->setParameter(3, 0.0f);
    const auto out = render(*p, {{0, {0x90, 69, 127}}}, 44100, 512);
    for (float v : out)
        ASSERT_EQ(v, 0.0f);
    // A frame lasts 44100 / 50 = 882 samples, so frames at 0, 882, up to 43218 make 50 in this
    // second, and each moves the write index on by 10. Silence therefore comes from the volume and
    // not from a stopped engine.
    EXPECT_EQ(CoreTestAccess::synth(p->core()).trackRing.writeIndex, 50 * 10);
    EXPECT_EQ(CoreTestAccess::synth(p->core()).chip.tonePeriod, 279);
}

TEST(Processor, EventsAtOneSampleAreAllHandledBeforeItsTick)
{
    auto p = makeProcessor();
    // Note on and a legato-free second note at the same frame sample: the frame at 882 must
    // already play the second note.
    render(*p, {{882, {0x90, 60, 127}}, {882, {0x90, 69, 127}}}, 883, 1000);
    EXPECT_EQ(CoreTestAccess::synth(p->core()).chip.tonePeriod, 279);
    // Both notes are still held, so the first was really handled too and not merely replaced by
    // the second.
    EXPECT_EQ(CoreTestAccess::synth(p->core()).noteStack.count, 2);
}

TEST(Processor, EventsAtOrPastTheBlockEndAreNotHandled)
{
    auto p = makeProcessor();
    p->prepareToPlay(44100.0, 64);
    juce::AudioBuffer<float> buffer(1, 64);
    juce::MidiBuffer midi;
    const uint8_t on[] = {0x90, 69, 127};
    // Valid offsets in a 64-sample block are 0 to 63, so 64 tests the exact boundary and 500 a
    // position far beyond it.
    midi.addEvent(on, 3, 64);
    midi.addEvent(on, 3, 500);
    p->processBlock(buffer, midi);
    EXPECT_EQ(CoreTestAccess::synth(p->core()).noteActive, 0);
    midi.clear();
    p->processBlock(buffer, midi); // and they are not carried into the next block
    EXPECT_EQ(CoreTestAccess::synth(p->core()).noteActive, 0);
}

TEST(Processor, BlockSizeNeverChangesTheOutput)
{
    const auto events = busyPiece();
    const int64_t total = 44100;
    std::vector<float> reference;
    // The first size supplies the reference and the others are compared with it. The event at
    // sample 900 lands at offset 388 of a 512-sample block but at offset 4 of a 7-sample one, and
    // neither is a multiple of the 882-sample frame.
    for (int block : {4096, 1, 7, 512})
    {
        auto p = makeProcessor();
        const auto out = render(*p, events, total, block);
        if (reference.empty())
        {
            reference = out;
            double energy = 0;
            for (float v : out)
                energy += static_cast<double>(v) * v;
            ASSERT_GT(energy, 1.0); // the piece is not silent
            continue;
        }
        ASSERT_EQ(out.size(), reference.size());
        // Exact equality with no tolerance: even a last-bit rounding difference between block
        // sizes counts as a change.
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(out[i], reference[i]) << "block " << block << " sample " << i;
    }
}

TEST(Processor, TwoInstancesDoNotShareState)
{
    // Interleaved rendering of two instances gives what each gives alone (no shared statics,
    // including the LFOs' random generator).
    std::vector<Event> events = busyPiece();
    // Inserting after the first event, which is also at sample 0, keeps the list sorted as the
    // feeding loops require. The controller message is there from the start so the LFOs have
    // something to act on.
    events.insert(events.begin() + 1, Event{0, {0xB0, 1, 127}});
    auto alone = makeProcessor();
    alone->setParameter(29, 0.8f); // LFO2Shape 4: random
    const auto expected = render(*alone, events, 20000, 512);

    auto a = makeProcessor();
    auto b = makeProcessor();
    a->setParameter(29, 0.8f);
    b->setParameter(29, 0.8f);
    a->prepareToPlay(44100.0, 512);
    b->prepareToPlay(44100.0, 512);
    juce::AudioBuffer<float> ba(1, 512), bb(1, 512);
    juce::MidiBuffer midiA, midiB;
    std::vector<float> got;
    size_t next = 0;
    for (int64_t start = 0; start < 20000; start += 512)
    {
        // The last block is short: 39 full blocks cover 19968 samples and leave 32.
        const int n = static_cast<int>(std::min<int64_t>(512, 20000 - start));
        midiA.clear();
        while (next < events.size() && events[next].sample < start + n)
        {
            midiA.addEvent(events[next].bytes.data(), static_cast<int>(events[next].bytes.size()),
                           static_cast<int>(events[next].sample - start));
            ++next;
        }
        // processBlock takes its MIDI buffer by non-const reference, so b gets its own copy, made
        // before a runs.
        midiB = midiA;
        ba.setSize(1, n, false, false, true);
        bb.setSize(1, n, false, false, true);
        a->processBlock(ba, midiA);
        // b's output is not collected. It runs between a's blocks so that shared state, such as
        // one random generator advanced twice, would make a drift from the lone run.
        b->processBlock(bb, midiB);
        got.insert(got.end(), ba.getReadPointer(0), ba.getReadPointer(0) + n);
    }
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i], expected[i]) << i;
}

long residentKilobytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    // The prefix is 6 characters long, and stol skips the blanks after it and stops at the unit.
    // Without such a line the result is -1, so the difference of two readings is then 0.
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

TEST(Processor, NewInstanceLeavesTheBankUntouched)
{
    // Warm up JUCE's own statics first, so only the instance is measured.
    makeProcessor().reset();

    const long before = residentKilobytes();
    const auto t0 = std::chrono::steady_clock::now();
    auto p = makeProcessor();
    const auto t1 = std::chrono::steady_clock::now();
    const long afterConstruction = residentKilobytes();
    // Ten seconds of rendering let pages that are touched only while playing enter the resident
    // count.
    render(*p, busyPiece(), 10 * 44100, 512);
    const long afterRender = residentKilobytes();

    const double constructionMs = std::chrono::duration<double, std::milli>(t1 - t0).count();
    std::printf("[ memory ] sizeof(AY) %.1f MB; resident added: %.1f MB after construction, "
                "%.1f MB after 10 s of rendering; construction %.2f ms\n",
                sizeof(AY) / 1048576.0, (afterConstruction - before) / 1024.0,
                (afterRender - before) / 1024.0, constructionMs);
    RecordProperty("ResidentAfterConstructionKB", std::to_string(afterConstruction - before));
    RecordProperty("ResidentAfterRenderKB", std::to_string(afterRender - before));
    // The two limits work together: the object spans over 90 MB of address space, yet under 16 MB
    // may become resident, so most of it must stay unwritten. Code that clears or fills the whole
    // bank on construction would break the second limit.
    EXPECT_GT(sizeof(AY), 90u * 1024 * 1024);
    EXPECT_LT(afterRender - before, 16 * 1024);
}

} // namespace
} // namespace zoral::test

namespace zoral::test
{
namespace
{

TEST(ProcessorState, ChunkRoundTripsAndBadChunksChangeNothing)
{
    auto a = makeProcessor();
    a->setParameter(3, 0.3f);
    a->setParameter(22, 0.2f); // LFO1Target, live only
    CoreTestAccess::withEngine(a->core(),
                               [](Synth& s)
                               {
                                   const char name[] = "Chunk test";
                                   std::memcpy(s.bank[0].name, name, 10);
                                   s.bank[0].nameLength = 10;
                                   return 0;
                               });
    juce::MemoryBlock chunk;
    a->getStateInformation(chunk);

    auto b = makeProcessor();
    juce::MemoryBlock before;
    b->getStateInformation(before);
    // Four kinds of bad input: a null pointer with a size, a valid pointer with size 0, unrelated
    // text, and a real chunk cut 7 bytes short. The cut one begins correctly, so applying it while
    // still reading would show in the comparison below.
    b->setStateInformation(nullptr, 100);
    b->setStateInformation(chunk.getData(), 0);
    const char garbage[] = "not a state";
    b->setStateInformation(garbage, static_cast<int>(sizeof(garbage) - 1));
    b->setStateInformation(chunk.getData(), static_cast<int>(chunk.getSize() - 7));
    juce::MemoryBlock unchanged;
    b->getStateInformation(unchanged);
    EXPECT_EQ(unchanged, before);

    b->setStateInformation(chunk.getData(), static_cast<int>(chunk.getSize()));
    juce::MemoryBlock again;
    b->getStateInformation(again);
    // Saving again must reproduce the chunk byte for byte, so whatever the state stores survives
    // the load without rounding or reordering.
    EXPECT_EQ(again, chunk);
    EXPECT_EQ(b->getProgramName(0), juce::String("Chunk test"));
    EXPECT_EQ(b->getParameterText(3), juce::String("0.30"));
    // Compared exactly, as the value went through the saved text and must come back as the same
    // float.
    EXPECT_EQ(b->getParameter(22), 0.2f);

    // The chunk is appended to what the block held.
    juce::MemoryBlock prefixed("xy", 2);
    b->getStateInformation(prefixed);
    EXPECT_EQ(prefixed.getSize(), chunk.getSize() + 2);
}

} // namespace
} // namespace zoral::test
