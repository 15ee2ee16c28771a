// How the audio thread and the editing threads share the bank and the track ring without a lock.
//
// The bank is written only by threads other than the audio thread (the editor and the loads,
// which serialise among themselves), and the audio thread only reads it: the rows, the stored
// parameters and the table bounds of the playing instrument. Every access that can meet one on
// another thread goes through these functions, as whole 32-bit (or, for the bounds, 64-bit)
// atomic loads and stores, so no reader ever sees a torn value.
//
// A table's length and loop are one 64-bit word: the sequencer never sees a new length with an
// old loop (a loop beyond the rows in use) while the editor changes a table's size.
#pragma once

#include "engine/Synth.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zoral
{

struct TableBounds
{
    int32_t length;
    int32_t loop;
};

inline int32_t loadShared(const int32_t& field)
{
    return std::atomic_ref<int32_t>(const_cast<int32_t&>(field)).load(std::memory_order_relaxed);
}

inline void storeShared(int32_t& field, int32_t value)
{
    std::atomic_ref<int32_t>(field).store(value, std::memory_order_relaxed);
}

inline float loadShared(const float& field)
{
    return std::atomic_ref<float>(const_cast<float&>(field)).load(std::memory_order_relaxed);
}

inline void storeShared(float& field, float value)
{
    std::atomic_ref<float>(field).store(value, std::memory_order_relaxed);
}

// A whole row, field by field: each field is whole, the row is as the editor left it at some
// moment of the copy (the editor changes one field at a time).
inline InstrumentRow loadShared(const InstrumentRow& row)
{
    InstrumentRow r;
    r.t = loadShared(row.t);
    r.n = loadShared(row.n);
    r.e = loadShared(row.e);
    r.tPeriod = loadShared(row.tPeriod);
    r.tPlus = loadShared(row.tPlus);
    r.tKey = loadShared(row.tKey);
    r.nPeriod = loadShared(row.nPeriod);
    r.nPlus = loadShared(row.nPlus);
    r.ePeriod = loadShared(row.ePeriod);
    r.ePlus = loadShared(row.ePlus);
    r.eKey = loadShared(row.eKey);
    r.volume = loadShared(row.volume);
    r.vPlus = loadShared(row.vPlus);
    r.pulseWidth = loadShared(row.pulseWidth);
    r.pPlus = loadShared(row.pPlus);
    r.s = loadShared(row.s);
    return r;
}

inline ArpeggioRow loadShared(const ArpeggioRow& row)
{
    return {loadShared(row.interval), loadShared(row.iPlus)};
}

namespace detail
{
// The length and the loop after it, read and written as one aligned 64-bit word. The word type
// may alias the two int32 fields (a GCC and Clang attribute), so this is no aliasing violation.
using BoundsWord = uint64_t __attribute__((may_alias));

inline TableBounds loadBoundsAt(const int32_t& length)
{
    const uint64_t word =
        __atomic_load_n(reinterpret_cast<const BoundsWord*>(&length), __ATOMIC_ACQUIRE);
    TableBounds b;
    std::memcpy(&b, &word, sizeof b);
    return b;
}

inline void storeBoundsAt(int32_t& length, TableBounds b)
{
    uint64_t word;
    std::memcpy(&word, &b, sizeof word);
    __atomic_store_n(reinterpret_cast<BoundsWord*>(&length), word, __ATOMIC_RELEASE);
}
} // namespace detail

static_assert(offsetof(Instrument, loop) == offsetof(Instrument, length) + 4 &&
              offsetof(Instrument, length) % 8 == 0);
static_assert(offsetof(Arpeggio, loop) == offsetof(Arpeggio, length) + 4 &&
              offsetof(Arpeggio, length) % 8 == 0 && alignof(Arpeggio) % 8 == 0);
static_assert(offsetof(TableBounds, loop) == 4 && sizeof(TableBounds) == 8);

inline TableBounds loadBounds(const Instrument& ins)
{
    return detail::loadBoundsAt(ins.length);
}
inline TableBounds loadBounds(const Arpeggio& arp)
{
    return detail::loadBoundsAt(arp.length);
}
inline void storeBounds(Instrument& ins, TableBounds b)
{
    detail::storeBoundsAt(ins.length, b);
}
inline void storeBounds(Arpeggio& arp, TableBounds b)
{
    detail::storeBoundsAt(arp.length, b);
}

} // namespace zoral
