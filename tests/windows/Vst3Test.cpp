// The VST3 bundle's module as a VST3 host first sees it: it loads, InitDll succeeds, and the
// plug-in factory names the vendor and offers the instrument's audio module under its name.
#include "Platform.h"

#include <gtest/gtest.h>

#include <pluginterfaces/base/ipluginbase.h>

#include <string>

namespace
{

using Steinberg::IPluginFactory;
using Steinberg::PClassInfo;
using Steinberg::PFactoryInfo;

TEST(WindowsVst3, ModuleLoadsAndItsFactoryOffersZoral)
{
    std::string error;
    void* module = vsthost::platform::loadLibrary(ZORAL_VST3_PLUGIN, error);
    ASSERT_NE(module, nullptr) << error;
    using InitDll = bool (*)();
    using GetPluginFactory = IPluginFactory* (*)();
    const auto init = reinterpret_cast<InitDll>(vsthost::platform::findSymbol(module, "InitDll"));
    const auto exit = reinterpret_cast<InitDll>(vsthost::platform::findSymbol(module, "ExitDll"));
    const auto factoryOf = reinterpret_cast<GetPluginFactory>(
        vsthost::platform::findSymbol(module, "GetPluginFactory"));
    ASSERT_NE(init, nullptr);
    ASSERT_NE(exit, nullptr);
    ASSERT_NE(factoryOf, nullptr);
    ASSERT_TRUE(init());

    IPluginFactory* factory = factoryOf();
    ASSERT_NE(factory, nullptr);
    PFactoryInfo info{};
    EXPECT_EQ(factory->getFactoryInfo(&info), Steinberg::kResultOk);
    EXPECT_STREQ(info.vendor, "Quillfen");

    int audioModules = 0;
    for (Steinberg::int32 i = 0; i < factory->countClasses(); ++i)
    {
        PClassInfo c{};
        ASSERT_EQ(factory->getClassInfo(i, &c), Steinberg::kResultOk);
        // The category of a processor component (kVstAudioEffectClass).
        if (std::string(c.category) == "Audio Module Class")
        {
            ++audioModules;
            EXPECT_STREQ(c.name, "Zoral");
        }
    }
    EXPECT_EQ(audioModules, 1);
    factory->release();
    EXPECT_TRUE(exit());
}

} // namespace
