// The strip below the grids: what each chip channel plays. One panel per channel A, B, C shows
// the channel's letter, the instrument it plays (number and name), its note, and a small
// oscilloscope of the channel's level over the last few hundredths of a second.
//
// The editor's timer hands each panel what the core reports (ProcessorCore::viewChannel) and
// the latest levels (ProcessorCore::readScope). A panel copies what it needs into storage of
// its own, so a refresh allocates nothing; only painting makes texts. It repaints only when what
// it shows has changed, so an idle editor repaints nothing.
#pragma once

#include "core/ProcessorCore.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>

namespace zoral
{

class ChannelPanel : public juce::Component
{
  public:
    // The oscilloscope's size in logical pixels, and how many host samples it spans (23 ms at
    // 44.1 kHz: a few periods of a bass note, many of a high one).
    static constexpr int scopeWidth = 104;
    static constexpr int scopeSamples = 1024;

    explicit ChannelPanel(int channel);

    // Shows what the channel plays and its last `count` levels (0..1, oldest first). The trace
    // starts where the level last rose through the middle of its range, early enough that the
    // scopeSamples after it are all there, so a steady tone stands still from one refresh to
    // the next. Without levels (no audio has run yet) the trace lies at 0, as for silence.
    void show(const ChannelView& view, const float* levels, int32_t count);

    // What the panel draws, as text: its letter, "3 Trio bass" (or why it does not play), and
    // the note ("C4", "---" for none).
    juce::String letterText() const;
    juce::String instrumentText() const;
    juce::String noteText() const;
    // Whether the oscilloscope is drawn: only for a channel the voice layout plays.
    bool scopeShown() const { return shown.inUse; }
    // The trace: per pixel column, the lowest and highest level of its samples.
    float columnLow(int x) const { return low[static_cast<size_t>(x)]; }
    float columnHigh(int x) const { return high[static_cast<size_t>(x)]; }

    void paint(juce::Graphics& g) override;

  private:
    const int channel;
    ChannelView shown{};
    std::array<float, scopeWidth> low{};
    std::array<float, scopeWidth> high{};
};

} // namespace zoral
