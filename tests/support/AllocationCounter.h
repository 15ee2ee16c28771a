// Counts heap allocations made by the calling thread while a region is marked. A test program
// that links AllocationCounter.cpp has malloc, calloc, realloc, the aligned variants and
// operator new replaced; a plug-in loaded into it with dlopen binds to these too (the program
// must export them), so its allocations are seen as well. On Windows,
// AllocationCounterWindows.cpp patches the allocator imports of every loaded module instead.
#pragma once

namespace testsupport
{

class AllocationRegion
{
  public:
    AllocationRegion();
    ~AllocationRegion();
    AllocationRegion(const AllocationRegion&) = delete;
    AllocationRegion& operator=(const AllocationRegion&) = delete;

    // Allocations by this thread since the region began.
    long count() const;

  private:
    long start;
};

} // namespace testsupport
