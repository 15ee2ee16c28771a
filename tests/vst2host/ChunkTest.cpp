// Programs as chunks: the host saves and restores the plug-in as one opaque block, and the
// one program is named after the playing instrument. An instrument's name can only be set
// through the state text here, so the tests edit the chunk a first instance wrote.
#include "VstHost.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace
{

using vsthost::hostLog;
using vsthost::Instance;
using vsthost::withPlayingInstrumentName;

class Vst2Chunk : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        fresh = first.chunk();
        // The state text is 34 parameter lines, two selection lines and 128 instruments.
        ASSERT_NE(fresh.find("AYINS:"), std::string::npos) << "the chunk is no state text";
    }

    Instance first;
    std::string fresh;
};

TEST_F(Vst2Chunk, RoundTripIsByteIdentical)
{
    EXPECT_EQ(first.chunk(), fresh) << "writing twice gives the same bytes";
    EXPECT_EQ(first.chunk(true), fresh) << "the program chunk is the whole state too";

    Instance second;
    second.setParameter(3, 0.1f);
    EXPECT_NE(second.chunk(), fresh);
    second.setChunk(fresh);
    EXPECT_EQ(second.chunk(), fresh);

    Instance third;
    third.setChunk(fresh, true);
    EXPECT_EQ(third.chunk(), fresh);
}

TEST_F(Vst2Chunk, RestoresChangedParametersAndTheInstrument)
{
    first.setParameter(13, 0.2f);
    first.setParameter(1, 0.5f);
    first.setParameter(22, 0.6f);
    const std::string named = withPlayingInstrumentName(first.chunk(), "Lead");
    ASSERT_FALSE(named.empty());
    first.setChunk(named);
    const std::string saved = first.chunk();

    Instance second;
    hostLog().clear();
    second.setChunk(saved);
    for (const int i : {13, 1, 22})
    {
        EXPECT_EQ(second.getParameter(i), first.getParameter(i)) << i;
        EXPECT_EQ(second.text(effGetParamDisplay, i), first.text(effGetParamDisplay, i)) << i;
    }
    EXPECT_EQ(second.text(effGetProgramName), "Lead");
    EXPECT_EQ(second.chunk(), saved);

    // Loading applies the 34 values through the host path, so the host hears of each.
    const auto automation = hostLog().calls(audioMasterAutomate);
    ASSERT_EQ(automation.size(), 34u);
    for (int i = 0; i < 34; ++i)
        EXPECT_EQ(automation[static_cast<size_t>(i)].index, i);
}

// A host that sets a parameter and restores a chunk at once: the restored value is what the
// host reads back right after, once the plug-in's timer has run and after a block, and what
// the next save stores.
TEST_F(Vst2Chunk, ARestoreOutlastsAChangeMadeJustBeforeIt)
{
    Instance second;
    second.setParameter(13, 0.2f);
    second.setChunk(fresh);
    EXPECT_EQ(second.getParameter(13), first.getParameter(13)) << "right after the restore";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(second.getParameter(13), first.getParameter(13)) << "300 ms later";
    float out[64];
    second.process(out, 64);
    EXPECT_EQ(second.getParameter(13), first.getParameter(13)) << "after a block";
    EXPECT_EQ(second.chunk(), fresh);
}

TEST_F(Vst2Chunk, EmptyOrMissingChunkIsIgnored)
{
    first.setParameter(13, 0.2f);
    const std::string before = first.chunk();
    first.setChunk(fresh.data(), 0);
    first.setChunk(nullptr, static_cast<VstIntPtr>(fresh.size()));
    first.setChunk(fresh.data(), -5);
    EXPECT_EQ(first.chunk(), before);
}

TEST_F(Vst2Chunk, ProgramNameIsThePlayingInstrumentsNameCutTo23Bytes)
{
    std::string elevenE; // eleven U+00E9, as UTF-8
    for (int i = 0; i < 11; ++i)
        elevenE += "\xC3\xA9";
    const struct
    {
        const char* what;
        std::string name;
        std::string shown; // UTF-8, as the host receives it
    } cases[] = {
        {"empty", "", ""},
        {"short", "Bass", "Bass"},
        {"exactly 23", std::string(23, 'x'), std::string(23, 'x')},
        {"30 ASCII", "abcdefghijklmnopqrstuvwxyz0123", "abcdefghijklmnopqrstuvw"},
        // 20 bytes of 0xE9 are 40 bytes of UTF-8: eleven whole characters fit in 23 bytes.
        // A name holds one character per byte: 20 bytes of 0xE9 are 40 bytes of UTF-8, of
        // which eleven whole characters fit in 23 bytes.
        {"two-byte characters", std::string(20, static_cast<char>(0xE9)), elevenE},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string state = withPlayingInstrumentName(fresh, c.name);
        ASSERT_FALSE(state.empty());
        first.setChunk(state);
        for (const int opcode : {effGetProgramName, effGetProgramNameIndexed})
        {
            size_t written = 0;
            EXPECT_EQ(first.text(opcode, 0, &written), c.shown);
            EXPECT_LE(written, 24u) << "23 bytes and the terminator";
        }
    }
}

} // namespace
