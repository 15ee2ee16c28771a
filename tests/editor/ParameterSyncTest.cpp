// The parameter controls: what a user's change sends to the host and stores in the edited
// instrument, and the timer that copies the processor's values back without sending anything.
#include "EditorFixture.h"

#include "engine/Parameters.h"

#include <functional>

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace zoral::test
{
namespace
{

using EditorParameters = EditorTest;

// Checks both directions between the editor's controls and the processor's parameters. In one, a
// table of user changes moves controls, and the host's record, the live parameter and the stored
// instrument values are compared. In the other, parameters are set on the processor and
// timerCallback() is called by hand, after which the controls must show them. A program change
// makes the playing instrument differ from the edited one, which detaches the editor, and several
// tests repeat their checks in that state. The host's record is cleared just before the step under
// test, so its counts cover that step alone.
struct UserChange
{
    const char* what;
    // Takes the editor as an argument because each case opens a new one, long after this table was
    // built.
    std::function<void(AYGUI&)> change;
    int index;
    // The value as the host sees it, from 0 to 1: volume 9 of 15 is 0.6, and the last item of a
    // choice box is 1.
    float normalized;
};

// Each change must differ from what its control shows on opening, since JUCE sends no notification
// for a value that is already set.
const UserChange userChanges[] = {
    {"YM", [](AYGUI& e) { e.chipTypeBox.setSelectedId(2, juce::sendNotificationSync); }, pChipType,
     1.0f},
    {"chip clock",
     [](AYGUI& e) { e.chipClockSlider.setValue(1773400.0, juce::sendNotificationSync); },
     pChipClock, static_cast<float>((1773400.0 - 1.0) / 2799999.0)},
    {"master volume",
     [](AYGUI& e) { e.masterVolumeSlider.setValue(0.5, juce::sendNotificationSync); },
     pMasterVolume, 0.5f},
    // The first of the instrument's parameters.
    {"tone off",
     [](AYGUI& e)
     {
         // Switched on silently first, so that switching off is a real change; setToggleState()
         // does nothing when the state stays the same.
         e.toneToggle.setToggleState(true, juce::dontSendNotification);
         e.toneToggle.setToggleState(false, juce::sendNotificationSync);
     },
     pTone, 0.0f},
    {"noise off",
     [](AYGUI& e)
     {
         // As for tone: the case then works whatever state the noise switch opens in.
         e.noiseToggle.setToggleState(true, juce::dontSendNotification);
         e.noiseToggle.setToggleState(false, juce::sendNotificationSync);
     },
     pNoise, 0.0f},
    {"volume", [](AYGUI& e) { e.volumeSlider.setValue(9.0, juce::sendNotificationSync); }, pVolume,
     9.0f / 15.0f},
    {"glide auto", [](AYGUI& e) { e.glideModeBox.setSelectedId(3, juce::sendNotificationSync); },
     pGlideMode, 1.0f},
    {"legato", [](AYGUI& e) { e.legatoToggle.setToggleState(true, juce::sendNotificationSync); },
     pLegato, 1.0f},
    // The voice settings are global, after the LFO parameters: their items are their named
    // values, "1"/"3" and "poly"/"channels".
    {"three voices", [](AYGUI& e) { e.voicesBox.setSelectedId(2, juce::sendNotificationSync); },
     pVoices, 1.0f},
    {"channels mode", [](AYGUI& e) { e.voiceModeBox.setSelectedId(2, juce::sendNotificationSync); },
     pVoiceMode, 1.0f},
};

TEST_F(EditorParameters, UserChangesReachTheHostOnceAndTheEditedInstrument)
{
    for (const bool detached : {false, true})
        for (const UserChange& c : userChanges)
        {
            SCOPED_TRACE(std::string(c.what) + (detached ? ", detached" : ""));
            // A new processor for each case, so that neither a changed value nor the detached
            // state of an earlier case carries over.
            processor = std::make_unique<AY>();
            processor->prepareToPlay(44100.0, blockSize);
            processor->addListener(&host);
            if (detached)
                renderBlock({{0xC0, 3}}); // a program change plays instrument 3
            AYGUI& e = open();
            host.clear();
            const float instrument3Before =
                core().storedParameter(3, std::max(c.index, int{pTone}));
            const float liveBefore = processor->getParameter(c.index);

            c.change(e);

            // The instrument's parameters run from pTone to pLFO2High, with global ones on both
            // sides: pChipType lies below and pVoices above. A global change reaches the host even
            // when detached.
            const bool global = c.index < pTone || c.index > pLFO2High;
            if (global || !detached)
            {
                // Exactly one message: a second would mean that the change was echoed or sent by
                // two routes.
                ASSERT_EQ(host.parameters.size(), 1u);
                EXPECT_EQ(host.parameters[0].first, c.index);
                EXPECT_FLOAT_EQ(host.parameters[0].second, c.normalized);
                EXPECT_FLOAT_EQ(processor->getParameter(c.index), c.normalized);
            }
            else
            {
                // Only the edited instrument's stored value: neither the host nor the sound.
                EXPECT_TRUE(host.parameters.empty());
                // Compared exactly, not within rounding, because nothing may have written to the
                // live parameter.
                EXPECT_EQ(processor->getParameter(c.index), liveBefore);
            }
            if (!global)
            {
                // Instrument 0 is the edited one in both passes, while instrument 3 plays in the
                // detached pass and must not pick up the edit.
                EXPECT_FLOAT_EQ(core().storedParameter(0, c.index), c.normalized);
                EXPECT_EQ(core().storedParameter(3, c.index), instrument3Before);
            }
            // The editor goes before its processor, which the next pass replaces.
            editor.reset();
            processor->removeListener(&host);
        }
}

TEST_F(EditorParameters, TimerShowsWhatTheHostSetAndSendsNothingBack)
{
    AYGUI& e = open();
    const struct
    {
        int index;
        double plain;
        std::function<double()> shown;
        // Differs from plain where the control counts otherwise: item ids start at 1, so chip type
        // 1 is id 2, and three voices are the second item, id 2.
        double expected;
    } cases[] = {
        {pVolume, 9, [&] { return e.volumeSlider.getValue(); }, 9},
        {pChipType, 1, [&] { return e.chipTypeBox.getSelectedId(); }, 2},
        {pGlideMode, 1, [&] { return e.glideModeBox.getSelectedId(); }, 2},
        {pTone, 0, [&] { return e.toneToggle.getToggleState() ? 1.0 : 0.0; }, 0},
        // Beyond the control's range: shown at its end, the parameter keeps its value.
        {pGlideStep, 1000, [&] { return e.glideStepSlider.getValue(); }, 128},
        {pInstrumentRate, 100, [&] { return e.instrumentRateSlider.getValue(); }, 64},
        {pVoices, 3, [&] { return e.voicesBox.getSelectedId(); }, 2},
        {pVoiceMode, 1, [&] { return e.voiceModeBox.getSelectedId(); }, 2},
        {pVoices, 1, [&] { return e.voicesBox.getSelectedId(); }, 1},
    };
    // The cases share one editor and run in order, so the last one also shows the voices box going
    // back from id 2 to 1.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(parameterName(c.index));
        processor->setParameter(c.index, normalizeParameter(c.index, c.plain));
        renderBlock();
        host.clear();
        e.timerCallback();
        EXPECT_DOUBLE_EQ(c.shown(), c.expected);
        EXPECT_TRUE(host.parameters.empty());
        // Had the slider written back its limited value, the glide step would now be 128 instead
        // of 1000.
        EXPECT_FLOAT_EQ(core().plainValue(c.index), static_cast<float>(c.plain));
    }
}

TEST_F(EditorParameters, ASentValueComesBackAsTheProcessorKeepsIt)
{
    AYGUI& e = open();
    e.masterVolumeSlider.setValue(0.5, juce::sendNotificationSync);
    e.pulseWidthSlider.setValue(1000, juce::sendNotificationSync);
    ASSERT_EQ(host.parameters.size(), 2u);
    host.clear();
    renderBlock();
    e.timerCallback();
    // Both values have been through a normalized float, and this comparison allows only a double's
    // rounding, so a 1000 that returned slightly off would fail.
    EXPECT_DOUBLE_EQ(e.masterVolumeSlider.getValue(), 0.5);
    EXPECT_DOUBLE_EQ(e.pulseWidthSlider.getValue(), 1000);
    EXPECT_TRUE(host.parameters.empty());
}

TEST_F(EditorParameters, AProgramChangeDetachesUntilTheSelectorChoosesThePlayingInstrument)
{
    // An instrument's params start at pTone, hence the subtraction. The 4 sets instrument 3 apart
    // from instrument 0, which shows 15.
    withSynth([](Synth& s) { s.bank[3].params[pVolume - pTone] = normalizeParameter(pVolume, 4); });
    AYGUI& e = open();
    e.timerCallback();
    ASSERT_DOUBLE_EQ(e.volumeSlider.getValue(), 15);

    renderBlock({{0xC0, 3}});
    // These two numbers being different is what detached means here: the program change moved the
    // playing instrument and left the edited one.
    ASSERT_EQ(core().currentInstrument(), 3);
    ASSERT_EQ(core().editInstrument(), 0);
    // Detached: the controls keep what they showed, also for the host's changes.
    processor->setParameter(pVolume, normalizeParameter(pVolume, 6));
    processor->setParameter(pMasterVolume, 0.25f);
    e.timerCallback();
    EXPECT_DOUBLE_EQ(e.volumeSlider.getValue(), 15);
    EXPECT_DOUBLE_EQ(e.masterVolumeSlider.getValue(), 0.7);

    // Choosing the playing instrument ends it: the next tick shows its values.
    e.instrumentSelector.setValue(3, juce::sendNotificationSync);
    renderBlock();
    e.timerCallback();
    EXPECT_EQ(core().editInstrument(), 3);
    // 4 is the stored volume of instrument 3; the live 6 set while detached gave way when the
    // instrument was chosen.
    EXPECT_DOUBLE_EQ(e.volumeSlider.getValue(), 4);
    // A global value belongs to no instrument, so the 0.25 set while detached outlived the choice
    // and appears only now.
    EXPECT_DOUBLE_EQ(e.masterVolumeSlider.getValue(), 0.25);
}

// An editor shows real values as it opens: following, the playing values; detached (here,
// reopened after a program change), the global values and the edited instrument's stored ones,
// and then stays detached.
TEST_F(EditorParameters, AnEditorOpensWithRealValuesAndAReopenedOneStaysDetached)
{
    // Three different volumes, 9 and 4 stored and 12 live, so the number on the slider tells which
    // source it was read from.
    core().storeInstrumentParameter(0, pVolume, normalizeParameter(pVolume, 9));
    core().storeInstrumentParameter(5, pVolume, normalizeParameter(pVolume, 4));
    core().setParameter(pVolume, normalizeParameter(pVolume, 12));
    core().setParameter(pVoices, normalizeParameter(pVoices, 3));
    renderBlock();
    {
        AYGUI& e = open(); // following: before any tick
        EXPECT_DOUBLE_EQ(e.volumeSlider.getValue(), 12);
        EXPECT_TRUE(e.toneToggle.getToggleState());
        EXPECT_EQ(e.chipTypeBox.getSelectedId(), 1);
        EXPECT_EQ(e.voicesBox.getSelectedId(), 2);
    }
    renderBlock({{0xC0, 5}});
    AYGUI& e = open();
    // Messages posted while opening, a block and a tick each get their turn, as any of them could
    // wrongly make the editor follow instrument 5.
    pump();
    renderBlock();
    e.timerCallback();
    EXPECT_DOUBLE_EQ(e.instrumentSelector.getValue(), 0);
    EXPECT_EQ(core().currentInstrument(), 5);
    EXPECT_DOUBLE_EQ(e.volumeSlider.getValue(), 9); // instrument 0's, not the playing 4
    EXPECT_EQ(e.chipTypeBox.getSelectedId(), 1);
    EXPECT_EQ(e.voicesBox.getSelectedId(), 2); // a global value, shown also detached
    EXPECT_TRUE(e.toneToggle.getToggleState());
}

TEST_F(EditorParameters, NameEditsStoreOneBytePerCharacterAndRefreshTheHost)
{
    const struct
    {
        const char* what;
        juce::String typed;
        std::vector<uint8_t> stored;
    } cases[] = {
        {"plain", "Bass", {'B', 'a', 's', 's'}},
        {"empty", "", {}},
        {"eight-bit", juce::String::fromUTF8("B\xc3\xa4ss"), {'B', 0xE4, 's', 's'}},
        {"beyond eight bits", juce::String::fromUTF8("\xce\xa9!"), {'?', '!'}},
        {"130 long", juce::String::repeatedString("x", 130), std::vector<uint8_t>(128, 'x')},
    };
    AYGUI& e = open();
    for (const bool detached : {false, true})
    {
        if (detached)
            renderBlock({{0xC0, 9}});
        for (const auto& c : cases)
        {
            SCOPED_TRACE(std::string(c.what) + (detached ? ", detached" : ""));
            host.clear();
            // A label notifies only when its text changes, so neighbouring cases must differ,
            // including the last one and the first of the detached pass.
            e.nameLabel.setText(c.typed, juce::sendNotificationSync);
            InstrumentView view;
            core().viewInstrument(0, 0, view);
            // The name is counted, not terminated. The two UTF-8 bytes of U+00E4 become the single
            // byte 0xE4, a character above 0xFF becomes '?', and 130 characters are cut to 128.
            EXPECT_EQ(std::vector<uint8_t>(view.name, view.name + view.nameLength), c.stored);
            EXPECT_EQ(host.displayRefreshes, 1);
        }
    }
    // The refresh shows the stored bytes as characters.
    e.refreshInstrumentGrid();
    EXPECT_EQ(e.nameLabel.getText(), juce::String::repeatedString("x", 128));
}

} // namespace
} // namespace zoral::test
