// The file dialog and the boxes drawn inside the editor: what each answers, that the controls
// beneath take no input while one is open, and that closing the editor closes them and drops
// their answers.
#include "EditorFixture.h"

#include "editor/Dialogs.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace zoral::test
{
namespace
{

juce::TextEditor* findTextEditor(juce::Component& c)
{
    if (auto* t = dynamic_cast<juce::TextEditor*>(&c))
        return t;
    for (juce::Component* child : c.getChildren())
        if (auto* t = findTextEditor(*child))
            return t;
    return nullptr;
}

class EditorDialogBoxes : public EditorTest
{
  protected:
    EditorDialogBoxes()
    {
        dir = juce::File::createTempFile("zoral-dialogs").getNonexistentSibling(false);
        dir.createDirectory();
    }
    ~EditorDialogBoxes() override { dir.deleteRecursively(); }

    // The editor with its own dialogs, as a host opens it.
    AYGUI& openWithOwnDialogs()
    {
        editor = std::make_unique<AYGUI>(*processor);
        return *editor;
    }

    // The panel on show, found by its ID among the editor's children.
    juce::Component* shownPanel(const char* id)
    {
        if (juce::Component* veil = editor->findChildWithID("dialogVeil"))
            if (veil->isVisible())
                return veil->findChildWithID(id);
        return nullptr;
    }

    void press(juce::Component& panel, int button)
    {
        auto* b = dynamic_cast<juce::Button*>(
            panel.findChildWithID("dialogButton" + juce::String(button)));
        ASSERT_NE(b, nullptr);
        b->triggerClick();
        pump();
    }

    // Types a name into the file dialog and presses its first button.
    void choose(const juce::File& file)
    {
        juce::Component* panel = shownPanel("filePanel");
        ASSERT_NE(panel, nullptr);
        juce::TextEditor* name = findTextEditor(*panel);
        ASSERT_NE(name, nullptr);
        name->setText(file.getFullPathName(), true);
        press(*panel, 0);
    }

    std::string stateText()
    {
        std::string text;
        core().writeState(text);
        return text;
    }

    juce::File dir;
};

TEST_F(EditorDialogBoxes, TheFileDialogAnswersTheChosenFileOrNothing)
{
    auto other = std::make_unique<AY>();
    other->core().setInstrumentLength(0, 9);
    std::string saved;
    other->core().writeState(saved);
    const juce::File stateFile = dir.getChildFile("nine.aystate");
    stateFile.replaceWithData(saved.data(), saved.size());

    AYGUI& e = openWithOwnDialogs();
    for (const char* answer : {"Cancel", "Escape", "a missing file", "Open"})
    {
        SCOPED_TRACE(answer);
        e.loadStateButton.triggerClick();
        pump();
        juce::Component* panel = shownPanel("filePanel");
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(panel->getName(), "Load state");
        const std::string answerText(answer);
        if (answerText == "Cancel")
            press(*panel, 1);
        else if (answerText == "Escape")
        {
            // In the name box, where the keyboard is.
            findTextEditor(*panel)->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));
            pump();
        }
        else if (answerText == "a missing file")
        {
            // An open dialog takes only a file that exists, from its button or from Return in
            // the name box: it stays open.
            choose(dir.getChildFile("missing.aystate"));
            // Return twice: the first goes to the file's folder, the second chooses the name.
            for (int i = 0; i < 2; ++i)
            {
                findTextEditor(*panel)->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
                pump();
            }
            EXPECT_EQ(shownPanel("filePanel"), panel);
            EXPECT_TRUE(e.fileActionRunning());
            press(*panel, 1);
        }
        else
            choose(stateFile);
        EXPECT_EQ(shownPanel("filePanel"), nullptr);
        EXPECT_FALSE(e.fileActionRunning());
        EXPECT_EQ(e.insLengthSlider.getValue(), answerText == "Open" ? 9 : 1);
    }
}

// The file dialog in the editor's light look, not JUCE's default dark one: its parts are made
// before they join the editor, and take its look when they do.
TEST_F(EditorDialogBoxes, TheFileDialogSharesTheEditorsLightLook)
{
    AYGUI& e = openWithOwnDialogs();
    e.importSampleButton.triggerClick();
    pump();
    juce::Component* panel = shownPanel("filePanel");
    ASSERT_NE(panel, nullptr);
    juce::TextEditor* name = findTextEditor(*panel);
    ASSERT_NE(name, nullptr);
    const auto* browser = name->getParentComponent();
    juce::ComboBox* path = nullptr;
    for (juce::Component* child : browser->getChildren())
        if (auto* box = dynamic_cast<juce::ComboBox*>(child))
            path = box;
    ASSERT_NE(path, nullptr);
    const struct
    {
        const char* what;
        juce::Colour colour;
        bool light;
    } colours[] = {
        {"name box", name->findColour(juce::TextEditor::backgroundColourId), true},
        {"name text", name->findColour(juce::TextEditor::textColourId), false},
        {"folder box", path->findColour(juce::ComboBox::backgroundColourId), true},
        {"folder text", path->findColour(juce::ComboBox::textColourId), false},
        {"file list", browser->findColour(juce::ListBox::backgroundColourId), true},
    };
    for (const auto& c : colours)
        EXPECT_EQ(c.colour.getPerceivedBrightness() > 0.8f, c.light)
            << c.what << " " << c.colour.toString();
}

TEST_F(EditorDialogBoxes, ErrorBoxAndQuestionAnswerThroughTheirButtonsAndKeys)
{
    const juce::File bad = dir.getChildFile("bad.ayins");
    bad.replaceWithText("not an instrument");
    const juce::File existing = dir.getChildFile("old.aystate");
    AYGUI& e = openWithOwnDialogs();
    const struct
    {
        const char* what;
        juce::Button& button;
        juce::File file;
        const char* message;
        juce::KeyPress key; // 0: the first button
        bool written;
    } cases[] = {
        {"load error, OK", e.loadInstrumentButton, bad, "Load error", {}, false},
        {"load error, Return", e.loadInstrumentButton, bad, "Load error",
         juce::KeyPress(juce::KeyPress::returnKey), false},
        {"replace, Replace", e.saveStateButton, existing, nullptr, {}, true},
        {"replace, Escape", e.saveStateButton, existing, nullptr,
         juce::KeyPress(juce::KeyPress::escapeKey), false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        existing.replaceWithText("old");
        c.button.triggerClick();
        pump();
        choose(c.file);
        juce::Component* box = shownPanel("messagePanel");
        ASSERT_NE(box, nullptr);
        if (c.message != nullptr)
        {
            EXPECT_EQ(box->getName(), "Error");
            auto* text = dynamic_cast<juce::Label*>(box->findChildWithID("message"));
            ASSERT_NE(text, nullptr);
            EXPECT_EQ(text->getText(), c.message);
        }
        if (c.key.isValid())
        {
            box->keyPressed(c.key);
            pump();
        }
        else
            press(*box, 0);
        EXPECT_EQ(shownPanel("messagePanel"), nullptr);
        EXPECT_FALSE(e.fileActionRunning());
        EXPECT_EQ(existing.loadFileAsString() != "old", c.written);
    }
}

TEST_F(EditorDialogBoxes, TheControlsBeneathTakeNoClicksWhileOneIsOpen)
{
    AYGUI& e = openWithOwnDialogs();
    e.setVisible(true); // as in a host window: hidden components take no clicks
    const juce::Point<int> places[] = {{600, 52}, {66, 294}, {763, 400}, {906, 20}};
    for (const auto p : places)
        EXPECT_NE(e.getComponentAt(p), e.findChildWithID("dialogVeil")) << p.toString();
    e.saveTrackButton.triggerClick();
    pump();
    juce::Component* veil = e.findChildWithID("dialogVeil");
    ASSERT_NE(veil, nullptr);
    for (const auto p : places)
    {
        juce::Component* hit = e.getComponentAt(p);
        EXPECT_TRUE(hit == veil || veil->isParentOf(hit)) << p.toString();
    }
    press(*shownPanel("filePanel"), 1);
    EXPECT_EQ(e.getComponentAt(juce::Point<int>(600, 52)), &e.loadInstrumentButton);
}

// The answer of a panel comes from the message loop, after the click. An editor closed in
// between, or with the panel still open, takes it with it: nothing runs afterwards.
TEST_F(EditorDialogBoxes, ClosingTheEditorClosesThePanelAndDropsItsAnswer)
{
    auto other = std::make_unique<AY>();
    other->core().setInstrumentLength(0, 9);
    std::string saved;
    other->core().writeState(saved);
    const juce::File stateFile = dir.getChildFile("nine.aystate");
    stateFile.replaceWithData(saved.data(), saved.size());
    const juce::File bad = dir.getChildFile("bad.aystate");
    bad.replaceWithText("not a state");

    for (const char* when : {"dialog open", "dialog answered", "error box open", "box answered"})
    {
        SCOPED_TRACE(when);
        const std::string before = stateText();
        const std::string moment(when);
        AYGUI& e = openWithOwnDialogs();
        e.loadStateButton.triggerClick();
        pump();
        juce::Component* panel = shownPanel("filePanel");
        ASSERT_NE(panel, nullptr);
        if (moment == "dialog answered")
        {
            // The click, and the editor closes before the answer's message arrives.
            findTextEditor(*panel)->setText(stateFile.getFullPathName(), true);
            dynamic_cast<juce::Button*>(panel->findChildWithID("dialogButton0"))->onClick();
        }
        if (moment == "error box open" || moment == "box answered")
        {
            choose(bad);
            juce::Component* box = shownPanel("messagePanel");
            ASSERT_NE(box, nullptr);
            if (moment == "box answered")
                box->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
        }
        editor.reset();
        pump();
        EXPECT_EQ(stateText(), before);
        // A new editor opens without a panel and starts a new action.
        AYGUI& again = openWithOwnDialogs();
        EXPECT_EQ(again.findChildWithID("dialogVeil"), nullptr);
        again.loadStateButton.triggerClick();
        pump();
        ASSERT_NE(shownPanel("filePanel"), nullptr);
        editor.reset();
    }
}

} // namespace
} // namespace zoral::test
