// Loads the editor did not start (the host restoring a session, loads from another thread):
// the whole view shows the new state at the next tick, and a control still showing the old
// state acts on nothing it has not shown.
#include "EditorFixture.h"

#include <functional>

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace zoral::test
{
namespace
{

using EditorRestore = EditorTest;

// A state in which instrument 4 is edited and plays: 12 rows looping from 11, named, with a
// volume of its own, row 0 with T on, and arpeggio 2 edited, 5 rows long.
std::string restoredState()
{
    auto other = std::make_unique<AY>();
    ProcessorCore& c = other->core();
    c.setInstrumentLength(4, 12);
    c.setInstrumentLoop(4, 11);
    const uint8_t name[] = {'R', 'e', 's', 't', 'o', 'r', 'e', 'd'};
    c.setInstrumentName(4, name, 8);
    c.setInstrumentCell(4, 0, 0, 1);
    c.setArpeggioLength(4, 2, 5);
    c.storeInstrumentParameter(4, pVolume, normalizeParameter(pVolume, 6));
    c.setEditInstrument(4);
    c.setEditArpeggio(2);
    CoreTestAccess::withEngine(c,
                               [](Synth& s)
                               {
                                   selectInstrument(s, 4);
                                   selectArpeggio(s, 2);
                                   return 0;
                               });
    std::string text;
    c.writeState(text);
    return text;
}

TEST_F(EditorRestore, EveryControlShowsALoadAtTheNextTick)
{
    const std::string state = restoredState();
    const std::string sample = "[Sample]\nT.. +001_ +00_ F_\nT.. +002_ +00_ E_ L\n";
    const struct
    {
        const char* what;
        std::function<void()> load;
        int length;
        const char* name;
    } loads[] = {
        {"the host restores a session",
         [&] { processor->setStateInformation(state.data(), static_cast<int>(state.size())); }, 12,
         "Restored"},
        {"an import from elsewhere",
         [&]
         {
             ASSERT_TRUE(core().importSample(reinterpret_cast<const uint8_t*>(sample.data()),
                                             sample.size()));
         },
         2, ""},
    };
    for (const auto& l : loads)
    {
        SCOPED_TRACE(l.what);
        processor = std::make_unique<AY>();
        processor->prepareToPlay(44100.0, blockSize);
        AYGUI& e = open();
        e.timerCallback();
        ASSERT_EQ(e.insLengthSlider.getValue(), 1);

        l.load();
        renderBlock();
        e.timerCallback();

        const int edited = core().editInstrument();
        EXPECT_EQ(e.instrumentSelector.getValue(), edited);
        EXPECT_EQ(e.insLengthSlider.getValue(), l.length);
        EXPECT_EQ(e.insLoopSlider.getValue(), l.length - 1);
        EXPECT_EQ(e.nameLabel.getText(), l.name);
        EXPECT_TRUE(e.instrumentRows[1].t.isVisible());
        EXPECT_EQ(e.arpeggioSelector.getValue(), core().editArpeggio());
        ArpeggioView arp;
        core().viewArpeggio(edited, core().editArpeggio(), 0, arp);
        EXPECT_EQ(e.arpLengthSlider.getValue(), arp.bounds.length);
        EXPECT_DOUBLE_EQ(e.volumeSlider.getValue(), core().plainValue(pVolume));
        editor.reset();
    }
}

// A restored session plays what it saved, editor open or not: a state that edits instrument 4
// while instrument 2 plays keeps 2 playing, with its parameters, and the host hears nothing
// of a selection. (A selector that changes its number acts as the user's choice only after the
// editor's own actions and when it opens.)
TEST_F(EditorRestore, ARestoreKeepsItsPlayingInstrumentWithTheEditorOpen)
{
    std::string state = restoredState();
    // Line 36 holds the playing selection.
    size_t line = 0;
    for (int n = 0; n < 35; ++n)
        line = state.find('\n', line) + 1;
    state.replace(line, state.find('\n', line) - line, "2 0");

    AYGUI& e = open();
    e.timerCallback();
    pump();
    processor->setStateInformation(state.data(), static_cast<int>(state.size()));
    renderBlock();
    host.clear();
    e.timerCallback();
    pump();
    renderBlock();
    pump();

    EXPECT_EQ(e.instrumentSelector.getValue(), 4);
    EXPECT_EQ(core().editInstrument(), 4);
    EXPECT_EQ(core().currentInstrument(), 2);
    EXPECT_EQ(core().currentArpeggio(), 0);
    EXPECT_TRUE(host.parameters.empty());
    std::string saved;
    core().writeState(saved);
    EXPECT_EQ(saved, state);
}

TEST_F(EditorRestore, AControlShowingTheOldStateActsOnNothingItHasNotShown)
{
    const std::string state = restoredState();
    const auto stepButton = [](juce::Slider& slider, const char* text) -> juce::Button&
    {
        for (juce::Component* child : slider.getChildren())
            if (auto* b = dynamic_cast<juce::Button*>(child); b && b->getButtonText() == text)
                return *b;
        throw std::runtime_error("no step button");
    };
    const struct
    {
        const char* what;
        std::function<void(AYGUI&)> act;
        int length;
        int loop;
        int32_t row0TPeriod; // instrument 4's row 0
        const char* name;
    } cases[] = {
        // The click steps what is stored, 12, not what was shown, 1.
        {"Ins. length +", [&](AYGUI& e) { stepButton(e.insLengthSlider, "+").triggerClick(); }, 13,
         12, 0, "Restored"},
        {"Ins. loop -", [&](AYGUI& e) { stepButton(e.insLoopSlider, "-").triggerClick(); }, 12, 10,
         0, "Restored"},
        // Values typed over the old view would land in the restored instrument: they are not
        // stored.
        {"a period typed into row 0",
         [](AYGUI& e) { e.instrumentRows[0].tPeriod.setValue(100, juce::sendNotificationSync); },
         12, 11, 0, "Restored"},
        {"a name typed", [](AYGUI& e) { e.nameLabel.setText("Typed", juce::sendNotificationSync); },
         12, 11, 0, "Restored"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        processor = std::make_unique<AY>();
        processor->prepareToPlay(44100.0, blockSize);
        AYGUI& e = open();
        processor->setStateInformation(state.data(), static_cast<int>(state.size()));
        renderBlock();

        c.act(e); // before the editor's next tick
        pump();

        InstrumentView view;
        core().viewInstrument(4, 0, view);
        EXPECT_EQ(view.bounds.length, c.length);
        EXPECT_EQ(view.bounds.loop, c.loop);
        EXPECT_EQ(view.rows[0].tPeriod, c.row0TPeriod);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(view.name), view.nameLength), c.name);
        // And the controls show what is stored.
        EXPECT_EQ(e.insLengthSlider.getValue(), c.length);
        EXPECT_EQ(e.insLoopSlider.getValue(), c.loop);
        EXPECT_EQ(e.instrumentRows[0].tPeriod.getValue(), c.row0TPeriod);
        EXPECT_TRUE(e.instrumentRows[0].t.getToggleState());
        EXPECT_EQ(e.nameLabel.getText(), c.name);
        editor.reset();
    }
}

// A cell's step button on a row that the restored table no longer has: the catch-up hides
// the row, and the click writes nothing past the table's end.
TEST_F(EditorRestore, AStepOnARowTheRestoredTableLacksWritesNothing)
{
    core().setInstrumentLength(4, 20);
    core().setEditInstrument(4);
    const std::string state = restoredState(); // instrument 4: 12 rows
    AYGUI& e = open();
    pump();
    renderBlock();
    e.timerCallback();
    ASSERT_TRUE(e.instrumentRows[15].tPeriod.isVisible());
    processor->setStateInformation(state.data(), static_cast<int>(state.size()));
    renderBlock();
    for (juce::Component* child : e.instrumentRows[15].tPeriod.getChildren())
        if (auto* b = dynamic_cast<juce::Button*>(child); b && b->getButtonText() == "+")
            b->triggerClick();
    pump();
    EXPECT_FALSE(e.instrumentRows[15].tPeriod.isVisible());
    std::string after;
    core().writeState(after);
    EXPECT_EQ(after, state);
    // Nor past it, where the state text does not look: the row shows as it was once the table
    // is longer again.
    core().setInstrumentLength(4, 20);
    InstrumentView view;
    core().viewInstrument(4, 0, view);
    EXPECT_EQ(view.rows[15].tPeriod, 0);
}

} // namespace
} // namespace zoral::test
