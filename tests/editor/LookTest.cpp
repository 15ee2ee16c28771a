// Readable at a glance: every number box's widest value fits inside it with a margin, at a
// font of at least 11 pixels narrowed to no less than 70 %; the outlines of number boxes,
// choice boxes, switches and a dialog's name box stand out from the white panel (3 : 1); and
// each step button's sign is near black at 1x and 2x, the + plainly more than the -.
#include "EditorFixture.h"

#include <cmath>
#include <map>

namespace zoral::test
{
namespace
{

using EditorLook = EditorTest;

// WCAG's contrast ratio of two colours.
double contrast(juce::Colour a, juce::Colour b)
{
    const auto luminance = [](juce::Colour c)
    {
        const auto channel = [](juce::uint8 v)
        {
            const double s = v / 255.0;
            return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.getRed()) + 0.7152 * channel(c.getGreen()) +
               0.0722 * channel(c.getBlue());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

juce::Label* numberBox(juce::Slider& slider)
{
    for (juce::Component* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*>(child))
            return label;
    return nullptr;
}

TEST_F(EditorLook, EveryNumberBoxFitsItsWidestValueWithAMargin)
{
    AYGUI& e = open();
    int boxes = 0;
    for (juce::Component* child : e.getChildren())
    {
        auto* slider = dynamic_cast<juce::Slider*>(child);
        if (slider == nullptr)
            continue;
        SCOPED_TRACE(slider->getComponentID());
        juce::Label* box = numberBox(*slider);
        ASSERT_NE(box, nullptr);
        const juce::String widest = zoral::EditorLook::widestValueText(*slider);
        const juce::Font font = box->getLookAndFeel().getLabelFont(*box);
        const float room =
            static_cast<float>(box->getWidth() - box->getBorderSize().getLeftAndRight()) -
            2.0f * zoral::EditorLook::numberMargin;
        EXPECT_LE(font.getStringWidthFloat(widest), room) << widest;
        EXPECT_GE(font.getHeight(), 11.0f) << widest;
        EXPECT_GE(font.getHorizontalScale(), 0.7f) << widest;
        ++boxes;
    }
    EXPECT_GT(boxes, 0);
}

TEST_F(EditorLook, SignsAndOutlinesStandOutFromThePanel)
{
    AYGUI& e = open();
    const juce::Colour white(0xffffffff);
    // The outlines of number boxes, choice boxes, buttons and switches.
    const struct
    {
        const char* what;
        juce::Colour colour;
    } outlines[] = {
        {"number box", e.insLengthSlider.findColour(juce::Slider::textBoxOutlineColourId)},
        {"choice box", e.chipTypeBox.findColour(juce::ComboBox::outlineColourId)},
        {"switch", e.toneToggle.findColour(juce::ToggleButton::tickDisabledColourId)},
        {"name box in a dialog", e.findColour(juce::TextEditor::outlineColourId)},
    };
    for (const auto& o : outlines)
        EXPECT_GE(contrast(o.colour, white), 3.0) << o.what << " " << o.colour.toString();

    // The darkest pixel of each step button's sign, drawn at 1x and 2x, is near black, and
    // the + has a bar across the -'s.
    for (const float scale : {1.0f, 2.0f})
        for (juce::Slider* slider : {&e.insLengthSlider, &e.instrumentRows[0].ePeriod})
        {
            std::map<juce::String, int> darkPixels;
            for (juce::Component* child : slider->getChildren())
            {
                auto* button = dynamic_cast<juce::Button*>(child);
                if (button == nullptr)
                    continue;
                SCOPED_TRACE(slider->getComponentID() + " " + button->getButtonText());
                const juce::Image image =
                    button->createComponentSnapshot(button->getLocalBounds(), true, scale);
                float darkest = 1.0f;
                int dark = 0;
                for (int y = 0; y < image.getHeight(); ++y)
                    for (int x = 0; x < image.getWidth(); ++x)
                    {
                        const float b = image.getPixelAt(x, y).getPerceivedBrightness();
                        darkest = std::min(darkest, b);
                        dark += b < 0.25f;
                    }
                EXPECT_LT(darkest, 0.1f);
                // A bar 2 pixels thick of at least 6: a sign, not a speck.
                EXPECT_GE(dark, static_cast<int>(12 * scale * scale));
                darkPixels[button->getButtonText()] = dark;
            }
            ASSERT_EQ(darkPixels.size(), 2u);
            EXPECT_GT(darkPixels["+"], darkPixels["-"] * 5 / 4) << slider->getComponentID();
        }
}

} // namespace
} // namespace zoral::test
