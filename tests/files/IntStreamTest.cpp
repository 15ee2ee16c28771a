// The windowed integer reader must agree with one scanInt call after another, number for
// number and byte for byte, on plain tables and on every odd case that sends it to the
// general path (other bytes, signs inside tokens, long numbers, the end of the input).

#include "FilesTestSupport.h"

#include "files/IntStream.h"

namespace zoral::test
{
namespace
{

std::string randomTable(std::mt19937& rng, bool odd)
{
    const char* separators[] = {" ", " ", " ", "\n", "\t", "\r\n", "  ", "\n\n", "\v\f"};
    const char* oddTokens[] = {",",           "5-3",
                               "+",           "-",
                               "x",           "--1",
                               "+-2",         "1+",
                               "\x80",        "0x1F",
                               "12,13",       "-0",
                               "+0",          "00000000000000000000042",
                               "99999999999", "-2147483649",
                               "2147483647",  "123456789"};
    std::string text;
    const int32_t count = static_cast<int32_t>(rng() % 400);
    for (int32_t i = 0; i < count; ++i)
    {
        if (odd && rng() % 25 == 0)
            text += oddTokens[rng() % (sizeof(oddTokens) / sizeof(oddTokens[0]))];
        else
        {
            const int32_t sign = static_cast<int32_t>(rng() % 4);
            if (sign == 1)
                text += '-';
            else if (sign == 2 && odd)
                text += '+';
            text += std::to_string(rng() % (rng() % 2 == 0 ? 16u : 100000000u));
        }
        text += separators[rng() % (odd ? 9 : 2)];
        if (odd && rng() % 200 == 0)
            text += std::string(70 + rng() % 100, ' ');
    }
    if (rng() % 2 == 0 && !text.empty())
        text.pop_back(); // end right after a number
    return text;
}

TEST(IntStream, NextAgreesWithScanIntNumberForNumber)
{
    std::mt19937 rng(51);
    for (int32_t round = 0; round < 3000; ++round)
    {
        const std::string text = randomTable(rng, round % 2 == 1);
        const ExactInput input{text};
        const uint8_t* const end = input.data() + input.size();

        IntStream stream(input.data(), end);
        const uint8_t* p = input.data();
        for (int32_t n = 0;; ++n)
        {
            const IntScan expected = scanInt(p, end, 10);
            int32_t value = 12345;
            const bool ok = stream.next(value);
            ASSERT_EQ(ok, expected.ok) << "round " << round << " number " << n;
            ASSERT_EQ(value, expected.value) << "round " << round << " number " << n;
            ASSERT_EQ(stream.position(), expected.next) << "round " << round << " number " << n;
            if (!ok)
                break;
            p = expected.next;
        }
    }
}

TEST(IntStream, SkipAgreesWithScanIntAndCountsWhatParsed)
{
    std::mt19937 rng(52);
    for (int32_t round = 0; round < 3000; ++round)
    {
        const std::string text = randomTable(rng, round % 2 == 1);
        const ExactInput input{text};
        const uint8_t* const end = input.data() + input.size();

        IntStream stream(input.data(), end);
        const uint8_t* p = input.data();
        bool expectedOk = true;
        int64_t expectedParsed = 0;
        // Alternate skips of random length with single reads, as the instrument checker does.
        while (expectedOk)
        {
            const int64_t count = rng() % 40;
            expectedParsed = 0;
            for (; expectedParsed < count; ++expectedParsed)
            {
                const IntScan r = scanInt(p, end, 10);
                p = r.next;
                if (!r.ok)
                {
                    expectedOk = false;
                    break;
                }
            }
            int64_t parsed = -1;
            const bool ok = stream.skip(count, parsed);
            ASSERT_EQ(ok, expectedOk) << "round " << round;
            ASSERT_EQ(parsed, expectedParsed) << "round " << round;
            if (ok)
            {
                // Between skips the stream stands behind the last number skipped or on
                // whitespace after it; either way the next number is the same.
                const IntScan r = scanInt(p, end, 10);
                int32_t value = 0;
                const bool nextOk = stream.next(value);
                ASSERT_EQ(nextOk, r.ok) << "round " << round;
                ASSERT_EQ(value, r.value) << "round " << round;
                ASSERT_EQ(stream.position(), r.next) << "round " << round;
                p = r.next;
                expectedOk = r.ok;
            }
            else
            {
                ASSERT_EQ(stream.position(), p) << "round " << round;
            }
        }
    }
}

// read() converts whole windows at once from loads that end at each number's end and may
// reach up to seven bytes in front of the window, into bytes before the stream's start when
// the caller says they are readable. A readable prefix of varying length and content (digits
// and signs right before the start must not join the first number), and runs of random
// length, must give exactly what scanInt gives number by number, including the 0 handed over
// for the number that fails.
TEST(IntStream, ReadAgreesWithScanIntWhateverPrecedesTheStart)
{
    std::mt19937 rng(53);
    const char* prefixes[] = {"", "7", "-", "12", "AYINS:x\n-1.0e+000\n", "99999999", " \t"};
    for (int32_t round = 0; round < 3000; ++round)
    {
        const std::string prefix = prefixes[rng() % (sizeof(prefixes) / sizeof(prefixes[0]))] +
                                   std::string(rng() % 12, round % 3 == 0 ? '5' : ' ');
        const std::string table = randomTable(rng, round % 2 == 1);
        const ExactInput input{prefix + table};
        const uint8_t* const begin = input.data() + prefix.size();
        const uint8_t* const end = input.data() + input.size();

        IntStream stream(begin, end, input.data());
        const uint8_t* p = begin;
        bool expectedOk = true;
        while (expectedOk)
        {
            const int64_t count = 1 + rng() % (rng() % 4 == 0 ? 300 : 40);
            std::vector<int32_t> expected;
            for (int64_t n = 0; n < count; ++n)
            {
                const IntScan r = scanInt(p, end, 10);
                expected.push_back(r.value);
                p = r.next;
                if (!r.ok)
                {
                    expectedOk = false;
                    break;
                }
            }
            std::vector<int32_t> got;
            const int64_t parsed = stream.read(count, [&](int32_t value) { got.push_back(value); });
            ASSERT_EQ(parsed, expectedOk ? count : static_cast<int64_t>(expected.size()) - 1)
                << "round " << round;
            ASSERT_EQ(got, expected) << "round " << round;
            ASSERT_EQ(stream.position(), p) << "round " << round;
        }
    }
}

} // namespace
} // namespace zoral::test
