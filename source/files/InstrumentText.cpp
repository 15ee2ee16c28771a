#include "files/InstrumentText.h"

#include "files/IntStream.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>

namespace zoral
{

namespace
{

constexpr const char* tag = "AYINS:";

bool validLength(int32_t length)
{
    return length >= 1 && length <= tableRows;
}

bool validLoop(int32_t loop)
{
    return loop >= 0 && loop < tableRows;
}

// The readers and the writer take the table values as blocks of words in text order, which
// relies on these layouts.
static_assert(std::is_standard_layout_v<InstrumentRow> && sizeof(InstrumentRow) == 16 * 4);
static_assert(offsetof(InstrumentRow, t) == 0 && offsetof(InstrumentRow, n) == 4 &&
              offsetof(InstrumentRow, tPeriod) == 3 * 4 &&
              offsetof(InstrumentRow, ePeriod) == 8 * 4 &&
              offsetof(InstrumentRow, volume) == 11 * 4 &&
              offsetof(InstrumentRow, pulseWidth) == 13 * 4 &&
              offsetof(InstrumentRow, pPlus) == 14 * 4 && offsetof(InstrumentRow, s) == 15 * 4);
static_assert(std::is_standard_layout_v<ArpeggioRow> && sizeof(ArpeggioRow) == 2 * 4 &&
              offsetof(ArpeggioRow, interval) == 0 && offsetof(ArpeggioRow, iPlus) == 4);

} // namespace

void writeInstrumentText(TextWriter& w, const Instrument& instrument)
{
    w.literal(tag);
    w.bytes(instrument.name, static_cast<size_t>(nameBytesInUse(instrument)));
    for (const float value : instrument.params)
    {
        w.byte('\n');
        w.real(value);
    }
    w.byte('\n');

    w.integer(instrument.length, ' ');
    w.integer(instrument.loop, '\n');
    // Rows in runs that fit the writer's block, each run checked for room once. The text's 15
    // fields are the row's words 0..13 and 15 (pPlus, word 14, is not part of the format).
    constexpr int32_t rowBytes = 15 * intFieldBytes;
    constexpr int32_t rowsPerRun = TextWriter::blockBytes / rowBytes;
    const int32_t rows = rowsInUse(instrument.length);
    for (int32_t r = 0; r < rows;)
    {
        const int32_t runEnd = rows - r < rowsPerRun ? rows : r + rowsPerRun;
        char* p = w.room(static_cast<size_t>(runEnd - r) * rowBytes);
        for (; r < runEnd; ++r)
        {
            const auto* const fields = reinterpret_cast<const int32_t*>(&instrument.rows[r]);
#pragma GCC unroll 14
            for (int32_t f = 0; f < 14; ++f)
                p = putIntSpace(p, fields[f]);
            p = putIntSpace(p, fields[15]);
            p[-1] = '\n';
        }
        w.commit(p);
    }

    constexpr int32_t arpRowBytes = 2 * intFieldBytes;
    constexpr int32_t arpRowsPerRun = TextWriter::blockBytes / arpRowBytes;
    for (const Arpeggio& arp : instrument.arpeggios)
    {
        w.integer(arp.length, ' ');
        w.integer(arp.loop, '\n');
        const int32_t arpRows = rowsInUse(arp.length);
        for (int32_t k = 0; k < arpRows;)
        {
            const int32_t runEnd = arpRows - k < arpRowsPerRun ? arpRows : k + arpRowsPerRun;
            char* p = w.room(static_cast<size_t>(runEnd - k) * arpRowBytes);
            for (; k < runEnd; ++k)
            {
                p = putIntSpace(p, arp.rows[k].interval);
                p = putIntSpace(p, arp.rows[k].iPlus);
                p[-1] = '\n';
            }
            w.commit(p);
        }
    }
}

void writeInstrumentText(std::string& out, const Instrument& instrument)
{
    out.reserve(out.size() + instrumentTextSize(instrument));
    TextWriter writer(out);
    writeInstrumentText(writer, instrument);
}

namespace
{

// The characters of "%d", written so that a loop over a table becomes vector code.
inline int32_t intChars(int32_t value)
{
    const uint32_t u = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    return 1 + (value < 0) + (u > 9u) + (u > 99u) + (u > 999u) + (u > 9999u) + (u > 99999u) +
           (u > 999999u) + (u > 9999999u) + (u > 99999999u) + (u > 999999999u);
}

// Characters of the numbers in words[0..count-1], without separators. A table's count fits
// an int32 sum (at most 16 * 4096 numbers of 11 characters), which keeps the vector lanes
// 32 bits wide.
int32_t numberChars(const int32_t* words, int32_t count)
{
    int32_t n = 0;
    for (int32_t i = 0; i < count; ++i)
        n += intChars(words[i]);
    return n;
}

} // namespace

size_t instrumentTextSize(const Instrument& instrument)
{
    char real[maxRealChars];
    int64_t n = static_cast<int64_t>(std::strlen(tag)) + nameBytesInUse(instrument);
    for (const float value : instrument.params)
        n += 1 + formatReal(real, value);
    n += 1;

    // A header line is two numbers and two separators; a row is its numbers, each followed by
    // one separator. The instrument rows are counted whole, then their pPlus taken off.
    n += intChars(instrument.length) + intChars(instrument.loop) + 2;
    const int32_t rows = rowsInUse(instrument.length);
    n += numberChars(reinterpret_cast<const int32_t*>(instrument.rows), 16 * rows) + 15 * rows;
    for (int32_t r = 0; r < rows; ++r)
        n -= intChars(instrument.rows[r].pPlus);
    for (const Arpeggio& arp : instrument.arpeggios)
    {
        const int32_t arpRows = rowsInUse(arp.length);
        n += intChars(arp.length) + intChars(arp.loop) + 2;
        n += numberChars(reinterpret_cast<const int32_t*>(arp.rows),
                         2 * static_cast<int64_t>(arpRows)) +
             2 * arpRows;
    }
    return static_cast<size_t>(n);
}

namespace
{

// One parser for both uses: with Store it fills the instrument; without it only checks that
// the text would parse, skipping the table rows without converting them. The two must accept
// exactly the same texts, which sharing this code ensures.
template <bool Store>
bool parseInstrumentText(TextCursor& cursor, Instrument* instrument, ParseError* error)
{
    skipByteOrderMark(cursor);
    if (!matchLiteral(cursor, tag))
        return parseFailure(error, cursor.position, "expected the tag \"AYINS:\"");
    uint8_t nameBytes[nameCapacity];
    int32_t nameLength = 0;
    if constexpr (Store)
        readLine(cursor, instrument->name, instrument->nameLength);
    else
        readLine(cursor, nameBytes, nameLength);

    for (int32_t i = 0; i < numInstrumentParameters; ++i)
    {
        float value = 0.0f;
        const bool ok = readFloat(cursor, value);
        if constexpr (Store)
            instrument->params[i] = value;
        if (!ok)
            return parseFailure(error, cursor.position, "expected a parameter value");
        if (!std::isfinite(value))
            return parseFailure(error, cursor.position, "parameter value out of the float range");
    }

    IntStream numbers(cursor.data + cursor.position, cursor.data + cursor.size, cursor.data);
    const auto stop = [&](const char* message, ParsePlace place = {})
    {
        cursor.position = static_cast<int32_t>(numbers.position() - cursor.data);
        return parseFailure(error, cursor.position, message, place);
    };

    int32_t length = 0;
    int32_t loop = 0;
    if (!numbers.next(length))
        return stop("expected the table length");
    if (!validLength(length))
        return stop("table length outside 1..4096");
    if (!numbers.next(loop))
        return stop("expected the table loop row");
    if (!validLoop(loop))
        return stop("table loop row outside 0..4095");
    if constexpr (Store)
    {
        instrument->length = length;
        instrument->loop = loop;
        // The text's 15 values of a row are the row's fields in memory order without pPlus:
        // the first 14 go to fields 0..13 in one copy, the 15th to s. Whole rows of a batch
        // take copies of a fixed size; only the row cut by each end of a batch goes word by
        // word (a copy of a varying size became a slow string move).
        InstrumentRow* row = instrument->rows;
        int32_t field = 0;
        const auto put = [&](int32_t value)
        {
            auto* const words = reinterpret_cast<int32_t*>(row);
            if (field < 14)
                words[field++] = value;
            else
            {
                row->s = value;
                ++row;
                field = 0;
            }
        };
        const int64_t parsed =
            numbers.readBatches(15 * static_cast<int64_t>(length),
                                [&](const int32_t* values, int64_t n)
                                {
                                    while (field != 0 && n > 0)
                                    {
                                        put(*values++);
                                        --n;
                                    }
                                    for (; n >= 15; n -= 15, values += 15, ++row)
                                    {
                                        std::memcpy(row, values, 14 * sizeof(int32_t));
                                        row->s = values[14];
                                    }
                                    for (; n > 0; --n)
                                        put(*values++);
                                });
        if (parsed != 15 * static_cast<int64_t>(length))
            return stop("expected an integer of the instrument row",
                        {.row = static_cast<int32_t>(parsed / 15)});
    }
    else
    {
        int64_t parsed = 0;
        if (!numbers.skip(15 * static_cast<int64_t>(length), parsed))
            return stop("expected an integer of the instrument row",
                        {.row = static_cast<int32_t>(parsed / 15)});
    }

    for (int32_t a = 0; a < numArpeggios; ++a)
    {
        if (!numbers.next(length))
            return stop("expected the arpeggio length", {.arpeggio = a});
        if (!validLength(length))
            return stop("arpeggio length outside 1..4096", {.arpeggio = a});
        if (!numbers.next(loop))
            return stop("expected the arpeggio loop row", {.arpeggio = a});
        if (!validLoop(loop))
            return stop("arpeggio loop row outside 0..4095", {.arpeggio = a});
        if constexpr (Store)
        {
            Arpeggio& arp = instrument->arpeggios[a];
            arp.length = length;
            arp.loop = loop;
            // Interval and iPlus alternate in the text as they do in memory: one copy per
            // batch.
            auto* dest = reinterpret_cast<uint8_t*>(arp.rows);
            const int64_t parsed = numbers.readBatches(
                2 * static_cast<int64_t>(length),
                [&](const int32_t* values, int64_t n)
                {
                    std::memcpy(dest, values, sizeof(int32_t) * static_cast<size_t>(n));
                    dest += sizeof(int32_t) * static_cast<size_t>(n);
                });
            if (parsed != 2 * static_cast<int64_t>(length))
                return stop("expected an integer of the arpeggio row",
                            {.arpeggio = a, .row = static_cast<int32_t>(parsed / 2)});
        }
        else
        {
            int64_t parsed = 0;
            if (!numbers.skip(2 * static_cast<int64_t>(length), parsed))
                return stop("expected an integer of the arpeggio row",
                            {.arpeggio = a, .row = static_cast<int32_t>(parsed / 2)});
        }
    }
    cursor.position = static_cast<int32_t>(numbers.position() - cursor.data);
    return true;
}

} // namespace

bool readInstrumentText(TextCursor& cursor, Instrument& instrument, ParseError* error)
{
    return parseInstrumentText<true>(cursor, &instrument, error);
}

bool checkInstrumentText(TextCursor& cursor, ParseError* error)
{
    return parseInstrumentText<false>(cursor, nullptr, error);
}

} // namespace zoral
