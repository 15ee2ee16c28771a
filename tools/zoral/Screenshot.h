// zoral screenshot: the editor window drawn into a PNG file without a display.
#pragma once

#include <string>

namespace zoral::tool
{

struct ScreenshotOptions
{
    std::string output;
    std::string state;   // loaded first, as a host restores a project; empty: the defaults
    int instrument = -1; // then edited and played, as choosing it in the editor does
    double scale = 1.0;  // device pixels per editor pixel
    // A piece (a MIDI file or an events text, as render takes) played with the editor open
    // from its start to `at` seconds, at 44.1 kHz, before the window is drawn; empty: none.
    std::string play;
    double at = 1.0;
};

// Throws ToolError.
void runScreenshot(const ScreenshotOptions& options);

} // namespace zoral::tool
