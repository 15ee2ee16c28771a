// Counts heap allocations made by the calling thread while a region is marked. The test
// program replaces malloc, calloc, realloc, the aligned variants and operator new; the plug-in,
// loaded with dlopen, binds to these too, so its allocations are seen as well.
#pragma once

namespace vsthost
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

} // namespace vsthost
