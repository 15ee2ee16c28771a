/*
 * Opens a temporary editor on the processor, refreshes it once and returns its picture, as an
 * image or as PNG bytes.
 */
#include "editor/Screenshot.h"

#include "editor/AYGUI.h"
#include "processor/AY.h"

namespace zoral::editor
{

juce::Image renderEditor(AY& processor, float scale, const std::function<void()>& play)
{
    AYGUI gui(processor);
    if (play)
        play();
    // Called directly, since no message loop runs here to fire the timer.
    gui.timerCallback();
    return gui.createComponentSnapshot(gui.getLocalBounds(), true, scale);
}

juce::MemoryBlock renderEditorPng(AY& processor, float scale, const std::function<void()>& play)
{
    const juce::Image image = renderEditor(processor, scale, play);
    juce::MemoryBlock png;
    juce::MemoryOutputStream out(png, false);
    juce::PNGImageFormat().writeImageToStream(image, out);
    // Flushing trims the block to the bytes actually written.
    out.flush();
    return png;
}

} // namespace zoral::editor
