// The state's voices header: written only for settings other than the defaults, read back
// whole, refused when it does not hold what it must, and refused by a reader of the one-voice
// state at its first byte.

#include "FilesTestSupport.h"

#include "engine/Parameters.h"
#include "files/StateText.h"
#include "reference/ReferenceText.h"
#include "support/WriteState.h"

namespace zoral::test
{
namespace
{

struct VoiceSettings
{
    int voices;
    int mode;
    int instrumentB, arpeggioB, instrumentC, arpeggioC;
};

void setVoices(Synth& s, const VoiceSettings& v)
{
    s.rawParams[pVoices] = normalizeParameter(pVoices, v.voices);
    s.rawParams[pVoiceMode] = normalizeParameter(pVoiceMode, v.mode);
    s.parts[1].currentInstrument = v.instrumentB;
    s.parts[1].currentArpeggio = v.arpeggioB;
    s.parts[2].currentInstrument = v.instrumentC;
    s.parts[2].currentArpeggio = v.arpeggioC;
}

TEST(VoicesState, OnlySettingsOtherThanTheDefaultsWriteAHeaderInFrontOfTheOneVoiceText)
{
    auto s = newDefaultSynth();
    const std::string oneVoice = writeState(*s);
    // The defaults, whatever channels B and C play: no new byte at all.
    setVoices(*s, {1, 0, 9, 3, 4, 1});
    EXPECT_TRUE(writeState(*s) == oneVoice);
    EXPECT_EQ(stateTextSize(*s), oneVoice.size());

    const struct
    {
        VoiceSettings settings;
        const char* header;
    } cases[] = {
        {{3, 0, 0, 0, 0, 0}, "AYVOICES: 3 poly 0 0 0 0\n"},
        {{3, 1, 9, 3, 127, 15}, "AYVOICES: 3 channels 9 3 127 15\n"},
        {{1, 1, 2, 0, 0, 0}, "AYVOICES: 1 channels 2 0 0 0\n"},
    };
    for (const auto& c : cases)
    {
        setVoices(*s, c.settings);
        const std::string text = writeState(*s);
        EXPECT_TRUE(text == c.header + oneVoice);
        EXPECT_EQ(stateTextSize(*s), text.size());
    }
}

TEST(VoicesState, TheHeaderReadsBackAndRoundTripsByteForByte)
{
    const VoiceSettings cases[] = {
        {3, 0, 0, 0, 0, 0}, {3, 1, 9, 3, 127, 15}, {1, 1, 2, 0, 5, 7}, {1, 0, 0, 0, 0, 0}};
    auto scratch = newInstrument();
    for (const VoiceSettings& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.voices << " " << c.mode);
        auto source = newDefaultSynth();
        setVoices(*source, c);
        const std::string text = writeState(*source);
        // Into an engine that held other settings: a state without a header sets the defaults.
        auto target = newDefaultSynth();
        setVoices(*target, {3, 1, 50, 5, 60, 6});
        const ExactInput input{text};
        TextCursor cursor = input.cursor();
        ASSERT_TRUE(readStateTextStored(cursor, *target, *scratch));
        EXPECT_EQ(plainFromNormalized(pVoices, target->rawParams[pVoices]), c.voices);
        EXPECT_EQ(plainFromNormalized(pVoiceMode, target->rawParams[pVoiceMode]), c.mode);
        const bool header = c.voices != 1 || c.mode != 0;
        EXPECT_EQ(target->parts[1].currentInstrument, header ? c.instrumentB : 0);
        EXPECT_EQ(target->parts[1].currentArpeggio, header ? c.arpeggioB : 0);
        EXPECT_EQ(target->parts[2].currentInstrument, header ? c.instrumentC : 0);
        EXPECT_EQ(target->parts[2].currentArpeggio, header ? c.arpeggioC : 0);
        EXPECT_TRUE(writeState(*target) == text);
    }
}

TEST(VoicesState, AHeaderThatDoesNotHoldWhatItMustIsRefusedAndChangesNothing)
{
    auto body = newDefaultSynth();
    const std::string oneVoice = writeState(*body);
    const struct
    {
        const char* header;
        const char* message;
        int32_t position;
    } cases[] = {
        {"AYVOICES: 2 poly 0 0 0 0\n", "expected the voices, 1 or 3", 11},
        {"AYVOICES: poly 0 0 0 0\n", "expected the voices, 1 or 3", 10},
        {"AYVOICES: 3 mono 0 0 0 0\n", "expected the voice mode, poly or channels", 12},
        {"AYVOICES: 3 polyphonic 0 0 0 0\n", "expected the voice mode, poly or channels", 16},
        {"AYVOICES: 3 channels 128 0 0 0\n", "channel B's instrument outside 0..127", 24},
        {"AYVOICES: 3 channels 0 16 0 0\n", "channel B's arpeggio outside 0..15", 25},
        {"AYVOICES: 3 channels 0 0 -1 0\n", "channel C's instrument outside 0..127", 27},
        // A field left out is not taken from the next line.
        {"AYVOICES: 3 channels 0 0 0\n", "expected channel C's arpeggio", 26},
        {"AYVOICES: 3 channels 0 0 0 0.5\n", "expected the end of the voices line", 28},
        {"AYVOICES: 3 channels 0 0 0 0 0\n", "expected the end of the voices line", 29},
        {"AYVOICES:\n3 poly 0 0 0 0\n", "expected the voices, 1 or 3", 9},
        // A header with nothing after it: the parameters are missing.
        {"AYVOICES: 3 poly 0 0 0 0\n", nullptr, 0},
    };
    auto target = newDefaultSynth();
    setVoices(*target, {3, 1, 50, 5, 60, 6});
    const std::string before = writeState(*target);
    auto scratch = newInstrument();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.header);
        const std::string text = c.message != nullptr ? c.header + oneVoice : c.header;
        const ExactInput input{text};
        TextCursor cursor = input.cursor();
        ParseError error;
        EXPECT_FALSE(readStateTextStored(cursor, *target, *scratch, &error));
        if (c.message == nullptr)
        {
            EXPECT_STREQ(error.message, "expected a parameter value");
            continue;
        }
        EXPECT_STREQ(error.message, c.message);
        EXPECT_EQ(error.position, c.position);
    }
    EXPECT_TRUE(writeState(*target) == before);
}

TEST(VoicesState, AOneVoiceReaderRefusesAThreeVoiceStateAtItsFirstByte)
{
    // A reader of the one-voice state reads a parameter value first: the plain C-library
    // reader (strtod on the first line) and this reader without the header both stop at the
    // tag, so a three-voice state can only fail there, never load as something else.
    auto source = newDefaultSynth();
    setVoices(*source, {3, 1, 9, 3, 4, 1});
    const std::string text = writeState(*source);
    auto target = newDefaultSynth();
    const std::string before = writeState(*target);
    const char* p = text.c_str();
    EXPECT_FALSE(referenceReadStateText(p, *target));
    EXPECT_EQ(p, text.c_str());

    // The same bytes one line on, as the current reader's body sees them: its first number.
    const std::string body = text.substr(text.find('\n') + 1);
    EXPECT_TRUE(body == writeState(*newDefaultSynth()));
    TextCursor cursor{reinterpret_cast<const uint8_t*>(text.data()),
                      static_cast<int32_t>(text.size()), 0};
    float value = 0.0f;
    EXPECT_FALSE(readFloat(cursor, value));
    EXPECT_EQ(cursor.position, 0);
    const ParseError e{0, -1, -1, -1, "expected a parameter value"};
    EXPECT_EQ(describeParseError(e, reinterpret_cast<const uint8_t*>(text.data()), text.size()),
              "byte 0: expected a parameter value, at \"AYVOICES: 3 channels 9 3\"...");
}

} // namespace
} // namespace zoral::test
