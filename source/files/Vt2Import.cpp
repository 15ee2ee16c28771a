/*
 * Parses Vortex Tracker II texts straight into the caller's tables, moving one shared cursor
 * forward token by token. Both importers match a heading, then fill one row per pass and store
 * length and loop once the input is used up. A failure returns through parseFailure with the
 * cursor's position and, inside the list, the row being read. The small helpers turn a
 * one-character choice into its index, which the sample importer uses as a number.
 */
#include "files/Vt2Import.h"

namespace zoral
{

namespace
{

// Skips whitespace and consumes one byte if it is among `choices`; returns its index in
// `choices`, or -1 with the cursor behind the whitespace.
int32_t matchOneOf(TextCursor& cursor, const char* choices)
{
    skipWhitespace(cursor);
    // The end is tested before the byte is read, as skipping whitespace can use up the input.
    if (cursor.position >= cursor.size)
        return -1;
    const uint8_t b = cursor.data[cursor.position];
    // The loop ends at the terminator before comparing it, so a zero byte in the input matches
    // nothing.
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
    // Index 1 is the capital: in "tT.", t gives 0, T gives 1 and the dot gives 2, which also
    // counts as off.
    out = i == 1 ? 1 : 0;
    return true;
}

} // namespace

bool importVt2Sample(TextCursor& cursor, Instrument& instrument, ParseError* error)
{
    skipByteOrderMark(cursor);
    if (!matchLiteral(cursor, "[Sample]"))
        return parseFailure(error, cursor.position, "expected \"[Sample]\"");

    // Stays 0 when no row is marked, so the loop then covers the whole sample; a later mark
    // replaces an earlier one.
    int32_t loopRow = 0;
    for (int32_t r = 0;; ++r)
    {
        InstrumentRow& row = instrument.rows[r];
        defaultRow(row);
        if (!readSwitch(cursor, "tT.", row.t))
            return parseFailure(error, cursor.position, "expected t, T or . (tone switch)",
                                {.row = r});
        // The noise switch has to be read before the second offset, because it decides which pair
        // of fields that offset and its mark fill.
        if (!readSwitch(cursor, "nN.", row.n))
            return parseFailure(error, cursor.position, "expected n, N or . (noise switch)",
                                {.row = r});
        if (!readSwitch(cursor, "eE.", row.e))
            return parseFailure(error, cursor.position, "expected e, E or . (envelope switch)",
                                {.row = r});
        if (!readInt(cursor, row.tPeriod, 16))
            return parseFailure(error, cursor.position, "expected a hexadecimal tone offset",
                                {.row = r});
        const int32_t tMark = matchOneOf(cursor, "_^");
        if (tMark < 0)
            return parseFailure(error, cursor.position, "expected _ or ^ after the tone offset",
                                {.row = r});
        // The index serves as the flag itself: "_" stores 0 and "^" stores 1.
        row.tPlus = tMark;

        // Read into a local first, since the target depends on the row. For "tNe +001_ +00_ F_"
        // row.n is 1, so the second offset and its mark go to nPeriod and nPlus; with "n" they
        // would go to ePeriod and ePlus, even if the envelope switch is off too.
        int32_t offset = 0;
        const bool offsetRead = readInt(cursor, offset, 16);
        (row.n == 1 ? row.nPeriod : row.ePeriod) = offset;
        if (!offsetRead)
            return parseFailure(error, cursor.position,
                                "expected a hexadecimal noise or envelope offset", {.row = r});
        const int32_t mark = matchOneOf(cursor, "_^");
        if (mark < 0)
            return parseFailure(error, cursor.position,
                                "expected _ or ^ after the noise or envelope offset", {.row = r});
        (row.n == 1 ? row.nPlus : row.ePlus) = mark;

        if (!readInt(cursor, row.volume, 16))
            return parseFailure(error, cursor.position, "expected a hexadecimal volume",
                                {.row = r});
        const int32_t slide = matchOneOf(cursor, "_+-");
        if (slide < 0)
            return parseFailure(error, cursor.position, "expected _, + or - after the volume",
                                {.row = r});
        // The slide mark's index becomes a direction: "_" is 0, "+" is 1 and "-", index 2, is -1.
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
        // Tested after the end-of-input check, so a sample that fills the table exactly is
        // accepted. With text left after row 4095, this stops before rows[4096] is touched and
        // reports row 4096.
        if (r + 1 >= tableRows)
            return parseFailure(error, cursor.position, "more than 4096 rows", {.row = r + 1});
    }
}

bool importVt2Ornament(TextCursor& cursor, Arpeggio& arpeggio, ParseError* error)
{
    skipByteOrderMark(cursor);
    if (!matchLiteral(cursor, "[Ornament]"))
        return parseFailure(error, cursor.position, "expected \"[Ornament]\"");

    int32_t loopRow = 0;
    for (int32_t n = 0;;)
    {
        // n is the index of the entry being read until it is incremented below, and from there on
        // the count of entries read.
        ArpeggioRow& row = arpeggio.rows[n];
        row = ArpeggioRow{};
        // The mark precedes the number here, while in a sample it closes the row.
        if (matchLiteral(cursor, "L"))
            loopRow = n;
        if (!readInt(cursor, row.interval, 10))
            return parseFailure(error, cursor.position, "expected a decimal interval", {.row = n});
        ++n;
        if (matchLiteral(cursor, ","))
        {
            // A comma promises another entry, so a full table fails here, before rows[n] is
            // formed. A list of exactly 4096 entries without a further comma passes.
            if (n >= tableRows)
                return parseFailure(error, cursor.position, "more than 4096 entries", {.row = n});
            continue;
        }
        matchLiteral(cursor, "");
        // n already counts the last entry, so n - 1 names the row after which the unexpected text
        // stands.
        if (cursor.position < cursor.size)
            return parseFailure(error, cursor.position, "expected \",\" or the end of the ornament",
                                {.row = n - 1});
        arpeggio.length = n;
        arpeggio.loop = loopRow;
        return true;
    }
}

} // namespace zoral
