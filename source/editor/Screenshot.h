// The editor painted into an image without a display: for the documentation's screenshot and
// the zoral tool. The caller runs JUCE's GUI (juce::ScopedJuceInitialiser_GUI) meanwhile.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>

namespace zoral
{

class AY;

namespace editor
{

// The editor as it opens on this processor, at `scale` device pixels per logical pixel:
// 980 x 700 at 1, 1960 x 1400 at 2. Drawn at that resolution, not enlarged, as the window looks
// after its first timer refresh. `play`, if given, runs with the editor open before that
// refresh: audio rendered there (a moment of a piece) shows in the channel strip and its
// oscilloscopes as it would in the live window.
juce::Image renderEditor(AY& processor, float scale, const std::function<void()>& play = {});

// The same as a PNG file's bytes.
juce::MemoryBlock renderEditorPng(AY& processor, float scale,
                                  const std::function<void()>& play = {});

} // namespace editor
} // namespace zoral
