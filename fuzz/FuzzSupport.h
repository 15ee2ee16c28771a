// Shared by the fuzz targets: the input copied into a heap block of exactly its size, so that
// AddressSanitizer reports any read past the end, as a host chunk without a trailing zero
// would be read; and a check that stops the run on a broken property.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/Synth.h"
#include "files/ParseError.h"
#include "files/TextCursor.h"

namespace zoral::fuzz
{

struct ExactCopy
{
    ExactCopy(const uint8_t* data, size_t n) : bytes(new uint8_t[n]), size(static_cast<int32_t>(n))
    {
        if (n != 0)
            std::memcpy(bytes.get(), data, n);
    }
    std::unique_ptr<uint8_t[]> bytes;
    int32_t size;
};

inline void require(bool condition, const char* what)
{
    if (!condition)
    {
        std::fprintf(stderr, "property broken: %s\n", what);
        std::abort();
    }
}

// The shape of an importer's target: the input as an exact copy, the importer run into a
// scratch target kept across runs, then the checks of a success or of a failure. A failure
// must point inside the input and describe itself in one short line.
template <typename Target, typename Import, typename OnSuccess>
int fuzzImporter(const uint8_t* data, size_t size, Import&& import, OnSuccess&& onSuccess)
{
    if (size > (1u << 24))
        return 0;
    static Target* scratch = new Target();
    const ExactCopy input(data, size);
    TextCursor cursor{input.bytes.get(), input.size, 0};
    ParseError error;
    if (import(cursor, *scratch, &error))
    {
        onSuccess(input, cursor, *scratch);
    }
    else
    {
        require(error.position >= 0 && error.position <= input.size, "error position inside");
        require(describeParseError(error, input.bytes.get(), size).size() <= 256,
                "the message is short whatever the input");
        require(error.row < tableRows + 1, "error row in range");
    }
    return 0;
}

} // namespace zoral::fuzz
