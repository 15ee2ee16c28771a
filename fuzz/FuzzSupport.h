// Shared by the fuzz targets: the input copied into a heap block of exactly its size, so that
// AddressSanitizer reports any read past the end, as a host chunk without a trailing zero
// would be read; and a check that stops the run on a broken property.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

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

} // namespace zoral::fuzz
