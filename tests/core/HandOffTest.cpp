// What other threads change while the audio plays reaches the engine without stopping it:
// edits, host automation and saves never silence a block, a load silences at most its final
// swap, a switch of instrument never tears, a table's length and loop change together, and
// MIDI kept across silent blocks never loses a note-off. Runs under ThreadSanitizer in CI.
#include "CoreFixture.h"

#include "engine/SharedBank.h"
#include "files/InstrumentText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

namespace zoral
{
namespace
{

using namespace std::chrono_literals;

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

// Renders 64-sample blocks with the pacing of a real audio thread (a block period of about
// 1.3 ms at 48 kHz) until stopped; `between` runs on the audio thread after every block.
class AudioThread
{
  public:
    explicit AudioThread(Instance& inst, std::function<void()> between = {})
        : thread(
              [this, &inst, between]
              {
                  std::vector<float> out(64);
                  const uint8_t noteOn[3] = {0x90, 60, 100};
                  bool first = true;
                  while (!done.load())
                  {
                      bool sent = !first;
                      inst.core->renderBlock(out.data(), 64,
                                             [&](MidiEventView& e)
                                             {
                                                 if (sent)
                                                     return false;
                                                 sent = true;
                                                 e = {noteOn, 3, 0};
                                                 return true;
                                             });
                      first = false;
                      if (between)
                          between();
                      ++blocks;
                      std::this_thread::sleep_for(1300us);
                  }
              })
    {
    }
    ~AudioThread() { stop(); }

    void stop()
    {
        done = true;
        if (thread.joinable())
            thread.join();
    }
    void waitForBlocks(int n)
    {
        const int target = blocks.load() + n;
        while (blocks.load() < target)
            std::this_thread::sleep_for(1ms);
    }

    std::atomic<int> blocks{0};

  private:
    std::atomic<bool> done{false};
    std::thread thread;
};

// A full bank: every instrument and arpeggio 4096 rows long, the largest state there is.
std::string fullBankState()
{
    Instance source;
    CoreTestAccess::withEngine(*source.core,
                               [](Synth& s)
                               {
                                   for (int32_t i = 0; i < numInstruments; ++i)
                                   {
                                       Instrument& ins = s.bank[i];
                                       ins.length = tableRows;
                                       ins.loop = i;
                                       for (int32_t r = 0; r < tableRows; ++r)
                                       {
                                           defaultRow(ins.rows[r]);
                                           ins.rows[r].tPeriod = (i * 7 + r) % 4096;
                                       }
                                       for (Arpeggio& arp : ins.arpeggios)
                                       {
                                           arp.length = tableRows;
                                           for (int32_t r = 0; r < tableRows; ++r)
                                               arp.rows[r].interval = r % 25 - 12;
                                       }
                                   }
                                   return 0;
                               });
    return source.state();
}

TEST(CoreHandOff, EditingAndAutomationWhilePlayingSilenceNoBlock)
{
    Instance inst;
    AudioThread audio(inst);
    audio.waitForBlocks(2);
    const auto until = std::chrono::steady_clock::now() + 1500ms;
    int32_t k = 0;
    while (std::chrono::steady_clock::now() < until)
    {
        ++k;
        // A host automating every parameter from its GUI thread, the editor's own edits and
        // the reads it makes for its refreshes, and saves.
        for (int32_t i = 0; i < numParameters; ++i)
            inst.core->setParameter(i, static_cast<float>((k + i) % 11) / 10.0f);
        const int32_t ins = k % 3;
        inst.core->setEditInstrument(ins);
        inst.core->setInstrumentCell(ins, k % 40, k % 16, k % 5);
        inst.core->setArpeggioCell(ins, k % 16, k % 40, k % 2, k % 13 - 6);
        inst.core->setInstrumentLength(ins, 1 + k % 64);
        inst.core->setInstrumentLoop(ins, k % 70);
        inst.core->setArpeggioLength(ins, k % 16, 1 + k % 30);
        inst.core->setArpeggioLoop(ins, k % 16, k % 31);
        const uint8_t name[] = {'E', 'd', static_cast<uint8_t>('0' + k % 10)};
        inst.core->setInstrumentName(ins, name, 1 + k % 3);
        inst.core->storeInstrumentParameter(ins, pVolume, 0.5f);
        inst.core->selectInstrument(k % 4);
        inst.core->selectArpeggio(k % 16);
        InstrumentView view;
        inst.core->viewInstrument(ins, k % 50, view);
        EXPECT_LT(view.bounds.loop, view.bounds.length);
        ArpeggioView arpView;
        inst.core->viewArpeggio(ins, k % 16, 0, arpView);
        (void)inst.core->plainValue(k % numParameters);
        (void)inst.core->programName();
        if (k % 50 == 0)
        {
            std::string saved, instrument, track;
            inst.core->writeState(saved);
            inst.core->writeEditInstrument(instrument);
            inst.core->writeTrackFile(track);
            EXPECT_EQ(track.size() % (2 * trackFrameWords), 0u);
        }
        std::this_thread::sleep_for(200us);
    }
    audio.waitForBlocks(2);
    audio.stop();
    EXPECT_GT(audio.blocks.load(), 100);
    EXPECT_EQ(inst.core->silencedBlocks(), 0u);
}

TEST(CoreHandOff, FullBankSaveSilencesNothingAndLoadOnlyItsFinalSwap)
{
    const std::string full = fullBankState();
    Instance inst;
    AudioThread audio(inst);
    audio.waitForBlocks(2);

    std::string saved;
    inst.core->writeState(saved);
    std::string again;
    inst.core->writeState(again);
    EXPECT_EQ(saved, again);
    EXPECT_EQ(inst.core->silencedBlocks(), 0u);

    ASSERT_TRUE(inst.core->loadState(bytesOf(full), sizeOf(full)));
    audio.waitForBlocks(2);
    audio.stop();
    // The final swap copies one instrument and applies 34 values: about a tenth of a block
    // period, so it meets the start of one block, two if it straddles one. A full-bank load
    // that stopped the audio while it parsed would silence hundreds. The bound leaves room for
    // a loaded machine and for ThreadSanitizer's slower copies.
    EXPECT_LE(inst.core->silencedBlocks(), sanitized ? 12u : 4u);
    EXPECT_EQ(inst.state(), full);
}

// Instruments with different stored parameters; the editor switches between them while the
// audio plays. Between any two blocks the engine holds one instrument's 30 values, never a mix.
TEST(CoreHandOff, SwitchingInstrumentFromTheEditorNeverTears)
{
    Instance inst;
    for (int32_t i = 0; i < 4; ++i)
        for (int32_t p = firstInstrumentParameter; p < numParameters; ++p)
            inst.core->storeInstrumentParameter(i, p, static_cast<float>(i + 1) / 8.0f);
    // The first block takes this switch before the first look.
    inst.core->selectInstrument(0);
    std::atomic<int> torn{0};
    AudioThread audio(inst,
                      [&]
                      {
                          const float first = inst.core->getParameter(firstInstrumentParameter);
                          for (int32_t p = firstInstrumentParameter; p < numParameters; ++p)
                              if (inst.core->getParameter(p) != first)
                                  ++torn;
                      });
    for (int32_t k = 0; k < 300; ++k)
    {
        inst.core->selectInstrument(k % 4);
        std::this_thread::sleep_for(std::chrono::microseconds(100 + (k % 7) * 300));
    }
    audio.waitForBlocks(2);
    audio.stop();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(inst.core->currentInstrument(), 299 % 4);
    EXPECT_EQ(inst.core->silencedBlocks(), 0u);
}

// A table resized between its extremes while another thread reads it: every pair read is one
// that was written, never the new length with the old loop. The writer starts once the reader
// reads and, every 1,000 stores, waits for it to read again, so the reads fall among the stores
// however the two threads are scheduled.
TEST(CoreHandOff, LengthAndLoopAreReadTogether)
{
    auto synth = std::unique_ptr<Synth>(new Synth);
    Instrument& ins = synth->bank[0];
    storeBounds(ins, {1, 0});
    constexpr int32_t stores = 200000;
    constexpr int32_t storesPerWait = 1000;
    std::atomic<bool> done{false};
    std::atomic<int64_t> reads{0};
    int32_t waitsMet = 0;
    std::thread writer(
        [&]
        {
            for (int32_t k = 0; k < stores; ++k)
            {
                if (k % storesPerWait == 0)
                {
                    const int64_t seen = reads.load();
                    const auto give = std::chrono::steady_clock::now() + 10s;
                    while (reads.load() == seen && std::chrono::steady_clock::now() < give)
                        std::this_thread::yield();
                    waitsMet += reads.load() != seen;
                }
                storeBounds(ins, k % 2 ? TableBounds{tableRows, tableRows - 1} : TableBounds{1, 0});
            }
            done = true;
        });
    int64_t mixed = 0;
    while (!done.load())
    {
        const TableBounds b = loadBounds(ins);
        mixed +=
            !((b.length == 1 && b.loop == 0) || (b.length == tableRows && b.loop == tableRows - 1));
        reads.fetch_add(1, std::memory_order_relaxed);
    }
    writer.join();
    EXPECT_EQ(mixed, 0);
    EXPECT_EQ(waitsMet, stores / storesPerWait); // the reads did fall among the stores
}

// A host that stops rendering: queued changes reach the engine through the processor's timer,
// and only then.
TEST(CoreHandOff, QueuedChangesAreAppliedWhenNoBlockRuns)
{
    Instance inst;
    std::thread([&] { inst.core->setParameter(pVolume, 0.2f); }).join();
    EXPECT_FLOAT_EQ(inst.core->plainValue(pVolume), 3.0f); // read back at once
    // No block has run yet (a tool that renders nothing): the first look applies it, and a
    // selection too.
    inst.core->applyQueuedWhenIdle();
    EXPECT_EQ(CoreTestAccess::withEngine(*inst.core, [](Synth& s) { return s.Volume; }), 3);
    inst.core->storeInstrumentParameter(3, pVolume, 0.2f);
    inst.core->selectInstrument(3);
    inst.core->applyQueuedWhenIdle();
    EXPECT_EQ(inst.core->currentInstrument(), 3);
    inst.block(64);

    std::thread([&] { inst.core->setParameter(pVolume, 0.4f); }).join();
    inst.core->applyQueuedWhenIdle(); // a block started since the last look: not idle yet
    EXPECT_EQ(CoreTestAccess::withEngine(*inst.core, [](Synth& s) { return s.Volume; }), 3);
    inst.core->applyQueuedWhenIdle(); // nothing rendered since: the timer applies it
    EXPECT_EQ(CoreTestAccess::withEngine(*inst.core, [](Synth& s) { return s.Volume; }), 6);
}

KeptMidi message(std::vector<uint8_t> bytes)
{
    KeptMidi m{};
    for (size_t i = 0; i < bytes.size(); ++i)
        m.bytes[i] = bytes[i];
    m.size = static_cast<int32_t>(bytes.size());
    return m;
}

TEST(CoreHandOff, KeptMidiDropsOnlyWhatLaterMessagesMakeRedundant)
{
    struct Case
    {
        const char* what;
        std::vector<std::vector<uint8_t>> in;
        std::vector<std::vector<uint8_t>> out;
    };
    const Case cases[] = {
        {"a controller keeps its last value",
         {{0xB0, 7, 1}, {0xB1, 7, 2}, {0xB0, 10, 3}, {0xB0, 7, 4}},
         {{0xB0, 10, 3}, {0xB0, 7, 4}}},
        {"bend and program keep their last",
         {{0xE0, 0, 1}, {0xC0, 3}, {0xE0, 0, 9}, {0xC0, 5}},
         {{0xE0, 0, 9}, {0xC0, 5}}},
        {"a note that starts and stops within keeps its note-off (it may have been held before)",
         {{0x90, 60, 100}, {0x80, 60, 0}},
         {{0x80, 60, 0}}},
        {"off, on, off of one note end as its last note-off",
         {{0x80, 60, 0}, {0x90, 60, 9}, {0x90, 60, 0}},
         {{0x90, 60, 0}}},
        {"a note still held at the end stays, with the note-off before it",
         {{0x80, 62, 0}, {0x90, 62, 9}},
         {{0x80, 62, 0}, {0x90, 62, 9}}},
        {"repeated note-ons and note-offs keep the last",
         {{0x90, 64, 1}, {0x90, 64, 2}, {0x80, 65, 0}, {0x80, 65, 0}},
         {{0x90, 64, 2}, {0x80, 65, 0}}},
        {"a sustain release after a press is the value that stays",
         {{0xB0, 64, 127}, {0x90, 70, 5}, {0xB0, 64, 0}},
         {{0x90, 70, 5}, {0xB0, 64, 0}}},
        // Messages the engine ignores supersede nothing.
        {"a malformed note-off after the real one",
         {{0x80, 60, 0}, {0x80, 60, 0x80}},
         {{0x80, 60, 0}, {0x80, 60, 0x80}}},
        {"a malformed note-on after a note-off",
         {{0x80, 61, 0}, {0x90, 61, 0xFF}},
         {{0x80, 61, 0}, {0x90, 61, 0xFF}}},
        {"a note number of 0x80 or more is no other note",
         {{0x80, 60, 0}, {0x80, 0xBC, 0}, {0x90, 62, 9}, {0x90, 0xBE, 9}},
         {{0x80, 60, 0}, {0x80, 0xBC, 0}, {0x90, 62, 9}, {0x90, 0xBE, 9}}},
        {"a controller value or number of 0x80 or more",
         {{0xB0, 19, 5}, {0xB0, 19, 0x85}, {0xB0, 0x93, 1}},
         {{0xB0, 19, 5}, {0xB0, 19, 0x85}, {0xB0, 0x93, 1}}},
        {"a program change or bend with a bad data byte",
         {{0xC0, 3}, {0xC0, 0x83}, {0xE0, 0, 9}, {0xE0, 0x80, 9}},
         {{0xC0, 3}, {0xC0, 0x83}, {0xE0, 0, 9}, {0xE0, 0x80, 9}}},
        {"messages cut short",
         {{0x80, 60, 0}, {0x80, 60}, {0xB0, 7, 1}, {0xB0, 7}, {0xC0, 2}, {0xC0}},
         {{0x80, 60, 0}, {0x80, 60}, {0xB0, 7, 1}, {0xB0, 7}, {0xC0, 2}, {0xC0}}},
    };
    for (const Case& c : cases)
    {
        std::vector<KeptMidi> q;
        for (const auto& b : c.in)
            q.push_back(message(b));
        const int32_t n = compactKeptMidi(q.data(), static_cast<int32_t>(q.size()));
        ASSERT_EQ(n, static_cast<int32_t>(c.out.size())) << c.what;
        for (int32_t i = 0; i < n; ++i)
        {
            const KeptMidi want = message(c.out[static_cast<size_t>(i)]);
            EXPECT_EQ(q[static_cast<size_t>(i)].size, want.size) << c.what;
            for (int32_t b = 0; b < want.size; ++b)
                EXPECT_EQ(q[static_cast<size_t>(i)].bytes[b], want.bytes[b]) << c.what;
        }
    }
}

// While the engine is held, a block keeps only what the engine would have acted on: a
// note-off followed by a malformed one (a data byte of 0x80), with enough other messages that
// the kept ones are compacted, still ends the note, and a note-on at the block's end (which a
// block never handles) is not kept for the next.
TEST(CoreHandOff, ASilentBlockKeepsOnlyWhatTheEngineWouldHaveActedOn)
{
    Instance inst;
    inst.block(64, {{0, {0x90, 60, 100}}});
    std::promise<void> held, release;
    std::thread holder(
        [&]
        {
            CoreTestAccess::withEngine(*inst.core,
                                       [&](Synth&)
                                       {
                                           held.set_value();
                                           release.get_future().wait();
                                           return 0;
                                       });
        });
    held.get_future().wait();
    std::vector<std::pair<int, std::vector<uint8_t>>> events = {{0, {0x80, 60, 0}},
                                                                {0, {0x80, 60, 0x80}}};
    for (int32_t k = 0; k < 1100; ++k)
        events.push_back({1, {0xB0, 1, static_cast<uint8_t>(k % 128)}});
    events.push_back({64, {0x90, 62, 100}});
    inst.block(64, events);
    release.set_value();
    holder.join();
    EXPECT_EQ(inst.core->silencedBlocks(), 1u);
    inst.block(64);
    EXPECT_EQ(CoreTestAccess::withEngine(*inst.core, [](Synth& s) { return s.noteActive; }), 0);
}

// Thousands of messages arrive while a load's swap holds the engine: the queue that keeps them
// overflows many times over, and still the final note-off is not lost.
TEST(CoreHandOff, ManyMessagesDuringABusyEngineLoseNoNoteOff)
{
    Instance inst;
    std::promise<void> held, release;
    std::thread holder(
        [&]
        {
            CoreTestAccess::withEngine(*inst.core,
                                       [&](Synth&)
                                       {
                                           held.set_value();
                                           release.get_future().wait();
                                           return 0;
                                       });
        });
    held.get_future().wait();
    for (int32_t b = 0; b < 10; ++b)
    {
        std::vector<std::pair<int, std::vector<uint8_t>>> events;
        for (int32_t k = 0; k < 500; ++k)
        {
            const int32_t i = b * 500 + k;
            const uint8_t note = static_cast<uint8_t>(40 + i % 37);
            switch (i % 5)
            {
                case 0:
                    events.push_back({k % 64, {0x90, note, 100}});
                    break;
                case 1:
                    events.push_back({k % 64, {0xB0, static_cast<uint8_t>(i % 120), 64}});
                    break;
                case 2:
                    events.push_back({k % 64, {0xE0, 0, static_cast<uint8_t>(i % 128)}});
                    break;
                case 3:
                    events.push_back({k % 64, {0x80, note, 0}});
                    break;
                default:
                    events.push_back({k % 64, {0x90, 33, 90}});
                    break;
            }
        }
        std::stable_sort(events.begin(), events.end(),
                         [](const auto& a, const auto& c) { return a.first < c.first; });
        inst.block(64, events);
    }
    // The last word: every note this stream held is released.
    std::vector<std::pair<int, std::vector<uint8_t>>> offs;
    for (int32_t n = 33; n < 80; ++n)
        offs.push_back({0, {0x80, static_cast<uint8_t>(n), 0}});
    inst.block(64, offs);
    release.set_value();
    holder.join();
    EXPECT_EQ(inst.core->silencedBlocks(), 11u);
    inst.block(64);
    EXPECT_EQ(CoreTestAccess::withEngine(*inst.core, [](Synth& s) { return s.noteActive; }), 0);
}

// Changes made between two blocks: the engine takes the latest of each, and a selection of
// instrument applies its stored values over the instrument parameters changed before it but
// not over those changed after it or over the global ones.
TEST(CoreHandOff, ChangesAroundASelectionKeepTheirOrder)
{
    constexpr float stored = 0.25f; // instrument 3's Volume and EnvMul
    constexpr float set = 0.75f;
    struct Case
    {
        const char* name;
        std::function<void(ProcessorCore&)> changes;
        int32_t instrument;
        float volume;
        float chipClock;
        int32_t arpeggio = 0;
    };
    const float clock0 = normalizeParameter(pChipClock, 2000000.0);
    const Case cases[] = {
        {"volume, then the selection",
         [&](ProcessorCore& c)
         {
             c.setParameter(pVolume, set);
             c.selectInstrument(3);
         },
         3, stored, clock0},
        {"the selection, then volume",
         [&](ProcessorCore& c)
         {
             c.selectInstrument(3);
             c.setParameter(pVolume, set);
         },
         3, set, clock0},
        {"a global parameter before the selection",
         [&](ProcessorCore& c)
         {
             c.setParameter(pChipClock, 0.5f);
             c.selectInstrument(3);
         },
         3, stored, 0.5f},
        {"two selections: the later one",
         [&](ProcessorCore& c)
         {
             c.selectInstrument(3);
             c.setParameter(pVolume, set);
             c.selectInstrument(2);
         },
         2, 1.0f, clock0},
        {"two values: the later one",
         [&](ProcessorCore& c)
         {
             c.setParameter(pVolume, 0.1f);
             c.setParameter(pVolume, set);
         },
         0, set, clock0},
        {"an arpeggio selection leaves the instrument and its parameters",
         [&](ProcessorCore& c)
         {
             c.setParameter(pVolume, set);
             c.selectArpeggio(5);
         },
         0, set, clock0, 5},
    };
    for (const Case& c : cases)
    {
        Instance inst;
        inst.core->storeInstrumentParameter(3, pVolume, stored);
        inst.core->storeInstrumentParameter(3, pEnvMul, stored);
        c.changes(*inst.core);
        inst.block(64);
        EXPECT_EQ(inst.core->currentInstrument(), c.instrument) << c.name;
        EXPECT_EQ(inst.core->currentArpeggio(), c.arpeggio) << c.name;
        EXPECT_EQ(inst.core->getParameter(pVolume), c.volume) << c.name;
        EXPECT_EQ(inst.core->getParameter(pChipClock), c.chipClock) << c.name;
        EXPECT_EQ(CoreTestAccess::synth(*inst.core).Volume, plainFromNormalized(pVolume, c.volume))
            << c.name;
    }

    // A change made before a selection on another thread can reach the table only after the
    // block that took the selection: it is superseded all the same.
    Instance inst;
    inst.core->storeInstrumentParameter(3, pVolume, stored);
    inst.core->storeInstrumentParameter(3, pEnvMul, stored);
    inst.core->setParameter(pEnvMul, set);
    inst.core->selectInstrument(3);
    inst.block(64);
    CoreTestAccess::postLate(*inst.core, pVolume, set, 1);
    CoreTestAccess::postLate(*inst.core, pChipClock, 0.5f, 1);
    inst.block(64);
    EXPECT_EQ(inst.core->getParameter(pVolume), stored);
    EXPECT_EQ(inst.core->getParameter(pEnvMul), stored);
    EXPECT_EQ(inst.core->getParameter(pChipClock), 0.5f); // global: not the selection's
    // Later changes are the user's again.
    inst.core->setParameter(pVolume, set);
    inst.block(64);
    EXPECT_EQ(CoreTestAccess::synth(*inst.core).Volume, plainFromNormalized(pVolume, set));
}

// A host whose every callback takes its time: the engine's calls reach it after the core has
// released its locks, so the audio goes on meanwhile. Each callback waits for the audio
// thread to render two more blocks; not one of them may be silenced.
TEST(CoreHandOff, ASlowHostNeverKeepsTheAudioWaiting)
{
    Instance source;
    source.core->setParameter(pVolume, 0.5f);
    source.core->storeInstrumentParameter(4, pVolume, 0.5f);
    source.block(64);
    const std::string state = source.state();
    std::string instrument;
    source.core->setEditInstrument(4);
    source.core->writeEditInstrument(instrument);

    Instance inst;
    AudioThread audio(inst);
    audio.waitForBlocks(2);
    std::atomic<int> calls{0};
    uint64_t silencedInCalls = 0;
    inst.host.onCall = [&]
    {
        ++calls;
        const uint64_t before = inst.core->silencedBlocks();
        const auto give = std::chrono::steady_clock::now() + 2s;
        const int target = audio.blocks.load() + 2;
        while (audio.blocks.load() < target && std::chrono::steady_clock::now() < give)
            std::this_thread::sleep_for(100us);
        silencedInCalls += inst.core->silencedBlocks() - before;
    };
    ASSERT_TRUE(inst.core->loadState(bytesOf(state), sizeOf(state)));
    inst.core->setEditInstrument(5);
    ASSERT_TRUE(inst.core->loadInstrument(bytesOf(instrument), sizeOf(instrument)));
    inst.core->prepare(48000.0);
    audio.stop();
    inst.host.onCall = nullptr;
    // 34 values and then instrument 5's 30 and a display refresh.
    EXPECT_EQ(calls.load(), 34 + 31);
    EXPECT_EQ(silencedInCalls, 0u);
    ASSERT_EQ(inst.host.notified.size(), 64u);
    for (int32_t i = 0; i < 64; ++i)
        EXPECT_EQ(inst.host.notified[static_cast<size_t>(i)].first,
                  i < 34 ? i : i - 34 + firstInstrumentParameter)
            << i;
    EXPECT_EQ(inst.host.notified[13].second, 0.5f);
}

// Host threads sending changes as fast as they can while the audio plays: nothing waits for
// the audio thread and the audio thread waits for nothing, and the engine ends with the last
// value of each parameter.
TEST(CoreHandOff, AFloodOfChangesNeverStopsTheAudio)
{
    Instance inst;
    AudioThread audio(inst);
    audio.waitForBlocks(2);
    constexpr int32_t rounds = sanitized ? 3000 : 30000;
    float last[numParameters] = {};
    auto flood = [&](int32_t first, int32_t end)
    {
        for (int32_t k = 0; k < rounds; ++k)
            for (int32_t i = first; i < end; ++i)
            {
                const float v = static_cast<float>((k * 7 + i) % 101) / 100.0f;
                inst.core->setParameter(i, v);
                last[i] = v;
            }
    };
    std::thread a(flood, 0, 17);
    std::thread b(flood, 17, numParameters);
    a.join();
    b.join();
    audio.waitForBlocks(2);
    audio.stop();
    EXPECT_EQ(inst.core->silencedBlocks(), 0u);
    const Synth& s = CoreTestAccess::synth(*inst.core);
    for (int32_t i = 0; i < numParameters; ++i)
    {
        EXPECT_EQ(inst.core->getParameter(i), last[i]) << parameterName(i);
        EXPECT_EQ(plainParameterValue(s, i), static_cast<float>(plainFromNormalized(i, last[i])))
            << parameterName(i);
    }
}

} // namespace
} // namespace zoral
