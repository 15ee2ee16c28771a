#include "files/Vt2Import.h"

#include <cstring>

namespace zoral
{

namespace
{

bool fail(ParseError* error, const TextCursor& cursor, int32_t row, const char* message)
{
    if (error != nullptr)
    {
        *error = ParseError{};
        error->position = cursor.position;
        error->row = row;
        error->message = message;
    }
    return false;
}

// Skips whitespace and consumes one byte if it is among `choices`; returns its index in
// `choices`, or -1 with the cursor behind the whitespace.
int32_t matchOneOf(TextCursor& cursor, const char* choices)
{
    skipWhitespace(cursor);
    if (cursor.position >= cursor.size)
        return -1;
    const uint8_t b = cursor.data[cursor.position];
    for (int32_t i = 0; choices[i] != 0; ++i)
    {
        if (static_cast<uint8_t>(choices[i]) == b)
        {
            ++cursor.position;
            return i;
        }
    }
    return -1;
}

// A switch column: the lowercase letter or "." is off, the capital is on.
bool readSwitch(TextCursor& cursor, const char* choices, int32_t& out)
{
    const int32_t i = matchOneOf(cursor, choices);
    if (i < 0)
        return false;
    out = i == 1 ? 1 : 0;
    return true;
}

} // namespace

bool importVt2Sample(TextCursor& cursor, Instrument& instrument, ParseError* error)
{
    if (!matchLiteral(cursor, "[Sample]"))
        return fail(error, cursor, -1, "expected \"[Sample]\"");

    int32_t loopRow = 0;
    for (int32_t r = 0;; ++r)
    {
        InstrumentRow& row = instrument.rows[r];
        defaultRow(row);
        if (!readSwitch(cursor, "tT.", row.t))
            return fail(error, cursor, r, "expected t, T or . (tone switch)");
        if (!readSwitch(cursor, "nN.", row.n))
            return fail(error, cursor, r, "expected n, N or . (noise switch)");
        if (!readSwitch(cursor, "eE.", row.e))
            return fail(error, cursor, r, "expected e, E or . (envelope switch)");
        if (!readInt(cursor, row.tPeriod, 16))
            return fail(error, cursor, r, "expected a hexadecimal tone offset");
        const int32_t tMark = matchOneOf(cursor, "_^");
        if (tMark < 0)
            return fail(error, cursor, r, "expected _ or ^ after the tone offset");
        row.tPlus = tMark;

        int32_t offset = 0;
        const bool offsetRead = readInt(cursor, offset, 16);
        (row.n == 1 ? row.nPeriod : row.ePeriod) = offset;
        if (!offsetRead)
            return fail(error, cursor, r, "expected a hexadecimal noise or envelope offset");
        const int32_t mark = matchOneOf(cursor, "_^");
        if (mark < 0)
            return fail(error, cursor, r, "expected _ or ^ after the noise or envelope offset");
        (row.n == 1 ? row.nPlus : row.ePlus) = mark;

        if (!readInt(cursor, row.volume, 16))
            return fail(error, cursor, r, "expected a hexadecimal volume");
        const int32_t slide = matchOneOf(cursor, "_+-");
        if (slide < 0)
            return fail(error, cursor, r, "expected _, + or - after the volume");
        row.vPlus = slide == 0 ? 0 : slide == 1 ? 1 : -1;

        if (matchLiteral(cursor, "L"))
            loopRow = r;
        matchLiteral(cursor, "");
        if (cursor.position >= cursor.size)
        {
            instrument.length = r + 1;
            instrument.loop = loopRow;
            return true;
        }
        if (r + 1 >= tableRows)
            return fail(error, cursor, r + 1, "more than 4096 rows");
    }
}

bool importVt2Ornament(TextCursor& cursor, Arpeggio& arpeggio, ParseError* error)
{
    if (!matchLiteral(cursor, "[Ornament]"))
        return fail(error, cursor, -1, "expected \"[Ornament]\"");

    int32_t loopRow = 0;
    for (int32_t n = 0;;)
    {
        ArpeggioRow& row = arpeggio.rows[n];
        row = ArpeggioRow{};
        if (matchLiteral(cursor, "L"))
            loopRow = n;
        if (!readInt(cursor, row.interval, 10))
            return fail(error, cursor, n, "expected a decimal interval");
        ++n;
        if (matchLiteral(cursor, ","))
        {
            if (n >= tableRows)
                return fail(error, cursor, n, "more than 4096 entries");
            continue;
        }
        matchLiteral(cursor, "");
        if (cursor.position < cursor.size)
            return fail(error, cursor, n - 1, "expected \",\" or the end of the ornament");
        arpeggio.length = n;
        arpeggio.loop = loopRow;
        return true;
    }
}

void copyInstrumentTable(const Instrument& from, Instrument& to)
{
    std::memcpy(to.rows, from.rows, sizeof(InstrumentRow) * static_cast<size_t>(from.length));
    to.length = from.length;
    to.loop = from.loop;
}

void copyArpeggioTable(const Arpeggio& from, Arpeggio& to)
{
    std::memcpy(to.rows, from.rows, sizeof(ArpeggioRow) * static_cast<size_t>(from.length));
    to.length = from.length;
    to.loop = from.loop;
}

} // namespace zoral
