// The processor asks its host to read the program name again after an instrument load, a
// state load or a program change: a VST 2.4 host through the callback that the wrapper hands
// over (opcode 42), the other formats through JUCE's processor listeners.
#include "ProcessorHelpers.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace zoral::test
{
namespace
{

// Counts only the general change notification; parameter changes are ignored so that they cannot
// satisfy the check.
struct Counter : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override { ++changes; }
    int changes = 0;
};

std::string renamed(std::string text, const std::string& name)
{
    // Both texts start with their first "AYINS:" line: the instrument's, or instrument 0's.
    const size_t start = text.find("AYINS:") + 6;
    return text.replace(start, text.find('\n', start) - start, name);
}

struct Change
{
    // Labels the failing case in the test's trace; `change` reports whether the load was accepted,
    // and `programName` is what the host must read afterwards.
    const char* what;
    std::function<bool(AY&)> change;
    const char* programName;
};

const Change changes[] = {
    {"instrument load",
     [](AY& p)
     {
         // The processor's own instrument text is loaded back with nothing but the name altered,
         // so the input is in the format the core writes.
         std::string text;
         p.core().writeEditInstrument(text);
         text = renamed(text, "Loaded");
         return p.core().loadInstrument(reinterpret_cast<const uint8_t*>(text.data()),
                                        static_cast<int32_t>(text.size()));
     },
     "Loaded"},
    {"state load",
     [](AY& p)
     {
         juce::MemoryBlock state;
         p.getStateInformation(state);
         const std::string text = renamed(state.toString().toStdString(), "Restored");
         p.setStateInformation(text.data(), static_cast<int>(text.size()));
         // setStateInformation returns nothing, so a refused state shows up only in the callers'
         // name and notification checks.
         return true;
     },
     "Restored"},
    {"program change",
     [](AY& p)
     {
         CoreTestAccess::withEngine(p.core(),
                                    [](Synth& s)
                                    {
                                        std::memcpy(s.bank[4].name, "Four", 4);
                                        s.bank[4].nameLength = 4;
                                        return 0;
                                    });
         // One 64-sample block with the program change at sample 0 is enough, since the change is
         // taken up while processBlock runs.
         render(p, {{0, {0xC0, 4}}}, 64, 64);
         return true;
     },
     "Four"},
};

TEST(ProcessorHostRefresh, AVstHostGetsOpcode42AndTheNewName)
{
    for (const Change& c : changes)
    {
        SCOPED_TRACE(c.what);
        auto p = makeProcessor();
        std::vector<juce::int32> opcodes;
        p->handleVstHostCallbackAvailable(
            [&](juce::int32 opcode, juce::int32, juce::pointer_sized_int, void*, float)
            {
                opcodes.push_back(opcode);
                return juce::pointer_sized_int{0};
            });
        ASSERT_TRUE(c.change(*p));
        // Comparing the whole list demands exactly one callback: a second refresh or another
        // opcode fails too.
        EXPECT_EQ(opcodes, std::vector<juce::int32>{42});
        EXPECT_EQ(p->getProgramName(0), juce::String(c.programName));
    }
}

TEST(ProcessorHostRefresh, OtherFormatsHearOfItThroughTheListeners)
{
    for (const Change& c : changes)
    {
        SCOPED_TRACE(c.what);
        auto p = makeProcessor();
        Counter counter;
        p->addListener(&counter);
        ASSERT_TRUE(c.change(*p));
        // A lower bound, so more than one notification for the same change is accepted here.
        EXPECT_GE(counter.changes, 1);
        EXPECT_EQ(p->getProgramName(0), juce::String(c.programName));
        p->removeListener(&counter);
    }
}

} // namespace
} // namespace zoral::test
