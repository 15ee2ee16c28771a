// The audio thread allocates nothing: this binary replaces the global allocation functions and
// counts every call made while processBlock runs.
#include "processor/AY.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void __libc_free(void*);

namespace
{
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

void noteAllocation()
{
    if (counting.load(std::memory_order_relaxed))
        allocations.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

extern "C" void* malloc(size_t size)
{
    noteAllocation();
    return __libc_malloc(size);
}

extern "C" void* calloc(size_t n, size_t size)
{
    noteAllocation();
    return __libc_calloc(n, size);
}

extern "C" void* realloc(void* p, size_t size)
{
    noteAllocation();
    return __libc_realloc(p, size);
}

extern "C" void free(void* p) { __libc_free(p); }

void* operator new(size_t size)
{
    noteAllocation();
    if (void* p = __libc_malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { __libc_free(p); }
void operator delete[](void* p) noexcept { __libc_free(p); }
void operator delete(void* p, size_t) noexcept { __libc_free(p); }
void operator delete[](void* p, size_t) noexcept { __libc_free(p); }

namespace
{

TEST(Realtime, ProcessBlockAllocatesNothing)
{
    auto p = std::make_unique<zoral::AY>();
    p->prepareToPlay(44100.0, 512);
    juce::AudioBuffer<float> buffer(1, 512);
    juce::MidiBuffer midi;
    midi.ensureSize(4096);

    const std::vector<std::vector<uint8_t>> messages = {
        {0x90, 69, 127}, {0xB0, 1, 127},  {0xE0, 0x00, 0x60}, {0xC0, 7},     {0xB0, 0, 9},
        {0xB0, 32, 3},   {0xB0, 10, 12},  {0xB0, 19, 8},      {0x90, 72, 40}, {0x80, 72, 0},
        {0xB0, 14, 30},  {0x90, 69, 0},   {0xB0, 11, 10},     {0x93, 40, 90},
    };
    long total = 0;
    for (int block = 0; block < 200; ++block)
    {
        midi.clear();
        const auto& m = messages[static_cast<size_t>(block) % messages.size()];
        midi.addEvent(m.data(), static_cast<int>(m.size()), (block * 37) % 512);
        midi.addEvent(m.data(), static_cast<int>(m.size()), 511);

        counting = true;
        p->processBlock(buffer, midi);
        counting = false;
        total += allocations.exchange(0);
    }
    EXPECT_EQ(total, 0);
    // The counter works: an allocation inside the region is seen.
    counting = true;
    void* probe = std::malloc(16);
    counting = false;
    std::free(probe);
    EXPECT_EQ(allocations.exchange(0), 1);
}

} // namespace
