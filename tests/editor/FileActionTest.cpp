// The eight file actions, as plain functions and behind their buttons: forced extensions, the
// track file, all-or-nothing loads with their follow-ups, the dialogs and boxes one at a time,
// and the refresh after every action, also a cancelled or failed one.
#include "EditorFixture.h"

#include "editor/FileActions.h"

#include <filesystem>

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace zoral::test
{
namespace
{

using editor::FileAction;

// Each test gets a fixture object of its own, and with it a private directory that exists from the
// constructor to the destructor. The files a test loads, and the ones it makes the editor write,
// live there.
class EditorFiles : public EditorTest
{
  protected:
    EditorFiles()
    {
        // The sibling call picks a name that nothing on disk has yet, without brackets around an
        // added number, so the recursive delete in the destructor cannot hit a directory that was
        // there before.
        dir = juce::File::createTempFile("zoral-editor").getNonexistentSibling(false);
        dir.createDirectory();
    }
    ~EditorFiles() override { dir.deleteRecursively(); }

    juce::File file(const char* name, const std::string& bytes)
    {
        // The bytes go in with their explicit size rather than as text, so control characters, as
        // in the effect files, reach the disk unchanged.
        const juce::File f = dir.getChildFile(name);
        f.replaceWithData(bytes.data(), bytes.size());
        return f;
    }

    // The complete state as text. Comparing two of these detects a change in whatever the state
    // covers, without naming the fields one by one.
    std::string stateText()
    {
        std::string text;
        core().writeState(text);
        return text;
    }

    // An instrument text or a state text made by another processor.
    static std::string textOf(const std::function<void(ProcessorCore&)>& setUp, bool state)
    {
        // A second processor makes the text, so the fixture's own processor and its host see
        // nothing of the preparation. setUp runs before the text is written and decides what it
        // holds.
        auto other = std::make_unique<AY>();
        setUp(other->core());
        std::string text;
        if (state)
            other->core().writeState(text);
        else
            other->core().writeEditInstrument(text);
        return text;
    }

    // Renders exactly total samples in pieces of at most blockSize. If blockSize were 512, 44100
    // samples would take 86 full blocks and a last one of 68. The exact count matters to tests
    // that work out the length of the track from it.
    void renderSamples(int64_t total)
    {
        juce::AudioBuffer<float> buffer(1, blockSize);
        juce::MidiBuffer midi;
        for (int64_t done = 0; done < total; done += blockSize)
        {
            // Shortens the buffer for the last piece. The final argument keeps the memory already
            // allocated, and the old samples need not survive.
            buffer.setSize(1, static_cast<int>(std::min<int64_t>(blockSize, total - done)), false,
                           false, true);
            processor->processBlock(buffer, midi);
        }
    }

    // Clicks a button as the user does; the click arrives through the message loop.
    void click(juce::Button& button)
    {
        // triggerClick only posts a message, so the button's handler has not run when it returns.
        // Without the pump, the checks after a click would look at the state before it.
        button.triggerClick();
        pump();
    }

    juce::File dir;
};

TEST_F(EditorFiles, SavesAppendTheirExtensionUnlessTheNameEndsInIt)
{
    // The comparison with the extension ignores case and keeps the spelling the user typed. A
    // different extension counts as part of the name, so song.txt becomes song.txt.ayins and not
    // song.ayins.
    const struct
    {
        FileAction action;
        const char* chosen;
        const char* written;
    } cases[] = {
        {FileAction::SaveInstrument, "song", "song.ayins"},
        {FileAction::SaveInstrument, "song.Ayins", "song.Ayins"},
        {FileAction::SaveInstrument, "song.txt", "song.txt.ayins"},
        {FileAction::SaveState, "all", "all.aystate"},
        {FileAction::SaveState, "all.AYSTATE", "all.AYSTATE"},
        {FileAction::SaveTrack, "regs", "regs.bin"},
    };
    // One second of sound, so that the track has frames to save. An empty track would make the
    // comparison of the SaveTrack case worthless, which the assertion on track guards against.
    renderSamples(44100);
    std::string instrument, state, track;
    core().writeEditInstrument(instrument);
    core().writeState(state);
    core().writeTrackFile(track);
    ASSERT_FALSE(track.empty());
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.chosen);
        // Each case starts from an empty directory. The count of one below then means that the
        // save left neither a second file under the name without extension nor a visible temporary
        // one.
        dir.deleteRecursively();
        dir.createDirectory();
        ASSERT_TRUE(editor::runFileAction(*processor, c.action, dir.getChildFile(c.chosen)));
        EXPECT_EQ(dir.getNumberOfChildFiles(juce::File::findFilesAndDirectories +
                                            juce::File::ignoreHiddenFiles),
                  1);
        juce::MemoryBlock written;
        ASSERT_TRUE(dir.getChildFile(c.written).loadFileAsData(written));
        // Picks the text the core gave directly before the saves. A save must write those bytes
        // unchanged, with no conversion of line ends or encoding.
        const std::string& expected = c.action == FileAction::SaveInstrument ? instrument
                                      : c.action == FileAction::SaveState    ? state
                                                                             : track;
        EXPECT_EQ(std::string(static_cast<const char*>(written.getData()), written.getSize()),
                  expected);
    }
}

TEST_F(EditorFiles, TrackFileHoldsTheFramesSinceTheReset)
{
    const juce::File existing = file("regs.bin", "an older track");
    // Drops the frames recorded so far, so the first save has nothing to write. The older track's
    // 14 bytes must still go, hence the size check of 0 after it.
    processor->reset();
    // Nothing recorded: an empty file replaces the old one.
    ASSERT_TRUE(editor::saveTrackFile(*processor, existing));
    EXPECT_TRUE(existing.existsAsFile());
    EXPECT_EQ(existing.getSize(), 0);

    renderSamples(1000 * 882); // 1000 frames at 44100 Hz and 50 frames per second
    // Saves over the empty file from the first half. 44100 / 50 is 882 samples a frame, and 20000
    // bytes for 1000 frames is 20 bytes each. Frames from before the reset or a leftover of an
    // earlier save would make the file longer.
    ASSERT_TRUE(editor::saveTrackFile(*processor, existing));
    EXPECT_EQ(existing.getSize(), 20000);
}

TEST_F(EditorFiles, FailedLoadsChangeNothing)
{
    const juce::File tooLarge = dir.getChildFile("huge.aystate");
    tooLarge.create();
    // Sparse: no disk space is used.
    std::filesystem::resize_file(tooLarge.getFullPathName().toStdString(),
                                 static_cast<std::uintmax_t>(editor::maxLoadBytes + 1));
    // Loads that must be refused for different reasons: wrong text, a directory in place of a
    // file, a state that breaks off, a missing file, one over the size limit, and imports whose
    // section belongs to the other kind of import.
    const struct
    {
        FileAction action;
        juce::File file;
    } cases[] = {
        {FileAction::LoadInstrument, file("a.ayins", "not an instrument")},
        {FileAction::LoadInstrument, dir},
        {FileAction::LoadState, file("a.aystate", "0.5\n0.5\nAYINS:")},
        {FileAction::LoadState, dir.getChildFile("missing.aystate")},
        {FileAction::LoadState, tooLarge},
        {FileAction::ImportSample, file("a.vts", "[Ornament]\n0")},
        {FileAction::ImportOrnament, file("a.vto", "[Sample]\nT.. +000_ +00_ F_")},
        {FileAction::ImportEffect, file("a.afx", std::string("\x0f\x2f\x34", 3))},
        {FileAction::ImportEffect, file("empty.afx", "")},
    };
    // Instrument 2 is edited while 0 plays. If a failed load still selected the edited instrument,
    // the last check would find 2 in place of 0.
    core().setEditInstrument(2);
    const std::string before = stateText();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.file.getFileName());
        // Clears what the host recorded, so that the two checks on it speak of this case alone.
        host.clear();
        EXPECT_FALSE(editor::runFileAction(*processor, c.action, c.file));
        EXPECT_EQ(stateText(), before);
        // The host must not hear of a load that failed: neither parameter values nor a request to
        // read names and values again.
        EXPECT_TRUE(host.parameters.empty());
        EXPECT_EQ(host.displayRefreshes, 0);
    }
    // Rendered before the check so that a selection which takes effect with the next block would
    // show up too.
    renderBlock();
    EXPECT_EQ(core().currentInstrument(), 0);
}

TEST_F(EditorFiles, LoadsThroughTheButtonsApplyAndShowTheResult)
{
    // Instrument text with a length and a name that differ from the open editor's, so the checks
    // can tell the loaded instrument from the one it replaces.
    const std::string instrument = textOf(
        [](ProcessorCore& c)
        {
            c.setInstrumentLength(0, 5);
            const uint8_t name[] = {'L', 'e', 'a', 'd'};
            c.setInstrumentName(0, name, 4);
        },
        false);
    AYGUI& e = open();
    // The edited pair changes on the core after the editor has opened, without touching the
    // selectors. The load has to go to instrument 3, and the 2 expected in the arpeggio selector
    // has to come from the core.
    core().setEditInstrument(3);
    core().setEditArpeggio(2);
    // The cases run in this order on one editor, so each starts from what the one before left. A
    // check therefore looks at values its own file sets.
    const struct
    {
        juce::Button& button;
        const char* patterns;
        juce::File file;
        std::function<void()> check;
    } cases[] = {
        {e.loadInstrumentButton, "*.ayins", file("lead.ayins", instrument),
         [&]
         {
             // The loaded instrument plays, the host hears of it, both grids show it.
             EXPECT_EQ(core().currentInstrument(), 3);
             // The 30 parameters stored with an instrument, each sent once.
             EXPECT_EQ(host.parameters.size(), 30u);
             EXPECT_GE(host.displayRefreshes, 1);
             EXPECT_EQ(e.nameLabel.getText(), "Lead");
             EXPECT_EQ(e.insLengthSlider.getValue(), 5);
             EXPECT_EQ(e.arpeggioSelector.getValue(), 2);
         }},
        {e.importSampleButton, "*.vts;*.txt",
         file("s.vts", "[Sample]\nT.. +001_ +00_ F_\nT.. +002_ +00_ E_ L\n"),
         [&] { EXPECT_EQ(e.insLengthSlider.getValue(), 2); }},
        {e.importOrnamentButton, "*.vto;*.txt", file("o.vto", "[Ornament]\n0,\n12,\nL-12\n"),
         [&]
         {
             // Three lines give length 3, the L on the third puts the loop at row 2, and the 12 on
             // the second line lands in row 1.
             EXPECT_EQ(e.arpLengthSlider.getValue(), 3);
             EXPECT_EQ(e.arpLoopSlider.getValue(), 2);
             EXPECT_EQ(e.arpeggioRows[1].interval.getValue(), 12);
         }},
        {e.importEffectButton, "*.afx", file("e.afx", std::string("\x2f\x34\x12\xd0\x20", 5)),
         [&]
         {
             EXPECT_EQ(e.insLengthSlider.getValue(), 2);
             EXPECT_EQ(e.instrumentRows[0].tPeriod.getValue(), 4095); // 4660, shown clamped
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.patterns);
        host.clear();
        click(c.button);
        // Without a pending choice there would be no callback to answer, so the test stops here
        // instead of calling an empty one.
        ASSERT_TRUE(dialogs->pendingChoice);
        EXPECT_EQ(dialogs->patterns.back(), c.patterns);
        EXPECT_EQ(dialogs->captions.back(), c.button.getButtonText().toStdString());
        // The exchange empties the slot before the callback runs. A box or question opened inside
        // the callback can then fill its own slot, and a later check sees a pending choice only if
        // a new dialog opened.
        std::exchange(dialogs->pendingChoice, nullptr)(c.file);
        EXPECT_TRUE(dialogs->errors.empty());
        EXPECT_FALSE(e.fileActionRunning());
        // Every load that succeeds asks the host to read names and values again.
        EXPECT_GE(host.displayRefreshes, 1);
        c.check();
    }
}

TEST_F(EditorFiles, OneActionAtATimeAndTheRefreshAfterItWhateverItsOutcome)
{
    AYGUI& e = open();
    // A change the editor has not been told about shows only at its next refresh.
    const auto changeBehindTheEditor = [&](int length)
    {
        core().setInstrumentLength(0, length);
        core().setArpeggioLength(0, 0, length);
    };

    // A cancelled ornament import changes nothing and still refreshes the arpeggio grid.
    click(e.importOrnamentButton);
    // Made while the dialog is open, so the 6 can reach the slider only through a refresh that
    // comes after the click.
    changeBehindTheEditor(6);
    click(e.saveStateButton); // nothing happens while the dialog is open
    // Still one caption: the second click neither opened a dialog nor queued one for later.
    EXPECT_EQ(dialogs->captions.size(), 1u);
    // An empty juce::File is the dialog's way of saying that the user cancelled. It is no error,
    // so no box may follow.
    std::exchange(dialogs->pendingChoice, nullptr)(juce::File());
    EXPECT_TRUE(dialogs->errors.empty());
    EXPECT_EQ(e.arpLengthSlider.getValue(), 6);
    EXPECT_EQ(e.insLengthSlider.getValue(), 1); // not this action's grid

    // A failed instrument load shows the box; the refresh comes when it is closed.
    click(e.loadInstrumentButton);
    ASSERT_EQ(dialogs->captions.size(), 2u);
    std::exchange(dialogs->pendingChoice, nullptr)(file("bad.ayins", "AYINS:x\nnot a number"));
    ASSERT_EQ(dialogs->errors, std::vector<std::string>{"Load error"});
    // Made while the error box is open. Were the refresh done before the box, the 9 would be
    // missing from the sliders after it closes.
    changeBehindTheEditor(9);
    click(e.loadStateButton);
    EXPECT_EQ(dialogs->captions.size(), 2u);
    // The box is part of the action: until it is closed the action counts as running, and the
    // click on the state button is ignored.
    EXPECT_TRUE(e.fileActionRunning());
    std::exchange(dialogs->pendingBox, nullptr)();
    EXPECT_FALSE(e.fileActionRunning());
    EXPECT_EQ(e.insLengthSlider.getValue(), 9);
    // An instrument load refreshes the arpeggio grid as well, even when it fails, unlike the
    // ornament import above, which left the instrument grid alone.
    EXPECT_EQ(e.arpLengthSlider.getValue(), 9);
    renderBlock();
    EXPECT_EQ(core().currentInstrument(), 0);

    // A save that cannot write says so.
    click(e.saveInstrumentButton);
    // The folders on the way to the file do not exist, so the write must fail.
    std::exchange(dialogs->pendingChoice, nullptr)(dir.getChildFile("no/such/folder/x"));
    EXPECT_EQ(dialogs->errors.back(), "Save error");
    // Closing the box ends the action. While it stays open, the next click would do nothing.
    std::exchange(dialogs->pendingBox, nullptr)();

    // Afterwards the buttons work again.
    click(e.saveTrackButton);
    EXPECT_EQ(dialogs->captions.back(), "Save track");
    EXPECT_EQ(dialogs->patterns.back(), "*.bin");
}

// The question is about the file the save would write: the chosen name with its extension.
TEST_F(EditorFiles, ASaveAsksBeforeReplacingTheFileItWouldWrite)
{
    AYGUI& e = open();
    const juce::File existing = file("song.ayins", "an older instrument");
    std::string instrument;
    // What a replaced file has to hold. The loop changes nothing in the instrument, so one text
    // serves all rounds.
    core().writeEditInstrument(instrument);
    for (const char* chosen : {"song", "song.ayins"})
        for (const bool replace : {false, true})
        {
            SCOPED_TRACE(std::string(chosen) + (replace ? ", replaced" : ", kept"));
            // Put back for each round, because a round that replaces the file leaves the new
            // instrument in it.
            existing.replaceWithText("an older instrument");
            click(e.saveInstrumentButton);
            std::exchange(dialogs->pendingChoice, nullptr)(dir.getChildFile(chosen));
            ASSERT_TRUE(dialogs->pendingQuestion);
            EXPECT_EQ(dialogs->questions.back(), "song.ayins");
            // While the question is open the old file must be untouched, so that a refusal has
            // nothing to restore.
            EXPECT_EQ(existing.loadFileAsString(), "an older instrument");
            std::exchange(dialogs->pendingQuestion, nullptr)(replace);
            // Both answers end the action. A refusal is treated like a cancel and brings no
            // further dialog.
            EXPECT_FALSE(e.fileActionRunning());
            EXPECT_EQ(existing.loadFileAsString().toStdString(),
                      replace ? instrument : "an older instrument");
        }
    // A new file is written without a question.
    click(e.saveInstrumentButton);
    std::exchange(dialogs->pendingChoice, nullptr)(dir.getChildFile("new"));
    EXPECT_FALSE(dialogs->pendingQuestion);
    EXPECT_FALSE(e.fileActionRunning());
    // Two names with two answers each make four questions, and the save of the new file adds none.
    EXPECT_EQ(dialogs->questions.size(), 4u);
    EXPECT_TRUE(dir.getChildFile("new.ayins").existsAsFile());
}

TEST_F(EditorFiles, LoadedStateShowsItsEditedPairAndPlaysItIfTheSelectorMoves)
{
    // A state whose edited instrument, 4, differs from the playing one, 9. The playing number is
    // set in the engine itself, since the two must not follow each other here.
    const std::string state = textOf(
        [](ProcessorCore& c)
        {
            c.setInstrumentLength(4, 7);
            c.setEditInstrument(4);
            CoreTestAccess::withEngine(c,
                                       [](Synth& s)
                                       {
                                           selectInstrument(s, 9);
                                           return 0;
                                       });
        },
        true);
    for (const bool selectorAlreadyAt4 : {false, true})
    {
        SCOPED_TRACE(selectorAlreadyAt4 ? "selector at 4" : "selector at 0");
        // Each round needs a selector that starts from a known number, so it gets a new processor
        // and a new editor.
        processor = std::make_unique<AY>();
        processor->prepareToPlay(44100.0, blockSize);
        AYGUI& e = open();
        if (selectorAlreadyAt4)
        {
            // Makes 4 both the edited and the playing instrument before the load, so the load
            // finds the selector already on the number it brings.
            e.instrumentSelector.setValue(4, juce::sendNotificationSync);
            renderBlock();
        }
        click(e.loadStateButton);
        std::exchange(dialogs->pendingChoice, nullptr)(file("s.aystate", state));
        EXPECT_EQ(e.insLengthSlider.getValue(), 7);
        EXPECT_EQ(e.instrumentSelector.getValue(), 4);
        // Lets messages still waiting after the load arrive, then renders a block so that a
        // selection they made takes effect before the playing number is read.
        pump();
        renderBlock();
        EXPECT_EQ(core().editInstrument(), 4);
        // A selector that moved acts as the user's choice: 4 plays. One that did not leaves
        // the loaded playing instrument, and the editor detached.
        EXPECT_EQ(core().currentInstrument(), selectorAlreadyAt4 ? 9 : 4);
        // The editor goes before the next round replaces the processor it belongs to.
        editor.reset();
    }
}

} // namespace
} // namespace zoral::test
