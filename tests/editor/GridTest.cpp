// The two grids: the scroll window, row numbers and their loop colour, the length and loop
// rules of the header controls, cell edits, the selectors, and copies that send nothing back.
#include "EditorFixture.h"

#include <functional>
#include <set>

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace zoral::test
{
namespace
{

using EditorGrid = EditorTest;

// Opaque red, the text colour of row numbers inside the loop. The cases below have a member of the
// same name that holds row numbers, so c.red and the bare red are different things.
constexpr juce::uint32 red = 0xffff0000;

TEST_F(EditorGrid, RowNumbersCellsAndLoopColourFollowTheTable)
{
    // The red set holds the rows from the loop row to the last row of the table, cut to the 16
    // shown. Length 5 with loop 2 gives 2, 3 and 4; length 300 with loop 10, seen from row 250,
    // gives all of 250 to 265.
    const struct
    {
        int length;
        int loop;
        double scrollTo; // a position past the end stops at the last row
        int firstRow;
        std::set<int> red;
    } cases[] = {
        {1, 0, 0, 0, {0}},
        {1, 0, 5, 0, {0}},
        {5, 2, 0, 0, {2, 3, 4}},
        {4096, 4095, 5000, 4095, {4095}},
        {300,
         10,
         250.7,
         250,
         {250, 251, 252, 253, 254, 255, 256, 257, 258, 259, 260, 261, 262, 263, 264, 265}},
        {20, 0, 10, 10, {10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
        // Past the end from a fractional position, as a drag leaves it: JUCE keeps the start a
        // hair below the last row (62.99999999999999).
        {64, 0, 63.61363636363637, 63, {63}},
    };
    AYGUI& e = open();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "length " << c.length << ", loop " << c.loop);
        // The length goes first, so that the loop is set on a table that already has that row.
        core().setInstrumentLength(0, c.length);
        core().setInstrumentLoop(0, c.loop);
        core().setArpeggioLength(0, 0, c.length);
        core().setArpeggioLoop(0, 0, c.loop);
        // Takes both bars back to the top without a message, because the editor still shows the
        // table of the case before. The two refreshes then read the new table, which was set on
        // the core behind the editor's back.
        e.instrumentScrollBar.setCurrentRangeStart(0, juce::dontSendNotification);
        e.arpeggioScrollBar.setCurrentRangeStart(0, juce::dontSendNotification);
        e.refreshInstrumentGrid();
        e.refreshArpeggioGrid();
        // The synchronous notification makes the grid follow at once, so no pump is needed before
        // the checks.
        e.instrumentScrollBar.setCurrentRangeStart(c.scrollTo, juce::sendNotificationSync);
        e.arpeggioScrollBar.setCurrentRangeStart(c.scrollTo, juce::sendNotificationSync);

        // A position of 250.7 has to give row 250, but 62.99999999999999 has to give 63. Plain
        // truncation would fail the second and rounding to the nearest row the first.
        EXPECT_EQ(AYGUI::firstVisibleRow(e.instrumentScrollBar), c.firstRow);
        EXPECT_EQ(AYGUI::firstVisibleRow(e.arpeggioScrollBar), c.firstRow);
        // The thumb is the 16 shown rows' share of the rows the view can start at, plus 15.
        EXPECT_EQ(e.instrumentScrollBar.getMaximumRangeLimit(), c.length + 15);
        // The bar computes its range in floating point, so the size can miss 16 by a hair.
        EXPECT_NEAR(e.instrumentScrollBar.getCurrentRangeSize(), 16, 1e-9);
        // The bar stays in view even for a table of one row, where there is nothing to scroll.
        EXPECT_TRUE(e.instrumentScrollBar.isVisible());
        for (int k = 0; k < 16; ++k)
        {
            // Rows past the end of the table keep a number, in black, but lose their cells. Length
            // 5 seen from row 0 shows the numbers 0 to 15 and cells in the first five rows.
            const int r = c.firstRow + k;
            const bool inTable = r < c.length;
            const juce::Colour expected(c.red.count(r) ? red : 0xff000000);
            InstrumentRowEditor& ins = e.instrumentRows[static_cast<size_t>(k)];
            ArpeggioRowEditor& arp = e.arpeggioRows[static_cast<size_t>(k)];
            EXPECT_EQ(ins.number.getText(), juce::String(r)) << k;
            EXPECT_EQ(arp.number.getText(), juce::String(r)) << k;
            EXPECT_EQ(ins.number.findColour(juce::Label::textColourId), expected) << r;
            EXPECT_EQ(arp.number.findColour(juce::Label::textColourId), expected) << r;
            for (int f = 0; f < 16; ++f)
                EXPECT_EQ(ins.cell(f).isVisible(), inTable) << r << " " << f;
            EXPECT_EQ(arp.interval.isVisible(), inTable) << r;
            EXPECT_EQ(arp.iPlus.isVisible(), inTable) << r;
        }
    }
}

TEST_F(EditorGrid, HeaderControlsKeepTheLoopInsideTheTable)
{
    // A greater length puts the loop on the new last row wherever it was: 4 to 10 takes loop 1 to
    // 9. A smaller one takes the lower of the loop and the last row: down to 3, loop 5 becomes 2,
    // while down to 6, loop 1 stays 1.
    const struct
    {
        const char* what;
        int length;
        int loop;
        bool lengthControl; // else the loop control
        int value;
        int expectedLength;
        int expectedLoop;
    } cases[] = {
        {"longer moves the loop to the last row", 4, 1, true, 10, 10, 9},
        {"shorter pulls the loop inside", 10, 5, true, 3, 3, 2},
        {"shorter keeps a loop inside", 10, 1, true, 6, 6, 1},
        {"a loop beyond the table stops at the last row", 10, 3, false, 50, 10, 9},
        {"a loop inside is kept", 10, 3, false, 4, 10, 4},
    };
    // The edited arpeggio is not the playing one (as a loaded state can hold): the controls
    // act on the edited one.
    core().setEditArpeggio(2);
    AYGUI& e = open();
    // Arpeggio 0 plays while 2 is edited. A control that wrote to the playing one would leave
    // arpeggio 2 unchanged, and the stored bounds below would show it.
    ASSERT_EQ(core().currentArpeggio(), 0);
    for (const bool arpeggio : {false, true})
        for (const auto& c : cases)
        {
            SCOPED_TRACE(std::string(c.what) + (arpeggio ? " (arpeggio)" : ""));
            juce::Slider& lengthSlider = arpeggio ? e.arpLengthSlider : e.insLengthSlider;
            juce::Slider& loopSlider = arpeggio ? e.arpLoopSlider : e.insLoopSlider;
            // The starting table, through the controls themselves.
            lengthSlider.setValue(c.length, juce::sendNotificationSync);
            loopSlider.setValue(c.loop, juce::sendNotificationSync);

            (c.lengthControl ? lengthSlider : loopSlider)
                .setValue(c.value, juce::sendNotificationSync);

            TableBounds stored;
            if (arpeggio)
            {
                ArpeggioView view;
                // Reads arpeggio 2 of instrument 0 from row 0 on. The bounds come from the core
                // and not from the sliders, so a control that merely looks right does not pass.
                core().viewArpeggio(0, 2, 0, view);
                stored = view.bounds;
            }
            else
            {
                InstrumentView view;
                core().viewInstrument(0, 0, view);
                stored = view.bounds;
            }
            EXPECT_EQ(stored.length, c.expectedLength);
            EXPECT_EQ(stored.loop, c.expectedLoop);
            // The controls show what is stored.
            EXPECT_EQ(lengthSlider.getValue(), c.expectedLength);
            // The slider's own range reaches far past the table, so it accepts 50 by itself. The
            // editor has to set it back to the 9 that was stored.
            EXPECT_EQ(loopSlider.getValue(), c.expectedLoop);
        }
}

// The track pages by the 16 shown rows, the arrows step one, a wheel notch over the grid or
// its bar moves three, and none of them goes past the first or the last row.
TEST_F(EditorGrid, ScrollBarsPageStepAndWheelInRows)
{
    AYGUI& e = open();
    e.insLengthSlider.setValue(100, juce::sendNotificationSync);
    e.arpLengthSlider.setValue(40, juce::sendNotificationSync);
    // Value-initialised, so that the wheel movement has a vertical part and nothing else.
    const auto notch = [](float deltaY)
    {
        juce::MouseWheelDetails w{};
        w.deltaY = deltaY;
        return w;
    };
    const auto wheelAt = [&](juce::Component& over, float deltaY)
    {
        // An event built by hand at the centre of the component, which is given both as the
        // receiver and as the one the event started on.
        const auto event =
            juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(),
                             over.getLocalBounds().getCentre().toFloat(), {}, 0.0f, 0.0f, 0.0f,
                             0.0f, 0.0f, &over, &over, juce::Time(),
                             over.getLocalBounds().getCentre().toFloat(), juce::Time(), 1, false);
        // Goes straight to the component under the pointer, as a real notch would. A cell that
        // does not use the wheel itself has to let the movement reach the grid.
        over.mouseWheelMove(event, notch(deltaY));
    };
    // A negative movement scrolls toward higher row numbers.
    const float down = -50.0f / 256.0f;
    // The rows add up over the steps, so their order matters. The instrument grid goes 0, 16, 17,
    // 20, 23, 26, and nine more pages would reach 170 but stop at 99, the last of 100 rows. The
    // arpeggio grid goes to 3, and five notches up stop at 0.
    const struct
    {
        const char* what;
        std::function<void()> move;
        int instrumentRow;
        int arpeggioRow;
    } steps[] = {
        {"a page down", [&] { e.instrumentScrollBar.moveScrollbarInPages(1); }, 16, 0},
        {"an arrow step", [&] { e.instrumentScrollBar.moveScrollbarInSteps(1); }, 17, 0},
        {"a wheel notch over a period cell", [&] { wheelAt(e.instrumentRows[4].tPeriod, down); },
         20, 0},
        {"a wheel notch over a T switch", [&] { wheelAt(e.instrumentRows[9].t, down); }, 23, 0},
        {"a wheel notch over the bar", [&] { wheelAt(e.instrumentScrollBar, down); }, 26, 0},
        {"a wheel notch over the arpeggio grid", [&] { wheelAt(e.arpeggioRows[2].interval, down); },
         26, 3},
        {"pages down to the last row", [&] { e.instrumentScrollBar.moveScrollbarInPages(9); }, 99,
         3},
        {"wheel notches up past the top",
         [&]
         {
             for (int i = 0; i < 5; ++i)
                 wheelAt(e.arpeggioRows[0].number, -down);
         },
         99, 0},
    };
    // Read before the wheel passes over this very cell, since a slider can take a wheel movement
    // as a change of its value.
    const double periodBefore = e.instrumentRows[4].tPeriod.getValue();
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.what);
        step.move();
        pump(); // the bars announce their moves asynchronously
        EXPECT_EQ(AYGUI::firstVisibleRow(e.instrumentScrollBar), step.instrumentRow);
        EXPECT_EQ(AYGUI::firstVisibleRow(e.arpeggioScrollBar), step.arpeggioRow);
        // The numbers in the grid have to follow the bar, and not just the bar's own position.
        EXPECT_EQ(e.instrumentRows[0].number.getText(), juce::String(step.instrumentRow));
    }
    // The wheel left the cells' values alone.
    EXPECT_EQ(e.instrumentRows[4].tPeriod.getValue(), periodBefore);
}

TEST_F(EditorGrid, ShorteningBelowTheViewBringsTheLastRowToTheTop)
{
    AYGUI& e = open();
    e.insLengthSlider.setValue(200, juce::sendNotificationSync);
    e.instrumentScrollBar.setCurrentRangeStart(100, juce::sendNotificationSync);
    // The view has to start well below the table's later end, or the shortening would have nothing
    // to correct.
    ASSERT_EQ(AYGUI::firstVisibleRow(e.instrumentScrollBar), 100);
    e.insLengthSlider.setValue(10, juce::sendNotificationSync);
    // The start at row 100 is past the new end, so the view moves to row 9, the last of ten. This
    // holds before any message is delivered: the change of length corrects the view itself.
    EXPECT_EQ(AYGUI::firstVisibleRow(e.instrumentScrollBar), 9);
    EXPECT_EQ(e.instrumentRows[0].number.getText(), "9");
    EXPECT_TRUE(e.instrumentRows[0].t.isVisible());
    // The second visible row would be row 10, which the table no longer has.
    EXPECT_FALSE(e.instrumentRows[1].t.isVisible());
    pump(); // the bar's own notification of the move refreshes once more, to the same view
    EXPECT_EQ(e.instrumentRows[0].number.getText(), "9");
}

TEST_F(EditorGrid, CellEditsWriteTheRowTheyShow)
{
    // The row written is the grid's first visible row plus the position of the cell: 100 + 3 is
    // 103, 7 + 15 is 22, 50 + 10 is 60. For V+, the item with ID 1 writes -1 and the one with ID 3
    // writes 1. The interval case scrolls the other grid to row 40, which must not shift the
    // arpeggio row.
    const struct
    {
        const char* what;
        int instrumentFirstRow;
        int arpeggioFirstRow;
        std::function<void(AYGUI&)> edit;
        bool arpeggio;
        int row;
        int field;
        int32_t value;
    } cases[] = {
        {"T in visible row 3 at row 100", 100, 0,
         [](AYGUI& e) { e.instrumentRows[3].t.setToggleState(true, juce::sendNotificationSync); },
         false, 103, 0, 1},
        {"V+ -1", 0, 0,
         [](AYGUI& e) { e.instrumentRows[1].vPlus.setSelectedId(1, juce::sendNotificationSync); },
         false, 1, 12, -1},
        {"V+ +1", 0, 0,
         [](AYGUI& e) { e.instrumentRows[1].vPlus.setSelectedId(3, juce::sendNotificationSync); },
         false, 1, 12, 1},
        {"E period", 7, 0,
         [](AYGUI& e)
         { e.instrumentRows[15].ePeriod.setValue(-65535, juce::sendNotificationSync); },
         false, 22, 8, -65535},
        {"S", 0, 0,
         [](AYGUI& e) { e.instrumentRows[0].s.setToggleState(true, juce::sendNotificationSync); },
         false, 0, 15, 1},
        {"interval of arpeggio row 2, instrument grid at row 40", 40, 0,
         [](AYGUI& e) { e.arpeggioRows[2].interval.setValue(-12, juce::sendNotificationSync); },
         true, 2, 0, -12},
        {"I+ at arpeggio row 60", 0, 50,
         [](AYGUI& e)
         { e.arpeggioRows[10].iPlus.setToggleState(true, juce::sendNotificationSync); },
         true, 60, 1, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        processor = std::make_unique<AY>();
        // Both tables are long enough for the highest rows used, 103 and 60, to exist and for the
        // bars to reach the positions asked for.
        core().setInstrumentLength(0, 200);
        core().setArpeggioLength(0, 0, 200);
        AYGUI& e = open();
        e.instrumentScrollBar.setCurrentRangeStart(c.instrumentFirstRow,
                                                   juce::sendNotificationSync);
        e.arpeggioScrollBar.setCurrentRangeStart(c.arpeggioFirstRow, juce::sendNotificationSync);
        std::string before;
        // Taken after the scrolling and right before the edit, so the edit is the one difference
        // between this text and the next.
        core().writeState(before);

        c.edit(e);

        // Exactly that field of that row changed.
        auto reference = std::make_unique<AY>();
        ASSERT_TRUE(reference->core().loadState(reinterpret_cast<const uint8_t*>(before.data()),
                                                static_cast<int32_t>(before.size())));
        if (c.arpeggio)
            reference->core().setArpeggioCell(0, 0, c.row, c.field, c.value);
        else
            reference->core().setInstrumentCell(0, c.row, c.field, c.value);
        std::string expected, after;
        reference->core().writeState(expected);
        core().writeState(after);
        EXPECT_EQ(after, expected);
        // The editor has to go before the next case replaces its processor.
        editor.reset();
    }
}

TEST_F(EditorGrid, StoredValuesBeyondTheControlsShowClampedAndStayUntilEdited)
{
    // Written straight into the synth's bank, because the controls cannot produce such values.
    withSynth(
        [](Synth& s)
        {
            s.bank[0].rows[0].tPeriod = 5000;
            s.bank[0].rows[0].t = 2;
            s.bank[0].rows[0].vPlus = 5;
            s.bank[0].arpeggios[0].rows[0].interval = -300;
        });
    AYGUI& e = open();
    InstrumentRowEditor& row = e.instrumentRows[0];
    EXPECT_EQ(row.tPeriod.getValue(), 4095);
    // A stored 2 shows as on, as would any other value but zero.
    EXPECT_TRUE(row.t.getToggleState());
    // No item stands for a step of 5, so the box selects none: JUCE reports that as ID 0 with an
    // empty text.
    EXPECT_EQ(row.vPlus.getSelectedId(), 0);
    EXPECT_EQ(row.vPlus.getText(), "");
    EXPECT_EQ(e.arpeggioRows[0].interval.getValue(), -127);

    // Refreshes and edits of other cells leave them as they are.
    host.clear();
    e.refreshInstrumentGrid();
    e.refreshArpeggioGrid();
    // Called by hand, so the editor's periodic update runs now without waiting for the timer.
    e.timerCallback();
    // An edit in the same row must write its own field alone. If it wrote back the whole row as
    // shown, the 5000 would turn into 4095.
    row.volume.setValue(3, juce::sendNotificationSync);
    InstrumentView view;
    core().viewInstrument(0, 0, view);
    EXPECT_EQ(view.rows[0].tPeriod, 5000);
    EXPECT_EQ(view.rows[0].t, 2);
    EXPECT_EQ(view.rows[0].vPlus, 5);
    EXPECT_EQ(view.rows[0].volume, 3);
    ArpeggioView arp;
    core().viewArpeggio(0, 0, 0, arp);
    EXPECT_EQ(arp.rows[0].interval, -300);
    // Showing clamped values must not look like a change by the user, so the host hears nothing.
    EXPECT_TRUE(host.parameters.empty());

    // The user's own changes write what the control shows.
    row.t.setToggleState(false, juce::sendNotificationSync);
    core().viewInstrument(0, 0, view);
    EXPECT_EQ(view.rows[0].t, 0);
    // Switching on again writes 1. The 2 that was stored at first is gone as soon as the user
    // touches the switch.
    row.t.setToggleState(true, juce::sendNotificationSync);
    core().viewInstrument(0, 0, view);
    EXPECT_EQ(view.rows[0].t, 1);
}

TEST_F(EditorGrid, SelectorsEditAndPlayTheChosenTable)
{
    // Three different lengths, so the number in a length slider tells which table the grid shows.
    core().setInstrumentLength(7, 3);
    core().setArpeggioLength(7, 3, 6);
    core().setArpeggioLength(7, 0, 2);
    AYGUI& e = open();
    // Forgets what opening the editor sent, so the count of 30 below belongs to the selection.
    host.clear();

    e.instrumentSelector.setValue(7, juce::sendNotificationSync);
    // The edited number changes at once, while the playing one is read after a block has been
    // rendered.
    EXPECT_EQ(core().editInstrument(), 7);
    EXPECT_EQ(e.insLengthSlider.getValue(), 3);
    EXPECT_EQ(e.arpLengthSlider.getValue(), 2);
    renderBlock();
    EXPECT_EQ(core().currentInstrument(), 7);
    // The selection sent the instrument's 30 stored parameters to the host.
    EXPECT_EQ(host.parameters.size(), 30u);

    e.arpeggioSelector.setValue(3, juce::sendNotificationSync);
    EXPECT_EQ(core().editArpeggio(), 3);
    // Arpeggio 3 of instrument 7, the instrument chosen just before: its length of 6 was set under
    // that pair of numbers.
    EXPECT_EQ(e.arpLengthSlider.getValue(), 6);
    renderBlock();
    EXPECT_EQ(core().currentArpeggio(), 3);
}

TEST_F(EditorGrid, OpeningTheEditorPlaysTheEditedInstrument)
{
    // 5 differs from the number a new editor's selector starts with and 0 does not, which makes
    // the difference between sending parameters and staying silent.
    for (const int edited : {5, 0})
    {
        SCOPED_TRACE(edited);
        processor = std::make_unique<AY>();
        processor->prepareToPlay(44100.0, blockSize);
        // The processor is new in each round, so the recording host has to be attached again
        // before the editor opens.
        processor->addListener(&host);
        core().setEditInstrument(edited);
        AYGUI& e = open();
        EXPECT_EQ(e.instrumentSelector.getValue(), edited);
        // The selector shows the number already, but the selection it causes arrives through the
        // message loop. Clearing here and then pumping counts what that selection sends.
        host.clear();
        pump();
        renderBlock();
        EXPECT_EQ(core().currentInstrument(), edited);
        // Only a changed number selects; with 0 nothing is sent.
        EXPECT_EQ(host.parameters.size(), edited == 0 ? 0u : 30u);
        // First the editor and then the listener are taken off, before the next round replaces the
        // processor.
        editor.reset();
        processor->removeListener(&host);
    }
}

} // namespace
} // namespace zoral::test
