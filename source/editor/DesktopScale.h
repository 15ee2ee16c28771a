// The desktop the editor would open on: whether there is one, and its own display scale, for a
// host that gives the editor none.
#pragma once

#include <string>

namespace zoral::editor
{

// The scale an X resource text asks for: its "Xft.dpi" value divided by 96 (the dpi of a
// desktop at 1x), kept within 1..4; 0 when the text sets no Xft.dpi, or not a positive number.
double scaleFromResources(const std::string& resources);

// On Linux, the X server's resource database (what xrdb loads) read through JUCE's own
// connection: scaleFromResources of it, or 1 when it sets no Xft.dpi or there is no display.
// Elsewhere 1.
double desktopScale();

// Whether a window can be opened at all: on Linux, whether JUCE has a connection to an X
// display (a host without DISPLAY has none). Elsewhere true.
bool hasDisplay();

} // namespace zoral::editor
