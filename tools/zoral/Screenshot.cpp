#include "zoral/Screenshot.h"

#include "zoral/FileCommands.h"
#include "zoral/Render.h"

#include "editor/Screenshot.h"
#include "processor/AY.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace zoral::tool
{

namespace
{

const char* screenshotHelp = R"(zoral screenshot -o OUT.png [--state S.aystate] [--instrument N]
                 [--scale F]

Draws the editor window as it opens into a PNG file, without a display: 980 x 700 pixels, or
1960 x 1400 with --scale 2 (drawn at that resolution, not enlarged).

Options:
  -o, --output OUT.png   the PNG file to write (required)
  --state S.aystate      load this state first, as the host restores a project
  --instrument N         then edit and play instrument N (0..127), as choosing it in the
                         editor does
  --scale F              device pixels per editor pixel, 1 to 4 (default 1)
)";

double parseScale(const std::string& text)
{
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !std::isfinite(v) || v < 1.0 || v > 4.0)
        throw ToolError{"invalid value for --scale: \"" + text + "\" (1 to 4)"};
    return v;
}

int parseInstrument(const std::string& text)
{
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || v < 0 || v >= numInstruments)
        throw ToolError{"invalid value for --instrument: \"" + text + "\" (0 to 127)"};
    return static_cast<int>(v);
}

} // namespace

int commandScreenshot(int argc, char** argv)
{
    std::string output;
    std::string state;
    double scale = 1.0;
    int instrument = -1;
    for (int i = 2; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help")
        {
            std::fputs(screenshotHelp, stdout);
            return 0;
        }
        if (a != "-o" && a != "--output" && a != "--state" && a != "--scale" && a != "--instrument")
            throw ToolError{a.size() > 1 && a[0] == '-'
                                ? "unknown option " + a
                                : "screenshot takes no input file (see zoral screenshot --help)"};
        if (i + 1 >= argc)
            throw ToolError{"option " + a + " needs a value"};
        const std::string value = argv[++i];
        if (a == "--state")
            state = value;
        else if (a == "--scale")
            scale = parseScale(value);
        else if (a == "--instrument")
            instrument = parseInstrument(value);
        else
            output = value;
    }
    if (output.empty())
        throw ToolError{"screenshot needs -o OUT.png (see zoral screenshot --help)"};

    // The message manager, fonts and look of JUCE's GUI, without a window.
    juce::ScopedJuceInitialiser_GUI gui;
    auto processor = std::make_unique<AY>();
    if (!state.empty())
        loadStateFile(*processor, state);
    if (instrument >= 0)
    {
        // No audio runs here, so the selection is made at once rather than queued for a block.
        ProcessorCore& core = processor->core();
        core.setEditInstrument(instrument);
        core.withEngine(
            [instrument](Synth& s)
            {
                selectInstrument(s, instrument);
                return 0;
            });
    }
    const juce::MemoryBlock png = editor::renderEditorPng(*processor, static_cast<float>(scale));
    writeFileAtomically(output,
                        std::string(static_cast<const char*>(png.getData()), png.getSize()));
    return 0;
}

} // namespace zoral::tool
