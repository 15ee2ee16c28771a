#include "editor/ControlKinds.h"

namespace zoral
{

namespace
{

// Colours are ARGB with alpha in the top byte: ff is opaque, 00 lets everything through.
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

// A bar's text box covers the whole bar in this look, so the 80 by 20 size does not limit where
// the value appears.
void setupBarSlider(juce::Slider& slider, double lo, double hi, double step,
                    juce::Slider::Listener* listener)
{
    slider.setSliderStyle(juce::Slider::LinearBar);
    slider.setTextBoxStyle(juce::Slider::TextBoxLeft, false, 80, 20);
    slider.setRange(lo, hi, step);
    slider.addListener(listener);
}

// The box width of 40 is exactly the limit createSliderTextBox tests for, so these boxes get the
// smaller font; at 41 they would fall back to the stock one.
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
    // The empty text is what makes EditorLook::drawToggleButton centre the tick box.
    toggle.setButtonText({});
    toggle.addListener(listener);
}

void setupTextButton(juce::TextButton& button, const juce::String& caption,
                     juce::Button::Listener* listener)
{
    button.setButtonText(caption);
    button.addListener(listener);
}

// Call this once per box: items are appended and the ids start again at 1, so a second call would
// create duplicates. Nothing is selected afterwards.
void setupChoiceBox(juce::ComboBox& box, std::initializer_list<const char*> items,
                    juce::ComboBox::Listener* listener)
{
    box.setEditableText(false);
    box.setJustificationType(juce::Justification::centredLeft);
    box.setTextWhenNothingSelected({});
    box.setTextWhenNoChoicesAvailable({});
    // JUCE reserves id 0 for "nothing selected", so the item at index 0 has id 1.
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

namespace
{
// Outlines of boxes, buttons and switches: 3.9 : 1 against the white panel, where JUCE's light
// scheme has #dddddd (1.4 : 1).
constexpr juce::uint32 outlineGrey = 0xff808080;
} // namespace

EditorLook::EditorLook()
{
    ColourScheme scheme = getLightColourScheme();
    scheme.setUIColour(ColourScheme::UIColour::outline, juce::Colour(outlineGrey));
    setColourScheme(scheme);
    setColour(juce::ToggleButton::tickDisabledColourId, juce::Colour(outlineGrey));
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
    // In a 20 by 20 toggle the side is 16.5 and both offsets are (20 - 16.5) / 2 = 1.75. A toggle
    // smaller than 16.5 gets a box as large as its shorter edge.
    drawTickBox(g, button, (static_cast<float>(button.getWidth()) - side) * 0.5f,
                (static_cast<float>(button.getHeight()) - side) * 0.5f, side, side,
                button.getToggleState(), button.isEnabled(), shouldDrawButtonAsHighlighted,
                shouldDrawButtonAsDown);
}

namespace
{
// Below this width a choice box gets the small arrow.
constexpr int narrowChoiceWidth = 60;
// Used for both the chevron and the text area, which keeps the two from overlapping.
constexpr int narrowArrowWidth = 10;
// Number boxes this narrow get the smaller font and a thin border.
constexpr int narrowTextBoxWidth = 40;
} // namespace

void EditorLook::drawComboBox(juce::Graphics& g, int width, int height, bool isButtonDown,
                              int buttonX, int buttonY, int buttonW, int buttonH,
                              juce::ComboBox& box)
{
    // positionComboBoxText must test the same limit, or the text would be laid out for the other
    // arrow. A width of exactly 60 still gets the stock look.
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
    // Half a pixel inwards keeps the one pixel outline, which is centred on its path, inside the
    // box.
    g.drawRoundedRectangle(bounds.reduced(0.5f), 3.0f, 1.0f);

    // A chevron in the box's right end.
    const float right = static_cast<float>(width) - 4.0f;
    // For a box 50 wide and 20 high, right is 46, left is 38 and middle is 10, so the chevron runs
    // from (38, 8) down to (42, 12) and up to (46, 8).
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
    // At width 50 the label starts at 1 and is 36 wide, so it ends at 37, just left of the
    // chevron's start at 38.
    label.setBounds(1, 1, box.getWidth() - narrowArrowWidth - 4, box.getHeight() - 2);
    label.setFont(getComboBoxFont(box));
}

juce::Label* EditorLook::createSliderTextBox(juce::Slider& slider)
{
    juce::Label* box = LookAndFeel_V4::createSliderTextBox(slider);
    if (!slider.isBar() && slider.getTextBoxWidth() <= narrowTextBoxWidth)
        box->setBorderSize(juce::BorderSize<int>(1, 1, 1, 1));
    return box;
}

juce::String EditorLook::widestValueText(juce::Slider& slider)
{
    // Digits are all of one width in the faces at hand, so the longest text of the range's
    // ends is its widest: a minus sign and all of the digits, or the most digits.
    const juce::String lo = slider.getTextFromValue(slider.getMinimum());
    const juce::String hi = slider.getTextFromValue(slider.getMaximum());
    const juce::Font f(15.0f, juce::Font::plain);
    return f.getStringWidthFloat(lo) > f.getStringWidthFloat(hi) ? lo : hi;
}

juce::Font EditorLook::numberBoxFont(juce::Slider& slider, const juce::Label& box)
{
    // The number boxes keep their sizes; the font makes the widest value fit: as high as it
    // can be up to the box's own height, and narrowed down to 85 % before it gets lower, never
    // below 11 pixels.
    constexpr float minimumHeight = 11.0f;
    constexpr float leastNarrowing = 0.85f;
    const float preferred = slider.isBar() || box.getWidth() > narrowTextBoxWidth ? 15.0f : 13.0f;
    const float room = static_cast<float>(box.getWidth() - box.getBorderSize().getLeftAndRight()) -
                       2.0f * numberMargin;
    if (room <= 0.0f)
        return juce::Font(preferred, juce::Font::plain);
    const juce::String widest = widestValueText(slider);
    for (float height = preferred;; height -= 0.5f)
    {
        juce::Font f(height, juce::Font::plain);
        const float width = f.getStringWidthFloat(widest);
        const float narrowing = width <= room ? 1.0f : room / width;
        if (narrowing >= leastNarrowing || height <= minimumHeight)
        {
            // A hair under the room, so that rounding inside JUCE's text layout never finds it
            // too wide and squeezes it further.
            f.setHorizontalScale(narrowing < 1.0f ? narrowing * 0.995f : 1.0f);
            return f;
        }
    }
}

juce::Font EditorLook::getLabelFont(juce::Label& label)
{
    // A slider's only label is its number box.
    if (auto* slider = dynamic_cast<juce::Slider*>(label.getParentComponent()))
        return numberBoxFont(*slider, label);
    return LookAndFeel_V4::getLabelFont(label);
}

namespace
{

class StepButton final : public juce::TextButton
{
  public:
    explicit StepButton(bool isIncrement)
        : juce::TextButton(isIncrement ? "+" : "-"), increment(isIncrement)
    {
    }

    // The sign drawn as bars two pixels thick on whole pixels, in the text colour: crisp and
    // dark at any scale, where the font's thin "+" and hyphen blur to a light grey.
    void paintButton(juce::Graphics& g, bool highlighted, bool down) override
    {
        auto& look = getLookAndFeel();
        look.drawButtonBackground(g, *this, findColour(juce::TextButton::buttonColourId),
                                  highlighted, down);
        const int side = std::min(getWidth(), getHeight());
        const int arm = std::max(3, side / 5); // half the bar's length
        const int cx = getWidth() / 2;
        const int cy = getHeight() / 2;
        g.setColour(findColour(juce::TextButton::textColourOffId));
        g.fillRect(cx - arm, cy - 1, 2 * arm, 2);
        if (increment)
            g.fillRect(cx - 1, cy - arm, 2, 2 * arm);
    }

    // Called before the slider's own handler steps its value.
    void clicked() override
    {
        if (auto* window = findParentComponentOfClass<CatchUp>())
            window->catchUp();
    }

  private:
    const bool increment;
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
