#include "zoral/Screenshot.h"

#include "zoral/FileCommands.h"
#include "zoral/Outputs.h"
#include "zoral/Render.h"

#include "editor/Screenshot.h"
#include "processor/AY.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace zoral::tool
{

void runScreenshot(const ScreenshotOptions& o)
{
    OutputSet outputs;
    if (!o.state.empty())
        outputs.addInput(o.state, "--state");
    if (!o.play.empty())
        outputs.addInput(o.play, "--play");
    const size_t out = outputs.addOutput(o.output, "-o");
    RenderSettings settings;
    std::vector<TimedEvent> events;
    if (!o.play.empty())
    {
        events = readEvents(o.play, settings.sampleRate);
        settings.samples = std::llround(o.at * settings.sampleRate);
    }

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
    // The moment of the piece, rendered as a host would with the editor open; the samples
    // themselves are not kept.
    const auto play = [&]
    { renderEvents(*processor, events, settings, [](const float*, int32_t) {}); };
    const juce::MemoryBlock png = editor::renderEditorPng(
        *processor, static_cast<float>(o.scale), o.play.empty() ? std::function<void()>() : play);
    outputs.write(out, png.getData(), png.getSize());
    outputs.commit();
}

} // namespace zoral::tool
