#include "editor/ChannelStrip.h"

#include "editor/ControlKinds.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cstring>

namespace zoral
{

namespace
{

constexpr juce::uint32 black = 0xff000000;
constexpr juce::uint32 white = 0xffffffff;
constexpr juce::uint32 outlineGrey = 0xff808080;
// The text of a channel that does not play: 5.6 : 1 against white.
constexpr juce::uint32 offGrey = 0xff686868;
// The oscilloscope: a pale field and a dark blue trace (6.0 : 1 against the field).
constexpr juce::uint32 scopeField = 0xfff0f0f0;
constexpr juce::uint32 scopeTrace = 0xff1d5f8a;

constexpr int letterWidth = 16;
constexpr int noteWidth = 40;
constexpr int padding = 4;

bool sameView(const ChannelView& a, const ChannelView& b)
{
    return a.inUse == b.inUse && a.part == b.part && a.instrument == b.instrument &&
           a.note == b.note && a.nameLength == b.nameLength &&
           std::memcmp(a.name, b.name,
                       static_cast<size_t>(std::clamp(a.nameLength, 0, nameCapacity))) == 0;
}

// Where the trace starts among `count` levels: the last rise through the middle of their range
// that still leaves `window` levels after it, else the start of the last `window` levels.
int32_t traceStart(const float* levels, int32_t count, int32_t window)
{
    const int32_t latest = count - window;
    const auto [lo, hi] = std::minmax_element(levels, levels + count);
    if (*hi - *lo < 1.0e-6f)
        return latest;
    const float middle = 0.5f * (*lo + *hi);
    for (int32_t i = latest; i > 0; --i)
        if (levels[i - 1] < middle && levels[i] >= middle)
            return i;
    return latest;
}

} // namespace

ChannelPanel::ChannelPanel(int channelIndex) : channel(channelIndex)
{
    shown.part = -1;
    shown.instrument = -1;
    shown.note = -1;
    setOpaque(true);
}

void ChannelPanel::show(const ChannelView& view, const float* levels, int32_t count)
{
    std::array<float, scopeWidth> newLow{};
    std::array<float, scopeWidth> newHigh{};
    if (view.inUse && count > 0)
    {
        const int32_t window = std::min(count, static_cast<int32_t>(scopeSamples));
        const int32_t start = traceStart(levels, count, window);
        for (int x = 0; x < scopeWidth; ++x)
        {
            // Each column holds its share of the window, at least one sample.
            const int32_t from = start + x * window / scopeWidth;
            const int32_t to = std::max(from + 1, start + (x + 1) * window / scopeWidth);
            const auto [lo, hi] = std::minmax_element(levels + from, levels + to);
            newLow[static_cast<size_t>(x)] = std::clamp(*lo, 0.0f, 1.0f);
            newHigh[static_cast<size_t>(x)] = std::clamp(*hi, 0.0f, 1.0f);
        }
    }
    if (sameView(view, shown) && newLow == low && newHigh == high)
        return;
    shown = view;
    low = newLow;
    high = newHigh;
    repaint();
}

juce::String ChannelPanel::letterText() const
{
    return juce::String::charToString(static_cast<juce::juce_wchar>('A' + channel));
}

juce::String ChannelPanel::instrumentText() const
{
    if (!shown.inUse)
        return "off with one voice";
    return juce::String(shown.instrument) + " " + instrumentNameText(shown.name, shown.nameLength);
}

juce::String ChannelPanel::noteText() const
{
    if (!shown.inUse)
        return {};
    if (shown.note < 0 || shown.note > 127)
        return "---";
    // Middle C (MIDI note 60) is C4.
    return juce::MidiMessage::getMidiNoteName(shown.note, true, true, 4);
}

void ChannelPanel::paint(juce::Graphics& g)
{
    const juce::Rectangle<int> area = getLocalBounds();
    g.fillAll(juce::Colour(white));
    g.setColour(juce::Colour(outlineGrey));
    g.drawRoundedRectangle(area.toFloat().reduced(0.5f), 3.0f, 1.0f);

    juce::Rectangle<int> inside = area.reduced(padding, 0);
    const juce::Rectangle<int> scope = inside.removeFromRight(scopeWidth).reduced(0, 3);
    inside.removeFromRight(padding);
    const juce::Rectangle<int> note = inside.removeFromRight(noteWidth);
    const juce::Rectangle<int> letter = inside.removeFromLeft(letterWidth);

    const juce::Colour text(shown.inUse ? black : offGrey);
    g.setColour(text);
    g.setFont(juce::Font(15.0f, juce::Font::bold));
    g.drawText(letterText(), letter, juce::Justification::centredLeft, false);
    g.setFont(juce::Font(15.0f, juce::Font::plain));
    g.drawText(instrumentText(), inside, juce::Justification::centredLeft, true);
    g.drawText(noteText(), note, juce::Justification::centredRight, false);

    if (!shown.inUse)
        return;
    g.setColour(juce::Colour(scopeField));
    g.fillRect(scope);
    // Each column a bar from its lowest to its highest level, on whole pixels: level 0 at the
    // field's bottom row, 1 at its top row.
    g.setColour(juce::Colour(scopeTrace));
    const int bottom = scope.getBottom() - 1;
    const float rows = static_cast<float>(scope.getHeight() - 1);
    for (int x = 0; x < scopeWidth; ++x)
    {
        const int top = bottom - juce::roundToInt(high[static_cast<size_t>(x)] * rows);
        const int base = bottom - juce::roundToInt(low[static_cast<size_t>(x)] * rows);
        g.fillRect(scope.getX() + x, top, 1, base - top + 1);
    }
}

} // namespace zoral
