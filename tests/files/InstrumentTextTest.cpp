// The instrument text: its exact layout, round trips, and all-or-nothing loading through a
// scratch instrument.

#include "FilesTestSupport.h"

#include "files/InstrumentText.h"

namespace zoral::test
{
namespace
{

// Covers the instrument text in both directions: what writeInstrumentText appends, and what
// readInstrumentText accepts, rejects and leaves unread. Loading goes through loadInto, which
// parses into a scratch instrument and copies the carried fields to the target only after success.
// Expected texts are spelled out by hand, and the malformed ones are mostly assembled from
// withHeader, rows and arpeggiosOfOne. The field pPlus is not part of the text, so comparisons
// mask it out or check that the target kept its own.
std::string writeText(const Instrument& instrument)
{
    std::string text;
    writeInstrumentText(text, instrument);
    return text;
}

// What a loader does: parse into the scratch, apply only on success.
bool loadInto(const std::string& text, Instrument& target, Instrument& scratch,
              ParseError* error = nullptr)
{
    const ExactInput input{text};
    TextCursor cursor = input.cursor();
    if (!readInstrumentText(cursor, scratch, error))
        return false;
    // Copies what the text carries and no more: pPlus and the rows beyond each table's length stay
    // the target's own.
    copyInstrumentTextFields(scratch, target);
    return true;
}

// Everything the text carries, compared field by field.
void expectSameTextFields(const Instrument& a, const Instrument& b)
{
    // Lengths are asserted before contents because they set how much is compared; beyond them the
    // two instruments may differ.
    ASSERT_EQ(a.nameLength, b.nameLength);
    EXPECT_EQ(std::memcmp(a.name, b.name, static_cast<size_t>(a.nameLength)), 0);
    // Comparing bytes tells -0.0 from 0.0, which == would not. The nine significant digits in the
    // text are enough to bring a finite float back exactly.
    EXPECT_EQ(std::memcmp(a.params, b.params, sizeof a.params), 0); // bit for bit
    ASSERT_EQ(a.length, b.length);
    EXPECT_EQ(a.loop, b.loop);
    for (int32_t r = 0; r < a.length; ++r)
    {
        InstrumentRow x = a.rows[r], y = b.rows[r];
        // Cleared in the copies, so that the rows can still be compared whole.
        x.pPlus = y.pPlus = 0;
        ASSERT_EQ(std::memcmp(&x, &y, sizeof x), 0) << "row " << r;
    }
    for (int32_t k = 0; k < numArpeggios; ++k)
    {
        const Arpeggio& p = a.arpeggios[k];
        const Arpeggio& q = b.arpeggios[k];
        ASSERT_EQ(p.length, q.length) << "arpeggio " << k;
        EXPECT_EQ(p.loop, q.loop) << "arpeggio " << k;
        EXPECT_EQ(std::memcmp(p.rows, q.rows, sizeof(ArpeggioRow) * static_cast<size_t>(p.length)),
                  0)
            << "arpeggio " << k;
    }
}

// A small instrument with a text written out by hand below.
void fillSmallInstrument(Instrument& instrument)
{
    // Must come first: it supplies row 0 of arpeggio 0 and the one-row tables of the other
    // arpeggios, which the lines below leave alone.
    fillDefaultTables(instrument);
    const char name[] = "Bass\xE9";
    // Five bytes without the terminating zero; nameLength marks the end.
    std::memcpy(instrument.name, name, 5);
    instrument.nameLength = 5;
    for (float& p : instrument.params)
        p = 0.0f;
    instrument.params[0] = 1.0f;
    instrument.params[1] = 0.5f;
    instrument.length = 2;
    instrument.loop = 1;
    // The fifteenth value is pPlus. It is 1 here so that a writer that let it through would show:
    // the expected line ends in 15 -1 0 0, not 15 -1 0 1 0.
    instrument.rows[0] = {1, 0, 0, -16, 1, 1, 0, 0, 0, 0, 0, 15, -1, 0, 1, 0}; // pPlus 1
    instrument.rows[1] = {0, 1, 1, 0, 0, 0, 31, 1, -65535, 1, 1, 12, 1, 4095, 0, 1};
    instrument.arpeggios[0].length = 2;
    instrument.arpeggios[0].loop = 1;
    instrument.arpeggios[0].rows[1] = {12, 1};
}

// Builds the expected text without the writer, so a writer error cannot appear on both sides.
// Parameters have eight decimals and a signed three-digit exponent; two values and 28 zeros make
// 30 lines.
std::string smallInstrumentText()
{
    std::string text = "AYINS:Bass\xE9\n1.00000000e+000\n5.00000000e-001\n";
    for (int32_t i = 0; i < 28; ++i)
        text += "0.00000000e+000\n";
    text += "2 1\n"
            "1 0 0 -16 1 1 0 0 0 0 0 15 -1 0 0\n" // pPlus is not part of the text
            "0 1 1 0 0 0 31 1 -65535 1 1 12 1 4095 1\n"
            "2 1\n0 0\n12 1\n";
    for (int32_t i = 1; i < numArpeggios; ++i)
        text += "1 0\n0 0\n";
    return text;
}

TEST(InstrumentText, WritesTheExactLayout)
{
    auto instrument = newInstrument();
    fillSmallInstrument(*instrument);
    EXPECT_EQ(writeText(*instrument), smallInstrumentText());
}

// The 65 lines are 1 for the name, 30 for parameters, 1 for length and loop, 1 row, and 2 for each
// of 16 arpeggios.
TEST(InstrumentText, DefaultInstrumentHas65LinesAndNoLineEndsInASpace)
{
    auto synth = newDefaultSynth();
    const std::string text = writeText(synth->bank[0]);
    EXPECT_EQ(countLines(text), 65);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find(" \n"), std::string::npos);
    EXPECT_EQ(text.find("\r"), std::string::npos);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(text.rfind("AYINS:\n", 0), 0u); // empty name: the first line is the tag alone
    EXPECT_NE(text.find("\n1 0\n1 0 0 0 0 1 0 0 0 0 0 15 0 0 0\n1 0\n0 0\n"), std::string::npos);
}

// A writer that appends to a string first sizes the text to grow the string once; the size
// must be exact for every content, damaged lengths and name lengths included (the writer
// clamps them to the arrays, and so must the size).
TEST(InstrumentText, TextSizeIsExactlyWhatTheWriterWrites)
{
    struct SizeCase
    {
        const char* what;
        void (*fill)(Instrument&, std::mt19937&);
    };
    const SizeCase cases[] = {
        {"default content", [](Instrument& i, std::mt19937&) { fillDefaultTables(i); }},
        {"random content",
         [](Instrument& i, std::mt19937& rng) { fillRandomInstrument(i, rng, 200); }},
        {"full tables of extreme values",
         [](Instrument& i, std::mt19937& rng)
         {
             fillRandomInstrument(i, rng, 1);
             i.length = tableRows;
             // Neighbours such as 9 and 10, or -9999 and 10000, catch a miscounted digit. The
             // fifteenth value, 123456, lands in pPlus; counting it would make each row seven
             // bytes too long.
             for (InstrumentRow& row : i.rows)
                 row = {INT32_MIN,  INT32_MAX, -1,         0,   9,    10,     -9999,  10000,
                        -100000000, 99999999,  1000000000, -10, 4095, -65535, 123456, 7};
             for (Arpeggio& arp : i.arpeggios)
             {
                 arp.length = tableRows;
                 for (ArpeggioRow& row : arp.rows)
                     row = {INT32_MIN, -9999};
             }
         }},
        {"non-finite parameters",
         [](Instrument& i, std::mt19937& rng)
         {
             fillRandomInstrument(i, rng, 3);
             i.params[0] = std::numeric_limits<float>::infinity();
             i.params[1] = -std::numeric_limits<float>::infinity();
             i.params[2] = std::numeric_limits<float>::quiet_NaN();
             i.params[3] = -0.0f;
         }},
        {"lengths and name length beyond the arrays",
         [](Instrument& i, std::mt19937& rng)
         {
             fillRandomInstrument(i, rng, 3);
             // The name holds 128 bytes and a table 4096 rows, so a size computed from these raw
             // counts would disagree with the clamped writer.
             i.nameLength = 500;
             i.length = 5000;
             i.arpeggios[0].length = -3;
             i.arpeggios[1].length = INT32_MAX;
         }},
        {"negative name length and length",
         [](Instrument& i, std::mt19937& rng)
         {
             fillRandomInstrument(i, rng, 3);
             i.nameLength = -1;
             i.length = INT32_MIN;
         }},
    };
    std::mt19937 rng(31);
    for (const auto& c : cases)
    {
        auto instrument = newInstrument();
        c.fill(*instrument, rng);
        // The prefix shows that the writer appends and that the size covers only the new bytes,
        // hence the 6 below.
        std::string text = "prefix";
        writeInstrumentText(text, *instrument);
        EXPECT_EQ(instrumentTextSize(*instrument) + 6, text.size()) << c.what;
        // Growing in steps usually leaves spare room, so a capacity equal to the size points to
        // one exact reservation.
        EXPECT_EQ(text.capacity(), text.size()) << c.what << ": grown once to the exact size";
    }
}

TEST(InstrumentText, RoundTripIsByteIdenticalAndKeepsTheTargetsOwnFields)
{
    std::mt19937 rng(1);
    auto source = newInstrument();
    auto target = newInstrument();
    auto before = newInstrument();
    auto scratch = newInstrument();
    for (int32_t i = 0; i < 40; ++i)
    {
        const int32_t maxRows = i == 0 ? tableRows : 64;
        fillRandomInstrument(*source, rng, maxRows);
        // Random lengths rarely hit the maximum, so it is forced once for the main table and one
        // arpeggio. The later rounds use at most 64 rows, which leaves many rows beyond the length
        // to check.
        if (i == 0)
            source->length = source->arpeggios[5].length = tableRows;
        // Random bytes in the target expose a write outside the carried fields; in the scratch
        // they expose a field the reader did not set. The copy in before has to be taken between
        // this scribble and the load.
        scribble(*target, rng);
        std::memcpy(before.get(), target.get(), sizeof(Instrument));
        scribble(*scratch, rng);

        const std::string text = writeText(*source);
        ASSERT_TRUE(loadInto(text, *target, *scratch));
        expectSameTextFields(*source, *target);
        EXPECT_EQ(writeText(*target), text);

        for (int32_t r = 0; r < tableRows; ++r)
        {
            // This holds for loaded rows as well: a row below the length takes fifteen fields from
            // the text and keeps the target's pPlus.
            ASSERT_EQ(target->rows[r].pPlus, before->rows[r].pPlus) << "row " << r;
            if (r >= source->length)
            {
                ASSERT_EQ(std::memcmp(&target->rows[r], &before->rows[r], sizeof(InstrumentRow)),
                          0);
            }
        }
        for (int32_t k = 0; k < numArpeggios; ++k)
        {
            const int32_t length = source->arpeggios[k].length;
            // At full length the count is 0 and nothing is compared.
            ASSERT_EQ(std::memcmp(target->arpeggios[k].rows + length,
                                  before->arpeggios[k].rows + length,
                                  sizeof(ArpeggioRow) * static_cast<size_t>(tableRows - length)),
                      0);
        }
    }
}

TEST(InstrumentText, NumbersMayBeSpreadOverAnyWhitespace)
{
    std::mt19937 rng(2);
    auto source = newInstrument();
    fillRandomInstrument(*source, rng, 20);
    const std::string text = writeText(*source);

    // Keep the name line; replace every separator after it by a random run of whitespace.
    const char* runs[] = {" ", "\t", "\r\n", "\n\n\n", "\v", "\f", "   \t "};
    const size_t nameEnd = text.find('\n');
    // The name line stays whole, line feed included, because a name ends only there.
    std::string spread = "\n \t\n  " + text.substr(0, nameEnd + 1); // blank lines before the tag
    // The modulus must equal the number of entries in runs. The final line feed is replaced too,
    // so whitespace still separates the last number from the trailing text.
    for (size_t i = nameEnd + 1; i < text.size(); ++i)
        spread += text[i] == ' ' || text[i] == '\n' ? runs[rng() % 7] : std::string(1, text[i]);
    spread += "trailing text is not read";

    auto target = newInstrument();
    auto scratch = newInstrument();
    const ExactInput input{spread};
    TextCursor cursor = input.cursor();
    ASSERT_TRUE(readInstrumentText(cursor, *scratch));
    copyInstrumentTextFields(*scratch, *target);
    expectSameTextFields(*source, *target);
    // The cursor stands right behind the last number; what follows is left unread.
    ASSERT_GT(cursor.position, 0);
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(spread[cursor.position - 1])));
    TextCursor rest = cursor;
    skipWhitespace(rest);
    EXPECT_EQ(spread.substr(static_cast<size_t>(rest.position)), "trailing text is not read");
}

struct NameCase
{
    std::string firstLine; // after the tag, up to the line feed
    std::string name;
};

TEST(InstrumentText, NameIsTheRestOfTheTagLineCutTo128Bytes)
{
    const NameCase cases[] = {
        {"", ""},
        {"  Lead\r", "  Lead\r"}, // leading spaces and a carriage return belong to the name
        {std::string(200, 'x'), std::string(128, 'x')}, // the rest of a long line is skipped
        {"\x80\xFF\xA0", "\x80\xFF\xA0"},
    };
    // Starts with the line feed that ends the first line, so a case can put its own name after the
    // tag.
    const std::string body = smallInstrumentText().substr(smallInstrumentText().find('\n'));
    for (const auto& c : cases)
    {
        auto scratch = newInstrument();
        const ExactInput input{"AYINS:" + c.firstLine + body};
        TextCursor cursor = input.cursor();
        ASSERT_TRUE(readInstrumentText(cursor, *scratch));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(scratch->name),
                              static_cast<size_t>(scratch->nameLength)),
                  c.name);
        // Shows that reading resumed on the next line, even after the 200-byte name, of which 72
        // bytes are dropped.
        EXPECT_EQ(scratch->params[0], 1.0f);
    }
}

// Cutting a valid text at every byte: the load fails (only the final line feed may go
// missing), nothing past the input is read, and the target keeps every byte.
TEST(InstrumentText, TruncationAtEveryByteFailsAndChangesNothing)
{
    // The text ends in a one-digit number. A longer one would still parse with its last digit cut
    // off, and the load would then succeed at more than one cut.
    const std::string text = smallInstrumentText();
    std::mt19937 rng(9);
    auto target = newInstrument();
    scribble(*target, rng);
    auto before = newInstrument();
    std::memcpy(before.get(), target.get(), sizeof(Instrument));
    auto scratch = newInstrument();

    for (size_t cut = 0; cut < text.size(); ++cut)
    {
        ParseError error;
        const bool ok = loadInto(text.substr(0, cut), *target, *scratch, &error);
        // This is the last cut, so the target is overwritten only after the comparisons with
        // before are done.
        if (cut + 1 == text.size())
        {
            EXPECT_TRUE(ok); // only the final line feed is missing
            continue;
        }
        ASSERT_FALSE(ok) << "cut at " << cut;
        ASSERT_TRUE(sameBytes(*target, *before)) << "cut at " << cut;
        ASSERT_LE(error.position, static_cast<int32_t>(cut));
    }
}

struct BadTextCase
{
    const char* what;
    std::string text;
    const char* message;
};

// Puts a valid tag line and zero parameters before the table, so the reader gets as far as the
// table before it can fail. The tag line is 8 bytes long, which is why cases below remove it with
// substr(8).
std::string withHeader(const std::string& table)
{
    std::string text = "AYINS:x\n";
    for (int32_t i = 0; i < numInstrumentParameters; ++i)
        text += "0\n";
    return text + table;
}

// Length 1, loop 0 and one zero row share a line here, which reads the same as separate lines
// because any whitespace divides numbers.
std::string arpeggiosOfOne()
{
    std::string s;
    for (int32_t i = 0; i < numArpeggios; ++i)
        s += "1 0 0 0\n";
    return s;
}

// The count may exceed the limit: the case of length 4097 supplies all its rows, so it can fail
// only on the range.
std::string rows(int32_t count)
{
    std::string s;
    for (int32_t i = 0; i < count; ++i)
        s += "1 0 0 0 0 1 0 0 0 0 0 15 0 0 0\n";
    return s;
}

TEST(InstrumentText, RejectsOutOfRangeTablesAndMalformedTexts)
{
    const std::string one = rows(1);
    const std::string arps = arpeggiosOfOne();
    // Loop rows are checked against the table size, not the length; the random instruments above
    // load with loops beyond their last row. The two parameter cases put a bad value ahead of the
    // full 30, and reading stops there.
    const BadTextCase cases[] = {
        {"length 0", withHeader("0 0\n" + arps), "table length outside 1..4096"},
        {"length -1", withHeader("-1 0\n" + one + arps), "table length outside 1..4096"},
        {"length 4097", withHeader("4097 0\n" + rows(4097) + arps), "table length outside 1..4096"},
        {"loop -1", withHeader("1 -1\n" + one + arps), "table loop row outside 0..4095"},
        {"loop 4096", withHeader("1 4096\n" + one + arps), "table loop row outside 0..4095"},
        {"arpeggio length 0", withHeader("1 0\n" + one + "0 0\n" + arps),
         "arpeggio length outside 1..4096"},
        {"arpeggio length 4097", withHeader("1 0\n" + one + "4097 0\n" + arps),
         "arpeggio length outside 1..4096"},
        {"arpeggio loop 4096", withHeader("1 0\n" + one + "1 4096 0 0\n" + arps),
         "arpeggio loop row outside 0..4095"},
        {"a parameter beyond the float range",
         "AYINS:\n1e39\n" + withHeader("1 0\n" + one + arps).substr(8),
         "parameter value out of the float range"},
        {"infinity", "AYINS:\ninf\n" + withHeader("1 0\n" + one + arps).substr(8),
         "expected a parameter value"},
        {"lowercase tag", "ayins:x\n", "expected the tag \"AYINS:\""},
        {"text before the tag", "x AYINS:x\n", "expected the tag \"AYINS:\""},
        {"a letter in a row", withHeader("1 0\n1 0 0 0 0 1 x 0 0 0 0 15 0 0 0\n" + arps),
         "expected an integer of the instrument row"},
        {"a row too short", withHeader("2 0\n" + one + "1 1"),
         "expected an integer of the instrument row"},
    };
    for (const auto& c : cases)
    {
        auto scratch = newInstrument();
        const ExactInput input{c.text};
        TextCursor cursor = input.cursor();
        ParseError error;
        EXPECT_FALSE(readInstrumentText(cursor, *scratch, &error)) << c.what;
        // The message shows that the text was rejected for the intended reason.
        EXPECT_STREQ(error.message, c.message) << c.what;
    }
}

TEST(InstrumentText, AcceptsTheLargestTablesAndReportsWhereItStops)
{
    std::string arps = "4096 4095\n";
    for (int32_t k = 0; k < tableRows; ++k)
        arps += "-127 1\n";
    for (int32_t i = 1; i < numArpeggios; ++i)
        arps += "1 0 0 0\n";
    const std::string text = withHeader("4096 4095\n" + rows(4096) + arps) + "after";
    auto scratch = newInstrument();
    const ExactInput input{text};
    TextCursor cursor = input.cursor();
    ASSERT_TRUE(readInstrumentText(cursor, *scratch));
    EXPECT_EQ(scratch->length, 4096);
    EXPECT_EQ(scratch->loop, 4095);
    EXPECT_EQ(scratch->rows[4095].volume, 15);
    EXPECT_EQ(scratch->arpeggios[0].length, 4096);
    EXPECT_EQ(scratch->arpeggios[0].rows[4095].interval, -127);
    // Six bytes follow the last number: a line feed and the five letters of the trailing word.
    EXPECT_EQ(cursor.position, static_cast<int32_t>(text.size()) - 6); // behind the last number

    // A failure inside an arpeggio row names the arpeggio and the row.
    const std::string cut = withHeader("1 0\n" + rows(1) + "1 0 0 0\n3 0\n1 0\n2 0\n3");
    const ExactInput cutInput{cut};
    TextCursor cutCursor = cutInput.cursor();
    ParseError error;
    ASSERT_FALSE(readInstrumentText(cutCursor, *scratch, &error));
    EXPECT_EQ(error.arpeggio, 1);
    EXPECT_EQ(error.row, 2);
    EXPECT_EQ(error.position, static_cast<int32_t>(cut.size()));
}

} // namespace
} // namespace zoral::test
