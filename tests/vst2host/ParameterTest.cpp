// The 36 parameters as a host sees them: names, labels, display texts and their limits,
// values, and the automation the plug-in reports back.
#include "VstHost.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace
{

using vsthost::hostLog;
using vsthost::Instance;
using vsthost::MidiAt;

struct ParameterFacts
{
    const char* name;
    const char* defaultText;
};

const ParameterFacts parameters[36] = {
    {"ChipType", "0.00"},      {"ChipClock", "2000000.00"},
    {"PlayRate", "50.00"},     {"MasterVolume", "0.70"},
    {"Tone", "1.00"},          {"Noise", "1.00"},
    {"Envelope", "1.00"},      {"TonePeriod", "0.00"},
    {"NoisePeriod", "0.00"},   {"EnvPeriod", "0.00"},
    {"EnvMul", "1.00"},        {"EnvDiv", "1.00"},
    {"EnvShape", "0.00"},      {"Volume", "15.00"},
    {"PBRange", "2.00"},       {"InstrumentRate", "1.00"},
    {"ArpRate", "1.00"},       {"GlideMode", "0.00"},
    {"GlideRate", "1.00"},     {"GlideStep", "1.00"},
    {"PulseWidth", "4095.00"}, {"Legato", "0.00"},
    {"LFO1Target", "5.00"},    {"LFO1Shape", "0.00"},
    {"LFO1Rate", "0.40"},      {"LFO1Depth", "0.00"},
    {"LFO1Low", "16.00"},      {"LFO1High", "4095.00"},
    {"LFO2Target", "1.00"},    {"LFO2Shape", "0.00"},
    {"LFO2Rate", "8.00"},      {"LFO2Depth", "0.00"},
    {"LFO2Low", "-5.00"},      {"LFO2High", "5.00"},
    {"Voices", "1"},           {"VoiceMode", "poly"},
};

TEST(Vst2Parameters, NamesLabelsAndDefaultTextsOfAll36)
{
    Instance plugin;
    for (int i = 0; i < 36; ++i)
    {
        SCOPED_TRACE(parameters[i].name);
        size_t written = 0;
        const std::string name = plugin.text(effGetParamName, i, &written);
        EXPECT_EQ(name, parameters[i].name);
        EXPECT_LE(written, 16u) << "a name is at most 15 bytes and its terminator";
        EXPECT_EQ(plugin.text(effGetParamLabel, i), "");
        EXPECT_EQ(plugin.text(effGetParamDisplay, i), parameters[i].defaultText);
        EXPECT_EQ(plugin.dispatch(effCanBeAutomated, i), 1);
    }
    // "InstrumentRate" (14 bytes) arrives whole; nothing answers beyond the last index.
    EXPECT_EQ(plugin.text(effGetParamName, 15), "InstrumentRate");
    size_t written = 0;
    plugin.text(effGetParamName, 36, &written);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(plugin.dispatch(effCanBeAutomated, 36), 0);
}

TEST(Vst2Parameters, NormalizedValuesAfterConstruction)
{
    Instance plugin;
    const struct
    {
        int index;
        float value;
    } values[] = {
        {0, 0.0f},  {1, 0.71428561f},  {2, 49.0f / 199.0f}, {3, 0.7f},          {13, 1.0f},
        {18, 0.0f}, {26, 0.50012207f}, {32, 0.49996185f},   {24, 0.4f / 50.0f},
    };
    for (const auto& v : values)
        EXPECT_FLOAT_EQ(plugin.getParameter(v.index), v.value) << parameters[v.index].name;
}

TEST(Vst2Parameters, HostValuesConvertAndShowWithTwoDecimalsOrTheirName)
{
    const struct
    {
        int index;
        float value;
        const char* text;
    } cases[] = {
        {13, 0.5f, "8.00"},     {13, 0.49f, "7.00"},     {1, 1.0f, "2800000.00"},
        {1, 0.0f, "1.00"},      {26, 0.0f, "-65535.00"}, {26, 1.0f, "65535.00"},
        {17, 0.5f, "1.00"},     {0, 0.5f, "1.00"},       {0, 0.49f, "0.00"},
        {3, 0.25f, "0.25"},     {24, 1.0f, "50.00"},     {9, 1.0f, "65535.00"},
        {34, 0.49f, "1"},       {34, 0.5f, "3"},         {35, 0.49f, "poly"},
        {35, 1.0f, "channels"},
    };
    Instance plugin;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(parameters[c.index].name) + " = " + std::to_string(c.value));
        plugin.setParameter(c.index, c.value);
        EXPECT_EQ(plugin.getParameter(c.index), c.value);
        EXPECT_EQ(plugin.text(effGetParamDisplay, c.index), c.text);
    }
}

TEST(Vst2Parameters, DisplayTextsStayWithin23BytesAcrossTheRange)
{
    const std::regex twoDecimals("-?[0-9]+\\.[0-9]{2}|1|3|poly|channels");
    Instance plugin;
    for (int i = 0; i < 36; ++i)
        for (const float v : {0.0f, 0.001f, 0.3333f, 0.5f, 0.9999f, 1.0f})
        {
            SCOPED_TRACE(std::string(parameters[i].name) + " = " + std::to_string(v));
            plugin.setParameter(i, v);
            size_t written = 0;
            const std::string text = plugin.text(effGetParamDisplay, i, &written);
            EXPECT_LE(written, 24u);
            EXPECT_TRUE(std::regex_match(text, twoDecimals)) << text;
        }
}

// A host change is not echoed back as automation; a change from inside (a MIDI controller
// mapped to a parameter) is reported with its index and normalized value.
TEST(Vst2Parameters, ControllerChangesReachTheHostAsAutomation)
{
    Instance plugin;
    hostLog().clear();
    plugin.setParameter(13, 0.2f);
    EXPECT_TRUE(hostLog().calls(audioMasterAutomate).empty());

    vsthost::EventBlock events;
    // Controller 1 sets LFO2Depth (31) to v / 127; controller 10 sets Volume (13) to the plain
    // value v, clamped to 15.
    const MidiAt midi[] = {{0, {0xB0, 1, 127}}, {10, {0xB0, 10, 9}}, {20, {0xB0, 10, 100}}};
    plugin.processEvents(events.fill(midi, 3));
    float out[64];
    plugin.process(out, 64);

    const auto automation = hostLog().calls(audioMasterAutomate);
    ASSERT_EQ(automation.size(), 3u);
    EXPECT_EQ(automation[0].index, 31);
    EXPECT_FLOAT_EQ(automation[0].opt, 1.0f);
    EXPECT_EQ(automation[1].index, 13);
    EXPECT_FLOAT_EQ(automation[1].opt, 9.0f / 15.0f);
    EXPECT_EQ(automation[2].index, 13);
    EXPECT_FLOAT_EQ(automation[2].opt, 1.0f);
    EXPECT_EQ(plugin.text(effGetParamDisplay, 13), "15.00");
    EXPECT_EQ(plugin.text(effGetParamDisplay, 31), "1.00");
}

// A program change selects an instrument: its 30 parameters go to the host in index order
// (the display refresh that follows is checked in DisplayRefreshTest).
TEST(Vst2Parameters, ProgramChangeSendsTheInstrumentsParametersInOrder)
{
    Instance plugin;
    plugin.setParameter(13, 0.2f);
    hostLog().clear();

    vsthost::EventBlock events;
    const MidiAt midi[] = {{5, {0xC0, 3, 0}}};
    plugin.processEvents(events.fill(midi, 1));
    float out[64];
    plugin.process(out, 64);

    const auto automation = hostLog().calls(audioMasterAutomate);
    ASSERT_EQ(automation.size(), 30u);
    for (int k = 0; k < 30; ++k)
    {
        EXPECT_EQ(automation[static_cast<size_t>(k)].index, k + 4);
        EXPECT_EQ(automation[static_cast<size_t>(k)].opt, plugin.getParameter(k + 4));
    }
    // The instrument's stored Volume is back, not the host's 0.2.
    EXPECT_EQ(plugin.text(effGetParamDisplay, 13), "15.00");
}

// A text typed into the host is read as a plain value (clamped into the range); a text that
// is no number changes nothing.
TEST(Vst2Parameters, TextFromTheHostSetsThePlainValue)
{
    const struct
    {
        int index;
        const char* text;
        const char* shown;
    } cases[] = {
        {13, "8", "8.00"},        {13, " 7.4 ", "7.00"}, {13, "100", "15.00"}, {13, "-3", "0.00"},
        {1, "1e6", "1000000.00"}, {26, "-5", "-5.00"},   {17, "2", "2.00"},    {3, "0.25", "0.25"},
        {13, "abc", "12.00"},     {13, "", "12.00"},     {13, "9x", "12.00"},  {13, "nan", "12.00"},
    };
    Instance plugin;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(parameters[c.index].name) + " <- \"" + c.text + "\"");
        plugin.setParameter(13, 0.8f); // Volume 12
        std::string text = c.text;
        plugin.dispatch(effString2Parameter, c.index, 0, text.data());
        EXPECT_EQ(plugin.text(effGetParamDisplay, c.index), c.shown);
    }
}

} // namespace
