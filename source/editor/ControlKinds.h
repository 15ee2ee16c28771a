// The kinds of control the editor is built from: how each kind of label, slider, button, choice
// box and scroll bar is set up. The editor window and its grids use only these.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <initializer_list>

namespace zoral
{

// A fixed text beside a control: not editable.
void setupCaptionLabel(juce::Label& label, const juce::String& text);

// The instrument's name: editable on a single or double click; leaving the field keeps the
// edit.
void setupNameLabel(juce::Label& label, juce::Label::Listener* listener);

// A grid's row number; its text and colour are set by the grid refresh.
void setupRowNumberLabel(juce::Label& label);

// A number drawn as a filled bar with its value inside, typed in on a double click.
void setupBarSlider(juce::Slider& slider, double lo, double hi, double step,
                    juce::Slider::Listener* listener);

// A number with increment and decrement buttons beside its text box.
void setupStepSlider(juce::Slider& slider, double lo, double hi, double step,
                     juce::Slider::Listener* listener);

void setupToggle(juce::ToggleButton& toggle, juce::Button::Listener* listener);

void setupTextButton(juce::TextButton& button, const juce::String& caption,
                     juce::Button::Listener* listener);

// Items get the ids 1, 2, ... in order.
void setupChoiceBox(juce::ComboBox& box, std::initializer_list<const char*> items,
                    juce::ComboBox::Listener* listener);

void setupScrollBar(juce::ScrollBar& bar, juce::ScrollBar::Listener* listener);

// A window whose controls can show an older state than the one stored (a load has happened
// since it last refreshed them). Its step buttons ask it to catch up just before a click
// acts, so that the click steps the value now stored rather than the one shown before.
class CatchUp
{
  public:
    virtual ~CatchUp() = default;
    virtual void catchUp() = 0;
};

// The editor's look: JUCE's current look in its light colours (the panel is white) with
// outlines dark enough to see, the arrow buttons on scroll bars, which step a grid by one row,
// toggles without text drawn as a tick box in the middle of their bounds, narrow choice boxes
// (the grid's volume slide) with a small arrow, number boxes in a font that fits their widest
// value, and step buttons with a solid sign.
class EditorLook : public juce::LookAndFeel_V4
{
  public:
    EditorLook();

    bool areScrollbarButtonsVisible() override { return true; }
    void drawToggleButton(juce::Graphics& g, juce::ToggleButton& button,
                          bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawComboBox(juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX,
                      int buttonY, int buttonW, int buttonH, juce::ComboBox& box) override;
    void positionComboBoxText(juce::ComboBox& box, juce::Label& label) override;
    juce::Label* createSliderTextBox(juce::Slider& slider) override;
    // A number box's font: the widest value of its slider's range fits inside it, with
    // numberMargin pixels to spare on each side.
    juce::Font getLabelFont(juce::Label& label) override;
    static juce::Font numberBoxFont(juce::Slider& slider, const juce::Label& box);
    static juce::String widestValueText(juce::Slider& slider);
    static constexpr float numberMargin = 2.0f;
    // The increment and decrement buttons of step sliders: they let the window catch up
    // before they act (CatchUp).
    juce::Button* createSliderButton(juce::Slider& slider, bool isIncrement) override;
    // The file dialog's "up" button, with its arrow in the editor's text colour (JUCE's takes
    // the colour of the look that the button is made under, before it joins the editor).
    juce::Button* createFileBrowserGoUpButton() override;
};

} // namespace zoral
