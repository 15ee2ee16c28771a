// The cursor operations decide what every text format accepts; these tables pin them to the
// C library's rules (strtol, strtod in the C locale) and to never reading past the input.

#include "FilesTestSupport.h"

#include "files/TextCursor.h"

#include <cerrno>
#include <cfloat>
#include <climits>
#include <clocale>
#include <cstdlib>

namespace zoral::test
{
namespace
{

struct WhitespaceCase
{
    const char* input;
    int32_t skipped;
};

TEST(TextCursor, SkipWhitespaceStopsAtTheFirstOtherByteOrTheEnd)
{
    const WhitespaceCase cases[] = {
        {"", 0},     {" \t\n\v\f\rX", 6},
        {"   ", 3},  {"\xA0 x", 0}, // no byte from 0x80 up is whitespace
        {"\x85", 0}, {"x ", 0},
    };
    for (const auto& c : cases)
    {
        const ExactInput input{std::string(c.input)};
        TextCursor cursor = input.cursor();
        EXPECT_EQ(skipWhitespace(cursor), c.skipped) << c.input;
        EXPECT_EQ(cursor.position, c.skipped) << c.input;
    }
}

struct LiteralCase
{
    const char* input;
    const char* literal;
    bool matches;
    int32_t position;
};

TEST(TextCursor, MatchLiteralIsExactAndLeavesTheCursorBehindSkippedWhitespace)
{
    const LiteralCase cases[] = {
        {"L5", "L", true, 1}, // nothing needs to follow a literal
        {"", "", true, 0},    // the empty literal always matches
        {"  ", "", true, 2},  // and only skips whitespace
        {"", "L", false, 0},
        {"  AYI", "AYINS:", false, 2}, // longer than what is left: fails without reading on
        {"\n\nAYINS:x", "AYINS:", true, 8},
        {" ayins:", "AYINS:", false, 1}, // case-sensitive
        {"AYINS", "AYINS:", false, 0},
        {"[Sample]", "[Sample]", true, 8},
    };
    for (const auto& c : cases)
    {
        const ExactInput input{std::string(c.input)};
        TextCursor cursor = input.cursor();
        EXPECT_EQ(matchLiteral(cursor, c.literal), c.matches) << c.input << " / " << c.literal;
        EXPECT_EQ(cursor.position, c.position) << c.input << " / " << c.literal;
    }
}

struct IntCase
{
    const char* input;
    int32_t base;
    bool ok;
    int32_t value;
    int32_t position;
};

TEST(TextCursor, ReadIntFollowsStrtolWithInt32Saturation)
{
    const IntCase cases[] = {
        {"12,13", 10, true, 12, 2},
        {"  -7 ", 10, true, -7, 4},
        {"+5", 10, true, 5, 2},
        {"00012", 10, true, 12, 5},
        {"-0x1F", 16, true, -31, 5},
        {"+00F", 16, true, 15, 4},
        {"-0x1F", 10, true, 0, 2}, // stops in front of the x
        {"0X1f", 16, true, 31, 4},
        {"ff_", 16, true, 255, 2},
        {"0x", 16, true, 0, 1}, // 0x without a digit after it: the 0 alone
        {"0xg", 16, true, 0, 1},
        {"-0x", 16, true, 0, 2},
        {"x1", 16, false, 0, 0},
        {"ff", 10, false, 0, 0},
        {"", 10, false, 0, 0},
        {"   ", 10, false, 0, 3},
        {"-", 10, false, 0, 0},
        {" + 5", 10, false, 0, 1},
        {"2147483647", 10, true, INT32_MAX, 10},
        {"2147483648", 10, true, INT32_MAX, 10},
        {"-2147483648", 10, true, INT32_MIN, 11},
        {"-2147483649", 10, true, INT32_MIN, 11},
        {"99999999999999999999999x", 10, true, INT32_MAX, 23},
        {"-99999999999999999999999", 10, true, INT32_MIN, 24},
        {"7fffffff", 16, true, INT32_MAX, 8},
        {"FFFFFFFF", 16, true, INT32_MAX, 8},
        {"-80000000", 16, true, INT32_MIN, 9},
        {"123456789abcdef0123", 16, true, INT32_MAX, 19},
    };
    for (const auto& c : cases)
    {
        const ExactInput input{std::string(c.input)};
        TextCursor cursor = input.cursor();
        int32_t value = 99;
        EXPECT_EQ(readInt(cursor, value, c.base), c.ok) << c.input;
        EXPECT_EQ(value, c.value) << c.input; // set to 0 on failure too
        EXPECT_EQ(cursor.position, c.position) << c.input;
    }
}

// Random strings over the bytes that matter, compared with strtol on a zero-terminated copy.
TEST(TextCursor, ReadIntAgreesWithStrtolOnRandomInput)
{
    const char alphabet[] = "0123456789abcdefABCDEFxX+- \t\n9";
    std::mt19937 rng(11);
    for (int32_t i = 0; i < 100000; ++i)
    {
        std::string text(rng() % 14, ' ');
        for (char& ch : text)
            ch = alphabet[rng() % (sizeof(alphabet) - 1)];
        const int32_t base = rng() % 2 == 0 ? 10 : 16;

        char* end = nullptr;
        const long expected = std::strtol(text.c_str(), &end, base);
        const bool expectedOk = end != text.c_str();
        const long clamped = expected > INT32_MAX   ? INT32_MAX
                             : expected < INT32_MIN ? INT32_MIN
                                                    : expected;

        const ExactInput input{text};
        TextCursor cursor = input.cursor();
        int32_t value = 0;
        const bool ok = readInt(cursor, value, base);
        ASSERT_EQ(ok, expectedOk) << '"' << text << "\" base " << base;
        ASSERT_EQ(value, expectedOk ? clamped : 0) << '"' << text << "\" base " << base;
        if (ok)
        {
            ASSERT_EQ(cursor.position, end - text.c_str()) << '"' << text << '"';
        }
    }
}

struct FloatCase
{
    const char* input;
    bool ok;
    float value;
    int32_t position;
};

TEST(TextCursor, ReadFloatAcceptsTheDecimalFormsOnly)
{
    const float inf = std::numeric_limits<float>::infinity();
    const FloatCase cases[] = {
        {".5", true, 0.5f, 2},
        {"5.", true, 5.0f, 2},
        {".", false, 0.0f, 0},
        {"-.", false, 0.0f, 0},
        {"+1.5", true, 1.5f, 4},
        {" \t2", true, 2.0f, 3},
        {"-.5e-3", true, -0.0005f, 6},
        {"1E5", true, 1e5f, 3},
        {"1e", true, 1.0f, 1}, // an exponent needs a digit, else the e is not consumed
        {"1e+", true, 1.0f, 1},
        {"1e-x", true, 1.0f, 1},
        {"1.5.5", true, 1.5f, 3},
        {"1e5e5", true, 1e5f, 3},
        {"12,13", true, 12.0f, 2},
        {"1.00000000e+000", true, 1.0f, 15},
        {"5.00000000e-001", true, 0.5f, 15},
        {"3.40282347e+038", true, FLT_MAX, 15},
        {"1.40129846e-045", true, std::numeric_limits<float>::denorm_min(), 15},
        {"1e39", true, inf, 4}, // beyond float: infinity, as strtod and a cast give
        {"-1e39", true, -inf, 5},
        {"1e400", true, inf, 5}, // beyond double too
        {"1e-400", true, 0.0f, 6},
        {"1e99999999999999999999", true, inf, 22},
        {"0e99999999999999999999", true, 0.0f, 22},
        {"00000000000000000000001.0", true, 1.0f, 25},
        {"0.1000000000000000055511151231257827021181583404541015625", true, 0.1f, 57},
        // Rounded to double first: that lands on a float midpoint, which then rounds to even.
        // A direct decimal-to-float conversion would give the next float up.
        {"1.000000059604644776257986737988403547205962240695953369140625", true, 1.0f, 62},
        {"inf", false, 0.0f, 0},
        {"-infinity", false, 0.0f, 0},
        {"nan", false, 0.0f, 0},
        {"0x1p3", true, 0.0f, 1}, // no hexadecimal reals: the 0 alone
        {"", false, 0.0f, 0},
        {"  ", false, 0.0f, 2},
        {"e5", false, 0.0f, 0},
    };
    for (const auto& c : cases)
    {
        const ExactInput input{std::string(c.input)};
        TextCursor cursor = input.cursor();
        float value = 99.0f;
        EXPECT_EQ(readFloat(cursor, value), c.ok) << c.input;
        EXPECT_EQ(value, c.value) << c.input;
        EXPECT_EQ(cursor.position, c.position) << c.input;
    }

    const ExactInput negativeZero{std::string("-1e-60")};
    TextCursor cursor = negativeZero.cursor();
    float value = 1.0f;
    ASSERT_TRUE(readFloat(cursor, value));
    EXPECT_TRUE(value == 0.0f && std::signbit(value));
}

// Decimal strings of random shape and printed random floats, compared bit for bit with
// strtod followed by a cast.
TEST(TextCursor, ReadFloatAgreesWithStrtodThenCast)
{
    std::mt19937 rng(5);
    const char alphabet[] = "0123456789.eE+- 00011";
    for (int32_t i = 0; i < 200000; ++i)
    {
        std::string text;
        if (i % 2 == 0)
        {
            text.resize(rng() % 16);
            for (char& ch : text)
                ch = alphabet[rng() % (sizeof(alphabet) - 1)];
        }
        else
        {
            char printed[64];
            const int32_t digits = static_cast<int32_t>(rng() % 20);
            std::snprintf(printed, sizeof printed, "%.*e", digits,
                          static_cast<double>(randomFiniteFloat(rng)));
            text = printed;
        }

        char* end = nullptr;
        const float expected = static_cast<float>(std::strtod(text.c_str(), &end));
        const bool expectedOk = end != text.c_str();

        const ExactInput input{text};
        TextCursor cursor = input.cursor();
        float value = 0.0f;
        const bool ok = readFloat(cursor, value);
        ASSERT_EQ(ok, expectedOk) << '"' << text << '"';
        if (!ok)
            continue;
        ASSERT_EQ(cursor.position, end - text.c_str()) << '"' << text << '"';
        uint32_t a, b;
        std::memcpy(&a, &value, 4);
        std::memcpy(&b, &expected, 4);
        ASSERT_EQ(a, b) << '"' << text << '"';
    }
}

TEST(TextCursor, NumbersIgnoreTheProcessLocale)
{
    const char* const names[] = {"de_DE.UTF-8", "de_DE", "fr_FR.UTF-8", "C.UTF-8"};
    const char* chosen = nullptr;
    for (const char* name : names)
        if (std::setlocale(LC_ALL, name) != nullptr && std::strcmp(name, "C.UTF-8") != 0)
        {
            chosen = name;
            break;
        }
    if (chosen == nullptr)
    {
        // No such locale installed: compile one into a scratch folder (needs Debian's locale
        // sources, package locales) and point the C library at it.
        const std::string dir = ::testing::TempDir() + "zoral-locale";
        const std::string command = "mkdir -p '" + dir + "' && localedef -i de_DE -f UTF-8 '" +
                                    dir + "/de_DE.UTF-8' >/dev/null 2>&1";
        if (std::system(command.c_str()) == 0)
        {
            setenv("LOCPATH", dir.c_str(), 1);
            if (std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr)
                chosen = "de_DE.UTF-8";
        }
    }
    if (chosen == nullptr)
    {
        std::setlocale(LC_ALL, "C");
        GTEST_SKIP() << "no locale with a decimal comma installed or buildable";
    }
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    const ExactInput input{std::string("1.5 2,5")};
    TextCursor cursor = input.cursor();
    float a = 0, b = 0;
    const bool okA = readFloat(cursor, a);
    const bool okB = readFloat(cursor, b);
    std::setlocale(LC_ALL, "C");
    EXPECT_TRUE(okA && okB);
    EXPECT_EQ(a, 1.5f);
    EXPECT_EQ(b, 2.0f); // the comma ends the number whatever the locale says
}

struct LineCase
{
    std::string input;
    int32_t length;
    int32_t position;
    std::string copied;
};

TEST(TextCursor, ReadLineCopiesUpTo128BytesAndStopsOnTheLineFeed)
{
    const LineCase cases[] = {
        {"abc\ndef", 3, 3, "abc"},
        {"\nabc", 0, 0, ""},
        {"", 0, 0, ""},
        {"abc", 3, 3, "abc"},        // no line feed: up to the end of the input
        {"  a\r\nx", 4, 4, "  a\r"}, // no whitespace skipped, the carriage return kept
        {std::string(200, 'a') + "\nb", 128, 200, std::string(128, 'a')},
        {std::string(128, 'b'), 128, 128, std::string(128, 'b')},
        {"\xC3\xA9\xFF\n", 3, 3, "\xC3\xA9\xFF"},
    };
    for (const auto& c : cases)
    {
        const ExactInput input{c.input};
        TextCursor cursor = input.cursor();
        uint8_t line[lineCapacity];
        std::memset(line, '#', sizeof line);
        int32_t length = -1;
        EXPECT_EQ(readLine(cursor, line, length), c.length);
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(cursor.position, c.position);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(line), static_cast<size_t>(length)),
                  c.copied);
        if (length < lineCapacity)
        {
            EXPECT_EQ(line[length], '#'); // no terminator written
        }
    }
}

} // namespace
} // namespace zoral::test
