// The processor core without JUCE: loads that are all or nothing, the host path they take,
// and the audio thread that never waits. The concurrency tests run under ThreadSanitizer in CI.
#include "CoreFixture.h"

#include "files/InstrumentText.h"
#include "files/StateText.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace zoral
{
namespace
{

// A state that differs from the defaults everywhere the text reaches.
std::string craftedState()
{
    Instance source;
    // withEngine hands back what the lambda returns, as the reads of instrumentPos further down
    // use it. Lambdas that only write or check return a filler 0.
    CoreTestAccess::withEngine(*source.core,
                               [](Synth& s)
                               {
                                   for (int32_t i = 0; i < numInstruments; ++i)
                                   {
                                       Instrument& ins = s.bank[i];
                                       ins.nameLength = 3;
                                       ins.name[0] = 'I';
                                       ins.name[1] = static_cast<uint8_t>('0' + i % 10);
                                       // A byte outside ASCII, so a round trip of the text also
                                       // has to carry such names.
                                       ins.name[2] = 0xE9;
                                       // Lengths cycle from 1 to 5 and the periods differ by
                                       // instrument and row, so rows that land in the wrong place
                                       // show up. Instrument 7 gets 1 + 7 % 5 = 3 rows with
                                       // periods 7, 8 and 9.
                                       ins.length = 1 + i % 5;
                                       for (int32_t r = 0; r < ins.length; ++r)
                                       {
                                           defaultRow(ins.rows[r]);
                                           ins.rows[r].tPeriod = i + r;
                                       }
                                       // Stored volumes run from 10 to 15. Instrument 7 gets 10 +
                                       // 7 % 6 = 11, which must stay distinct from the playing
                                       // volume of 15 that the note test below expects after a
                                       // load.
                                       ins.params[9] = normalizeParameter(pVolume, 10 + i % 6);
                                   }
                                   // These two end up in the text as the line "9 4", which the
                                   // failed-load test searches for and alters. Change them
                                   // together.
                                   s.editInstrument = 9;
                                   s.editArpeggio = 4;
                                   // Written straight into the field rather than through
                                   // selectInstrument, so the playing parameters keep their own
                                   // values while instrument 7 holds different stored ones.
                                   s.currentInstrument = 7;
                                   s.currentArpeggio = 2;
                                   return 0;
                               });
    // Set through the core, after withEngine has returned, as a host would set them. The text
    // written next must already contain both.
    source.core->setParameter(pChipType, 1.0f);
    source.core->setParameter(pMasterVolume, 0.5f);
    return source.state();
}

TEST(CoreLoad, StateLoadAppliesParametersThroughTheHostInOrderThenEverythingElse)
{
    const std::string text = craftedState();
    Instance target;
    ASSERT_TRUE(target.core->loadState(bytesOf(text), sizeOf(text)));
    // Loading and saving again must give the same bytes, which covers every field the text holds
    // without listing them.
    EXPECT_EQ(target.state(), text);

    // An ASSERT, because the loop below indexes the list and must not run past a shorter one.
    ASSERT_EQ(target.host.notified.size(), 34u);
    for (int32_t i = 0; i < numParameters; ++i)
        EXPECT_EQ(target.host.notified[static_cast<size_t>(i)].first, i);
    // A state load reports the parameters one by one and asks for no display refresh, unlike the
    // instrument load tested further down.
    EXPECT_EQ(target.host.displays, 0);
    CoreTestAccess::withEngine(*target.core,
                               [](Synth& s)
                               {
                                   // The selections are not among the notified parameters, so they
                                   // are checked in the engine itself.
                                   EXPECT_EQ(s.currentInstrument, 7);
                                   EXPECT_EQ(s.currentArpeggio, 2);
                                   EXPECT_EQ(s.editInstrument, 9);
                                   EXPECT_EQ(s.ChipType, 1);
                                   return 0;
                               });
}

// A host that changes something and restores a state at once: the state is what stays, in
// the engine, in what the host reads back and in the next save, also after later blocks.
TEST(CoreLoad, AStateLoadSupersedesEveryChangeMadeBeforeIt)
{
    const std::string text = craftedState();
    struct Case
    {
        const char* name;
        std::function<void(ProcessorCore&)> change;
    };
    // Each change has to differ from what the text holds, or a change that survived would go
    // unnoticed: the text has ChipType at 1, instrument 7 and arpeggio 2, against 0, 3 and 5 here.
    const Case cases[] = {
        {"an instrument parameter", [](ProcessorCore& c) { c.setParameter(pVolume, 0.2f); }},
        {"a global parameter", [](ProcessorCore& c) { c.setParameter(pChipType, 0.0f); }},
        {"EnvShape", [](ProcessorCore& c) { c.setParameter(pEnvShape, 0.9f); }},
        {"an instrument selection", [](ProcessorCore& c) { c.selectInstrument(3); }},
        {"an arpeggio selection", [](ProcessorCore& c) { c.selectArpeggio(5); }},
    };
    for (const Case& c : cases)
    {
        // A new instance for each case, so that one change cannot hide or undo another.
        Instance target;
        c.change(*target.core);
        ASSERT_TRUE(target.core->loadState(bytesOf(text), sizeOf(text)));
        EXPECT_EQ(target.state(), text) << c.name << ", right after the load";
        // Gives a change that is still queued every chance to arrive late: first through a
        // rendered block, then through two idle passes. If the load had left one pending, the
        // state compared next would differ.
        target.block(2000);
        target.core->applyQueuedWhenIdle();
        target.core->applyQueuedWhenIdle();
        EXPECT_EQ(target.state(), text) << c.name << ", after a block";
        EXPECT_EQ(target.core->currentInstrument(), 7) << c.name;
        EXPECT_EQ(target.core->currentArpeggio(), 2) << c.name;
        // Read without withEngine, which is fine here because no other thread uses this core. The
        // loop then checks that the engine and the values reported to the host agree on every
        // parameter.
        const Synth& s = CoreTestAccess::synth(*target.core);
        for (int32_t i = 0; i < numParameters; ++i)
            EXPECT_EQ(plainParameterValue(s, i), target.core->plainValue(i))
                << c.name << ": " << parameterName(i);
    }
}

// An instrument load selects the loaded instrument: it supersedes the instrument parameters
// changed before it, and a global change made before it still takes effect.
TEST(CoreLoad, AnInstrumentLoadSupersedesTheInstrumentParametersChangedBeforeIt)
{
    Instance source;
    // Goes into the stored parameters of instrument 0, the one a new instance edits, so
    // writeEditInstrument puts 0.4 into the text.
    source.core->storeInstrumentParameter(0, pVolume, 0.4f);
    std::string instrument;
    source.core->writeEditInstrument(instrument);

    Instance target;
    // Two changes with opposite fates: the volume of 0.9 must give way to the 0.4 in the
    // instrument, while the chip clock of 0.5 is no instrument parameter and must survive.
    target.core->setParameter(pVolume, 0.9f);
    target.core->setParameter(pChipClock, 0.5f);
    // Has to come before the load, which writes to the edited instrument and then selects it. The
    // 6 is expected back as the current instrument.
    target.core->setEditInstrument(6);
    ASSERT_TRUE(target.core->loadInstrument(bytesOf(instrument), sizeOf(instrument)));
    // Even a short block lets the engine take over what is queued, so the checks below see the
    // outcome of both changes.
    target.block(64);
    EXPECT_EQ(target.core->currentInstrument(), 6);
    EXPECT_EQ(target.core->getParameter(pVolume), 0.4f);
    // getParameter gives the normalized value and the Synth field the plain one, hence the
    // conversion before comparing.
    EXPECT_EQ(CoreTestAccess::synth(*target.core).Volume, plainFromNormalized(pVolume, 0.4f));
    EXPECT_EQ(target.core->getParameter(pChipClock), 0.5f);
    EXPECT_EQ(CoreTestAccess::synth(*target.core).ChipClock,
              static_cast<float>(plainFromNormalized(pChipClock, 0.5f)));
}

TEST(CoreLoad, SwitchingThePlayingInstrumentByStateDoesNotRestartTheNote)
{
    const std::string text = craftedState(); // plays instrument 7
    Instance target;
    // A note-on for key 69 at the first sample, so that a note is sounding when the load changes
    // the instrument under it.
    target.block(2000, {{0, {0x90, 69, 127}}});
    // Nothing is rendered between this reading and the one after the load, so any difference would
    // come from the load itself.
    const int32_t posBefore =
        CoreTestAccess::withEngine(*target.core, [](Synth& s) { return s.instrumentPos; });
    ASSERT_TRUE(target.core->loadState(bytesOf(text), sizeOf(text)));
    CoreTestAccess::withEngine(*target.core,
                               [&](Synth& s)
                               {
                                   EXPECT_EQ(s.noteActive, 1);
                                   EXPECT_EQ(s.instrumentPos, posBefore);
                                   // The 34 values came from the text, not instrument 7's stored
                                   // parameters.
                                   EXPECT_EQ(s.Volume, 15);
                                   return 0;
                               });
}

TEST(CoreLoad, FailedLoadsChangeNothingAndTellTheHostNothing)
{
    const std::string good = craftedState();
    std::string badRange = good;
    // editInstrument 9 -> 128 (outside the bank)
    const size_t at = badRange.find("\n9 4\n");
    // Guards the replace below, which would throw if the line were not found. The 5 there is the
    // length of the searched text: two line ends, two digits and a space.
    ASSERT_NE(at, std::string::npos);
    badRange.replace(at, 5, "\n128 4\n");

    Instance target;
    // The failed loads meet an engine with a note playing, and the state saved after this block is
    // what each of them must leave behind.
    target.block(1000, {{0, {0x90, 60, 100}}});
    const std::string before = target.state();
    // From nothing at all to nearly complete: the last entry ends just before the final
    // instrument, at a clean line boundary, so only the missing instrument can give it away.
    // badRange is complete and fails on a value instead.
    const std::vector<std::string> bad = {
        "",
        "   \n",
        "garbage",
        good.substr(0, good.size() / 2),
        good.substr(0, 500),
        badRange,
        good.substr(0, good.rfind("AYINS:")),
    };
    for (const std::string& text : bad)
    {
        ParseError e;
        EXPECT_FALSE(target.core->loadState(bytesOf(text), sizeOf(text), &e)) << text.size();
        // Compared after every load, so the first text to leave a trace is named by its size.
        EXPECT_EQ(target.state(), before) << text.size();
        EXPECT_EQ(target.host.count(), 0u) << text.size();
        EXPECT_GE(e.position, 0) << text.size();
    }
    // A dense sample of cut positions.
    for (size_t cut = 0; cut < good.size(); cut += good.size() / 97 + 1)
    {
        const std::string text = good.substr(0, cut);
        ASSERT_FALSE(target.core->loadState(bytesOf(text), sizeOf(text))) << cut;
    }
    // One comparison after the whole loop is enough, since a change made by any of the cuts would
    // still be there.
    EXPECT_EQ(target.state(), before);
    EXPECT_EQ(target.host.count(), 0u);

    const std::string badInstrument = "AYINS:broken\n1\n2\n";
    EXPECT_FALSE(target.core->loadInstrument(bytesOf(badInstrument), sizeOf(badInstrument)));
    const std::string badSample = "[Sample]\ntnE -010^ +1F_ C- x";
    EXPECT_FALSE(target.core->importSample(bytesOf(badSample), sizeOf(badSample)));
    // Ends in a comma with no number after it.
    const std::string badOrnament = "[Ornament]\n0,12,";
    EXPECT_FALSE(target.core->importOrnament(bytesOf(badOrnament), sizeOf(badOrnament)));
    // The first two bytes of the five-byte effect that the import test below loads successfully.
    const std::string badEffect = "\x2F\x34";
    EXPECT_FALSE(target.core->importEffect(bytesOf(badEffect), sizeOf(badEffect)));
    EXPECT_EQ(target.state(), before);
    EXPECT_EQ(target.host.count(), 0u);
}

TEST(CoreLoad, InstrumentLoadGoesToTheEditedInstrumentAndSelectsIt)
{
    Instance source;
    CoreTestAccess::withEngine(*source.core,
                               [](Synth& s)
                               {
                                   // Values for the text to carry: two rows, a volume of 3 in the
                                   // second, and a stored parameter volume of 9. Row volume and
                                   // parameter volume differ so that the checks can tell them
                                   // apart.
                                   s.bank[0].length = 2;
                                   defaultRow(s.bank[0].rows[1]);
                                   s.bank[0].rows[1].volume = 3;
                                   s.bank[0].params[pVolume - firstInstrumentParameter] =
                                       normalizeParameter(pVolume, 9);
                                   return 0;
                               });
    std::string text;
    source.core->writeEditInstrument(text);

    Instance target;
    CoreTestAccess::withEngine(*target.core,
                               [](Synth& s)
                               {
                                   s.editInstrument = 5;
                                   s.bank[5].rows[1].pPlus = 1; // not in the text: survives
                                   return 0;
                               });
    ASSERT_TRUE(target.core->loadInstrument(bytesOf(text), sizeOf(text)));
    CoreTestAccess::withEngine(*target.core,
                               [](Synth& s)
                               {
                                   EXPECT_EQ(s.currentInstrument, 5);
                                   EXPECT_EQ(s.Volume, 9);
                                   EXPECT_EQ(s.bank[5].length, 2);
                                   EXPECT_EQ(s.bank[5].rows[1].volume, 3);
                                   EXPECT_EQ(s.bank[5].rows[1].pPlus, 1);
                                   return 0;
                               });
    // 30 notifications against the 34 of a state load: the other four parameters are not part of
    // an instrument. The selection also changes, and one display refresh goes with it.
    EXPECT_EQ(target.host.count(), 30u);
    EXPECT_EQ(target.host.displays, 1);
}

TEST(CoreLoad, ImportsReachTheEditedTables)
{
    Instance target;
    CoreTestAccess::withEngine(*target.core,
                               [](Synth& s)
                               {
                                   // Neither index is 0, so an import that ignored the edit
                                   // selection would land elsewhere and fail the checks.
                                   s.editInstrument = 3;
                                   s.editArpeggio = 6;
                                   return 0;
                               });
    // Two lines make two rows, and the L on the second sets the loop to row 1. The tone field +010
    // is hexadecimal, giving 16, and "8-" gives volume 8 with a vPlus of -1.
    const std::string sample = "[Sample]\nTnE +010_ +00_ C_\nTne -004^ +02_ 8- L\n";
    ASSERT_TRUE(target.core->importSample(bytesOf(sample), sizeOf(sample)));
    const std::string ornament = "[Ornament]\nL0,12,7\n";
    ASSERT_TRUE(target.core->importOrnament(bytesOf(ornament), sizeOf(ornament)));
    const std::string effect("\x2F\x34\x12\xD0\x20", 5);
    CoreTestAccess::withEngine(*target.core,
                               [](Synth& s)
                               {
                                   const Instrument& ins = s.bank[3];
                                   EXPECT_EQ(ins.length, 2);
                                   EXPECT_EQ(ins.loop, 1);
                                   EXPECT_EQ(ins.rows[0].tPeriod, 16);
                                   EXPECT_EQ(ins.rows[1].volume, 8);
                                   EXPECT_EQ(ins.rows[1].vPlus, -1);
                                   const Arpeggio& arp = ins.arpeggios[6];
                                   EXPECT_EQ(arp.length, 3);
                                   EXPECT_EQ(arp.rows[1].interval, 12);
                                   // The ornament went to arpeggio 6 only, and arpeggio 0 of the
                                   // same instrument keeps its single row.
                                   EXPECT_EQ(s.bank[3].arpeggios[0].length, 1);
                                   // Moves the edit selection on, so the effect goes to instrument
                                   // 4 and not over the rows just checked.
                                   s.editInstrument = 4;
                                   return 0;
                               });
    ASSERT_TRUE(target.core->importEffect(bytesOf(effect), sizeOf(effect)));
    CoreTestAccess::withEngine(*target.core,
                               [](Synth& s)
                               {
                                   EXPECT_EQ(s.bank[4].length, 2);
                                   // 4660 is 0x1234, from the effect's bytes 0x34 and 0x12 with
                                   // the low byte first.
                                   EXPECT_EQ(s.bank[4].rows[0].tPeriod, 4660);
                                   EXPECT_EQ(s.bank[4].rows[0].tKey, 0);
                                   return 0;
                               });
}

TEST(CoreLoad, BundledDemoStateLoadsAndIsWhatItsGeneratorWrites)
{
    const std::string text = loadText("examples/demo.aystate");
    // loadText gives an empty string for a file it cannot open, so a wrong path is reported here
    // and not as a failed load.
    ASSERT_FALSE(text.empty());
    Instance target;
    ASSERT_TRUE(target.core->loadState(bytesOf(text), sizeOf(text)));
    // Byte for byte, so the bundled file must be exactly as writeState formats it. A change to the
    // format means writing the file anew.
    EXPECT_EQ(target.state(), text);
    const std::string names = CoreTestAccess::withEngine(
        *target.core,
        [](Synth& s)
        {
            std::string all;
            // Names are cut by nameLength, with no reliance on a terminating zero.
            for (int i = 0; i <= 6; ++i)
                all += std::string(reinterpret_cast<const char*>(s.bank[i].name),
                                   static_cast<size_t>(s.bank[i].nameLength)) +
                       ";";
            return all;
        });
    EXPECT_EQ(names, "Square;Arp chord;Envelope bass;Noise drums;Pulse sweep lead;Sync buzz;"
                     "Glide lead;");
}

// The audio thread never waits: while another thread holds the engine, a block is silent and
// its MIDI is handled at the start of the next block; a parameter set meanwhile on the audio
// thread is applied then too.
TEST(CoreThreads, BusyEngineGivesASilentBlockAndLosesNoMessage)
{
    Instance inst;
    std::mutex m;
    std::condition_variable cv;
    bool held = false, release = false;
    std::thread holder(
        [&]
        {
            CoreTestAccess::withEngine(*inst.core,
                                       [&](Synth&)
                                       {
                                           // m protects only the two flags. The wait below
                                           // releases m while it sleeps, yet the lambda has not
                                           // returned, so the engine stays held until release is
                                           // set.
                                           std::unique_lock<std::mutex> lock(m);
                                           held = true;
                                           cv.notify_all();
                                           cv.wait(lock, [&] { return release; });
                                           return 0;
                                       });
        });
    {
        std::unique_lock<std::mutex> lock(m);
        // Without this wait the block below could run before the other thread has the engine, and
        // would then not be silent.
        cv.wait(lock, [&] { return held; });
    }
    // A note-on at sample 0 and controller 10 with value 5 at sample 10. The note and the volume
    // of 5 checked at the end show that both were kept, not just the first.
    const auto silent = inst.block(900, {{0, {0x90, 69, 127}}, {10, {0xB0, 10, 5}}});
    inst.core->setParameter(pMasterVolume, 0.25f); // on the audio thread, engine busy
    for (float v : silent)
        ASSERT_EQ(v, 0.0f);
    // Reading back gives the new value at once, although the engine cannot have taken it yet.
    EXPECT_EQ(inst.core->getParameter(pMasterVolume), 0.25f);
    {
        std::lock_guard<std::mutex> lock(m);
        // Set under m, so the change cannot slip in between the waiting thread's test of the flag
        // and its going to sleep.
        release = true;
    }
    cv.notify_all();
    // After the join the engine is surely free, so the next block renders normally and handles
    // what was kept. It brings no events of its own.
    holder.join();

    inst.block(900);
    CoreTestAccess::withEngine(*inst.core,
                               [](Synth& s)
                               {
                                   EXPECT_EQ(s.noteActive, 1);
                                   EXPECT_EQ(s.note, 69);
                                   EXPECT_EQ(s.Volume, 5);
                                   EXPECT_EQ(s.MasterVolume, 0.25f);
                                   return 0;
                               });
}

// Messages kept from a silent block are forgotten by a reset in between, like every other
// note state; ones kept after the reset are handled.
TEST(CoreThreads, ResetForgetsMessagesKeptBeforeIt)
{
    // The run without a reset is the control: it shows that the message really was kept, so the 0
    // after a reset comes from prepare.
    for (bool resetBetween : {true, false})
    {
        Instance inst;
        // A promise can be fulfilled only once, so every pass gets its own pair.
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
        inst.block(64, {{0, {0x90, 60, 100}}}); // engine busy: silent, message kept
        release.set_value();
        // Joined before prepare and the next block, so neither of them can still meet a busy
        // engine.
        holder.join();
        if (resetBetween)
            inst.core->prepare(44100.0);
        inst.block(64);
        const int32_t active =
            CoreTestAccess::withEngine(*inst.core, [](Synth& s) { return s.noteActive; });
        EXPECT_EQ(active, resetBetween ? 0 : 1) << resetBetween;
    }
}

// One thread plays while another loads good and bad states and instruments, imports, saves,
// and sets parameters. Under ThreadSanitizer any unsynchronised access is reported.
TEST(CoreThreads, PlayingWhileLoadingIsRaceFree)
{
    const std::string stateA = craftedState();
    const std::string stateB = loadText("examples/demo.aystate");
    // Two thirds of a state: too short to load as a state, and not an instrument either, so both
    // kinds of load can be made to fail with it.
    const std::string cut = stateA.substr(0, stateA.size() * 2 / 3);
    std::string instrument;
    {
        Instance source;
        source.core->writeEditInstrument(instrument);
    }
    const std::string sample = "[Sample]\nTnE +010_ +00_ C_\nTne -004^ +02_ 8- L\n";

    Instance inst;
    std::atomic<bool> done{false};
    std::atomic<int> blocks{0};
    std::thread audio(
        [&]
        {
            const std::vector<std::vector<uint8_t>> messages = {
                {0x90, 69, 127}, {0xB0, 1, 100}, {0xC0, 3},     {0xE0, 0, 0x50},
                {0xB0, 0, 6},    {0x80, 69, 0},  {0xB0, 32, 1}, {0x90, 50, 60}};
            size_t k = 0;
            std::vector<float> out(256);
            while (!done.load())
            {
                // Every other block a program change, through all instruments, so that the
                // audio switches to instruments while loads copy them.
                std::vector<uint8_t> msg = messages[k % messages.size()];
                if (k % 2 == 1)
                    msg = {0xC0, static_cast<uint8_t>((k * 37) % 128)};
                ++k;
                size_t sent = 0;
                inst.core->renderBlock(out.data(), 256,
                                       [&](MidiEventView& e)
                                       {
                                           // The first call delivers the message and the second
                                           // ends the list, so each block carries one event, at
                                           // sample 17.
                                           if (sent++ > 0)
                                               return false;
                                           e.bytes = msg.data();
                                           e.size = static_cast<int32_t>(msg.size());
                                           e.position = 17;
                                           return true;
                                       });
                // Set from the audio thread while the main thread sets pVolume and loads states,
                // so parameter changes arrive from both sides.
                inst.core->setParameter(pLFO2Depth, static_cast<float>(k % 7) / 7.0f);
                ++blocks;
                // A host's audio thread waits for the next period between blocks.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });

    // Counts the loads that must succeed, four in each round. The failing ones are checked where
    // they are made.
    int good = 0;
    for (int round = 0; round < 12; ++round)
    {
        good += inst.core->loadState(bytesOf(stateA), sizeOf(stateA));
        EXPECT_FALSE(inst.core->loadState(bytesOf(cut), sizeOf(cut)));
        good += inst.core->loadInstrument(bytesOf(instrument), sizeOf(instrument));
        EXPECT_FALSE(inst.core->loadInstrument(bytesOf(cut), sizeOf(cut)));
        good += inst.core->importSample(bytesOf(sample), sizeOf(sample));
        // The last load of each round, and it replaces the whole bank, including what the
        // instrument load and the sample import wrote before it. The final comparison depends on
        // this order.
        good += inst.core->loadState(bytesOf(stateB), sizeOf(stateB));
        inst.core->setParameter(pVolume, 0.5f);
        std::string saved;
        inst.core->writeState(saved);
        EXPECT_GT(saved.size(), 1000u);
        std::string track;
        inst.core->writeTrackFile(track);
        // In rounds 3, 7 and 11 the core is prepared again at another rate while the audio thread
        // keeps rendering.
        if (round % 4 == 3)
            inst.core->prepare(48000.0);
    }
    // Must come before the join, as the audio loop ends only when it sees this flag.
    done = true;
    audio.join();
    EXPECT_EQ(good, 12 * 4);
    // Shows that the audio thread really rendered; without it the loads might have run with
    // nothing beside them.
    EXPECT_GT(blocks.load(), 0);
    // The bank is the last state's, whole: the audio thread only changed parameters and
    // selections meanwhile.
    const std::string finalState = inst.state();
    // Compared from the first instrument on, because the part before it holds the parameters and
    // selections that the audio thread may have changed since.
    EXPECT_EQ(finalState.substr(finalState.find("AYINS:")), stateB.substr(stateB.find("AYINS:")));
}

} // namespace
} // namespace zoral
