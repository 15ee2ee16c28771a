#include "zoral/Screenshot.h"

#include "zoral/FileCommands.h"
#include "zoral/Outputs.h"
#include "zoral/Render.h"

#include "editor/Screenshot.h"
#include "processor/AY.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace zoral::tool
{

void runScreenshot(const ScreenshotOptions& o)
{
    OutputSet outputs;
    if (!o.state.empty())
        outputs.addInput(o.state, "--state");
    const size_t out = outputs.addOutput(o.output, "-o");

    // The message manager, fonts and look of JUCE's GUI, without a window.
    juce::ScopedJuceInitialiser_GUI gui;
    auto processor = std::make_unique<AY>();
    if (!o.state.empty())
        loadStateFile(*processor, o.state);
    if (o.instrument >= 0)
    {
        // No audio runs here: the queued selection is made at once, as for a host that renders
        // nothing.
        ProcessorCore& core = processor->core();
        core.setEditInstrument(o.instrument);
        core.selectInstrument(o.instrument);
        core.applyQueuedWhenIdle();
    }
    const juce::MemoryBlock png = editor::renderEditorPng(*processor, static_cast<float>(o.scale));
    outputs.write(out, png.getData(), png.getSize());
    outputs.commit();
}

} // namespace zoral::tool
