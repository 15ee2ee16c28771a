// Vortex Tracker II samples and ornaments: the token rules, the 4096-row limit, truncation,
// and real files written by the tracker.

#include "FilesTestSupport.h"

#include "files/Vt2Import.h"

namespace zoral::test
{
namespace
{

// One line of the ornament table. length, loop and intervals count only when ok is true; lines
// expected to fail fill them with 0, 0 and an empty list, which the loop never looks at.
struct OrnamentCase
{
    const char* what;
    std::string text;
    bool ok;
    int32_t length;
    int32_t loop;
    std::vector<int32_t> intervals;
};

// Runs the importer directly, without a scratch, so the failing cases show what it leaves in the
// target it was given.
TEST(Vt2Ornament, TokenRules)
{
    // loop is the zero-based index of the entry that carries the L: in "0,\n12,\nL-12\n" the mark
    // stands before the third entry, giving 2. Without a mark it is 0, and in "L1,L2,3" the second
    // mark replaces the first, giving 1. Numbers are decimal with an optional sign, which is why
    // the entry C is refused.
    const OrnamentCase cases[] = {
        {"loop mark on the first entry", "[Ornament]\nL0,12,7", true, 3, 0, {0, 12, 7}},
        {"spread over lines", "[Ornament]\n0,\n12,\nL-12\n", true, 3, 2, {0, 12, -12}},
        {"no loop mark", "[Ornament]\n3,+4,-5", true, 3, 0, {3, 4, -5}},
        {"the last of several marks counts", "[Ornament]L1,L2,3", true, 3, 1, {1, 2, 3}},
        {"spaces around tokens", "[Ornament] L 5 , 6 ", true, 2, 0, {5, 6}},
        {"blank lines before the tag and after the list",
         "\n\r\n[Ornament]\r\n7\r\n\r\n\n",
         true,
         1,
         0,
         {7}},
        {"a single entry", "[Ornament]0", true, 1, 0, {0}},
        {"ending in a comma", "[Ornament]\n0,12,", false, 0, 0, {}},
        {"followed by other text", "[Ornament]\n0,12\n[Sample]", false, 0, 0, {}},
        {"text before the tag", "x\n[Ornament]\n0", false, 0, 0, {}},
        {"tag only", "[Ornament]\n", false, 0, 0, {}},
        {"lowercase tag", "[ornament]\n0", false, 0, 0, {}},
        {"a mark without a number", "[Ornament]\n0,L", false, 0, 0, {}},
        {"a hexadecimal entry", "[Ornament]\n0,C", false, 0, 0, {}},
        {"empty input", "", false, 0, 0, {}},
    };
    for (const auto& c : cases)
    {
        Arpeggio arp{};
        // 99 and 98 match no expected length or loop in the table, so a value left over from here
        // cannot pass for an imported one, and a failed import that wrote either field is noticed.
        arp.length = 99;
        arp.loop = 98;
        const ExactInput input{c.text};
        TextCursor cursor = input.cursor();
        ASSERT_EQ(importVt2Ornament(cursor, arp), c.ok) << c.what;
        if (!c.ok)
        {
            EXPECT_EQ(arp.length, 99) << c.what; // length and loop are set only on success
            EXPECT_EQ(arp.loop, 98) << c.what;
            continue;
        }
        // Success means the whole input was consumed, including blank lines after the last entry;
        // that is also why a following "[Sample]" is a failure and not a place to stop.
        EXPECT_EQ(cursor.position, input.size()) << c.what;
        EXPECT_EQ(arp.length, c.length) << c.what;
        EXPECT_EQ(arp.loop, c.loop) << c.what;
        // The bound is the expected length, which equals the size of intervals in each accepted
        // case, so the index stays inside the vector even if the importer reported another length.
        for (int32_t k = 0; k < c.length; ++k)
        {
            EXPECT_EQ(arp.rows[k].interval, c.intervals[static_cast<size_t>(k)]) << c.what;
            EXPECT_EQ(arp.rows[k].iPlus, 0) << c.what;
        }
    }
}

// One line of the sample table, read like OrnamentCase but with whole rows as the expected result.
struct SampleCase
{
    const char* what;
    std::string text;
    bool ok;
    int32_t length;
    int32_t loop;
    // Filled by position with all 16 fields per row, so a change to the field order of
    // InstrumentRow silently shifts the meaning of each list in the table.
    std::vector<InstrumentRow> rows;
};

// Row fields in declaration order: t n e tPeriod tPlus tKey nPeriod nPlus ePeriod ePlus eKey
// volume vPlus pulseWidth pPlus s.
TEST(Vt2Sample, TokenRules)
{
    // First case traced: "tnE" gives t 0, n 0, e 1; "-010^" is hexadecimal, so tPeriod is -16, and
    // ^ sets tPlus to 1; "+1F_" is 31 without accumulation and lands in ePeriod because n is 0;
    // "C-" is volume 12 with vPlus -1. tKey is 1 in each accepted row, though no token sets it. In
    // the case without whitespace, the L behind "F_" still belongs to the first row, so the loop
    // is 0.
    const SampleCase cases[] = {
        {"noise off: the offset goes to the envelope",
         "[Sample]\ntnE -010^ +1F_ C-",
         true,
         1,
         0,
         {{0, 0, 1, -16, 1, 1, 0, 0, 31, 0, 0, 12, -1, 0, 0, 0}}},
        {"noise on: the offset goes to the noise",
         "[Sample]\ntNE -010^ +1F_ C-",
         true,
         1,
         0,
         {{0, 1, 1, -16, 1, 1, 31, 0, 0, 0, 0, 12, -1, 0, 0, 0}}},
        {"dots switch off",
         "[Sample]\n... +000_ +00^ 0+",
         true,
         1,
         0,
         {{0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0}}},
        {"capitals switch on",
         "[Sample]\nTNE +FFF_ -1f^ f_",
         true,
         1,
         0,
         {{1, 1, 1, 4095, 0, 1, -31, 1, 0, 0, 0, 15, 0, 0, 0, 0}}},
        {"the last row loops",
         "[Sample]\nT.. +001_ +00_ F_\nT.. +002_ +00_ E_ L\n",
         true,
         2,
         1,
         {{1, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 15, 0, 0, 0, 0},
          {1, 0, 0, 2, 0, 1, 0, 0, 0, 0, 0, 14, 0, 0, 0, 0}}},
        {"no whitespace needed between tokens",
         "[Sample]T..+001_+00_F_L.N.+000_-01_A-",
         true,
         2,
         0,
         {{1, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 15, 0, 0, 0, 0},
          {0, 1, 0, 0, 0, 1, -1, 0, 0, 0, 0, 10, -1, 0, 0, 0}}},
        {"blank lines and carriage returns",
         "\r\n\n[Sample]\r\nT.. +000_ +00_ F_ L\r\n\r\n",
         true,
         1,
         0,
         {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 15, 0, 0, 0, 0}}},
        {"text before the tag", "a[Sample]\nT.. +000_ +00_ F_", false, 0, 0, {}},
        {"a wrong switch letter", "[Sample]\nX.. +000_ +00_ F_", false, 0, 0, {}},
        {"the switches out of order", "[Sample]\nN.. +000_ +00_ F_", false, 0, 0, {}},
        {"a missing accumulate mark", "[Sample]\nT.. +000 +00_ F_", false, 0, 0, {}},
        {"a wrong slide mark", "[Sample]\nT.. +000_ +00_ F^", false, 0, 0, {}},
        {"a row cut short", "[Sample]\nT.. +000_ +00_ F_\nT.. +000_", false, 0, 0, {}},
        {"text after the last row", "[Sample]\nT.. +000_ +00_ F_ x", false, 0, 0, {}},
        {"tag only", "[Sample]", false, 0, 0, {}},
    };
    for (const auto& c : cases)
    {
        auto instrument = newInstrument();
        // Marker values as in the ornament test: no accepted case has length 99 or loop 98.
        instrument->length = 99;
        instrument->loop = 98;
        const ExactInput input{c.text};
        TextCursor cursor = input.cursor();
        ASSERT_EQ(importVt2Sample(cursor, *instrument), c.ok) << c.what;
        if (!c.ok)
        {
            // This holds even when complete rows came first: "a row cut short" has one good row
            // before the bad one, yet length must not become 1.
            EXPECT_EQ(instrument->length, 99) << c.what;
            EXPECT_EQ(instrument->loop, 98) << c.what;
            continue;
        }
        EXPECT_EQ(cursor.position, input.size()) << c.what;
        EXPECT_EQ(instrument->length, c.length) << c.what;
        EXPECT_EQ(instrument->loop, c.loop) << c.what;
        // Comparing the raw bytes of a row covers all 16 fields at once, including those the
        // sample text has no token for, such as eKey and pulseWidth, which must be 0.
        for (int32_t r = 0; r < c.length; ++r)
            EXPECT_EQ(std::memcmp(&instrument->rows[r], &c.rows[static_cast<size_t>(r)],
                                  sizeof(InstrumentRow)),
                      0)
                << c.what << " row " << r;
    }
}

// Pins down the error details for a fault in the middle of a row, after two good rows.
TEST(Vt2Sample, FailureNamesTheRowAndWhatWasExpected)
{
    // The third row has "+0G_". The offset may have fewer than two digits, so "+0" is taken as a
    // complete number and the G is reported as a missing mark, not as a bad digit.
    const std::string text = "[Sample]\nT.. +000_ +00_ F_\nT.. +000_ +00_ F_\nT.. +000_ +0G_ F_\n";
    auto instrument = newInstrument();
    const ExactInput input{text};
    TextCursor cursor = input.cursor();
    ParseError error;
    ASSERT_FALSE(importVt2Sample(cursor, *instrument, &error));
    // Rows count from 0, so the third row is row 2.
    EXPECT_EQ(error.row, 2);
    // The position is that of the G itself: 9 bytes of tag line, two rows of 18 bytes and 12 bytes
    // into the third row make byte 57.
    EXPECT_EQ(error.position, static_cast<int32_t>(text.find("G_")));
    EXPECT_STREQ(error.message, "expected _ or ^ after the noise or envelope offset");
    // Without the input bytes the description has only place, row and message; the quoted excerpt
    // is added by the form that also takes the data and its size.
    EXPECT_EQ(describeParseError(error),
              "byte " + std::to_string(error.position) +
                  ", row 2: expected _ or ^ after the noise or envelope offset");
}

// Checks both sides of the limit: tableRows entries fill the tables exactly, and one more is an
// error instead of a silently shortened import.
TEST(Vt2Import, TablesOf4096RowsImportAndOneMoreFails)
{
    std::string sample = "[Sample]\n";
    std::string ornament = "[Ornament]\n";
    for (int32_t r = 0; r < tableRows; ++r)
    {
        sample += "T.. +001_ +00_ F_\n";
        // The comma goes in front of each entry but the first, because a list ending in a comma is
        // refused. This also lets the case below append ",1" as entry 4097.
        ornament += r == 0 ? "L1" : ",1";
    }
    auto instrument = newInstrument();
    Arpeggio arp{};
    {
        const ExactInput s{sample};
        const ExactInput o{ornament};
        TextCursor cs = s.cursor();
        TextCursor co = o.cursor();
        ASSERT_TRUE(importVt2Sample(cs, *instrument));
        ASSERT_TRUE(importVt2Ornament(co, arp));
        EXPECT_EQ(instrument->length, 4096);
        EXPECT_EQ(arp.length, 4096);
    }
    // Both texts were valid at 4096 entries, so the one added here is the sole reason to fail, and
    // the messages tell rows from entries.
    const ExactInput s{sample + "T.. +001_ +00_ F_\n"};
    const ExactInput o{ornament + ",1"};
    TextCursor cs = s.cursor();
    TextCursor co = o.cursor();
    ParseError error;
    EXPECT_FALSE(importVt2Sample(cs, *instrument, &error));
    EXPECT_STREQ(error.message, "more than 4096 rows");
    EXPECT_FALSE(importVt2Ornament(co, arp, &error));
    EXPECT_STREQ(error.message, "more than 4096 entries");
}

// Imports through a scratch and applies the table only on success, as the file action does.
template <typename Import, typename Target, typename Copy>
bool importInto(const std::string& text, Target& target, Target& scratch, Import import, Copy copy)
{
    const ExactInput input{text};
    TextCursor cursor = input.cursor();
    // A failed import may already have written rows into scratch. Returning before the copy is
    // what keeps target unchanged.
    if (!import(cursor, scratch))
        return false;
    // The source comes first and the destination second, the reverse of memcpy.
    copy(scratch, target);
    return true;
}

// Truncating a sample at every byte: a cut that ends between rows is itself a complete
// sample with fewer rows; every other cut fails and leaves the instrument untouched.
TEST(Vt2Sample, TruncationAtEveryByte)
{
    // Between them the rows use both switch cases, dots, both signs, both accumulate marks and
    // each of the three slide marks; the last one also has a loop mark.
    const std::string rowsText[] = {"TNE +200_ -10_ 8_\n", "t.E +37F^ +00_ F+\n",
                                    "..e -001_ +1A^ 0- L\n"};
    std::string text = "[Sample]\n";
    // A cut is a complete sample of r + 1 rows when it keeps row r up to its slide mark and
    // nothing of row r + 1.
    std::vector<std::pair<size_t, size_t>> complete;
    for (const std::string& row : rowsText)
    {
        const size_t start = text.size();
        text += row;
        // Both bounds are inclusive. The first row starts at byte 9 and its slide mark is at
        // offset 16, so cuts at 26 and 27 leave one complete row. The third starts at 45 and has "
        // L" and a line feed behind its slide mark, so cuts at 62 to 65 all count as three rows.
        complete.push_back({start + row.find_last_of("_+-") + 1, text.size()});
    }

    std::mt19937 rng(31);
    auto target = newInstrument();
    scribble(*target, rng);
    auto before = newInstrument();
    // A snapshot of the whole instrument, used both to detect a change after a failed cut and to
    // undo a successful one.
    std::memcpy(before.get(), target.get(), sizeof(Instrument));
    auto scratch = newInstrument();

    // Runs from the empty input up to and including the uncut text.
    for (size_t cut = 0; cut <= text.size(); ++cut)
    {
        // Stays 0 when the cut falls inside the tag or a row, which means failure is expected. The
        // ranges do not overlap (26 to 27, 44 to 45, 62 to 65), so at most one can match.
        int32_t expectedRows = 0;
        for (size_t r = 0; r < complete.size(); ++r)
            if (cut >= complete[r].first && cut <= complete[r].second)
                expectedRows = static_cast<int32_t>(r) + 1;

        // The lambda gives importInto a callable with exactly two arguments; importVt2Sample can
        // also take a ParseError, so its bare name would not fit the call. The same goes for the
        // other lambdas passed to importInto.
        const bool ok = importInto(
            text.substr(0, cut), *target, *scratch,
            [](TextCursor& c, Instrument& i) { return importVt2Sample(c, i); },
            copyInstrumentTable);
        ASSERT_EQ(ok, expectedRows > 0) << "cut at " << cut;
        if (ok)
        {
            EXPECT_EQ(target->length, expectedRows) << "cut at " << cut;
            // Restores the snapshot so that the next failing cut is compared with an unmodified
            // instrument and not with the rows imported here.
            std::memcpy(target.get(), before.get(), sizeof(Instrument));
        }
        else
        {
            ASSERT_TRUE(sameBytes(*target, *before)) << "cut at " << cut;
        }
    }
}

// Truncating an ornament at every byte: a cut that ends in a digit is a shorter complete
// ornament; every other cut fails and leaves the arpeggio untouched.
TEST(Vt2Ornament, TruncationAtEveryByte)
{
    // The tag line takes 11 bytes. A cut inside a number still gives a valid list: at byte 14 the
    // text ends in "0,1", which imports as 0 and 1. The line feed after "L-7," tests a cut where
    // the comma is not the last byte.
    const std::string text = "[Ornament]\n0,12,L-7,\n24\n";
    Arpeggio target{};
    std::mt19937 rng(32);
    for (ArpeggioRow& row : target.rows)
        row = {static_cast<int32_t>(rng()), static_cast<int32_t>(rng())};
    target.length = 77;
    // Taken after rows and length are filled; serves for comparison and for restoring, as in the
    // sample test.
    const Arpeggio before = target;
    Arpeggio scratch{};

    for (size_t cut = 0; cut <= text.size(); ++cut)
    {
        const std::string prefix = text.substr(0, cut);
        // Trailing spaces and line feeds are allowed behind the last entry, so the byte in front
        // of them decides: "24\n" is complete, while "L-7,\n" still ends in a comma.
        const size_t last = prefix.find_last_not_of(" \n");
        // The npos test guards the index into prefix, and the cast is needed because isdigit is
        // undefined for negative char values.
        const bool complete = cut > 11 && last != std::string::npos &&
                              std::isdigit(static_cast<unsigned char>(prefix[last]));
        const bool ok = importInto(
            prefix, target, scratch,
            [](TextCursor& c, Arpeggio& a) { return importVt2Ornament(c, a); }, copyArpeggioTable);
        ASSERT_EQ(ok, complete) << "cut at " << cut;
        if (ok)
        {
            // Commas separate entries and the tag has none, so the entry count is the commas plus
            // one: "0,12,L-7" has two commas and three entries.
            EXPECT_EQ(target.length,
                      static_cast<int32_t>(std::count(prefix.begin(), prefix.end(), ',')) + 1);
            target = before;
        }
        else
        {
            // Covers length, loop and the full row table, including rows far beyond the few this
            // text could fill.
            ASSERT_EQ(std::memcmp(&target, &before, sizeof(Arpeggio)), 0) << "cut at " << cut;
        }
    }
}

// Guards the parts of an instrument that do not come from the sample text: they must survive an
// import that succeeds.
TEST(Vt2Sample, ImportChangesOnlyTheTableRowsInUseAndItsLengthAndLoop)
{
    std::mt19937 rng(33);
    auto target = newInstrument();
    scribble(*target, rng);
    auto before = newInstrument();
    std::memcpy(before.get(), target.get(), sizeof(Instrument));
    auto scratch = newInstrument();
    // scratch gets its own content from the advanced generator, so copying more than the two
    // imported rows, length and loop would bring foreign bytes into target and show up below.
    scribble(*scratch, rng);

    ASSERT_TRUE(importInto(
        "[Sample]\nT.. +001_ +00_ F_\nT.. +002_ +00_ E_ L\n", *target, *scratch,
        [](TextCursor& c, Instrument& i) { return importVt2Sample(c, i); }, copyInstrumentTable));
    // Put back what the import may change; everything else must already match.
    std::memcpy(target->rows, before->rows, 2 * sizeof(InstrumentRow));
    target->length = before->length;
    target->loop = before->loop;
    // What is compared here is the rows from index 2 on and the fields outside the table.
    EXPECT_TRUE(sameBytes(*target, *before));
}

// Real files --------------------------------------------------------------------------------

TEST(Vt2RealFiles, EverySampleAndOrnamentImports)
{
    const auto samples = fixtureFiles("vts", ".vts");
    const auto ornaments = fixtureFiles("vto", ".vto");
    // Skips only when both kinds are absent; with just one kind present, the loop over the other
    // simply has nothing to do.
    if (samples.empty() && ornaments.empty())
        GTEST_SKIP() << "no real fixtures at " << ZORAL_REAL_FIXTURES;
    auto instrument = newInstrument();
    for (const auto& path : samples)
    {
        const ExactInput input{readFileBytes(path)};
        TextCursor cursor = input.cursor();
        ParseError error;
        // EXPECT rather than ASSERT, so one run lists each file that fails with its own error.
        EXPECT_TRUE(importVt2Sample(cursor, *instrument, &error))
            << path.filename() << ": " << describeParseError(error);
    }
    for (const auto& path : ornaments)
    {
        const ExactInput input{readFileBytes(path)};
        TextCursor cursor = input.cursor();
        Arpeggio arp{};
        ParseError error;
        EXPECT_TRUE(importVt2Ornament(cursor, arp, &error))
            << path.filename() << ": " << describeParseError(error);
    }
}

// Expected result for one fixture. A negative loop means that rows holds just the beginning of the
// sample, so length and loop are not compared.
struct RealSample
{
    const char* file;
    int32_t loop;
    std::vector<InstrumentRow> rows;
};

// Builds an expected row from the values a sample line spells out. The single offset goes to the
// noise when n is 1 and to the envelope otherwise, even if both are on: vtRow(1, 1, 1, 0x200, 0,
// -0x10, 0, 8, 0) puts -16 into nPeriod and leaves ePeriod at 0.
InstrumentRow vtRow(int32_t t, int32_t n, int32_t e, int32_t tPeriod, int32_t tPlus, int32_t offset,
                    int32_t offsetPlus, int32_t volume, int32_t vPlus)
{
    // Starts from zeros because the rows are compared byte by byte, so fields not set below must
    // hold the 0 the importer stores.
    InstrumentRow row{};
    row.t = t;
    row.n = n;
    row.e = e;
    row.tPeriod = tPeriod;
    row.tPlus = tPlus;
    row.tKey = 1;
    (n == 1 ? row.nPeriod : row.ePeriod) = offset;
    (n == 1 ? row.nPlus : row.ePlus) = offsetPlus;
    row.volume = volume;
    row.vPlus = vPlus;
    return row;
}

// Rows worked out by hand from the files' text.
TEST(Vt2RealFiles, RepresentativeSamplesGiveTheirExactRows)
{
    if (fixtureFiles("vts", ".vts").empty())
        GTEST_SKIP() << "no real fixtures at " << ZORAL_REAL_FIXTURES;
    // Offsets and periods are written in hexadecimal, as in the files, and volumes in decimal.
    // loop is a zero-based row index: 6 in the first case is the last of its seven rows.
    const RealSample cases[] = {
        {"ivanpirog__vortextracker__BassDrum10.vts",
         6,
         {vtRow(1, 1, 1, 0x200, 0, -0x10, 0, 8, 0), vtRow(1, 0, 1, 0x37F, 0, 0, 0, 15, 0),
          vtRow(1, 1, 1, 0x480, 0, 0, 0, 11, 0), vtRow(1, 0, 1, 0x500, 0, 0, 0, 9, 0),
          vtRow(1, 0, 1, 0x600, 0, 0, 0, 10, 0), vtRow(1, 0, 1, 0x800, 0, 0, 0, 9, 0),
          vtRow(1, 1, 1, 0, 0, 0, 0, 0, 0)}},
        {"ivanpirog__vortextracker__Noise3.vts",
         2,
         {vtRow(1, 1, 0, 0, 0, 0, 0, 14, 0), vtRow(0, 1, 0, 0, 0, 0, 0, 14, 0),
          vtRow(0, 1, 0, 0, 0, 0, 0, 14, -1)}},
        {"ivanpirog__vortextracker__kick3.vts",
         6,
         {vtRow(1, 0, 0, 0x100, 1, 0, 0, 15, 0), vtRow(1, 0, 0, 0x100, 1, 0, 0, 15, 0),
          vtRow(1, 0, 0, 0x100, 1, 0, 0, 15, -1), vtRow(1, 0, 0, 0x100, 1, 0, 0, 15, -1),
          vtRow(1, 0, 0, 0x100, 1, 0, 0, 15, -1), vtRow(1, 0, 0, 0x100, 1, 0, 0, 15, -1),
          vtRow(0, 1, 0, 0, 0, -1, 0, 15, -1)}},
        {"ivanpirog__vortextracker__NoiseNote18.vts",
         4,
         {vtRow(0, 1, 0, 0, 0, -1, 0, 12, 0), vtRow(0, 1, 0, 0, 0, 7, 0, 12, 0),
          vtRow(0, 1, 0, 0, 0, 3, 0, 11, 0), vtRow(0, 1, 0, 0, 0, 1, 0, 10, 0),
          vtRow(1, 0, 0, 0, 0, 0, 0, 11, 0)}},
        {"ivanpirog__vortextracker__FX16.vts",
         9,
         {vtRow(1, 0, 1, 0, 0, 0, 0, 0, 1), vtRow(1, 0, 1, 0, 1, 0, 0, 0, 1),
          vtRow(1, 0, 1, 0, 1, 0, 0, 0, 0), vtRow(1, 0, 1, 0, 1, 0, 0, 0, 0),
          vtRow(1, 0, 1, 0, 0, 0, 0, 0, 1), vtRow(1, 0, 1, 0, 0, 0, 0, 0, 0),
          vtRow(1, 0, 1, 0, 0, 0, 0, 0, 1), vtRow(1, 0, 1, 0, 0, 0, 0, 0, 0),
          vtRow(1, 0, 1, 0, 0, 0, 0, 0, 0), vtRow(0, 0, 0, 0, 0, 0, 0, 0, 0)}},
        {"ivanpirog__vortextracker__KickNote1.vts",
         -1, // first two rows only
         {vtRow(1, 1, 1, 0x136, 1, 2, 1, 14, 0), vtRow(1, 0, 1, 0xD2, 1, 0, 0, 14, 0)}},
    };
    auto instrument = newInstrument();
    for (const auto& c : cases)
    {
        const ExactInput input{readFileBytes(fixtureDir("vts") / c.file)};
        TextCursor cursor = input.cursor();
        ASSERT_TRUE(importVt2Sample(cursor, *instrument)) << c.file;
        if (c.loop >= 0)
        {
            EXPECT_EQ(instrument->length, static_cast<int32_t>(c.rows.size())) << c.file;
            EXPECT_EQ(instrument->loop, c.loop) << c.file;
        }
        // Goes by the number of listed rows and not by the imported length, which is what allows a
        // case to give just the first rows of a longer sample.
        for (size_t r = 0; r < c.rows.size(); ++r)
            EXPECT_EQ(std::memcmp(&instrument->rows[r], &c.rows[r], sizeof(InstrumentRow)), 0)
                << c.file << " row " << r;
    }
}

// Expected result for one ornament fixture; unlike RealSample, it always lists the complete table.
struct RealOrnament
{
    const char* file;
    int32_t loop;
    std::vector<int32_t> intervals;
};

TEST(Vt2RealFiles, RepresentativeOrnamentsGiveTheirExactRows)
{
    if (fixtureFiles("vto", ".vto").empty())
        GTEST_SKIP() << "no real fixtures at " << ZORAL_REAL_FIXTURES;
    const RealOrnament cases[] = {
        {"ivanpirog__vortextracker__Down16.vto", 0, {0, -5, -8, -12}},
        {"ivanpirog__vortextracker__OrnFX1.vto", 0, {-12, 0, 12, 0, -12, -24, -36}},
    };
    for (const auto& c : cases)
    {
        const ExactInput input{readFileBytes(fixtureDir("vto") / c.file)};
        TextCursor cursor = input.cursor();
        Arpeggio arp{};
        ASSERT_TRUE(importVt2Ornament(cursor, arp)) << c.file;
        EXPECT_EQ(arp.loop, c.loop) << c.file;
        // Stops here on a wrong length, so the loop below does not compare entries that were not
        // imported.
        ASSERT_EQ(arp.length, static_cast<int32_t>(c.intervals.size())) << c.file;
        for (size_t k = 0; k < c.intervals.size(); ++k)
            EXPECT_EQ(arp.rows[k].interval, c.intervals[k]) << c.file << " row " << k;
    }
}

// A module text holds its samples and ornaments as "[SampleN]" and "[OrnamentN]" sections
// whose bodies are the same text as a sample or ornament file; each section body ends at a
// blank line.
struct Section
{
    // Chooses the importer: true for a "[SampleN]" section, false for "[OrnamentN]".
    bool sample;
    // The lines below the section's heading, without the heading itself.
    std::string body;
};

// Splits a module text line by line. Lines are collected only while a sample or ornament section
// is open, so other sections and text between them are dropped.
std::vector<Section> moduleSections(const std::string& text)
{
    std::vector<Section> sections;
    size_t at = 0;
    // Points at the section being filled, or is null between sections.
    Section* open = nullptr;
    while (at < text.size())
    {
        size_t end = text.find('\n', at);
        // A last line without a line feed runs to the end of the text; at then becomes size + 1,
        // which ends the loop.
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        // Used only for the tests below; the body keeps the carriage return. For an empty line or
        // one of carriage returns alone, find_last_not_of gives npos, and npos + 1 wraps to 0, so
        // bare is empty and closes the section.
        const std::string bare = line.substr(0, line.find_last_not_of("\r") + 1);
        // Matches a prefix, so any section number fits. It must come before the test for a leading
        // '[', which would otherwise treat these headings as the start of an unrelated section.
        if (bare.rfind("[Sample", 0) == 0 || bare.rfind("[Ornament", 0) == 0)
        {
            sections.push_back({bare[1] == 'S', ""});
            // Taken anew after each push_back, since growing the vector may move its elements and
            // invalidate the earlier pointer.
            open = &sections.back();
        }
        else if (bare.empty() || bare[0] == '[')
            open = nullptr;
        else if (open != nullptr)
            open->body += line + "\n";
    }
    return sections;
}

// Feeds sections cut out of whole modules to the same importers as the single files, which covers
// many more samples and ornaments.
TEST(Vt2RealFiles, SamplesAndOrnamentsInsideModulesImport)
{
    std::vector<std::filesystem::path> modules = fixtureFiles("vt2", ".vt2");
    for (const auto& path : fixtureFiles("vt2", ".txt"))
        modules.push_back(path);
    if (modules.empty())
        GTEST_SKIP() << "no real fixtures at " << ZORAL_REAL_FIXTURES;

    auto instrument = newInstrument();
    for (const auto& path : modules)
    {
        const auto sections = moduleSections(textOf(readFileBytes(path)));
        // Keeps the loop below from passing without testing anything if the splitter finds no
        // sections.
        EXPECT_GE(sections.size(), 16u) << path.filename();
        for (const Section& section : sections)
        {
            // The numbered heading was dropped by moduleSections, so the plain tag of a sample or
            // ornament file is put in front.
            const ExactInput input{(section.sample ? "[Sample]\n" : "[Ornament]\n") + section.body};
            TextCursor cursor = input.cursor();
            ParseError error;
            Arpeggio arp{};
            const bool ok = section.sample ? importVt2Sample(cursor, *instrument, &error)
                                           : importVt2Ornament(cursor, arp, &error);
            // The first 60 bytes of the body identify the section, as Section does not keep its
            // number.
            EXPECT_TRUE(ok) << path.filename() << ": " << section.body.substr(0, 60) << ": "
                            << describeParseError(error);
        }
    }

    // In this module the 32 rows of sample 1 stand on one line with nothing between them.
    const auto path = fixtureDir("vt2") / "RustyPixelsUK__VortexTracker__MyBestTrack1.vt2";
    // The remaining checks need this one module; without it the test ends with the results so far.
    if (!std::filesystem::exists(path))
        return;
    const auto sections = moduleSections(textOf(readFileBytes(path)));
    // Sections carry no number, so sample 1 is found as the first sample whose body exceeds 500
    // bytes, which 32 rows on one line do.
    const auto sample1 =
        std::find_if(sections.begin(), sections.end(),
                     [](const Section& s) { return s.sample && s.body.size() > 500; });
    // Must stop here when nothing was found, because the iterator is dereferenced next.
    ASSERT_NE(sample1, sections.end());
    const ExactInput input{"[Sample]\n" + sample1->body};
    TextCursor cursor = input.cursor();
    ASSERT_TRUE(importVt2Sample(cursor, *instrument));
    // One volume per row, worked through in order, so a row that was skipped, doubled or split at
    // the wrong byte shifts the sequence and fails.
    const int32_t volumes[32] = {15, 15, 14, 14, 13, 13, 12, 12, 11, 11, 10, 10, 10, 10, 9, 9,
                                 8,  8,  8,  8,  7,  7,  7,  7,  6,  6,  6,  5,  5,  5,  5, 5};
    ASSERT_EQ(instrument->length, 32);
    // The loop mark belongs to the last row, index 31, although no line feed separates it from the
    // others.
    EXPECT_EQ(instrument->loop, 31);
    for (int32_t r = 0; r < 32; ++r)
    {
        EXPECT_EQ(instrument->rows[r].volume, volumes[r]) << "row " << r;
        EXPECT_EQ(instrument->rows[r].t, 1);
        EXPECT_EQ(instrument->rows[r].n, 0);
    }
}

} // namespace
} // namespace zoral::test
