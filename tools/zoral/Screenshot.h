// zoral screenshot: the editor window drawn into a PNG file without a display.
#pragma once

namespace zoral::tool
{

// zoral screenshot -o OUT.png [--state S.aystate] [--scale F]. Throws ToolError.
int commandScreenshot(int argc, char** argv);

} // namespace zoral::tool
