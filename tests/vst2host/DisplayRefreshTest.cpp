// The host is asked to read the program name again after everything that changes it, with
// the opcode's VST 2.4 number (42). The requests come from the plug-in's message thread, so a
// test waits for them.
#include "VstHost.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace
{

using vsthost::hostLog;
using vsthost::Instance;
using vsthost::MidiAt;

void play(const Instance& plugin, const MidiAt& message)
{
    vsthost::EventBlock events;
    plugin.processEvents(events.fill(&message, 1));
    float out[64];
    plugin.process(out, 64);
}

TEST(Vst2DisplayRefresh, EveryChangeOfTheProgramNameReachesTheHost)
{
    Instance plugin;
    std::string state = plugin.chunk();
    for (const auto& [k, name] : {std::pair{0, "Zero"}, {2, "Two"}, {5, "Five"}})
        state = vsthost::withInstrumentName(state, k, name);
    ASSERT_FALSE(state.empty());

    const struct
    {
        const char* what;
        std::function<void()> change;
        const char* programName;
    } changes[] = {
        {"state load", [&] { plugin.setChunk(state); }, "Zero"},
        {"program change",
         [&] {
             play(plugin, {0, {0xC0, 2, 0}});
         },
         "Two"},
        {"controller 0 selects an instrument",
         [&] {
             play(plugin, {0, {0xB0, 0, 5}});
         },
         "Five"},
        {"the same state loaded again", [&] { plugin.setChunk(state); }, "Zero"},
    };
    for (const auto& c : changes)
    {
        SCOPED_TRACE(c.what);
        // A request still on its way from the step before would count for this one.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        hostLog().clear();
        c.change();
        EXPECT_TRUE(hostLog().waitFor(vsthost::updateDisplayOpcode, 2000));
        EXPECT_EQ(plugin.text(effGetProgramName), c.programName);
    }
    // The wrapper's own request, under the header's placeholder number that no host knows, is
    // not sent at all.
    EXPECT_TRUE(hostLog().calls(audioMasterUpdateDisplay).empty());
}

TEST(Vst2DisplayRefresh, ParameterChangesAndRejectedStatesAskForNone)
{
    Instance plugin;
    const std::string garbage = "not a state";
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    hostLog().clear();
    plugin.setParameter(13, 0.2f);
    play(plugin, {0, {0xB0, 10, 3}});
    plugin.setChunk(garbage);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(hostLog().calls(vsthost::updateDisplayOpcode).empty());
}

} // namespace
