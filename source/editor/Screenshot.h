// The editor painted into an image without a display: for the documentation's screenshot and
// the zoral tool. The caller runs JUCE's GUI (juce::ScopedJuceInitialiser_GUI) meanwhile.
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace zoral
{

class AY;

namespace editor
{

// The editor as it opens on this processor, at `scale` device pixels per logical pixel:
// 980 x 700 at 1, 1960 x 1400 at 2. Drawn at that resolution, not enlarged.
juce::Image renderEditor(AY& processor, float scale);

// The same as a PNG file's bytes.
juce::MemoryBlock renderEditorPng(AY& processor, float scale);

} // namespace editor
} // namespace zoral
