// The state text: layout, full round trips, all-or-nothing loading through scan + apply, and
// agreement with the plain C-library implementation.

#include "FilesTestSupport.h"

#include "files/StateText.h"
#include "reference/ReferenceText.h"
#include "support/WriteState.h"

namespace zoral::test
{
namespace
{

// Only the first numStateParameters parameters are filled; the others keep whatever the caller's
// synth held. Since expectSameState goes through all numParameters, the two synths it compares
// must already agree on the rest, which is why source and target both come from newZeroSynth.
void fillRandomSynth(Synth& synth, std::mt19937& rng, int32_t maxRows)
{
    for (int32_t i = 0; i < numStateParameters; ++i)
        synth.rawParams[i].store(randomFiniteFloat(rng), std::memory_order_relaxed);
    // The remainders keep each selection inside the range the reader accepts, 0..127 for
    // instruments and 0..15 for arpeggios; anything else would make the written text unloadable.
    synth.editInstrument = static_cast<int32_t>(rng() % numInstruments);
    synth.editArpeggio = static_cast<int32_t>(rng() % numArpeggios);
    synth.parts[0].currentInstrument = static_cast<int32_t>(rng() % numInstruments);
    synth.parts[0].currentArpeggio = static_cast<int32_t>(rng() % numArpeggios);
    for (Instrument& instrument : synth.bank.instruments)
        fillRandomInstrument(instrument, rng, maxRows);
    // The text then ends in a one-digit number: only a cut of the final line feed still parses.
    Arpeggio& last = synth.bank[numInstruments - 1].arpeggios[numArpeggios - 1];
    // Were the last value 57, a text cut behind the 5 would still load, as 5, and
    // TruncatedStatesFailAndChangeNothing would meet a second cut that parses.
    last.rows[last.length - 1].iPlus = 0;
}

// rawParams bits, the four indices and the text of every instrument.
void expectSameState(const Synth& a, const Synth& b)
{
    for (int32_t i = 0; i < numParameters; ++i)
    {
        const float x = a.rawParams[i].load();
        const float y = b.rawParams[i].load();
        // The bits are compared, not the values, so -0 and 0 count as different. A failed ASSERT
        // leaves this helper only; the calling test goes on.
        ASSERT_EQ(std::memcmp(&x, &y, 4), 0) << "parameter " << i;
    }
    EXPECT_EQ(a.editInstrument, b.editInstrument);
    EXPECT_EQ(a.editArpeggio, b.editArpeggio);
    EXPECT_EQ(a.parts[0].currentInstrument, b.parts[0].currentInstrument);
    EXPECT_EQ(a.parts[0].currentArpeggio, b.parts[0].currentArpeggio);
    for (int32_t i = 0; i < numInstruments; ++i)
    {
        // Going through the text compares just what the format stores. Flags such as pPlus may
        // differ here, so a test that cares about them has to look at the rows itself.
        std::string x, y;
        writeInstrumentText(x, a.bank[i]);
        writeInstrumentText(y, b.bank[i]);
        ASSERT_EQ(x, y) << "instrument " << i;
    }
}

TEST(StateText, DefaultStateHas8356LinesAndWritesTheSameTwice)
{
    auto synth = newDefaultSynth();
    const std::string text = writeState(*synth);
    // The 128 * 65 = 8320 instrument lines plus 36 in front give 8356. The 65 holds for the
    // default tables; longer ones add lines.
    EXPECT_EQ(countLines(text), 34 + 2 + 128 * 65);
    EXPECT_EQ(countLines(text), 8356);
    EXPECT_EQ(writeState(*synth), text);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(stateTextSize(*synth), text.size());

    // Lines 35 and 36 are the two selections, line 37 the first instrument's tag.
    size_t line35 = 0;
    for (int32_t i = 0; i < 34; ++i)
        line35 = text.find('\n', line35) + 1;
    EXPECT_EQ(text.substr(line35, 15), "0 0\n0 0\nAYINS:\n");
    EXPECT_EQ(text.substr(0, 16), "0.00000000e+000\n"); // ChipType AY
}

TEST(StateText, RoundTripOfAFullBankIsByteIdenticalAndKeepsPPlus)
{
    std::mt19937 rng(21);
    auto source = newZeroSynth();
    fillRandomSynth(*source, rng, 48);
    source->bank[3].length = tableRows; // one full table and one full arpeggio
    source->bank[3].arpeggios[15].length = tableRows;
    const std::string text = writeState(*source);
    EXPECT_EQ(stateTextSize(*source), text.size());

    // The target's rows hold other values everywhere; its pPlus flags and the rows past each
    // length must survive.
    auto target = newZeroSynth();
    // The seed is kept by name because the same sequence is generated a second time below, to know
    // what the target held before the load.
    const uint32_t seed = 77;
    std::mt19937 scribbler(seed);
    for (Instrument& instrument : target->bank.instruments)
        scribble(instrument, scribbler);

    auto scratch = newInstrument();
    const ExactInput input{text};
    TextCursor cursor = input.cursor();
    ASSERT_TRUE(readStateTextStored(cursor, *target, *scratch));
    EXPECT_EQ(cursor.position, input.size() - 1); // behind the last number, on its line feed
    expectSameState(*source, *target);
    EXPECT_EQ(writeState(*target), text);

    // Restarting from the same seed rebuilds the target's former content one instrument at a time,
    // without a copy of the whole bank. It works only while this loop scribbles the instruments in
    // the same order as the first one, from a single generator.
    std::mt19937 replay(seed);
    auto before = newInstrument();
    for (int32_t i = 0; i < numInstruments; ++i)
    {
        scribble(*before, replay);
        const Instrument& now = target->bank[i];
        for (int32_t r = 0; r < tableRows; ++r)
        {
            ASSERT_EQ(now.rows[r].pPlus, before->rows[r].pPlus) << i << " row " << r;
            // With a length of 5, rows 0 to 4 come from the text apart from pPlus, and row 5
            // onwards must be untouched byte for byte.
            if (r >= now.length)
            {
                ASSERT_EQ(std::memcmp(&now.rows[r], &before->rows[r], sizeof(InstrumentRow)), 0);
            }
        }
    }
}

TEST(StateText, ScanRecordsWhereEachInstrumentStartsAndIgnoresTrailingBytes)
{
    std::mt19937 rng(22);
    auto source = newZeroSynth();
    fillRandomSynth(*source, rng, 8);
    const std::string text = writeState(*source);
    const ExactInput input{text + "\n\ngarbage that is never read"};

    StateScan scan;
    auto scratch = newInstrument();
    ASSERT_TRUE(scanStateText(input.cursor(), scan));
    // The scan stops behind the last number, so the text's own final line feed is already outside
    // it, as is everything appended.
    EXPECT_EQ(scan.end, static_cast<int32_t>(text.size()) - 1);
    EXPECT_EQ(scan.editInstrument, source->editInstrument);
    EXPECT_EQ(scan.currentArpeggio, source->parts[0].currentArpeggio);
    for (int32_t i = 0; i < numInstruments; ++i)
    {
        // Reads one instrument straight from its recorded offset, without going through those in
        // front of it. The scratch is reused, so each comparison has to follow its own read.
        ASSERT_TRUE(
            readInstrumentAt(input.data(), input.size(), scan.instrumentOffsets[i], *scratch));
        std::string x, y;
        writeInstrumentText(x, source->bank[i]);
        writeInstrumentText(y, *scratch);
        ASSERT_EQ(x, y) << "instrument " << i;
    }
    // An offset behind the end or below zero is refused with false.
    EXPECT_FALSE(readInstrumentAt(input.data(), input.size(), input.size() + 1, *scratch));
    EXPECT_FALSE(readInstrumentAt(input.data(), input.size(), -1, *scratch));
}

// Cuts at every byte of the parameters, the selections and the first instrument, at every
// byte of the last 300, and at a dense stride in between: every cut but the final line feed
// fails, and the synth is left exactly as it was.
TEST(StateText, TruncatedStatesFailAndChangeNothing)
{
    std::mt19937 rng(23);
    auto source = newZeroSynth();
    // At most 3 rows per table keep the text short, since it is parsed again for every cut.
    fillRandomSynth(*source, rng, 3);
    const std::string text = writeState(*source);
    const size_t size = text.size();

    auto target = newDefaultSynth();
    const std::string targetBefore = writeState(*target);
    auto scratch = newInstrument();

    std::vector<size_t> cuts;
    // For a text of 200000 bytes this takes 0 to 1499, then the multiples of 101 from 1515 on, and
    // each cut from 199701 to 199999. The full size is not among them.
    for (size_t cut = 0; cut < size; ++cut)
        if (cut < 1500 || cut + 300 > size || cut % 101 == 0)
            cuts.push_back(cut);

    for (size_t n = 0; n < cuts.size(); ++n)
    {
        const size_t cut = cuts[n];
        const ExactInput input{text.data(), cut};
        TextCursor cursor = input.cursor();
        ParseError error;
        const bool ok = readStateTextStored(cursor, *target, *scratch, &error);
        // The cuts ascend, so this one comes last. That order matters: it loads the source into
        // the target, and the comparisons with targetBefore would fail after it.
        if (cut + 1 == size)
        {
            EXPECT_TRUE(ok);
            continue;
        }
        ASSERT_FALSE(ok) << "cut at " << cut;
        ASSERT_LE(error.position, static_cast<int32_t>(cut));
        // Writing the whole state is slow, so it is done for every 200th cut. The target is not
        // reset in between, so a change left by an earlier cut is still there at the next check.
        if (n % 200 == 0)
        {
            ASSERT_EQ(writeState(*target), targetBefore) << "cut at " << cut;
        }
    }
    EXPECT_EQ(writeState(*target), writeState(*source)); // the one that parsed applied
}

// One way to spoil a valid state text: a single whole line is swapped, and the reader must refuse
// the result with exactly this message.
struct BadStateCase
{
    const char* what;
    int32_t line; // 1-based line replaced
    const char* replacement;
    const char* message;
};

TEST(StateText, RejectsOutOfRangeSelectionsAndValues)
{
    auto source = newDefaultSynth();
    const std::string text = writeState(*source);
    std::vector<std::string> lines;
    // Relies on the text ending in a line feed. Without one, find would return npos, npos + 1
    // would wrap to 0 and the loop would start over.
    for (size_t at = 0; at < text.size();)
    {
        const size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }

    const BadStateCase cases[] = {
        {"edited instrument 128", 35, "128 0", "edited instrument outside 0..127"},
        {"edited instrument -1", 35, "-1 0", "edited instrument outside 0..127"},
        {"edited arpeggio 16", 35, "0 16", "edited arpeggio outside 0..15"},
        {"playing instrument 128", 36, "128 0", "playing instrument outside 0..127"},
        {"playing arpeggio -1", 36, "0 -1", "playing arpeggio outside 0..15"},
        {"playing arpeggio missing", 36, "0 x", "expected the playing arpeggio"},
        {"parameter beyond float", 3, "1e39", "parameter value out of the float range"},
        {"parameter nan", 3, "nan", "expected a parameter value"},
        {"table length 4097 in instrument 5", 37 + 5 * 65 + 31, "4097 0",
         "table length outside 1..4096"},
    };
    auto target = newDefaultSynth();
    auto scratch = newInstrument();
    for (const auto& c : cases)
    {
        std::string bad;
        for (size_t i = 0; i < lines.size(); ++i)
            bad += (static_cast<int32_t>(i) + 1 == c.line ? std::string(c.replacement) : lines[i]) +
                   "\n";
        const ExactInput input{bad};
        TextCursor cursor = input.cursor();
        ParseError error;
        EXPECT_FALSE(readStateTextStored(cursor, *target, *scratch, &error)) << c.what;
        EXPECT_STREQ(error.message, c.message) << c.what;
    }
    EXPECT_EQ(writeState(*target), text);

    // The largest selections load.
    std::string good;
    for (size_t i = 0; i < lines.size(); ++i)
        good += (i == 34   ? std::string("127 15")
                 : i == 35 ? std::string("127 15")
                           : lines[i]) +
                "\n";
    const ExactInput input{good};
    TextCursor cursor = input.cursor();
    ASSERT_TRUE(readStateTextStored(cursor, *target, *scratch));
    EXPECT_EQ(target->editInstrument, 127);
    EXPECT_EQ(target->parts[0].currentArpeggio, 15);
}

TEST(StateText, EmptyOrParametersOnlyFailsWithoutChangingAnything)
{
    auto source = newDefaultSynth();
    const std::string text = writeState(*source);
    size_t afterParams = 0;
    for (int32_t i = 0; i < 34; ++i)
        afterParams = text.find('\n', afterParams) + 1;

    // The target holds random values while the text holds defaults, so even a few parameters
    // applied too early would show.
    std::mt19937 rng(24);
    auto target = newZeroSynth();
    fillRandomSynth(*target, rng, 4);
    const std::string before = writeState(*target);
    auto scratch = newInstrument();
    for (const size_t cut : {size_t{0}, afterParams})
    {
        const ExactInput input{text.data(), cut};
        TextCursor cursor = input.cursor();
        ParseError error;
        EXPECT_FALSE(readStateTextStored(cursor, *target, *scratch, &error));
        EXPECT_EQ(error.position, static_cast<int32_t>(cut));
        EXPECT_EQ(writeState(*target), before);
    }
}

// The fast writer and reader against snprintf/strtol/strtod on a bank of random content.
TEST(StateText, MatchesTheCLibraryReference)
{
    std::mt19937 rng(25);
    auto source = newZeroSynth();
    fillRandomSynth(*source, rng, 64);
    // Full tables too: the writer writes rows in runs that fill its block, and these take many.
    fillRandomInstrument(source->bank[9], rng, 1);
    source->bank[9].length = tableRows;
    for (Arpeggio& arp : source->bank[9].arpeggios)
        arp.length = tableRows;
    std::mt19937 rows(26);
    // Steps through the row's fields by pointer, so t to s must stay adjacent int32_t members, in
    // that order. A member of another type put between them would be overwritten as an integer.
    for (InstrumentRow& row : source->bank[9].rows)
        for (int32_t* field = &row.t; field <= &row.s; ++field)
            *field = randomInt(rows);
    for (Arpeggio& arp : source->bank[9].arpeggios)
        for (ArpeggioRow& row : arp.rows)
            row = {randomInt(rows), randomInt(rows)};
    std::string fast = writeState(*source);
    std::string reference;
    referenceWriteStateText(reference, *source);
    ASSERT_EQ(fast, reference);

    // The reference reads a zero-terminated text, so its names must hold no zero byte.
    for (Instrument& instrument : source->bank.instruments)
        for (uint8_t& b : instrument.name)
            b = b == 0 ? 1 : b;
    reference.clear();
    referenceWriteStateText(reference, *source);
    fast = writeState(*source);
    auto viaReference = newZeroSynth();
    const char* p = reference.c_str();
    ASSERT_TRUE(referenceReadStateText(p, *viaReference));

    // Both readers start from a zeroed synth, so whatever neither of them writes is equal on both
    // sides.
    auto viaFast = newZeroSynth();
    auto scratch = newInstrument();
    const ExactInput input{fast};
    TextCursor cursor = input.cursor();
    ASSERT_TRUE(readStateTextStored(cursor, *viaFast, *scratch));
    expectSameState(*viaReference, *viaFast);
    EXPECT_EQ(writeState(*viaFast), reference);
    // Two readers could agree and share a mistake; comparing with the source as well rules that
    // out.
    expectSameState(*source, *viaFast);
}

} // namespace
} // namespace zoral::test
