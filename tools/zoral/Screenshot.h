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
};

// Throws ToolError.
void runScreenshot(const ScreenshotOptions& options);

} // namespace zoral::tool
