#include "editor/ControlKinds.h"

namespace zoral
{

namespace
{

constexpr juce::uint32 black = 0xff000000;
constexpr juce::uint32 transparent = 0x00000000;
constexpr juce::uint32 lightGrey = 0xffd3d3d3;

void setupFixedLabel(juce::Label& label, float fontHeight, juce::Justification justification)
{
    label.setFont(juce::Font(fontHeight, juce::Font::plain));
    label.setJustificationType(justification);
    label.setEditable(false, false, false);
    label.setColour(juce::TextEditor::textColourId, juce::Colour(black));
    label.setColour(juce::TextEditor::backgroundColourId, juce::Colour(transparent));
}

} // namespace

void setupCaptionLabel(juce::Label& label, const juce::String& text)
{
    setupFixedLabel(label, 15.0f, juce::Justification::centredLeft);
    label.setText(text, juce::dontSendNotification);
}

void setupNameLabel(juce::Label& label, juce::Label::Listener* listener)
{
    label.setFont(juce::Font(15.0f, juce::Font::plain));
    label.setJustificationType(juce::Justification::centred);
    label.setEditable(true, true, false);
    label.setColour(juce::Label::textColourId, juce::Colour(black));
    label.setColour(juce::Label::backgroundColourId, juce::Colour(lightGrey));
    label.addListener(listener);
}

void setupRowNumberLabel(juce::Label& label)
{
    setupFixedLabel(label, 14.0f, juce::Justification::centredRight);
}

void setupBarSlider(juce::Slider& slider, double lo, double hi, double step,
                    juce::Slider::Listener* listener)
{
    slider.setSliderStyle(juce::Slider::LinearBar);
    slider.setTextBoxStyle(juce::Slider::TextBoxLeft, false, 80, 20);
    slider.setRange(lo, hi, step);
    slider.addListener(listener);
}

void setupStepSlider(juce::Slider& slider, double lo, double hi, double step,
                     juce::Slider::Listener* listener)
{
    slider.setSliderStyle(juce::Slider::IncDecButtons);
    slider.setTextBoxStyle(juce::Slider::TextBoxLeft, false, 40, 20);
    slider.setRange(lo, hi, step);
    slider.addListener(listener);
}

void setupToggle(juce::ToggleButton& toggle, juce::Button::Listener* listener)
{
    toggle.setButtonText({});
    toggle.addListener(listener);
}

void setupTextButton(juce::TextButton& button, const juce::String& caption,
                     juce::Button::Listener* listener)
{
    button.setButtonText(caption);
    button.addListener(listener);
}

void setupChoiceBox(juce::ComboBox& box, std::initializer_list<const char*> items,
                    juce::ComboBox::Listener* listener)
{
    box.setEditableText(false);
    box.setJustificationType(juce::Justification::centredLeft);
    box.setTextWhenNothingSelected({});
    box.setTextWhenNoChoicesAvailable({});
    int id = 1;
    for (const char* item : items)
        box.addItem(item, id++);
    box.addListener(listener);
}

void setupScrollBar(juce::ScrollBar& bar, juce::ScrollBar::Listener* listener)
{
    // The arrows step by one row; the rest is the grid's (GridScrollBar).
    bar.setSingleStepSize(1.0);
    bar.addListener(listener);
}

EditorLook::EditorLook()
{
    setColourScheme(getLightColourScheme());
}

void EditorLook::drawToggleButton(juce::Graphics& g, juce::ToggleButton& button,
                                  bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    if (button.getButtonText().isNotEmpty())
    {
        LookAndFeel_V4::drawToggleButton(g, button, shouldDrawButtonAsHighlighted,
                                         shouldDrawButtonAsDown);
        return;
    }
    // The editor's toggles are 20 pixels square and carry no text: the box fills the middle,
    // where the base look would push it against the right edge.
    const float side =
        juce::jmin(16.5f, static_cast<float>(juce::jmin(button.getWidth(), button.getHeight())));
    drawTickBox(g, button, (static_cast<float>(button.getWidth()) - side) * 0.5f,
                (static_cast<float>(button.getHeight()) - side) * 0.5f, side, side,
                button.getToggleState(), button.isEnabled(), shouldDrawButtonAsHighlighted,
                shouldDrawButtonAsDown);
}

namespace
{
// Below this width a choice box gets the small arrow.
constexpr int narrowChoiceWidth = 60;
constexpr int narrowArrowWidth = 10;
// Number boxes this narrow get the smaller font and a thin border.
constexpr int narrowTextBoxWidth = 40;
} // namespace

void EditorLook::drawComboBox(juce::Graphics& g, int width, int height, bool isButtonDown,
                              int buttonX, int buttonY, int buttonW, int buttonH,
                              juce::ComboBox& box)
{
    if (width >= narrowChoiceWidth)
    {
        LookAndFeel_V4::drawComboBox(g, width, height, isButtonDown, buttonX, buttonY, buttonW,
                                     buttonH, box);
        return;
    }
    const juce::Rectangle<float> bounds(0.0f, 0.0f, static_cast<float>(width),
                                        static_cast<float>(height));
    g.setColour(box.findColour(juce::ComboBox::backgroundColourId));
    g.fillRoundedRectangle(bounds, 3.0f);
    g.setColour(box.findColour(juce::ComboBox::outlineColourId));
    g.drawRoundedRectangle(bounds.reduced(0.5f), 3.0f, 1.0f);

    // A chevron in the box's right end.
    const float right = static_cast<float>(width) - 4.0f;
    const float left = right - static_cast<float>(narrowArrowWidth) + 2.0f;
    const float middle = static_cast<float>(height) * 0.5f;
    juce::Path arrow;
    arrow.startNewSubPath(left, middle - 2.0f);
    arrow.lineTo((left + right) * 0.5f, middle + 2.0f);
    arrow.lineTo(right, middle - 2.0f);
    g.setColour(
        box.findColour(juce::ComboBox::arrowColourId).withAlpha(box.isEnabled() ? 0.9f : 0.2f));
    g.strokePath(arrow, juce::PathStrokeType(1.5f));
}

void EditorLook::positionComboBoxText(juce::ComboBox& box, juce::Label& label)
{
    if (box.getWidth() >= narrowChoiceWidth)
    {
        LookAndFeel_V4::positionComboBoxText(box, label);
        return;
    }
    label.setBorderSize(juce::BorderSize<int>(1, 3, 1, 1));
    label.setBounds(1, 1, box.getWidth() - narrowArrowWidth - 4, box.getHeight() - 2);
    label.setFont(getComboBoxFont(box));
}

juce::Label* EditorLook::createSliderTextBox(juce::Slider& slider)
{
    juce::Label* box = LookAndFeel_V4::createSliderTextBox(slider);
    if (!slider.isBar() && slider.getTextBoxWidth() <= narrowTextBoxWidth)
    {
        box->setFont(juce::Font(13.0f, juce::Font::plain));
        box->setBorderSize(juce::BorderSize<int>(1, 1, 1, 1));
    }
    return box;
}

namespace
{

class StepButton final : public juce::TextButton
{
  public:
    explicit StepButton(bool isIncrement) : juce::TextButton(isIncrement ? "+" : "-") {}

    // Called before the slider's own handler steps its value.
    void clicked() override
    {
        if (auto* window = findParentComponentOfClass<CatchUp>())
            window->catchUp();
    }
};

} // namespace

juce::Button* EditorLook::createSliderButton(juce::Slider&, bool isIncrement)
{
    return new StepButton(isIncrement);
}

juce::Button* EditorLook::createFileBrowserGoUpButton()
{
    auto* button = new juce::DrawableButton("up", juce::DrawableButton::ImageOnButtonBackground);
    juce::Path arrow;
    arrow.addArrow({50.0f, 100.0f, 50.0f, 0.0f}, 40.0f, 100.0f, 50.0f);
    juce::DrawablePath image;
    image.setFill(juce::Colour(black));
    image.setPath(arrow);
    button->setImages(&image);
    return button;
}

} // namespace zoral
