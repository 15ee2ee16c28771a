#include "editor/Dialogs.h"

namespace zoral::editor
{

namespace
{

constexpr juce::uint32 veilColour = 0x99f0f0f0;  // the editor shows through, dimmed
constexpr juce::uint32 panelColour = 0xfffafafa; // a shade off the editor's white
constexpr juce::uint32 outlineColour = 0xff6e6e6e;
constexpr juce::uint32 textColour = 0xff000000;

constexpr int margin = 12;
constexpr int titleHeight = 28;
constexpr int buttonWidth = 100;
constexpr int buttonHeight = 26;

juce::Font titleFont()
{
    return juce::Font(17.0f, juce::Font::bold);
}

// What the panels share: a title over a body, a row of buttons at the bottom right, Escape
// pressing the last button.
class Panel : public juce::Component
{
  public:
    Panel(const juce::String& title, const juce::StringArray& buttonTexts)
    {
        setName(title);
        setWantsKeyboardFocus(true);
        for (int i = 0; i < buttonTexts.size(); ++i)
        {
            auto button = std::make_unique<juce::TextButton>(buttonTexts[i]);
            button->setComponentID("dialogButton" + juce::String(i));
            button->onClick = [this, i] { pressed(i); };
            addAndMakeVisible(*button);
            buttons.push_back(std::move(button));
        }
    }

    void paint(juce::Graphics& g) override
    {
        const auto bounds = getLocalBounds().toFloat().reduced(0.5f);
        g.setColour(juce::Colour(panelColour));
        g.fillRoundedRectangle(bounds, 6.0f);
        g.setColour(juce::Colour(outlineColour));
        g.drawRoundedRectangle(bounds, 6.0f, 1.0f);
        g.setColour(juce::Colour(textColour));
        g.setFont(titleFont());
        g.drawText(getName(), margin, margin / 2, getWidth() - 2 * margin, titleHeight,
                   juce::Justification::centredLeft, true);
    }

    void resized() override
    {
        int x = getWidth() - margin;
        for (auto it = buttons.rbegin(); it != buttons.rend(); ++it)
        {
            x -= buttonWidth;
            (*it)->setBounds(x, getHeight() - margin - buttonHeight, buttonWidth, buttonHeight);
            x -= margin / 2;
        }
        layoutBody(getLocalBounds()
                       .reduced(margin)
                       .withTrimmedTop(titleHeight)
                       .withTrimmedBottom(buttonHeight + margin));
    }

    bool keyPressed(const juce::KeyPress& key) override
    {
        if (key == juce::KeyPress::escapeKey && !buttons.empty())
        {
            buttons.back()->triggerClick();
            return true;
        }
        return false;
    }

    // Where the keyboard goes when the panel opens.
    virtual juce::Component& focusTarget() { return *this; }

  protected:
    virtual void layoutBody(juce::Rectangle<int> area) = 0;
    virtual void pressed(int index) = 0;

    juce::TextButton& button(int index) { return *buttons[static_cast<size_t>(index)]; }

  private:
    std::vector<std::unique_ptr<juce::TextButton>> buttons;
};

class MessagePanel final : public Panel
{
  public:
    MessagePanel(const juce::String& title, const juce::String& message,
                 const juce::StringArray& buttonTexts, std::function<void(int)> answered_)
        : Panel(title, buttonTexts), answered(std::move(answered_))
    {
        text.setComponentID("message");
        text.setText(message, juce::dontSendNotification);
        text.setFont(juce::Font(15.0f, juce::Font::plain));
        text.setJustificationType(juce::Justification::topLeft);
        text.setBorderSize(juce::BorderSize<int>(2, 0, 2, 0)); // in line with the title
        text.setColour(juce::Label::textColourId, juce::Colour(textColour));
        addAndMakeVisible(text);
        setComponentID("messagePanel");
        setSize(380, 150);
    }

    bool keyPressed(const juce::KeyPress& key) override
    {
        if (key == juce::KeyPress::returnKey)
        {
            button(0).triggerClick();
            return true;
        }
        return Panel::keyPressed(key);
    }

  private:
    void layoutBody(juce::Rectangle<int> area) override { text.setBounds(area); }
    void pressed(int index) override
    {
        if (answered)
            std::exchange(answered, nullptr)(index);
    }

    juce::Label text;
    std::function<void(int)> answered;
};

class FilePanel final : public Panel, private juce::FileBrowserListener
{
  public:
    FilePanel(const juce::String& title, const juce::String& patterns, bool saveMode,
              const juce::File& startFolder, std::function<void(const juce::File&)> chosen_)
        : Panel(title, {saveMode ? "Save" : "Open", "Cancel"}), filter(patterns, "*", {}),
          browser((saveMode ? juce::FileBrowserComponent::saveMode
                            : juce::FileBrowserComponent::openMode) |
                      juce::FileBrowserComponent::canSelectFiles,
                  startFolder, &filter, nullptr),
          chosen(std::move(chosen_))
    {
        browser.addListener(this);
        addAndMakeVisible(browser);
        setComponentID("filePanel");
        setSize(640, 480);
        selectionChanged();
        // The name box keeps Escape for itself; there it cancels the dialog too.
        if (auto* name = dynamic_cast<juce::TextEditor*>(&focusTarget()))
            name->onEscapeKey = [this] { pressed(1); };
    }

    ~FilePanel() override { browser.removeListener(this); }

    // The file name box, so that a name can be typed at once.
    juce::Component& focusTarget() override
    {
        for (juce::Component* child : browser.getChildren())
            if (dynamic_cast<juce::TextEditor*>(child) != nullptr)
                return *child;
        return *this;
    }

  private:
    void layoutBody(juce::Rectangle<int> area) override { browser.setBounds(area); }

    void pressed(int index) override
    {
        if (index != 0)
            answer(juce::File());
        else
            choose(browser.getSelectedFile(0));
    }

    // The first button or Return in the name box: a file to open must exist, a name to save to
    // must not be a folder.
    void choose(const juce::File& file)
    {
        if (browser.currentFileIsValid())
            answer(file);
    }

    void answer(const juce::File& file)
    {
        if (chosen)
            std::exchange(chosen, nullptr)(file);
    }

    void selectionChanged() override { button(0).setEnabled(browser.currentFileIsValid()); }
    void fileClicked(const juce::File&, const juce::MouseEvent&) override {}
    void fileDoubleClicked(const juce::File& file) override
    {
        selectionChanged();
        choose(file);
    }
    void browserRootChanged(const juce::File&) override {}

    juce::WildcardFileFilter filter;
    juce::FileBrowserComponent browser;
    std::function<void(const juce::File&)> chosen;
};

} // namespace

// Covers the editor while a panel is open: it takes every click and wheel movement that misses
// the panel, so that nothing beneath changes.
class Veil final : public juce::Component
{
  public:
    Veil(std::unique_ptr<juce::Component> panel_) : panel(std::move(panel_))
    {
        setComponentID("dialogVeil");
        addAndMakeVisible(*panel);
    }

    void paint(juce::Graphics& g) override { g.fillAll(juce::Colour(veilColour)); }
    void resized() override { panel->setCentrePosition(getLocalBounds().getCentre()); }
    void mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails&) override {}

    juce::Component& content() { return *panel; }

  private:
    std::unique_ptr<juce::Component> panel;
};

EditorDialogs::EditorDialogs(juce::Component& editor_)
    : editor(editor_), lastFolder(juce::File::getSpecialLocation(juce::File::userHomeDirectory))
{
}

EditorDialogs::~EditorDialogs()
{
    // An answer that has not been delivered yet never is.
    cancelPendingUpdate();
}

juce::Component* EditorDialogs::panel() const
{
    return veil != nullptr ? &veil->content() : nullptr;
}

void EditorDialogs::show(std::unique_ptr<juce::Component> content)
{
    auto next = std::make_unique<Veil>(std::move(content));
    next->setBounds(editor.getLocalBounds());
    juce::Component* focus = &next->content();
    if (auto* p = dynamic_cast<Panel*>(focus))
        focus = &p->focusTarget();
    // One panel at a time: the editor starts the next only once the last has answered.
    veil = std::move(next);
    editor.addAndMakeVisible(*veil);
    // The panel's parts took their colours from JUCE's default look when they were made; now
    // inside the editor, they take the editor's.
    veil->sendLookAndFeelChange();
    if (focus->isShowing())
        focus->grabKeyboardFocus();
}

void EditorDialogs::chooseFile(const juce::String& title, const juce::String& patterns,
                               bool saveMode, std::function<void(const juce::File&)> chosen)
{
    show(std::make_unique<FilePanel>(title, patterns, saveMode, lastFolder,
                                     [this, chosen = std::move(chosen)](const juce::File& file)
                                     {
                                         if (file != juce::File())
                                             lastFolder = file.getParentDirectory();
                                         finish([chosen, file] { chosen(file); });
                                     }));
}

void EditorDialogs::showMessage(const juce::String& title, const juce::String& message,
                                const juce::StringArray& buttons, std::function<void(int)> answered)
{
    show(std::make_unique<MessagePanel>(title, message, buttons,
                                        [this, answered = std::move(answered)](int index)
                                        { finish([answered, index] { answered(index); }); }));
}

void EditorDialogs::finish(std::function<void()> answer)
{
    // Called from a button of the panel: the panel must outlive this call, so it only hides
    // now and goes with the message.
    if (veil != nullptr)
        veil->setVisible(false);
    pendingAnswer = std::move(answer);
    triggerAsyncUpdate();
}

void EditorDialogs::handleAsyncUpdate()
{
    veil.reset();
    if (pendingAnswer)
        std::exchange(pendingAnswer, nullptr)();
}

} // namespace zoral::editor
