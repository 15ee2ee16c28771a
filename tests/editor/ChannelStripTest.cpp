// The channel strip: what each chip channel plays as the core reports it, the oscilloscopes'
// traces, and the levels handed over only while an editor is open.
#include "EditorFixture.h"

#include "engine/Parameters.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace zoral::test
{
namespace
{

using EditorChannels = EditorTest;
using Messages = std::vector<std::vector<uint8_t>>;

struct Shown
{
    const char* instrument;
    const char* note;
};

TEST_F(EditorChannels, TheStripShowsWhatEachChannelPlays)
{
    const struct
    {
        const char* what;
        int voices;
        int mode; // 0 poly, 1 channels
        Messages messages;
        Shown a, b, c;
    } cases[] = {
        {"one voice: B and C say that they do not play",
         1,
         0,
         {{0x90, 57, 100}},
         {"0 Square", "A3"},
         {"off with one voice", ""},
         {"off with one voice", ""}},
        {"poly: a chord over A, B, C, all on the playing instrument",
         3,
         0,
         {{0x90, 57, 100}, {0x90, 61, 100}, {0x90, 64, 100}},
         {"0 Square", "A3"},
         {"0 Square", "C#4"},
         {"0 Square", "E4"}},
        {"poly: the middle note ended",
         3,
         0,
         {{0x90, 57, 100}, {0x90, 61, 100}, {0x90, 64, 100}, {0x80, 61, 0}},
         {"0 Square", "A3"},
         {"0 Square", "---"},
         {"0 Square", "E4"}},
        {"channels: each MIDI channel's program and note",
         3,
         1,
         {{0xC1, 5}, {0xC2, 7}, {0x90, 45, 100}, {0x91, 69, 100}, {0x92, 38, 100}},
         {"0 Square", "A2"},
         {"5 Lead", "A4"},
         {"7 Drum kit", "D2"}},
        {"channels: a program change on channel 1 and nothing on channel 3",
         3,
         1,
         {{0xC0, 7}, {0xC1, 5}, {0x90, 45, 100}},
         {"7 Drum kit", "A2"},
         {"5 Lead", "---"},
         {"0 Square", "---"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        processor = std::make_unique<AY>();
        processor->prepareToPlay(44100.0, blockSize);
        for (const auto& [index, name] : {std::pair{0, "Square"}, {5, "Lead"}, {7, "Drum kit"}})
            core().setInstrumentName(index, reinterpret_cast<const uint8_t*>(name),
                                     static_cast<int32_t>(std::strlen(name)));
        core().setParameter(pVoices, normalizeParameter(pVoices, c.voices));
        core().setParameter(pVoiceMode, normalizeParameter(pVoiceMode, c.mode));
        renderBlock(); // the layout first: a change of layout ends every note
        AYGUI& e = open();
        renderBlock(c.messages);
        e.timerCallback();
        const ChannelPanel* panels[] = {&e.channelA, &e.channelB, &e.channelC};
        const Shown* expected[] = {&c.a, &c.b, &c.c};
        for (int k = 0; k < 3; ++k)
        {
            SCOPED_TRACE(panels[k]->letterText());
            EXPECT_EQ(panels[k]->instrumentText(), juce::String(expected[k]->instrument));
            EXPECT_EQ(panels[k]->noteText(), juce::String(expected[k]->note));
            EXPECT_EQ(panels[k]->scopeShown(), k == 0 || c.voices == 3);
        }
        editor.reset();
    }
}

// A rename of a playing instrument shows at the next tick, though channel, instrument and note
// stay the same.
TEST_F(EditorChannels, ARenameShowsAtTheNextTick)
{
    const uint8_t piano[] = {'P', 'i', 'a', 'n', 'o'};
    core().setInstrumentName(0, piano, 5);
    AYGUI& e = open();
    renderBlock({{0x90, 60, 100}});
    e.timerCallback();
    ASSERT_EQ(e.channelA.instrumentText(), "0 Piano");
    const uint8_t name[] = {'O', 'r', 'g', 'a', 'n'}; // as long as the old one
    core().setInstrumentName(0, name, 5);
    e.timerCallback();
    EXPECT_EQ(e.channelA.instrumentText(), "0 Organ");
    EXPECT_EQ(e.channelA.noteText(), "C4");
}

// The oscilloscopes after a few blocks of a chord on A and B: both traces move between silence
// and a level, C (playing nothing) lies flat at 0, and with one voice B and C draw none.
TEST_F(EditorChannels, TheScopesTraceTheLevelsOfTheChannelsThatPlay)
{
    for (const int voices : {3, 1})
    {
        SCOPED_TRACE(voices);
        processor = std::make_unique<AY>();
        processor->prepareToPlay(44100.0, blockSize);
        core().setParameter(pVoices, normalizeParameter(pVoices, voices));
        renderBlock();
        AYGUI& e = open();
        renderBlock({{0x90, 57, 127}, {0x90, 69, 127}});
        for (int block = 0; block < 6; ++block)
            renderBlock();
        e.timerCallback();
        const auto span = [](const ChannelPanel& p)
        {
            float lo = 1.0f;
            float hi = 0.0f;
            for (int x = 0; x < ChannelPanel::scopeWidth; ++x)
            {
                lo = std::min(lo, p.columnLow(x));
                hi = std::max(hi, p.columnHigh(x));
            }
            return std::pair{lo, hi};
        };
        EXPECT_EQ(span(e.channelA).first, 0.0f);
        EXPECT_GT(span(e.channelA).second, 0.5f);
        EXPECT_EQ(span(e.channelC), std::pair(0.0f, 0.0f));
        if (voices == 3)
        {
            EXPECT_EQ(span(e.channelB).first, 0.0f);
            EXPECT_GT(span(e.channelB).second, 0.5f);
        }
        else
        {
            EXPECT_FALSE(e.channelB.scopeShown());
            EXPECT_EQ(span(e.channelB), std::pair(0.0f, 0.0f));
        }
        editor.reset();
    }
}

// The audio thread hands the levels over from the block after an editor opens until the one
// after it closes, and again for the next editor.
TEST_F(EditorChannels, OnlyAnOpenEditorHasTheLevelsHandedOver)
{
    const auto capturing = [&] { return CoreTestAccess::synth(core()).chip.capture != nullptr; };
    float a[ScopeRing::maxRead]{}, b[ScopeRing::maxRead]{}, c[ScopeRing::maxRead]{};
    float* const out[] = {a, b, c};
    renderBlock({{0x90, 57, 127}});
    EXPECT_FALSE(capturing());
    EXPECT_EQ(core().readScope(out, ScopeRing::maxRead), 0);

    for (int opening = 0; opening < 2; ++opening)
    {
        SCOPED_TRACE(opening);
        open();
        renderBlock();
        EXPECT_TRUE(capturing());
        const int32_t before = core().readScope(out, ScopeRing::maxRead);
        renderBlock();
        EXPECT_EQ(core().readScope(out, ScopeRing::maxRead),
                  std::min(before + blockSize, ScopeRing::maxRead));

        editor.reset();
        renderBlock();
        EXPECT_FALSE(capturing());
        const int32_t kept = core().readScope(out, ScopeRing::maxRead);
        const std::vector<float> last(a, a + kept);
        renderBlock();
        renderBlock();
        ASSERT_EQ(core().readScope(out, ScopeRing::maxRead), kept);
        EXPECT_EQ(std::vector<float>(a, a + kept), last);
    }
}

// The trace on its own, from made-up levels.
ChannelView playing()
{
    ChannelView v{};
    v.inUse = true;
    v.part = 0;
    v.instrument = 0;
    v.note = 60;
    return v;
}

std::array<std::pair<float, float>, ChannelPanel::scopeWidth> traceOf(const ChannelPanel& p)
{
    std::array<std::pair<float, float>, ChannelPanel::scopeWidth> t{};
    for (int x = 0; x < ChannelPanel::scopeWidth; ++x)
        t[static_cast<size_t>(x)] = {p.columnLow(x), p.columnHigh(x)};
    return t;
}

// A square wave of 100 samples (50 at the level, 50 at 0) starting `phase` samples in.
std::vector<float> square(int32_t count, int32_t phase, float level)
{
    std::vector<float> v(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i)
        v[static_cast<size_t>(i)] = (i + phase) % 100 < 50 ? level : 0.0f;
    return v;
}

TEST(ChannelTrace, ASteadyToneStandsStillAndStartsOnARise)
{
    ChannelPanel first(0), later(0);
    const std::vector<float> now = square(ScopeRing::maxRead, 0, 0.6f);
    // 37 samples later: the same wave, at another phase in the read.
    const std::vector<float> then = square(ScopeRing::maxRead, 37, 0.6f);
    first.show(playing(), now.data(), static_cast<int32_t>(now.size()));
    later.show(playing(), then.data(), static_cast<int32_t>(then.size()));
    EXPECT_EQ(traceOf(first), traceOf(later));
    // It starts at the top of the rise: the first column is at the level, not at 0.
    EXPECT_EQ(traceOf(first)[0], std::pair(0.6f, 0.6f));
    // A column that holds an edge spans it, from 0 to the level.
    const auto trace = traceOf(first);
    EXPECT_NE(std::find(trace.begin(), trace.end(), std::pair(0.0f, 0.6f)), trace.end());

    // Of the rises that leave a whole trace after them, the latest: here the loud start's last
    // one, at 500 (the quiet middle never reaches the middle of the range, 0.45).
    std::vector<float> levels = square(ScopeRing::maxRead, 0, 0.9f);
    for (size_t i = 512; i < 1536; ++i)
        levels[i] /= 3.0f;
    first.show(playing(), levels.data(), static_cast<int32_t>(levels.size()));
    ChannelPanel from500(0);
    from500.show(playing(), levels.data() + 500, ChannelPanel::scopeSamples);
    EXPECT_EQ(traceOf(first), traceOf(from500));
}

TEST(ChannelTrace, EdgeCasesOfTheLevelsRead)
{
    const ChannelView view = playing();
    const std::vector<float> silence(ScopeRing::maxRead, 0.0f);
    ChannelPanel silent(0);
    const std::vector<float> tone = square(ScopeRing::maxRead, 0, 1.0f);
    silent.show(view, tone.data(), static_cast<int32_t>(tone.size()));
    // Silence after a tone, on the same channel with the same note: the trace goes flat.
    silent.show(view, silence.data(), static_cast<int32_t>(silence.size()));
    const auto flat = traceOf(silent);
    EXPECT_EQ(flat, decltype(flat){});

    // No levels yet (no audio has run) looks like silence, as in a screenshot of a state.
    ChannelPanel none(0);
    none.show(view, nullptr, 0);
    EXPECT_EQ(traceOf(none), flat);

    // Fewer levels than columns: every column shows one of them and none past the count (the
    // buffer holds a full level after it).
    std::vector<float> few(200, 1.0f);
    for (int i = 0; i < 50; ++i)
        few[static_cast<size_t>(i)] = i % 2 == 0 ? 0.25f : 0.0f;
    ChannelPanel fewLevels(0);
    fewLevels.show(view, few.data(), 50);
    for (int x = 0; x < ChannelPanel::scopeWidth; ++x)
        EXPECT_LE(fewLevels.columnHigh(x), 0.25f) << x;

    // A channel that does not play draws no trace, whatever the levels.
    ChannelView off = view;
    off.inUse = false;
    ChannelPanel unused(1);
    const std::vector<float> loud = square(ScopeRing::maxRead, 0, 1.0f);
    unused.show(off, loud.data(), static_cast<int32_t>(loud.size()));
    EXPECT_FALSE(unused.scopeShown());
    EXPECT_EQ(traceOf(unused), flat);
}

} // namespace
} // namespace zoral::test
