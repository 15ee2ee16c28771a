// The writers must print exactly what snprintf prints in the C locale ("%d", and "%1.8e"
// widened to a three-digit exponent), so that texts are byte-identical wherever they are
// written.

#include "FilesTestSupport.h"

#include "files/TextWriter.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>

namespace zoral::test
{
namespace
{

// The C library's "%1.8e" with the exponent widened to three digits.
std::string snprintfReal(float value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%1.8e", static_cast<double>(value));
    std::string s = text;
    const size_t e = s.find('e');
    if (e != std::string::npos && s.size() - e == 4)
        s = s.substr(0, e + 2) + "0" + s.substr(e + 2);
    return s;
}

std::string formatted(float value)
{
    char text[maxRealChars];
    return std::string(text, static_cast<size_t>(formatReal(text, value)));
}

struct RealCase
{
    float value;
    const char* text;
};

TEST(TextWriter, RealFormatTable)
{
    const float inf = std::numeric_limits<float>::infinity();
    const RealCase cases[] = {
        {1.0f, "1.00000000e+000"},
        {0.5f, "5.00000000e-001"},
        {0.0f, "0.00000000e+000"},
        {-0.0f, "-0.00000000e+000"},
        {100.0f, "1.00000000e+002"},
        {-0.7f, "-6.99999988e-001"},
        {0.1f, "1.00000001e-001"},
        {1.0f / 3.0f, "3.33333343e-001"},
        {FLT_MAX, "3.40282347e+038"},
        {-FLT_MAX, "-3.40282347e+038"},
        {FLT_MIN, "1.17549435e-038"},
        {std::numeric_limits<float>::denorm_min(), "1.40129846e-045"},
        {6.103515625e-05f, "6.10351562e-005"}, // 2^-14: an exact tie, rounded to even
        {0.25f, "2.50000000e-001"},
        {2000000.0f, "2.00000000e+006"},
        {inf, "inf"},
        {-inf, "-inf"},
        {std::numeric_limits<float>::quiet_NaN(), "nan"},
        {-std::numeric_limits<float>::quiet_NaN(), "-nan"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(formatted(c.value), c.text);
        EXPECT_EQ(snprintfReal(c.value), c.text); // the table itself is what the C library says
    }
}

TEST(TextWriter, RealMatchesSnprintfForRandomAndSpecialFloats)
{
    std::vector<float> values;
    for (int32_t e = -149; e <= 127; ++e) // every power of two, exact ties included
        values.push_back(std::ldexp(1.0f, e));
    for (uint32_t bits = 0; bits < 2000; ++bits) // the smallest denormals and their neighbours
    {
        float f;
        std::memcpy(&f, &bits, 4);
        values.push_back(f);
        values.push_back(-f);
    }
    std::mt19937 rng(3);
    for (int32_t i = 0; i < 200000; ++i)
        values.push_back(randomFiniteFloat(rng));
    for (int32_t i = 0; i < 20000; ++i) // values in the normalized range the formats store
        values.push_back(std::uniform_real_distribution<float>(0.0f, 1.0f)(rng));

    for (const float v : values)
        ASSERT_EQ(formatted(v), snprintfReal(v)) << std::hexfloat << v;
}

// Both integer formatters: formatInt, and putIntSpace with its trailing space, which takes
// short numbers from a table and longer ones from two different conversions, so every digit
// count and both sides of each switch-over are in the list. putIntSpace may write beyond the
// end it returns, but never beyond intFieldBytes.
TEST(TextWriter, IntMatchesSnprintf)
{
    std::vector<int32_t> values = {0,         1,          -1,
                                   9,         10,         -10,
                                   99,        100,        999,
                                   1000,      9998,       9999,
                                   -9999,     10000,      -10000,
                                   10001,     99999,      100000,
                                   -100000,   1000000,    9999999,
                                   10000000,  -10000000,  99999999,
                                   -99999999, 100000000,  -100000000,
                                   999999999, 1000000000, -1000000000,
                                   INT32_MAX, INT32_MIN,  INT32_MIN + 1,
                                   4095,      -4095,      65535,
                                   -65535};
    std::mt19937 rng(4);
    for (int32_t i = 0; i < 100000; ++i)
        values.push_back(randomInt(rng));
    for (const int32_t v : values)
    {
        char expected[16];
        std::snprintf(expected, sizeof expected, "%d", v);
        char text[maxIntChars];
        ASSERT_EQ(std::string(text, static_cast<size_t>(formatInt(text, v))), expected);

        char field[intFieldBytes + 8];
        std::memset(field, '#', sizeof field);
        const char* end = putIntSpace(field, v);
        ASSERT_EQ(std::string(static_cast<const char*>(field), end), std::string(expected) + " ")
            << v;
        for (size_t i = intFieldBytes; i < sizeof field; ++i)
            ASSERT_EQ(field[i], '#') << v << " wrote beyond its field";
    }
}

// The buffered writer must give the same bytes as appending each piece directly, across its
// block boundaries and for pieces larger than the block, with its own block and with a larger
// buffer of the caller's size; the sink sees no piece beyond the buffer but a large blob.
TEST(TextWriter, BufferedWriterEqualsDirectAppends)
{
    struct Seen
    {
        std::string text = "prefix";
        size_t largest = 0;
    };
    const size_t larger = 3 * TextWriter::blockBytes + 5;
    for (const size_t bufferBytes : {TextWriter::blockBytes, larger})
    {
        SCOPED_TRACE(bufferBytes);
        std::mt19937 rng(8);
        std::string direct = "prefix";
        Seen seen;
        size_t largestBlob = 0;
        {
            const TextSink sink{&seen, [](void* context, const char* data, size_t size)
                                {
                                    auto& s = *static_cast<Seen*>(context);
                                    s.text.append(data, size);
                                    s.largest = std::max(s.largest, size);
                                }};
            TextWriter w(sink, bufferBytes);
            for (int32_t i = 0; i < 50000; ++i)
            {
                switch (rng() % 5)
                {
                    case 0:
                    {
                        const int32_t v = randomInt(rng);
                        w.integer(v, ' ');
                        appendInt(direct, v);
                        direct += ' ';
                        break;
                    }
                    case 1:
                    {
                        const float v = randomFiniteFloat(rng);
                        w.real(v);
                        appendReal(direct, v);
                        break;
                    }
                    case 2:
                        w.byte('\n');
                        direct += '\n';
                        break;
                    case 3:
                    {
                        // Mostly short names, sometimes more than the writer's block.
                        const size_t n = rng() % 50 == 0 ? 9000 + rng() % 30000 : rng() % 130;
                        const std::string blob(n, static_cast<char>('a' + rng() % 26));
                        w.bytes(blob.data(), blob.size());
                        direct += blob;
                        largestBlob = std::max(largestBlob, n);
                        break;
                    }
                    default:
                        w.literal("AYINS:");
                        direct += "AYINS:";
                        break;
                }
            }
        }
        EXPECT_EQ(seen.text, direct);
        EXPECT_LE(seen.largest, std::max(bufferBytes, largestBlob));
    }

    // A sink that pays per piece gets full buffers: every piece but the last within one
    // number of the buffer's size.
    {
        const size_t bufferBytes = 4 * TextWriter::blockBytes;
        std::vector<size_t> pieces;
        {
            const TextSink sink{&pieces, [](void* context, const char*, size_t size)
                                { static_cast<std::vector<size_t>*>(context)->push_back(size); }};
            TextWriter w(sink, bufferBytes);
            for (int32_t v = 0; v < 100000; ++v)
                w.integer(v * 7919, ' ');
        }
        ASSERT_GT(pieces.size(), 2u);
        for (size_t i = 0; i + 1 < pieces.size(); ++i)
        {
            EXPECT_LE(pieces[i], bufferBytes) << i;
            EXPECT_GT(pieces[i], bufferBytes - intFieldBytes) << i;
        }
    }

    // Into a string, through the writer's own block.
    std::string buffered = "prefix";
    {
        TextWriter w(buffered);
        w.literal("AYINS:");
        w.integer(-42, '\n');
    }
    EXPECT_EQ(buffered, "prefixAYINS:-42\n");
}

} // namespace
} // namespace zoral::test
