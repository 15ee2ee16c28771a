// The block integer reader must agree with one scanInt call after another, number for number
// and byte for byte, on plain tables and on every odd case that sends it to the general path
// (other bytes, signs inside tokens, long numbers, the end of the input).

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

namespace zoral::test
{
namespace
{

// Block mode converts whole batches in lanes of four bytes when every number in them fits,
// in lanes of eight otherwise, and hands numbers of nine bytes and more to scanInt. Long
// plain tables of each width class (and a mix with numbers right at the lane limits) must read
// and skip exactly as scanInt does, in batches of 1..64, wherever the runs and the 64-byte
// blocks happen to end.
struct WidthCase
{
    const char* name;
    std::vector<std::string> tokens; // drawn at random, each followed by whitespace
};

std::string plainTable(std::mt19937& rng, const WidthCase& c, int32_t count)
{
    const char* separators[] = {" ", "\n", "  ", "\t", "\r\n", " \n "};
    std::string text;
    for (int32_t i = 0; i < count; ++i)
    {
        text += c.tokens[rng() % c.tokens.size()];
        text += separators[rng() % 6];
        if (rng() % 500 == 0)
            text += std::string(64 + rng() % 80, ' '); // blocks of whitespace only
    }
    return text;
}

TEST(IntStream, BlockModeAgreesWithScanIntForEveryNumberWidth)
{
    const WidthCase cases[] = {
        {"four bytes at most", {"0", "1", "-1", "+7", "15", "-31", "127", "-127", "9999", "-999"}},
        {"up to eight bytes",
         {"0", "1", "-4095", "4095", "-65535", "+65535", "12345678", "-1234567"}},
        // A rare wide number that straddles a block border with four bytes or fewer on each
        // side must still make its batch use eight-byte lanes.
        {"rare wide among short",
         {"0", "1", "1", "0", "-1", "15", "0", "1", "1", "0", "-31", "1", "0", "0", "1", "-65535"}},
        {"lane limits",
         {"1", "9999", "-999", "10000", "-9999", "99999999", "-9999999", "+9999999", "-99999999",
          "123456789", "2147483648", "-2147483649", "00000000042"}},
    };
    std::mt19937 rng(54);
    for (const WidthCase& c : cases)
    {
        for (int32_t round = 0; round < 40; ++round)
        {
            const std::string prefix = "AYINS:x\n0.0\n1 0";
            const std::string table = plainTable(rng, c, 1500 + static_cast<int32_t>(rng() % 600));
            const ExactInput input{prefix + table};
            const uint8_t* const begin = input.data() + prefix.size();
            const uint8_t* const end = input.data() + input.size();

            IntStream reader(begin, end, input.data());
            IntStream skipper(begin, end, input.data());
            const uint8_t* p = begin;
            bool expectedOk = true;
            while (expectedOk)
            {
                const int64_t count = 1 + rng() % (rng() % 2 == 0 ? 3000 : 100);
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
                const int64_t expectedParsed =
                    expectedOk ? count : static_cast<int64_t>(expected.size()) - 1;

                std::vector<int32_t> got;
                bool batchesInRange = true;
                const int64_t parsed =
                    reader.readBatches(count,
                                       [&](const int32_t* values, int64_t n)
                                       {
                                           batchesInRange &= n >= 1 && n <= 64;
                                           got.insert(got.end(), values, values + n);
                                       });
                ASSERT_EQ(parsed, expectedParsed) << c.name << ", round " << round;
                ASSERT_EQ(got, expected) << c.name << ", round " << round;
                ASSERT_TRUE(batchesInRange) << c.name << ", round " << round;
                ASSERT_EQ(reader.position(), p) << c.name << ", round " << round;

                int64_t skipped = -1;
                ASSERT_EQ(skipper.skip(count, skipped), expectedOk) << c.name;
                ASSERT_EQ(skipped, expectedParsed) << c.name << ", round " << round;
                ASSERT_EQ(skipper.position(), p) << c.name << ", round " << round;
            }
        }
    }
}

// A table that ends inside a block: the numbers after it (the next table's header, another
// instrument's tag) are left for the next read, and a failure right behind the last wanted
// number does not fail the read.
TEST(IntStream, BlockModeStopsExactlyAfterTheWantedCount)
{
    std::string table;
    for (int32_t i = 0; i < 300; ++i)
        table += std::to_string(i % 7 == 0 ? -i * 37 : i % 16) + (i % 15 == 14 ? "\n" : " ");
    for (const std::string tail : {"4096 17\n1 0\n", "AYINS:next\n", "x", ""})
    {
        const std::string text = "AYINS:\n" + table + tail + std::string(100, ' ');
        const ExactInput input{text};
        const uint8_t* const begin = input.data() + 7;
        const uint8_t* const end = input.data() + input.size();
        for (const int64_t count :
             {int64_t{1}, int64_t{63}, int64_t{64}, int64_t{65}, int64_t{299}, int64_t{300}})
        {
            IntStream stream(begin, end, input.data());
            std::vector<int32_t> got;
            const int64_t parsed = stream.read(count, [&](int32_t v) { got.push_back(v); });
            ASSERT_EQ(parsed, count) << tail << count;
            const uint8_t* p = begin;
            for (int64_t n = 0; n < count; ++n)
            {
                const IntScan r = scanInt(p, end, 10);
                ASSERT_EQ(got[static_cast<size_t>(n)], r.value) << tail << count;
                p = r.next;
            }
            ASSERT_EQ(stream.position(), p) << tail << count;
            int32_t next = 0;
            const IntScan r = scanInt(p, end, 10);
            ASSERT_EQ(stream.next(next), r.ok) << tail << count;
            ASSERT_EQ(next, r.value) << tail << count;
        }
    }
}

} // namespace
} // namespace zoral::test

namespace zoral::test
{
namespace
{

// One token that is not a plain number (or is two numbers glued together) slid across every
// byte offset of a plain table, so that it meets every place in a 64-byte block and every
// block border: block mode must give way to scanInt there and agree with it number for
// number, including a lone sign as a block's last byte with whitespace behind it.
TEST(IntStream, BlockModeGivesWayToScanIntAtEveryOffset)
{
    const char* tokens[] = {"-", "+", "--1", "1-", "5-3", "7+2", ",", "1x", "\x80", "-\n1"};
    for (const char* token : tokens)
    {
        for (int32_t at = 0; at < 140; ++at)
        {
            std::string text = "AYINS:\n";
            for (int32_t i = 0; i < at; ++i)
                text += i % 3 == 0 ? "1 " : "0 ";
            text += token;
            for (int32_t i = 0; i < 140; ++i)
                text += i % 5 == 0 ? " -12" : " 3";
            text += '\n';
            const ExactInput input{text};
            const uint8_t* const begin = input.data() + 7;
            const uint8_t* const end = input.data() + input.size();

            std::vector<int32_t> expected;
            const uint8_t* p = begin;
            bool expectedOk = true;
            while (expectedOk && expected.size() < 1000)
            {
                const IntScan r = scanInt(p, end, 10);
                expected.push_back(r.value);
                p = r.next;
                expectedOk = r.ok;
            }
            const auto count = static_cast<int64_t>(expected.size()) - (expectedOk ? 0 : 1);

            IntStream reader(begin, end, input.data());
            std::vector<int32_t> got;
            const int64_t parsed = reader.read(count + 1, [&](int32_t v) { got.push_back(v); });
            ASSERT_EQ(parsed, count) << token << " at " << at;
            ASSERT_EQ(got, expected) << token << " at " << at;
            ASSERT_EQ(reader.position(), p) << token << " at " << at;

            IntStream skipper(begin, end, input.data());
            int64_t skipped = -1;
            ASSERT_FALSE(skipper.skip(count + 1, skipped)) << token << " at " << at;
            ASSERT_EQ(skipped, count) << token << " at " << at;
            ASSERT_EQ(skipper.position(), p) << token << " at " << at;
        }
    }
}

} // namespace
} // namespace zoral::test
