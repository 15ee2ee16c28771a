// The editor's operations on the bank through the core: the table size rules, and cells and
// views that reach the row and field they name.
#include "CoreFixture.h"

#include <gtest/gtest.h>

namespace zoral
{
namespace
{

// Both kinds of table follow one rule: a longer table loops on its new last row, a shorter
// one pulls its loop inside, the same length keeps the loop, and a loop stays below the
// length.
TEST(CoreEdits, TableSizeRules)
{
    enum Op
    {
        Length,
        Loop
    };
    struct Case
    {
        const char* what;
        TableBounds start;
        Op op;
        int32_t value;
        TableBounds expected;
    };
    const Case cases[] = {
        {"longer", {3, 1}, Length, 8, {8, 7}},
        {"the same length", {8, 2}, Length, 8, {8, 2}},
        {"shorter, loop past the end", {10, 8}, Length, 4, {4, 3}},
        {"shorter, loop inside", {10, 2}, Length, 4, {4, 2}},
        {"length 0", {5, 2}, Length, 0, {1, 0}},
        {"past the capacity", {5, 2}, Length, 5000, {tableRows, tableRows - 1}},
        {"loop inside", {5, 4}, Loop, 1, {5, 1}},
        {"loop past the end", {5, 1}, Loop, 9, {5, 4}},
        {"loop below 0", {5, 3}, Loop, -1, {5, 0}},
    };
    for (const Case& c : cases)
    {
        Instance inst;
        ProcessorCore& core = *inst.core;
        const auto apply = [&](bool arpeggio, Op op, int32_t v)
        {
            if (arpeggio)
                return op == Length ? core.setArpeggioLength(2, 3, v)
                                    : core.setArpeggioLoop(2, 3, v);
            return op == Length ? core.setInstrumentLength(2, v) : core.setInstrumentLoop(2, v);
        };
        for (const bool arpeggio : {false, true})
        {
            apply(arpeggio, Length, c.start.length);
            apply(arpeggio, Loop, c.start.loop);
            const TableBounds got = apply(arpeggio, c.op, c.value);
            InstrumentView iv;
            ArpeggioView av;
            core.viewInstrument(2, 0, iv);
            core.viewArpeggio(2, 3, 0, av);
            const TableBounds seen = arpeggio ? av.bounds : iv.bounds;
            const char* table = arpeggio ? "arpeggio" : "instrument";
            EXPECT_EQ(got.length, c.expected.length) << c.what << ", " << table;
            EXPECT_EQ(got.loop, c.expected.loop) << c.what << ", " << table;
            EXPECT_EQ(seen.length, got.length) << c.what << ", " << table;
            EXPECT_EQ(seen.loop, got.loop) << c.what << ", " << table;
        }
    }
}

// Each field written lands in its own place, and a view from a first row shows the rows from
// there; rows at or past the length are left as the caller had them.
TEST(CoreEdits, CellsReachTheirFieldAndViewsTheirRows)
{
    Instance inst;
    ProcessorCore& core = *inst.core;
    core.setInstrumentLength(1, 21);
    for (int32_t field = 0; field < 16; ++field)
        core.setInstrumentCell(1, 20, field, 100 + field);
    core.setArpeggioLength(1, 4, 21);
    core.setArpeggioCell(1, 4, 20, 0, -7);
    core.setArpeggioCell(1, 4, 20, 1, 1);

    InstrumentView iv{};
    iv.rows[3].volume = -1; // row 21: past the length
    core.viewInstrument(1, 18, iv);
    const InstrumentRow& r = iv.rows[2];
    const int32_t fields[16] = {r.t,       r.n,          r.e,       r.tPeriod, r.tPlus, r.tKey,
                                r.nPeriod, r.nPlus,      r.ePeriod, r.ePlus,   r.eKey,  r.volume,
                                r.vPlus,   r.pulseWidth, r.pPlus,   r.s};
    for (int32_t field = 0; field < 16; ++field)
        EXPECT_EQ(fields[field], 100 + field) << "field " << field;
    EXPECT_EQ(iv.rows[3].volume, -1);

    ArpeggioView av{};
    av.rows[3].interval = 99;
    core.viewArpeggio(1, 4, 18, av);
    EXPECT_EQ(av.rows[2].interval, -7);
    EXPECT_EQ(av.rows[2].iPlus, 1);
    EXPECT_EQ(av.rows[3].interval, 99);
    // Nothing else of the table changed.
    core.viewArpeggio(1, 5, 18, av);
    EXPECT_EQ(av.bounds.length, 1);
}

} // namespace
} // namespace zoral
