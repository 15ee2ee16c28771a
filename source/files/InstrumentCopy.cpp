#include "files/InstrumentCopy.h"

#include <cstring>
#include <type_traits>

namespace zoral
{

namespace
{

enum class PPlus
{
    Copy,
    Keep,
};

// The one table copy: rows 0..length-1 of the source (clamped to the arrays), its length and
// its loop. Instrument rows may keep the target's pPlus, which no text carries.
template <typename Table> void copyTable(const Table& from, Table& to, PPlus pPlus)
{
    const int32_t rows = rowsInUse(from.length);
    if constexpr (std::is_same_v<Table, Instrument>)
    {
        if (pPlus == PPlus::Keep)
        {
            for (int32_t r = 0; r < rows; ++r)
            {
                const int32_t keep = to.rows[r].pPlus;
                to.rows[r] = from.rows[r];
                to.rows[r].pPlus = keep;
            }
        }
        else
            std::memcpy(to.rows, from.rows, sizeof(from.rows[0]) * static_cast<size_t>(rows));
    }
    else
        std::memcpy(to.rows, from.rows, sizeof(from.rows[0]) * static_cast<size_t>(rows));
    to.length = from.length;
    to.loop = from.loop;
}

} // namespace

void copyInstrumentTextFields(const Instrument& from, Instrument& to)
{
    to.nameLength = nameBytesInUse(from);
    std::memcpy(to.name, from.name, static_cast<size_t>(to.nameLength));
    std::memcpy(to.params, from.params, sizeof(to.params));
    copyTable(from, to, PPlus::Keep);
    for (int32_t a = 0; a < numArpeggios; ++a)
        copyTable(from.arpeggios[a], to.arpeggios[a], PPlus::Copy);
}

void copyInstrumentTable(const Instrument& from, Instrument& to)
{
    copyTable(from, to, PPlus::Copy);
}

void copyArpeggioTable(const Arpeggio& from, Arpeggio& to)
{
    copyTable(from, to, PPlus::Copy);
}

} // namespace zoral
