// The editor's file dialog and message boxes, drawn inside the editor itself.
//
// Each one is a panel over a veil that covers the whole editor: the controls beneath take no
// clicks while it is open, so the editor runs one file action at a time. Nothing here is a
// window of its own or in JUCE's modal state. A host closes the editor whenever it likes
// (JUCE's VST 2.4 wrapper would keep an editor with a modal window alive past its host
// window, and a message box on the desktop outlives the editor); a panel is a child of the
// editor, so closing the editor closes it, and its answer, which only ever arrives through a
// message posted by the panel's owner, is never delivered.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace zoral::editor
{

class Veil;

class EditorDialogs : private juce::AsyncUpdater
{
  public:
    explicit EditorDialogs(juce::Component& editor);
    ~EditorDialogs() override;
    EditorDialogs(const EditorDialogs&) = delete;
    EditorDialogs& operator=(const EditorDialogs&) = delete;

    // A file to open (saveMode false) or to save to; `chosen` gets juce::File() when the user
    // cancels.
    void chooseFile(const juce::String& title, const juce::String& patterns, bool saveMode,
                    std::function<void(const juce::File&)> chosen);
    // A message with buttons; `answered` gets the index of the button pressed (Return presses
    // the first, Escape the last).
    void showMessage(const juce::String& title, const juce::String& message,
                     const juce::StringArray& buttons, std::function<void(int)> answered);

    bool isShowing() const { return veil != nullptr; }
    // The panel on show, or nullptr: for tests and screenshots.
    juce::Component* panel() const;

  private:
    friend class Veil;
    // The panel has been answered: it goes, and the answer follows from the message loop.
    void finish(std::function<void()> answer);
    void handleAsyncUpdate() override;
    void show(std::unique_ptr<juce::Component> panel);

    juce::Component& editor;
    std::unique_ptr<Veil> veil;
    std::function<void()> pendingAnswer;
    // Where the next file dialog starts: the folder of the last chosen file.
    juce::File lastFolder;
};

} // namespace zoral::editor
