#include "AllocationCounter.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>

// glibc's own entry points, which the replacements below forward to.
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void* __libc_memalign(size_t, size_t);
extern "C" void __libc_free(void*);

namespace
{
// Plain thread-local words: no constructor, so touching them never allocates.
thread_local bool counting = false;
thread_local long allocations = 0;

inline void note()
{
    if (counting)
        ++allocations;
}
} // namespace

// operator new and the C++ runtime allocate through malloc, so replacing the C functions sees
// every allocation of the test program and of the plug-in loaded into it.
extern "C" void* malloc(size_t size)
{
    note();
    return __libc_malloc(size);
}

extern "C" void* calloc(size_t n, size_t size)
{
    note();
    return __libc_calloc(n, size);
}

extern "C" void* realloc(void* p, size_t size)
{
    note();
    return __libc_realloc(p, size);
}

extern "C" void free(void* p)
{
    __libc_free(p);
}

extern "C" void* memalign(size_t alignment, size_t size)
{
    note();
    return __libc_memalign(alignment, size);
}

extern "C" void* aligned_alloc(size_t alignment, size_t size)
{
    note();
    return __libc_memalign(alignment, size);
}

extern "C" int posix_memalign(void** out, size_t alignment, size_t size)
{
    note();
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr)
        return ENOMEM;
    *out = p;
    return 0;
}

namespace testsupport
{

AllocationRegion::AllocationRegion() : start(allocations)
{
    counting = true;
}

AllocationRegion::~AllocationRegion()
{
    counting = false;
}

long AllocationRegion::count() const
{
    return allocations - start;
}

} // namespace testsupport
