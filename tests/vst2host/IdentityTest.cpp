// What a VST 2.4 host sees of the plug-in before it plays a note: the entry points, the
// identity in the AEffect and through the dispatcher, the canDo answers and the bus layout.
#include "VstHost.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{

using vsthost::hostLog;
using vsthost::Instance;

// Each exported symbol is looked up by name and called with the host callback, as a host would do.
// The effect comes back as a raw pointer with no Instance around it, so the test has to close it
// itself.
TEST(Vst2Entry, ExportsVstPluginMainAndMainThatBothCreateTheEffect)
{
    for (const char* symbol : {"VSTPluginMain", "main"})
    {
        SCOPED_TRACE(symbol);
        vsthost::EntryPoint entry = vsthost::pluginEntry(symbol);
        ASSERT_NE(entry, nullptr);
        AEffect* fx = entry(vsthost::hostCallback);
        ASSERT_NE(fx, nullptr);
        // CCONST packs the first character into the top byte, so this is the number 0x5A524C58
        // that the field test below spells out.
        EXPECT_EQ(fx->uniqueID, CCONST('Z', 'R', 'L', 'X'));
        // effClose ends the effect's life, so fx must not be used after this call.
        fx->dispatcher(fx, effClose, 0, 0, nullptr, 0.0f);
    }
}

// The version the plug-in gets from the host is set through the shared log. Zero must give a null
// effect, while 1 is accepted just like 2400, so the refusal depends on zero and not on a minimum
// version.
TEST(Vst2Entry, AsksTheHostVersionAndGivesAVersionZeroHostNoEffect)
{
    struct Case
    {
        intptr_t hostVersion;
        bool effect;
    };
    for (const Case c : {Case{0, false}, Case{2400, true}, Case{1, true}})
    {
        SCOPED_TRACE(c.hostVersion);
        // Cleared for each case, so that the front of the log is the first call made by this entry
        // and not one left from the case before.
        hostLog().clear();
        hostLog().versionAnswer.store(c.hostVersion);
        AEffect* fx = vsthost::pluginEntry()(vsthost::hostCallback);
        // Put back before the first assertion: a failing ASSERT leaves the test at once, and later
        // tests would then meet a host that still answers with this case's version.
        hostLog().versionAnswer.store(2400);

        const auto calls = hostLog().calls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.front().opcode, audioMasterVersion);
        EXPECT_EQ(fx != nullptr, c.effect);
        // In the version zero case there is no effect to close.
        if (fx != nullptr)
            fx->dispatcher(fx, effClose, 0, 0, nullptr, 0.0f);
    }
}

TEST(Vst2Identity, AEffectFieldsAndFlags)
{
    Instance plugin;
    const AEffect* fx = plugin.effect();
    ASSERT_NE(fx, nullptr);
    EXPECT_EQ(fx->magic, kEffectMagic);
    // "ZRLX", most significant character first.
    EXPECT_EQ(fx->uniqueID, 0x5A524C58);
    EXPECT_EQ(fx->version, 65536);
    EXPECT_EQ(fx->numPrograms, 1);
    EXPECT_EQ(fx->numParams, 36);
    EXPECT_EQ(fx->numInputs, 0);
    EXPECT_EQ(fx->numOutputs, 1);
    EXPECT_EQ(fx->initialDelay, 0);
    EXPECT_NE(fx->processReplacing, nullptr);

    const struct
    {
        const char* name;
        VstIntPtr flag;
        bool set;
    } flags[] = {
        {"HasEditor", effFlagsHasEditor, true},
        {"CanReplacing", effFlagsCanReplacing, true},
        {"ProgramChunks", effFlagsProgramChunks, true},
        {"IsSynth", effFlagsIsSynth, true},
        {"NoSoundInStop", effFlagsNoSoundInStop, false},
        {"CanDoubleReplacing", effFlagsCanDoubleReplacing, false},
    };
    // Collects the bit of each row, whether the row expects it set or clear. Masking these out of
    // fx->flags leaves the bits that the table does not mention, so a newly set flag fails the
    // test until it gets a row.
    VstIntPtr known = 0;
    for (const auto& f : flags)
    {
        EXPECT_EQ((fx->flags & f.flag) != 0, f.set) << f.name;
        known |= f.flag;
    }
    EXPECT_EQ(fx->flags & ~known, 0) << "flags beyond the known ones: " << std::hex << fx->flags;
}

TEST(Vst2Identity, DispatcherNamesVersionCategoryAndProgram)
{
    Instance plugin;
    const struct
    {
        int opcode;
        const char* expected;
    } texts[] = {
        {effGetEffectName, "Zoral"},
        {effGetProductString, "Zoral"},
        {effGetVendorString, "Quillfen"},
    };
    for (const auto& t : texts)
    {
        SCOPED_TRACE(t.opcode);
        size_t written = 0;
        EXPECT_EQ(plugin.text(t.opcode, 0, &written), t.expected);
        EXPECT_LE(written, 64u);
        // Asks again because text() hands back the string and not the dispatcher's result. The
        // temporary buffer lives until the end of the whole statement, long enough for the call to
        // write into it.
        EXPECT_EQ(plugin.dispatch(t.opcode, 0, 0, std::vector<char>(65).data()), 1);
    }
    EXPECT_EQ(plugin.dispatch(effGetVendorVersion), 65536);
    EXPECT_EQ(plugin.dispatch(effGetPlugCategory), kPlugCategSynth);
    EXPECT_EQ(plugin.dispatch(effGetVstVersion), 2400);
    EXPECT_EQ(plugin.dispatch(effGetProgram), 0);

    // One program: indexed names exist for program 0 only.
    char name[64] = {};
    // The program is chosen by the index argument here, whereas effSetProgram below takes it in
    // the value argument.
    EXPECT_EQ(plugin.dispatch(effGetProgramNameIndexed, 0, 0, name), 1);
    EXPECT_EQ(plugin.dispatch(effGetProgramNameIndexed, 1, 0, name), 0);

    // Selecting another program is ignored.
    plugin.dispatch(effSetProgram, 0, 3);
    EXPECT_EQ(plugin.dispatch(effGetProgram), 0);
}

// A result of 1 means that the pin exists. Output 1 is the first index past the single output, and
// with no inputs even index 0 is out of range.
TEST(Vst2Identity, OnlyOneOutputPinAndNoInputPin)
{
    Instance plugin;
    VstPinProperties pin{};
    EXPECT_EQ(plugin.dispatch(effGetOutputProperties, 0, 0, &pin), 1);
    EXPECT_EQ(plugin.dispatch(effGetOutputProperties, 1, 0, &pin), 0);
    EXPECT_EQ(plugin.dispatch(effGetInputProperties, 0, 0, &pin), 0);
}

// The canDo table. Texts the framework answers itself before it would ask the processor are
// checked separately below.
TEST(Vst2CanDo, AnswersTheTable)
{
    // There are three answers: 1 for yes, -1 for a definite no and 0 for don't know. The last two
    // rows show that the match is exact: an added X or a capital R turns a yes into 0.
    const struct
    {
        const char* text;
        VstIntPtr answer;
    } table[] = {
        {"receiveVstEvents", 1},
        {"receiveVstMidiEvent", 1},
        {"receiveVstMidiEvents", 1},
        {"sendVstEvents", -1},
        {"sendVstMidiEvent", -1},
        {"sendVstMidiEvents", -1},
        {"receiveVstTimeInfo", 1},
        {"conformsToWindowRules", 1},
        {"openCloseAnyThread", -1},
        // Anything else: don't know.
        {"", 0},
        {"offline", 0},
        {"midiProgramNames", 0},
        {"sendVstTimeInfo", 0},
        {"MPE", 0},
        {"receiveVstMidiEventX", 0},
        {"ReceiveVstMidiEvent", 0},
    };
    Instance plugin;
    for (const auto& row : table)
    {
        // Copied with its terminator into a writable buffer, since the row holds a const text. The
        // empty text still gives a buffer of one byte.
        std::vector<char> text(row.text, row.text + std::strlen(row.text) + 1);
        EXPECT_EQ(plugin.dispatch(effCanDo, 0, 0, text.data()), row.answer)
            << "canDo \"" << row.text << "\"";
    }
}

// JUCE's VST wrapper answers these before it consults the processor, so they cannot be
// changed from here; this pins what hosts get, so a framework change is noticed.
TEST(Vst2CanDo, TextsTheFrameworkAnswersItself)
{
    // The cast in the last row matters: 0xbeef0000 does not fit a positive int32_t, so it becomes
    // -1091633152 and stays negative when widened to VstIntPtr. Without the cast the row would
    // expect 3203334144 where VstIntPtr has 64 bits.
    const struct
    {
        const char* text;
        VstIntPtr answer;
    } table[] = {
        {"supportsViewDpiScaling", 1},
        {"bypass", 1},
        {"hasCockosExtensions", static_cast<int32_t>(0xbeef0000)},
    };
    Instance plugin;
    for (const auto& row : table)
    {
        std::vector<char> text(row.text, row.text + std::strlen(row.text) + 1);
        EXPECT_EQ(plugin.dispatch(effCanDo, 0, 0, text.data()), row.answer)
            << "canDo \"" << row.text << "\"";
    }
}

// A speaker arrangement with room for a few speakers (the struct ends in a flexible array).
class Arrangement
{
  public:
    // The type and the channel count are stored as given, without a check that they agree, so a
    // test can build a contradictory pair. The extra room is for eight speakers, and a larger
    // count could write past the storage.
    Arrangement(int type, int channels)
        : storage(sizeof(VstSpeakerArrangement) + 8 * sizeof(VstSpeakerProperties))
    {
        auto* a = get();
        a->type = type;
        a->numChannels = channels;
        // A single channel is the mono speaker; otherwise the first is left and each later one
        // right, which is enough for the two channels used here.
        for (int i = 0; i < channels; ++i)
            a->speakers[i].type = channels == 1 ? kSpeakerM : (i == 0 ? kSpeakerL : kSpeakerR);
    }
    // The pointer leads into storage, so it is valid only while this object lives.
    VstSpeakerArrangement* get()
    {
        return reinterpret_cast<VstSpeakerArrangement*>(storage.data());
    }

  private:
    std::vector<unsigned char> storage;
};

// One instance goes through all the cases, so a refused layout that stuck would also disturb the
// cases after it. The last case pairs the mono type with two channels, to show that the type alone
// does not get a layout accepted.
TEST(Vst2Arrangement, AcceptsOnlyNoInputAndOneOutput)
{
    const struct
    {
        const char* name;
        int inType, inChannels, outType, outChannels;
        VstIntPtr accepted;
    } cases[] = {
        {"0 in / mono out", kSpeakerArrEmpty, 0, kSpeakerArrMono, 1, 1},
        {"0 in / stereo out", kSpeakerArrEmpty, 0, kSpeakerArrStereo, 2, 0},
        {"mono in / mono out", kSpeakerArrMono, 1, kSpeakerArrMono, 1, 0},
        {"stereo in / stereo out", kSpeakerArrStereo, 2, kSpeakerArrStereo, 2, 0},
        {"0 in / inconsistent mono with 2 channels", kSpeakerArrEmpty, 0, kSpeakerArrMono, 2, 0},
    };
    Instance plugin;
    ASSERT_NE(plugin.effect(), nullptr);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Arrangement in(c.inType, c.inChannels);
        Arrangement out(c.outType, c.outChannels);
        // The input arrangement travels as an integer in the value argument and the output one in
        // the pointer argument.
        EXPECT_EQ(plugin.dispatch(effSetSpeakerArrangement, 0,
                                  reinterpret_cast<VstIntPtr>(in.get()), out.get()),
                  c.accepted);

        // Whatever was asked, the plug-in stays at 0 in / 1 out.
        VstSpeakerArrangement* nowIn = nullptr;
        // The query takes the addresses of these two pointers and fills them in. They start as
        // null, so the checks below notice if one was not written.
        VstSpeakerArrangement* nowOut = nullptr;
        ASSERT_EQ(plugin.dispatch(effGetSpeakerArrangement, 0, reinterpret_cast<VstIntPtr>(&nowIn),
                                  &nowOut),
                  1);
        ASSERT_NE(nowIn, nullptr);
        ASSERT_NE(nowOut, nullptr);
        EXPECT_EQ(nowIn->numChannels, 0);
        EXPECT_EQ(nowOut->numChannels, 1);
        EXPECT_EQ(nowOut->type, kSpeakerArrMono);
        // The AEffect field is checked as well, as a host may read it without asking the
        // dispatcher.
        EXPECT_EQ(plugin.effect()->numOutputs, 1);
    }
}

} // namespace
