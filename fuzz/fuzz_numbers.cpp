// The number readers against the C library on arbitrary bytes: readInt against strtol,
// readFloat against strtod then a cast (where strtod is given a decimal form), and the block
// table reader (one number at a time, in converted runs handed over in batches, and in
// skipped runs) against one scanInt after another.

#include "FuzzSupport.h"

#include "files/IntStream.h"
#include "files/TextCursor.h"

#include <cctype>
#include <cmath>
#include <string>
#include <vector>

using namespace zoral;

namespace
{

// strtod also reads infinity, NaN and hexadecimal reals, which readFloat rejects.
bool strtodReadsOtherForms(const char* s)
{
    while (isTextSpace(static_cast<uint8_t>(*s)))
        ++s;
    if (*s == '+' || *s == '-')
        ++s;
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
    return c == 'i' || c == 'n' || (s[0] == '0' && (s[1] == 'x' || s[1] == 'X'));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    const fuzz::ExactCopy input(data, size);
    const std::string terminated(reinterpret_cast<const char*>(data), size);
    // strtol and strtod stop at a zero byte; compare on the part before the first one.
    const size_t text = std::strlen(terminated.c_str());

    for (const int32_t base : {10, 16})
    {
        TextCursor cursor{input.bytes.get(), static_cast<int32_t>(text), 0};
        int32_t value = 0;
        const bool ok = readInt(cursor, value, base);
        char* end = nullptr;
        const long expected = std::strtol(terminated.c_str(), &end, base);
        const bool expectedOk = end != terminated.c_str();
        fuzz::require(ok == expectedOk, "readInt succeeds where strtol does");
        if (ok)
        {
            const long clamped = expected > INT32_MAX   ? INT32_MAX
                                 : expected < INT32_MIN ? INT32_MIN
                                                        : expected;
            fuzz::require(value == clamped, "readInt gives strtol's value");
            fuzz::require(cursor.position == end - terminated.c_str(),
                          "readInt stops where strtol does");
        }
    }

    if (!strtodReadsOtherForms(terminated.c_str()))
    {
        TextCursor cursor{input.bytes.get(), static_cast<int32_t>(text), 0};
        float value = 0.0f;
        const bool ok = readFloat(cursor, value);
        char* end = nullptr;
        const float expected = static_cast<float>(std::strtod(terminated.c_str(), &end));
        fuzz::require(ok == (end != terminated.c_str()), "readFloat succeeds where strtod does");
        if (ok)
        {
            fuzz::require(std::memcmp(&value, &expected, sizeof value) == 0,
                          "readFloat gives strtod's value");
            fuzz::require(cursor.position == end - terminated.c_str(),
                          "readFloat stops where strtod does");
        }
    }

    const uint8_t* const endOfInput = input.bytes.get() + input.size;
    IntStream stream(input.bytes.get(), endOfInput);
    const uint8_t* p = input.bytes.get();
    for (;;)
    {
        const IntScan expected = scanInt(p, endOfInput, 10);
        int32_t value = 0;
        const bool ok = stream.next(value);
        fuzz::require(ok == expected.ok && value == expected.value &&
                          stream.position() == expected.next,
                      "IntStream agrees with scanInt");
        if (!ok)
            break;
        p = expected.next;
    }

    // The bulk reader, starting a few bytes into the input with the bytes before readable, in
    // runs whose lengths come from the input itself.
    const size_t skipped = size == 0 ? 0 : data[0] % 9 < size ? data[0] % 9 : size;
    const uint8_t* const begin = input.bytes.get() + skipped;
    IntStream bulk(begin, endOfInput, input.bytes.get());
    p = begin;
    for (size_t run = 0;; ++run)
    {
        const int64_t count = 1 + (size == 0 ? 0 : data[run % size] % 70);
        int64_t expectedParsed = 0;
        std::vector<int32_t> expected;
        bool expectedOk = true;
        for (; expectedParsed < count; ++expectedParsed)
        {
            const IntScan r = scanInt(p, endOfInput, 10);
            expected.push_back(r.value);
            p = r.next;
            if (!r.ok)
            {
                expectedOk = false;
                break;
            }
        }
        std::vector<int32_t> got;
        bool batchesInRange = true;
        const int64_t parsed = bulk.readBatches(count,
                                                [&](const int32_t* values, int64_t n)
                                                {
                                                    batchesInRange &= n >= 1 && n <= 64;
                                                    got.insert(got.end(), values, values + n);
                                                });
        fuzz::require(parsed == expectedParsed && got == expected && bulk.position() == p &&
                          batchesInRange,
                      "IntStream::readBatches agrees with scanInt");
        if (!expectedOk)
            break;
    }

    // The validating skip, in runs of the same lengths, from the same start.
    IntStream skipper(begin, endOfInput, input.bytes.get());
    p = begin;
    for (size_t run = 0;; ++run)
    {
        const int64_t count = 1 + (size == 0 ? 0 : data[run % size] % 70);
        int64_t expectedParsed = 0;
        bool expectedOk = true;
        for (; expectedParsed < count; ++expectedParsed)
        {
            const IntScan r = scanInt(p, endOfInput, 10);
            p = r.next;
            if (!r.ok)
            {
                expectedOk = false;
                break;
            }
        }
        int64_t skippedCount = -1;
        const bool skipOk = skipper.skip(count, skippedCount);
        fuzz::require(skipOk == expectedOk && skippedCount == expectedParsed &&
                          skipper.position() == p,
                      "IntStream::skip agrees with scanInt");
        if (!expectedOk)
            break;
    }
    return 0;
}
