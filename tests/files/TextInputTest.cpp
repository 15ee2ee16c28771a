// What every reader does with the bytes it is handed before the format begins: a UTF-8
// byte-order mark, an input too large to take, and how much of a bad input a message quotes.

#include "FilesTestSupport.h"

#include "files/FileData.h"
#include "files/InstrumentText.h"
#include "files/StateText.h"
#include "files/Vt2Import.h"
#include "support/WriteState.h"

namespace zoral::test
{
namespace
{

const std::string bom = "\xEF\xBB\xBF";

std::string defaultInstrumentText()
{
    auto synth = newDefaultSynth();
    std::string text;
    writeInstrumentText(text, synth->bank[0]);
    return text;
}

std::string defaultStateText()
{
    return writeState(*newDefaultSynth());
}

// Each text reader over one input: true when it accepts it.
using Reader = bool (*)(const std::string&);

bool readsInstrument(const std::string& text)
{
    const ExactInput input{text};
    TextCursor cursor = input.cursor();
    auto scratch = newInstrument();
    return readInstrumentText(cursor, *scratch);
}

bool checksInstrument(const std::string& text)
{
    const ExactInput input{text};
    TextCursor cursor = input.cursor();
    return checkInstrumentText(cursor);
}

bool readsState(const std::string& text)
{
    const ExactInput input{text};
    TextCursor cursor = input.cursor();
    auto target = newDefaultSynth();
    auto scratch = newInstrument();
    return readStateTextStored(cursor, *target, *scratch);
}

bool importsSample(const std::string& text)
{
    const ExactInput input{text};
    TextCursor cursor = input.cursor();
    auto scratch = newInstrument();
    return importVt2Sample(cursor, *scratch);
}

bool importsOrnament(const std::string& text)
{
    const ExactInput input{text};
    TextCursor cursor = input.cursor();
    Arpeggio arpeggio{};
    return importVt2Ornament(cursor, arpeggio);
}

struct BomCase
{
    const char* what;
    Reader reader;
    std::string text;
};

// Editors that save UTF-8 may put a byte-order mark in front: it is skipped at the very start
// of the input and nowhere else, and only in full.
TEST(TextInput, AByteOrderMarkAtTheStartIsSkippedByEveryTextReader)
{
    const BomCase cases[] = {
        {"instrument text", readsInstrument, defaultInstrumentText()},
        {"instrument check", checksInstrument, defaultInstrumentText()},
        {"state text", readsState, defaultStateText()},
        {"VT2 sample", importsSample, "[Sample]\ntnE -010^ +1F_ C-\n"},
        {"VT2 ornament", importsOrnament, "[Ornament]\nL0,12,7\n"},
    };
    for (const auto& c : cases)
    {
        EXPECT_TRUE(c.reader(c.text)) << c.what;
        EXPECT_TRUE(c.reader(bom + c.text)) << c.what << ": with the mark";
        EXPECT_TRUE(c.reader(bom + "\n  " + c.text)) << c.what << ": the mark, then blank lines";
        EXPECT_FALSE(c.reader(" " + bom + c.text)) << c.what << ": the mark after a space";
        EXPECT_FALSE(c.reader(bom + bom + c.text)) << c.what << ": two marks";
        EXPECT_FALSE(c.reader(bom.substr(0, 2) + c.text)) << c.what << ": half a mark";
    }
}

TEST(TextInput, AByteOrderMarkLeavesTheLoadedContentAsWithout)
{
    std::mt19937 rng(41);
    auto source = newInstrument();
    fillRandomInstrument(*source, rng, 16);
    std::string text;
    writeInstrumentText(text, *source);

    const ExactInput input{bom + text};
    TextCursor cursor = input.cursor();
    auto loaded = newInstrument();
    ASSERT_TRUE(readInstrumentText(cursor, *loaded));
    EXPECT_EQ(cursor.position, input.size() - 1); // behind the last number, on its line feed
    std::string again;
    writeInstrumentText(again, *loaded);
    EXPECT_EQ(again, text); // in particular the name does not begin with the mark
}

// The size check happens before anything is read: a huge claimed size over a small buffer
// must fail without touching it (AddressSanitizer would see the read).
TEST(TextInput, SizesBeyondTheLimitAreRefusedBeforeReading)
{
    const uint8_t small[4] = {'1', ' ', '2', ' '};
    struct SizeCase
    {
        size_t size;
        bool ok;
    };
    const SizeCase cases[] = {
        {0, true},
        {4, true},
        {maxTextBytes, true},
        {maxTextBytes + 1, false},
        {size_t{1} << 32, false},        // would wrap to 0 as a 32-bit size
        {(size_t{1} << 32) + 27, false}, // would wrap to 27
        {~size_t{0}, false},
    };
    for (const auto& c : cases)
    {
        TextCursor cursor{nullptr, -1, -1};
        ParseError error;
        EXPECT_EQ(textCursorOver(small, c.size, cursor, &error), c.ok) << c.size;
        EXPECT_EQ(cursor.data, small);
        EXPECT_EQ(cursor.position, 0);
        if (c.ok)
            EXPECT_EQ(static_cast<size_t>(cursor.size), c.size);
        else
        {
            EXPECT_EQ(cursor.size, 0) << c.size;
            EXPECT_STREQ(error.message, "the input is larger than 1 GiB");
            EXPECT_EQ(error.position, 0);
        }
    }
    TextCursor cursor{small, 4, 0};
    ASSERT_TRUE(textCursorOver(nullptr, 100, cursor));
    EXPECT_EQ(cursor.size, 0); // no bytes, whatever the size says
}

// A large file may be mapped instead of read: the same bytes either way, and a mapping that
// stays valid when its FileData is moved and is let go when the FileData is reused.
TEST(TextInput, LargeFilesMayBeMappedWithTheSameBytes)
{
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("zoral-filedata-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    struct MapCase
    {
        size_t size;
        FileAccess access;
        bool mapped;
    };
    const MapCase cases[] = {
        {0, FileAccess::mapLarge, false},
        {mapFromBytes - 1, FileAccess::mapLarge, false},
        {mapFromBytes, FileAccess::mapLarge, true},
        {3 * mapFromBytes + 7, FileAccess::mapLarge, true},
        {3 * mapFromBytes + 7, FileAccess::read, false},
    };
    FileData reused;
    for (const MapCase& c : cases)
    {
        SCOPED_TRACE(c.size);
        std::string content(c.size, '\0');
        for (size_t i = 0; i < c.size; ++i)
            content[i] = static_cast<char>((i * 7919) >> 5);
        const std::filesystem::path path = dir / "input";
        std::ofstream(path, std::ios::binary) << content;

        FileData file;
        ASSERT_EQ(readFileData(path.string(), maxTextBytes, file, nullptr, c.access),
                  FileReadError::none);
#ifdef _WIN32
        EXPECT_FALSE(file.mapped());
#else
        EXPECT_EQ(file.mapped(), c.mapped);
#endif
        const FileData moved = std::move(file);
        ASSERT_EQ(moved.size, c.size);
        EXPECT_TRUE(std::memcmp(moved.data(), content.data(), c.size) == 0);

        ASSERT_EQ(readFileData(path.string(), maxTextBytes, reused, nullptr, c.access),
                  FileReadError::none);
        ASSERT_EQ(reused.size, c.size);
        EXPECT_TRUE(std::memcmp(reused.data(), content.data(), c.size) == 0);
    }
    // The last case read the file into memory: no mapping of it is left behind.
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        EXPECT_EQ(line.find((dir / "input").string()), std::string::npos) << line;
    std::filesystem::remove_all(dir);
}

struct ExcerptCase
{
    const char* what;
    std::string input;
    const char* quoted;
};

TEST(TextInput, ExcerptsAreShortQuotedAndShowEveryByte)
{
    const ExcerptCase cases[] = {
        {"plain text", "12x4 0 0", "\"12x4 0 0\""},
        {"the end of the input", "", "\"\""},
        {"stops at the line end", "abc\ndef", "\"abc\""},
        {"a carriage return shows", "abc\r\ndef", "\"abc\\x0D\""},
        {"quotes and backslashes", "say \"a\\b\"", "\"say \\\"a\\\\b\\\"\""},
        {"a byte-order mark", bom + "[Sample]", "\"\\xEF\\xBB\\xBF[Sample]\""},
        {"a zero byte and high bytes", std::string("a\0\xFF", 3), "\"a\\x00\\xFF\""},
        {"cut at 24 bytes", std::string(30, '7'), "\"777777777777777777777777\"..."},
        {"exactly 24 bytes", std::string(24, '7'), "\"777777777777777777777777\""},
        {"a line end right at the cut", std::string(24, '7') + "\nx",
         "\"777777777777777777777777\""},
    };
    for (const auto& c : cases)
    {
        const auto* data = reinterpret_cast<const uint8_t*>(c.input.data());
        EXPECT_EQ(quotedExcerpt(data, c.input.size()), c.quoted) << c.what;
    }
}

// A failed read's message names the place and quotes where reading stopped, and stays short
// however long the offending token is.
TEST(TextInput, ErrorMessagesQuoteABoundedExcerpt)
{
    const std::string token(1 << 20, 'G'); // one bad megabyte-long hex token
    const std::string text = "[Sample]\nT.. +000_ +00_ F_\nT.. +" + token + "_ +00_ F_\n";
    const ExactInput input{text};
    TextCursor cursor = input.cursor();
    auto scratch = newInstrument();
    ParseError error;
    ASSERT_FALSE(importVt2Sample(cursor, *scratch, &error));
    const std::string message = describeParseError(error, input.data(), text.size());
    EXPECT_EQ(message, "byte " + std::to_string(error.position) +
                           ", row 1: expected a hexadecimal tone offset, at \"+" +
                           std::string(excerptBytes - 1, 'G') + "\"...");
    EXPECT_LT(message.size(), 120u);

    // A position outside the input (a caller's mistake) quotes nothing rather than reading.
    ParseError outside = error;
    outside.position = static_cast<int32_t>(text.size()) + 1;
    EXPECT_EQ(describeParseError(outside, input.data(), text.size()), describeParseError(outside));
    outside.position = static_cast<int32_t>(text.size());
    EXPECT_EQ(describeParseError(outside, input.data(), text.size()),
              describeParseError(outside) + ", at \"\"");
}

} // namespace
} // namespace zoral::test
