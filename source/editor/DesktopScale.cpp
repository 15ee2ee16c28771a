#include "editor/DesktopScale.h"

#include <juce_core/juce_core.h>

#if JUCE_LINUX || JUCE_BSD
// JUCE's own X connection and its Xlib functions (loaded by JUCE at run time).
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#endif
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace zoral::editor
{

double scaleFromResources(const std::string& resources)
{
    // One resource a line, "name:" then blanks and the value; the last one of a name holds.
    double dpi = 0.0;
    std::istringstream lines(resources);
    for (std::string line; std::getline(lines, line);)
    {
        const size_t start = line.find_first_not_of(" \t");
        const std::string name = "Xft.dpi:";
        if (start == std::string::npos || line.compare(start, name.size(), name) != 0)
            continue;
        const char* value = line.c_str() + start + name.size();
        char* end = nullptr;
        const double v = std::strtod(value, &end);
        const bool onlyBlanksAfter =
            end != value && std::string(end).find_first_not_of(" \t\r") == std::string::npos;
        dpi = onlyBlanksAfter && v > 0.0 ? v : 0.0;
    }
    if (dpi <= 0.0)
        return 0.0;
    return std::clamp(dpi / 96.0, 1.0, 4.0);
}

bool hasDisplay()
{
#if JUCE_LINUX || JUCE_BSD
    // Made here if no window has been made yet: it opens the display named by DISPLAY.
    return juce::XWindowSystem::getInstance()->getDisplay() != nullptr;
#else
    return true;
#endif
}

double desktopScale()
{
#if JUCE_LINUX || JUCE_BSD
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    ::Display* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    if (display == nullptr)
        return 1.0;
    std::string resources;
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        auto* x = juce::X11Symbols::getInstance();
        const Atom property = x->xInternAtom(display, "RESOURCE_MANAGER", True);
        if (property != None)
        {
            Atom type = None;
            int format = 0;
            unsigned long count = 0;
            unsigned long remaining = 0;
            unsigned char* data = nullptr;
            // The whole text: xrdb keeps it well under this many 32-bit units.
            constexpr long maxUnits = 1 << 20;
            if (x->xGetWindowProperty(display, x->xDefaultRootWindow(display), property, 0,
                                      maxUnits, False, XA_STRING, &type, &format, &count,
                                      &remaining, &data) == Success &&
                data != nullptr)
            {
                if (type == XA_STRING && format == 8)
                    resources.assign(reinterpret_cast<const char*>(data), count);
                x->xFree(data);
            }
        }
    }
    const double scale = scaleFromResources(resources);
    return scale > 0.0 ? scale : 1.0;
#else
    return 1.0;
#endif
}

} // namespace zoral::editor
