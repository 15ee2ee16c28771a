// AYFXEdit effects: the frame rules, the limits, truncation, and real effects and banks.

#include "FilesTestSupport.h"

#include "files/AfxImport.h"
#include "files/Vt2Import.h"

namespace zoral::test
{
namespace
{

// Feeds byte sequences to importAfxEffect and checks the rows, length, loop and cursor position it
// leaves behind. The hand-made tests compare decoded rows through expectRow, probe the row limit
// and cut an effect at each byte. The fixture tests read effects and banks from disk and are
// skipped when no files are found. The importer writes straight into the instrument it is given,
// so the truncation test gets all-or-nothing behaviour by importing into a scratch and copying the
// table only on success.
struct AfxRow
{
    int32_t t, n, volume, tPeriod, nPeriod;
};

struct AfxCase
{
    const char* what;
    std::vector<uint8_t> bytes;
    bool ok;
    std::vector<AfxRow> rows; // on success: every row; on failure: the rows written before
    int32_t position;         // cursor afterwards (on the end marker when ok)
    const char* message;
};

// Compares the five fields of AfxRow one by one, then clears them in a copy and compares the
// remainder with a zero row as raw bytes. That catches a stray write to a field the tests do not
// list.
void expectRow(const InstrumentRow& row, const AfxRow& want, const std::string& where)
{
    EXPECT_EQ(row.t, want.t) << where;
    EXPECT_EQ(row.n, want.n) << where;
    EXPECT_EQ(row.volume, want.volume) << where;
    EXPECT_EQ(row.tPeriod, want.tPeriod) << where;
    EXPECT_EQ(row.nPeriod, want.nPeriod) << where;
    // The rest keeps the row defaults, except that the tone period is absolute.
    InstrumentRow rest = row;
    rest.t = rest.n = rest.volume = rest.tPeriod = rest.nPeriod = 0;
    const InstrumentRow zero{};
    EXPECT_EQ(std::memcmp(&rest, &zero, sizeof rest), 0) << where;
}

TEST(AfxImport, FrameRules)
{
    // A flag byte holds the volume in its low four bits; 0x10 mutes the tone, 0x80 the noise, 0x20
    // announces a tone period, low byte first, and 0x40 a noise byte. So 0x2F 0x34 0x12 is volume
    // 15 with period 0x1234 = 4660. The marker 0xD0 0x20 makes a silent row of its own that keeps
    // the carried periods; its 0x20 is not taken as nPeriod.
    const AfxCase cases[] = {
        {"one frame with the end marker", {0xD0, 0x20}, true, {{0, 0, 0, 0, 0}}, 1, ""},
        {"a tone word carried into the next frame",
         {0x2F, 0x34, 0x12, 0xD0, 0x20},
         true,
         {{1, 1, 15, 4660, 0}, {0, 0, 0, 4660, 0}},
         4,
         ""},
        {"a noise byte carried",
         {0x4F, 0x1F, 0x0F, 0xD0, 0x20},
         true,
         {{1, 1, 15, 0, 31}, {1, 1, 15, 0, 31}, {0, 0, 0, 0, 31}},
         4,
         ""},
        {"a signed noise byte",
         {0x47, 0xE0, 0xD0, 0x20},
         true,
         {{1, 1, 7, 0, -32}, {0, 0, 0, 0, -32}},
         3,
         ""},
        {"bytes after the marker are ignored",
         {0x01, 0xD0, 0x20, 0xFF, 0x2F},
         true,
         {{1, 1, 1, 0, 0}, {0, 0, 0, 0, 0}},
         2,
         ""},
        {"empty input", {}, false, {}, 0, "the effect is empty"},
        {"frames without an end marker",
         {0x0F, 0x2F, 0x01, 0x02},
         false,
         {{1, 1, 15, 0, 0}, {1, 1, 15, 0x201, 0}},
         4,
         "the input ends without the end marker"},
        {"a tone flag as the next-to-last byte",
         {0x0F, 0x2F, 0x34},
         false,
         {{1, 1, 15, 0, 0}},
         2,
         "the input ends inside the tone period"},
        {"a noise flag as the last byte",
         {0x0F, 0x4F},
         false,
         {{1, 1, 15, 0, 0}},
         2,
         "the input ends before the noise byte"},
    };
    for (const auto& c : cases)
    {
        auto instrument = newInstrument();
        // Values that no case yields, so a failed import that touched length or loop would show.
        instrument->length = 99;
        instrument->loop = 98;
        const ExactInput input{c.bytes};
        TextCursor cursor = input.cursor();
        ParseError error;
        ASSERT_EQ(importAfxEffect(cursor, *instrument, &error), c.ok) << c.what;
        EXPECT_EQ(cursor.position, c.position) << c.what;
        if (c.ok)
        {
            EXPECT_EQ(instrument->length, static_cast<int32_t>(c.rows.size())) << c.what;
            EXPECT_EQ(instrument->loop, static_cast<int32_t>(c.rows.size()) - 1) << c.what;
        }
        else
        {
            EXPECT_EQ(instrument->length, 99) << c.what;
            EXPECT_EQ(instrument->loop, 98) << c.what;
            EXPECT_STREQ(error.message, c.message) << c.what;
            EXPECT_EQ(error.position, c.position) << c.what;
        }
        // On failure this checks the rows decoded before the error, which stay in the instrument.
        for (size_t r = 0; r < c.rows.size(); ++r)
            expectRow(instrument->rows[r], c.rows[r],
                      std::string(c.what) + " row " + std::to_string(r));
    }
}

TEST(AfxImport, AtMost4096Frames)
{
    // The marker fills a row too, so 4095 one-byte frames and the marker make exactly 4096 rows.
    std::vector<uint8_t> bytes(tableRows - 1, 0x0F);
    bytes.push_back(0xD0);
    bytes.push_back(0x20);
    auto instrument = newInstrument();
    {
        const ExactInput input{bytes};
        TextCursor cursor = input.cursor();
        ASSERT_TRUE(importAfxEffect(cursor, *instrument));
        EXPECT_EQ(instrument->length, 4096);
        EXPECT_EQ(instrument->loop, 4095);
    }
    // One more frame in front pushes the marker to row 4096, one past the last valid index, and
    // the error names that zero-based row.
    bytes.insert(bytes.begin(), 0x0F);
    const ExactInput input{bytes};
    TextCursor cursor = input.cursor();
    ParseError error;
    EXPECT_FALSE(importAfxEffect(cursor, *instrument, &error));
    EXPECT_STREQ(error.message, "more than 4096 frames");
    EXPECT_EQ(error.row, 4096);
}

// Every strict prefix of an effect lacks its end marker, so every cut fails; through a
// scratch import the target keeps every byte.
TEST(AfxImport, TruncationAtEveryByteFailsAndChangesNothing)
{
    // Seven frames: EF DF 00 00, AC 94 00, 4B 85, 2A FF FF, 1F, C0 01 and D0 20. The cuts thus
    // fall between frames, inside tone words and ahead of noise bytes.
    const std::vector<uint8_t> effect = {0xEF, 0xDF, 0x00, 0x00, 0xAC, 0x94, 0x00, 0x4B, 0x85,
                                         0x2A, 0xFF, 0xFF, 0x1F, 0xC0, 0x01, 0xD0, 0x20};
    std::mt19937 rng(41);
    auto target = newInstrument();
    scribble(*target, rng);
    auto before = newInstrument();
    std::memcpy(before.get(), target.get(), sizeof(Instrument));
    auto scratch = newInstrument();
    // The bound is inclusive: cut 17 is the whole effect. It comes last, so the comparisons with
    // before are made while the target must still be untouched.
    for (size_t cut = 0; cut <= effect.size(); ++cut)
    {
        const ExactInput input{effect.data(), cut};
        TextCursor cursor = input.cursor();
        const bool ok = importAfxEffect(cursor, *scratch);
        ASSERT_EQ(ok, cut == effect.size()) << "cut at " << cut;
        if (ok)
            copyInstrumentTable(*scratch, *target);
        else
            ASSERT_TRUE(sameBytes(*target, *before)) << "cut at " << cut;
    }
    // Below, 0x85 read as a signed byte is 133 - 256 = -123, while FF FF shows that the tone
    // period is unsigned.
    EXPECT_EQ(target->length, 7);
    EXPECT_EQ(target->rows[2].nPeriod, -123); // 0x85
    EXPECT_EQ(target->rows[3].tPeriod, 0xFFFF);
}

TEST(AfxRealFiles, EveryEffectImports)
{
    const auto files = fixtureFiles("afx", ".afx");
    if (files.empty())
        GTEST_SKIP() << "no real fixtures at " << ZORAL_REAL_FIXTURES;
    auto instrument = newInstrument();
    for (const auto& path : files)
    {
        const ExactInput input{readFileBytes(path)};
        TextCursor cursor = input.cursor();
        ParseError error;
        EXPECT_TRUE(importAfxEffect(cursor, *instrument, &error))
            << path.filename() << ": " << describeParseError(error);
        // Stricter than the importer, which ignores bytes behind the marker: in a fixture file the
        // marker must be the last two bytes.
        EXPECT_EQ(cursor.position, input.size() - 1) << path.filename(); // on the final 0x20
    }
}

struct RealEffect
{
    const char* file;
    std::vector<AfxRow> rows;
};

// Rows worked out by hand from the files' bytes.
TEST(AfxRealFiles, RepresentativeEffectsGiveTheirExactRows)
{
    if (fixtureFiles("afx", ".afx").empty())
        GTEST_SKIP() << "no real fixtures at " << ZORAL_REAL_FIXTURES;
    // In the second file 7f f7 0a 0a gives period 0x0AF7 = 2807 and noise 10. Later frames such as
    // 5f 12 change only the noise, here to 18, so 2807 runs on into the marker's row.
    const RealEffect cases[] = {
        // 75 40 00 00 | 1f | 3b 00 00 | d0 20
        {"UA3MQJ__fpga-synth__056-Shaker.afx",
         {{0, 1, 5, 64, 0}, {0, 1, 15, 64, 0}, {0, 1, 11, 0, 0}, {0, 0, 0, 0, 0}}},
        // 7f f7 0a 0a | 1f | 5f 12 | 5c 06 | 5a 0c | 55 08 | 52 10 | d0 20
        {"Threetwosevensixseven__ayfxedit-improved__silkworm_3.afx",
         {{0, 1, 15, 2807, 10},
          {0, 1, 15, 2807, 10},
          {0, 1, 15, 2807, 18},
          {0, 1, 12, 2807, 6},
          {0, 1, 10, 2807, 12},
          {0, 1, 5, 2807, 8},
          {0, 1, 2, 2807, 16},
          {0, 0, 0, 2807, 16}}},
        // 7d a8 08 19 | 1e | 1e | 90 90 90 | 1b | 90 90 90 | 18 | 90 90 90 | 15 | d0 20
        {"Threetwosevensixseven__ayfxedit-improved__noname011.afx",
         {{0, 1, 13, 2216, 25},
          {0, 1, 14, 2216, 25},
          {0, 1, 14, 2216, 25},
          {0, 0, 0, 2216, 25},
          {0, 0, 0, 2216, 25},
          {0, 0, 0, 2216, 25},
          {0, 1, 11, 2216, 25},
          {0, 0, 0, 2216, 25},
          {0, 0, 0, 2216, 25},
          {0, 0, 0, 2216, 25},
          {0, 1, 8, 2216, 25},
          {0, 0, 0, 2216, 25},
          {0, 0, 0, 2216, 25},
          {0, 0, 0, 2216, 25},
          {0, 1, 5, 2216, 25},
          {0, 0, 0, 2216, 25}}},
    };
    auto instrument = newInstrument();
    for (const auto& c : cases)
    {
        const ExactInput input{readFileBytes(fixtureDir("afx") / c.file)};
        TextCursor cursor = input.cursor();
        ASSERT_TRUE(importAfxEffect(cursor, *instrument)) << c.file;
        // The instrument is reused, so without this check rows left by the previous file could be
        // compared.
        ASSERT_EQ(instrument->length, static_cast<int32_t>(c.rows.size())) << c.file;
        EXPECT_EQ(instrument->loop, instrument->length - 1) << c.file;
        for (size_t r = 0; r < c.rows.size(); ++r)
            expectRow(instrument->rows[r], c.rows[r],
                      std::string(c.file) + " row " + std::to_string(r));
    }
}

// An AYFXEdit bank (".afb") is not a format the plug-in opens, but it holds ordinary effects:
// a count byte, then one little-endian offset per effect, counted from the offset's second
// byte, and each effect followed by its zero-terminated name. Every effect in the banks must
// import and end exactly where its name begins.
TEST(AfxRealFiles, EveryEffectInsideTheBanksImports)
{
    const auto banks = fixtureFiles("afb", ".afb");
    if (banks.empty())
        GTEST_SKIP() << "no real fixtures at " << ZORAL_REAL_FIXTURES;
    auto instrument = newInstrument();
    for (const auto& path : banks)
    {
        const std::vector<uint8_t> bank = readFileBytes(path);
        ASSERT_FALSE(bank.empty());
        const size_t count = bank[0];
        // The last offset ends at index 2 * count, so this keeps the table reads below inside the
        // bank.
        ASSERT_LT(2 * count, bank.size());
        std::vector<size_t> starts;
        // Offset i sits at bytes 1 + 2i and 2 + 2i, and the second of these is its base. With two
        // effects the table fills bytes 1 to 4; a first effect at byte 5 then has offset 3, as 2 +
        // 0 + 3 = 5.
        for (size_t i = 0; i < count; ++i)
            starts.push_back(2 + 2 * i + (bank[1 + 2 * i] | (bank[2 + 2 * i] << 8)));
        for (size_t i = 0; i < count; ++i)
        {
            ASSERT_LT(starts[i], bank.size()) << path.filename() << " effect " << i;
            // A span runs to the next effect's start, or to the end of the bank for the last one,
            // so the offsets must ascend.
            const size_t end = i + 1 < count ? starts[i + 1] : bank.size();
            const ExactInput input{bank.data() + starts[i], end - starts[i]};
            TextCursor cursor = input.cursor();
            ParseError error;
            ASSERT_TRUE(importAfxEffect(cursor, *instrument, &error))
                << path.filename() << " effect " << i << ": " << describeParseError(error);
            // The name runs from behind the marker to a zero byte that ends the effect's span.
            const uint8_t* name = input.data() + cursor.position + 1;
            // The name starts at position + 1 and its zero is at size - 1. For D0 20 41 42 00 the
            // position is 1 and the length 5 - 1 - 2 = 2.
            const size_t nameLength = static_cast<size_t>(input.size() - cursor.position - 2);
            EXPECT_EQ(name[nameLength], 0) << path.filename() << " effect " << i;
            // Equal lengths show that no earlier zero cuts the name short.
            EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(name)), nameLength)
                << path.filename() << " effect " << i;
        }
    }
}

} // namespace
} // namespace zoral::test
