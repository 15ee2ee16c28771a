// The plug-in's editor window: a fixed 980 x 700 panel of standard JUCE controls for the global
// chip settings, the edited instrument's parameters, name and tables, and the eight file
// buttons.
//
// The editor owns no engine data. It reaches the processor in two ways only:
// - parameters go through the processor's host path (setParameterNotifyingHost), so the host
//   records what the user does;
// - everything else (the edited and playing instrument and arpeggio, cells, lengths, loops,
//   the name, loads and saves) goes through the core's editor operations, which hand the
//   change to the audio thread without stopping it.
// It follows the processor by polling: every 50 ms the parameter controls copy the current
// values while the edited instrument is the playing one, and the grids are shown again after
// the editor's own actions. A copy into a control never notifies, so it never sends anything
// back.
//
// Every control has a component ID: its member name ("volumeSlider"), "instrumentRows[k].field"
// and "arpeggioRows[k].field" for the grid cells (k the visible row, field the row field or
// "number"), and a name ending in "Caption" for the fixed texts.
#pragma once

#include "core/ProcessorCore.h"
#include "editor/ControlKinds.h"
#include "editor/FileActions.h"
#include "editor/GridRows.h"
#include "engine/ParameterIndex.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>

namespace zoral
{

class AY;

// How the editor asks the user for a file and shows a failure. The real ones are JUCE's file
// dialog and message box; tests put in their own.
class FileDialogs
{
  public:
    virtual ~FileDialogs() = default;
    // Calls `chosen` once, later or at once, with the chosen file or with juce::File() when
    // the user cancels.
    virtual void chooseFile(const editor::FileActionInfo& action,
                            std::function<void(const juce::File&)> chosen) = 0;
    // Shows the "Error" box with the message; calls `dismissed` once the user has closed it.
    virtual void showError(const juce::String& message, std::function<void()> dismissed) = 0;
    // Asks whether an existing file may be replaced; calls `answered` once with the answer.
    // A save asks this about the file it would write (the chosen name with its extension)
    // when that file exists.
    virtual void confirmReplace(const editor::FileActionInfo& action, const juce::File& file,
                                std::function<void(bool)> answered) = 0;
};

// The dialog and boxes drawn inside this editor (editor/Dialogs.h); they close with it.
std::unique_ptr<FileDialogs> makeSystemFileDialogs(juce::Component& editor);

class AYGUI : public juce::AudioProcessorEditor,
              public juce::Button::Listener,
              public juce::Slider::Listener,
              public juce::ComboBox::Listener,
              public juce::ScrollBar::Listener,
              public juce::Label::Listener,
              public juce::Timer,
              public CatchUp
{
    // First, so that the look outlives every child that draws with it.
    AY& owner;
    EditorLook look;

  public:
    explicit AYGUI(AY& processorToEdit);
    ~AYGUI() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    // The host's display scale, as a transform on the whole editor. JUCE's wrappers pass 1 both
    // when a host sets 1 and when it says nothing (VST 2.4 and LV2 before any scale message,
    // LV2 hosts without ui:scaleFactor): then the desktop's own scale (Xft.dpi) holds.
    void setScaleFactor(float newScale) override;

    void buttonClicked(juce::Button* button) override;
    void sliderValueChanged(juce::Slider* slider) override;
    void comboBoxChanged(juce::ComboBox* box) override;
    void scrollBarMoved(juce::ScrollBar* bar, double newRangeStart) override;
    // The wheel over a grid scrolls it (its cells leave the wheel to the editor).
    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void labelTextChanged(juce::Label* label) override;
    void timerCallback() override;

    // Sends the value of one of the 22 parameter controls on.
    void pushParameter(juce::Component& control);
    // Stores a plain value of parameter 4..33 into the edited instrument, and sends it to the
    // engine and the host if that instrument is playing.
    void setInstrumentParameter(int index, double plain);

    // The parameter controls copy the current values, unless the edited instrument is not the
    // playing one.
    void refreshParameterControls();
    // What a selector does when a refresh changes the number it shows. Choose: it acts as the
    // user's choice of that number later (the edited instrument or arpeggio then plays too), as
    // after the editor's own actions and when it opens. Show: it only shows it, as after a load
    // that the editor did not start (a host restoring its session), so that what the load made
    // play keeps playing.
    enum class SelectorUpdate
    {
        Choose,
        Show
    };

    // Everything shows the current state again: the parameter controls as an editor opens,
    // both grids, their header controls and the name. After any load, at the next tick.
    void refreshAll(SelectorUpdate selectors);
    // Whether a load has happened since the view was last shown in full.
    bool viewIsStale() const;
    // Shows everything again if the view is stale; says whether it was.
    bool refreshIfStale(SelectorUpdate selectors = SelectorUpdate::Show);
    // Shows everything again if the view is stale (a step button asks before it acts).
    void catchUp() override;
    // What the parameter controls show when the editor opens.
    void showOpeningValues();
    // The grids, their header controls and the name show the edited instrument and arpeggio.
    void refreshInstrumentGrid(SelectorUpdate selectors = SelectorUpdate::Choose);
    void refreshArpeggioGrid(SelectorUpdate selectors = SelectorUpdate::Choose);

    void editInstrumentCell(juce::Component& cell);
    void editArpeggioCell(juce::Component& cell);

    // The first table row a grid shows: the integer part of its scroll bar's position.
    static int firstVisibleRow(const juce::ScrollBar& bar);

    // Starts a file action as its button does: nothing happens while another one is running.
    void startFileAction(editor::FileAction action);
    bool fileActionRunning() const { return fileActionBusy; }
    void setFileDialogs(std::unique_ptr<FileDialogs> dialogs);

    // The parameter controls cover parameters 0..21.
    static constexpr int numParameterControls = pLegato + 1;
    // The parameter control of parameter 0..21.
    juce::Component& parameterControl(int index);

    // --- Children, public so tests and tools can drive them ----------------------------------

    // The grid rows come first: their controls lie beneath the others where they overlap.
    std::array<InstrumentRowEditor, 16> instrumentRows;
    std::array<ArpeggioRowEditor, 16> arpeggioRows;

    GridScrollBar instrumentScrollBar{visibleRows};
    GridScrollBar arpeggioScrollBar{visibleRows};
    GridHeader instrumentHeader{instrumentNumberX, instrumentColumns, instrumentCells};
    GridHeader arpeggioHeader{arpeggioNumberX, arpeggioColumns, arpeggioCells};
    juce::Slider masterVolumeSlider;
    juce::Slider chipClockSlider;
    juce::ComboBox chipTypeBox;
    juce::Slider playRateSlider;
    juce::Slider insLengthSlider;
    juce::Slider insLoopSlider;
    juce::Slider arpLengthSlider;
    juce::Slider arpLoopSlider;
    juce::Slider instrumentSelector;
    juce::TextButton saveInstrumentButton;
    juce::TextButton importSampleButton;
    juce::TextButton importOrnamentButton;
    juce::Slider envMulSlider;
    juce::Slider envDivSlider;
    juce::Slider envShapeSlider;
    juce::Slider pbRangeSlider;
    juce::TextButton importEffectButton;
    juce::Slider tonePeriodSlider;
    juce::Slider noisePeriodSlider;
    juce::Slider envPeriodSlider;
    juce::Slider volumeSlider;
    juce::ToggleButton toneToggle;
    juce::ToggleButton noiseToggle;
    juce::ToggleButton envelopeToggle;
    juce::Slider instrumentRateSlider;
    juce::Slider arpRateSlider;
    juce::Label nameLabel;
    juce::Slider arpeggioSelector;
    juce::TextButton loadInstrumentButton;
    juce::TextButton saveStateButton;
    juce::TextButton loadStateButton;
    juce::Slider glideRateSlider;
    juce::Slider glideStepSlider;
    juce::ComboBox glideModeBox;
    juce::Slider pulseWidthSlider;
    juce::ToggleButton legatoToggle;
    juce::TextButton saveTrackButton;
    // The fixed texts, in the order they are created.
    std::array<juce::Label, 19> captions;

    // How the table describes a control (AYGUI.cpp).
    enum class Kind
    {
        Caption,
        Name,
        Header,
        Bar,  // bar slider
        Step, // slider with increment and decrement buttons
        Toggle,
        Button,
        Choice,
        ScrollBar,
    };
    // What a user's change of a control drives.
    struct Drive
    {
        enum class Target
        {
            Nothing,   // fixed texts, the scroll bars (they move the grids), the name label
            Parameter, // one of the parameters 0..21
            File,      // one of the eight file actions
            Header,    // a table's length or loop, or a selector: a handler of the whole value
        };
        Target target = Target::Nothing;
        ParameterIndex parameter = parameterIndexEnd;
        // A parameter control that covers less than its parameter's range stops at this top
        // (0: it covers the whole range).
        double top = 0.0;
        editor::FileAction action = editor::FileAction::LoadInstrument;
        void (AYGUI::*handler)(int) = nullptr;
        // A header control's range, in whole steps.
        int lo = 0;
        int hi = 0;
    };
    // One row of the component table.
    struct Control
    {
        juce::Component* component;
        Kind kind;
        const char* id;   // the component ID: the member's name, or the caption's
        const char* text; // caption text, button text, or choice items separated by '|'
        juce::Rectangle<int> bounds;
        Drive drive;
    };
    static constexpr int numControls = 60;

  private:
    // The 60 components in the order they are created, each with its kind, text, bounds and
    // what a user's change of it drives: the one description from which the set-up, the
    // bounds, the dispatch and the parameter controls are made.
    std::array<Control, numControls> componentTable();
    // The table's row of a component, or nullptr.
    const Control* controlOf(const juce::Component& component) const;
    // A user's change of any control: a grid cell, or the table's row of the control.
    void controlChanged(juce::Component& component);

    // What the header controls do with their new whole value.
    void changeInstrumentLength(int length);
    void changeInstrumentLoop(int loop);
    void changeArpeggioLength(int length);
    void changeArpeggioLoop(int loop);
    void chooseInstrument(int index);
    void chooseArpeggio(int value);

    void fileChosen(editor::FileAction action, const juce::File& file);
    void runChosenFile(editor::FileAction action, const juce::File& file);
    void fileActionFinished(editor::FileAction action);

    const std::array<Control, numControls> controls;
    // Derived from the table: the control of each parameter 0..21.
    std::array<juce::Component*, numParameterControls> parameterControls{};

    std::unique_ptr<FileDialogs> dialogs;
    bool fileActionBusy = false;
    // The core's load count when the view was last shown in full.
    uint64_t shownLoads = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AYGUI)
};

} // namespace zoral
