// A host that asks for the editor where there is no X display (a headless render server, a
// session opened without DISPLAY): effEditOpen opens nothing and says so, and the effEditClose
// that hosts send all the same, and the teardown after it, do not crash.
#include "VstHost.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{

using vsthost::Instance;

TEST(Vst2EditorWithoutDisplay, OpenOpensNothingAndCloseAfterItIsHarmless)
{
    // JUCE opens its display once, the first time it needs it; in this program nothing has
    // shown a window before, so without DISPLAY there is none.
    ::unsetenv("DISPLAY");
    for (void* parent : {static_cast<void*>(nullptr), reinterpret_cast<void*>(0x1234)})
    {
        SCOPED_TRACE(parent == nullptr ? "no parent window" : "a parent window id");
        Instance plugin;
        ERect* rect = nullptr;
        plugin.dispatch(effEditGetRect, 0, 0, &rect);
        EXPECT_EQ(plugin.dispatch(effEditOpen, 0, 0, parent), 0);
        plugin.dispatch(effEditIdle);
        plugin.dispatch(effEditClose);
        // The plug-in goes on working: a state round trip, then the host's teardown.
        const std::string state = plugin.chunk();
        EXPECT_FALSE(state.empty());
        plugin.setChunk(state);
        EXPECT_EQ(plugin.chunk(), state);
    }
}

} // namespace
