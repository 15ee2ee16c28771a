// Three voices through the core: what the editor's strip is told each channel plays, and the
// output's scale.

#include "CoreFixture.h"
#include "support/CoreTestAccess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace zoral
{
namespace
{

std::vector<uint8_t> message(std::initializer_list<int> bytes)
{
    std::vector<uint8_t> out;
    for (int b : bytes)
        out.push_back(static_cast<uint8_t>(b));
    return out;
}

void setPlain(Instance& inst, int32_t index, double plain)
{
    inst.core->setParameter(index, normalizeParameter(index, plain));
}

std::string nameOf(const ChannelView& v)
{
    return std::string(reinterpret_cast<const char*>(v.name), static_cast<size_t>(v.nameLength));
}

TEST(CoreVoices, ChannelViewsSayWhatEachChannelPlays)
{
    Instance inst;
    const std::string bass = "Bass";
    inst.core->setInstrumentName(4, bytesOf(bass), sizeOf(bass));

    // One voice: A plays part 0's instrument; B and C are not in use.
    inst.block(64, {{0, message({0x90, 60, 100})}});
    ChannelView v;
    inst.core->viewChannel(0, v);
    EXPECT_TRUE(v.inUse);
    EXPECT_EQ(v.part, 0);
    EXPECT_EQ(v.instrument, 0);
    EXPECT_EQ(v.note, 60);
    for (int32_t c : {1, 2})
    {
        inst.core->viewChannel(c, v);
        EXPECT_FALSE(v.inUse) << c;
        EXPECT_EQ(v.note, -1);
    }

    // Channels mode: each channel's part, instrument and name, and its note or none.
    setPlain(inst, pVoices, 3);
    setPlain(inst, pVoiceMode, 1);
    inst.block(64, {{0, message({0xC1, 4})},
                    {1, message({0x91, 48, 100})},
                    {2, message({0x92, 72, 100})},
                    {3, message({0x82, 72, 0})}});
    const struct
    {
        int part;
        int instrument;
        const char* name;
        int note;
    } expected[] = {{0, 0, "", -1}, {1, 4, "Bass", 48}, {2, 0, "", -1}};
    for (int32_t c = 0; c < 3; ++c)
    {
        SCOPED_TRACE(c);
        inst.core->viewChannel(c, v);
        EXPECT_TRUE(v.inUse);
        EXPECT_EQ(v.part, expected[c].part);
        EXPECT_EQ(v.instrument, expected[c].instrument);
        EXPECT_EQ(nameOf(v), expected[c].name);
        EXPECT_EQ(v.note, expected[c].note);
    }
    // Poly: every channel is part 0's.
    setPlain(inst, pVoiceMode, 0);
    inst.block(64, {{0, message({0x90, 60, 100})}, {0, message({0x90, 64, 100})}});
    const int notes[] = {60, 64, -1};
    for (int32_t c = 0; c < 3; ++c)
    {
        inst.core->viewChannel(c, v);
        EXPECT_EQ(v.part, 0) << c;
        EXPECT_EQ(v.note, notes[c]) << c;
    }
    inst.core->viewChannel(3, v);
    EXPECT_FALSE(v.inUse);
}

TEST(CoreVoices, ThreeVoicesScaleTheOutputByAThird)
{
    // One note on A: with three voices the chip's channel A is the same, and the output a
    // third of the one-voice output, so that three full channels stay within full scale.
    Instance one;
    Instance three;
    setPlain(three, pVoices, 3);
    const auto notes =
        std::vector<std::pair<int, std::vector<uint8_t>>>{{0, message({0x90, 57, 127})}};
    const std::vector<float> a = one.block(4096, notes);
    const std::vector<float> b = three.block(4096, notes);
    double peak = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
    {
        peak = std::max(peak, std::fabs(static_cast<double>(a[i])));
        ASSERT_NEAR(b[i], a[i] / 3.0, 1e-7) << i;
    }
    EXPECT_GT(peak, 0.1);
}

TEST(CoreVoices, AStateCarriesTheVoiceSettingsAndWhatChannelsBAndCPlay)
{
    Instance source;
    source.core->storeInstrumentParameter(5, pVolume, normalizeParameter(pVolume, 9));
    setPlain(source, pVoices, 3);
    setPlain(source, pVoiceMode, 1);
    source.block(64, {{0, message({0xC1, 5})}, {0, message({0xB2, 0, 7})}});
    const std::string text = source.state();
    ASSERT_EQ(text.rfind("AYVOICES: 3 channels 5 0 7 0\n", 0), 0u);

    Instance target;
    ASSERT_TRUE(target.core->loadState(bytesOf(text), sizeOf(text)));
    EXPECT_TRUE(target.state() == text);
    // Every parameter through the host path, the voice settings last.
    ASSERT_EQ(target.host.notified.size(), 36u);
    EXPECT_EQ(target.host.notified[pVoices].second, 1.0f);
    EXPECT_EQ(target.host.notified[pVoiceMode].second, 1.0f);
    // Channel B plays instrument 5 with its stored parameters; the host's are channel A's.
    target.block(64, {{0, message({0x91, 60, 127})}});
    ChannelView v;
    target.core->viewChannel(1, v);
    EXPECT_EQ(v.instrument, 5);
    EXPECT_EQ(v.note, 60);
    target.core->viewChannel(2, v);
    EXPECT_EQ(v.instrument, 7);
    EXPECT_EQ(CoreTestAccess::synth(*target.core).parts[1].Volume, 9);
    EXPECT_EQ(target.core->plainValue(pVolume), 15.0f);

    // A one-voice state puts everything back to the defaults.
    Instance oneVoice;
    const std::string plain = oneVoice.state();
    ASSERT_TRUE(target.core->loadState(bytesOf(plain), sizeOf(plain)));
    EXPECT_EQ(target.core->plainValue(pVoices), 1.0f);
    EXPECT_EQ(target.core->plainValue(pVoiceMode), 0.0f);
    EXPECT_TRUE(target.state() == plain);
    setPlain(target, pVoices, 3);
    setPlain(target, pVoiceMode, 1);
    target.block(64);
    target.core->viewChannel(1, v);
    EXPECT_EQ(v.instrument, 0);
}

} // namespace
} // namespace zoral
