#include "editor/Screenshot.h"

#include "editor/AYGUI.h"
#include "processor/AY.h"

namespace zoral::editor
{

juce::Image renderEditor(AY& processor, float scale)
{
    AYGUI gui(processor);
    // As the window looks once the first refresh has filled the parameter controls.
    gui.refreshParameterControls();
    return gui.createComponentSnapshot(gui.getLocalBounds(), true, scale);
}

juce::MemoryBlock renderEditorPng(AY& processor, float scale)
{
    const juce::Image image = renderEditor(processor, scale);
    juce::MemoryBlock png;
    juce::MemoryOutputStream out(png, false);
    juce::PNGImageFormat().writeImageToStream(image, out);
    out.flush();
    return png;
}

} // namespace zoral::editor
