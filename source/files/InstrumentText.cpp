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

// The 15 row fields the text holds, in text order; pPlus is not part of the format.
constexpr int32_t InstrumentRow::*const rowTextFields[15] = {
    &InstrumentRow::t,       &InstrumentRow::n,          &InstrumentRow::e,
    &InstrumentRow::tPeriod, &InstrumentRow::tPlus,      &InstrumentRow::tKey,
    &InstrumentRow::nPeriod, &InstrumentRow::nPlus,      &InstrumentRow::ePeriod,
    &InstrumentRow::ePlus,   &InstrumentRow::eKey,       &InstrumentRow::volume,
    &InstrumentRow::vPlus,   &InstrumentRow::pulseWidth, &InstrumentRow::s,
};

bool fail(ParseError* error, const TextCursor& cursor, int32_t arpeggio, int32_t row,
          const char* message)
{
    if (error != nullptr)
    {
        *error = ParseError{};
        error->position = cursor.position;
        error->arpeggio = arpeggio;
        error->row = row;
        error->message = message;
    }
    return false;
}

bool validLength(int32_t length)
{
    return length >= 1 && length <= tableRows;
}

bool validLoop(int32_t loop)
{
    return loop >= 0 && loop < tableRows;
}

// The readers store the table values with block copies, which relies on these layouts.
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
    const int32_t nameLength = instrument.nameLength < 0              ? 0
                               : instrument.nameLength > nameCapacity ? nameCapacity
                                                                      : instrument.nameLength;
    w.bytes(instrument.name, static_cast<size_t>(nameLength));
    for (const float value : instrument.params)
    {
        w.byte('\n');
        w.real(value);
    }
    w.byte('\n');

    // Lengths are kept in 1..4096 by every reader; the clamp only keeps a damaged table from
    // reading outside the arrays.
    const auto rowsOf = [](int32_t length) {
        return length < 0 ? 0 : length > tableRows ? tableRows : length;
    };

    w.integer(instrument.length, ' ');
    w.integer(instrument.loop, '\n');
    const int32_t rows = rowsOf(instrument.length);
    for (int32_t r = 0; r < rows; ++r)
    {
        const InstrumentRow& row = instrument.rows[r];
        for (int32_t f = 0; f < 14; ++f)
            w.integer(row.*rowTextFields[f], ' ');
        w.integer(row.s, '\n');
    }

    for (const Arpeggio& arp : instrument.arpeggios)
    {
        w.integer(arp.length, ' ');
        w.integer(arp.loop, '\n');
        const int32_t arpRows = rowsOf(arp.length);
        for (int32_t k = 0; k < arpRows; ++k)
        {
            w.integer(arp.rows[k].interval, ' ');
            w.integer(arp.rows[k].iPlus, '\n');
        }
    }
}

void writeInstrumentText(std::string& out, const Instrument& instrument)
{
    TextWriter writer(out);
    writeInstrumentText(writer, instrument);
}

namespace
{

// One parser for both uses: with Store it fills the instrument; without it only checks that
// the text would parse, skipping the table rows without converting them. The two must accept
// exactly the same texts, which sharing this code ensures.
template <bool Store>
bool parseInstrumentText(TextCursor& cursor, Instrument* instrument, ParseError* error)
{
    if (!matchLiteral(cursor, tag))
        return fail(error, cursor, -1, -1, "expected the tag \"AYINS:\"");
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
            return fail(error, cursor, -1, -1, "expected a parameter value");
        if (!std::isfinite(value))
            return fail(error, cursor, -1, -1, "parameter value out of the float range");
    }

    IntStream numbers(cursor.data + cursor.position, cursor.data + cursor.size, cursor.data);
    const auto stop = [&](int32_t arpeggio, int32_t row, const char* message)
    {
        cursor.position = static_cast<int32_t>(numbers.position() - cursor.data);
        return fail(error, cursor, arpeggio, row, message);
    };

    int32_t length = 0;
    int32_t loop = 0;
    if (!numbers.next(length))
        return stop(-1, -1, "expected the table length");
    if (!validLength(length))
        return stop(-1, -1, "table length outside 1..4096");
    if (!numbers.next(loop))
        return stop(-1, -1, "expected the table loop row");
    if (!validLoop(loop))
        return stop(-1, -1, "table loop row outside 0..4095");
    if constexpr (Store)
    {
        instrument->length = length;
        instrument->loop = loop;
        // The text's 15 values of a row are the row's fields in memory order without pPlus:
        // the first 14 go to fields 0..13 in one copy, the 15th to s.
        InstrumentRow* row = instrument->rows;
        int32_t field = 0;
        const int64_t parsed = numbers.readBatches(
            15 * static_cast<int64_t>(length),
            [&](const int32_t* values, int64_t n)
            {
                while (n > 0)
                {
                    if (field < 14)
                    {
                        const int64_t run = n < 14 - field ? n : 14 - field;
                        std::memcpy(reinterpret_cast<uint8_t*>(row) + sizeof(int32_t) * field,
                                    values, sizeof(int32_t) * static_cast<size_t>(run));
                        field += static_cast<int32_t>(run);
                        values += run;
                        n -= run;
                    }
                    else
                    {
                        (row++)->s = *values++;
                        --n;
                        field = 0;
                    }
                }
            });
        if (parsed != 15 * static_cast<int64_t>(length))
            return stop(-1, static_cast<int32_t>(parsed / 15),
                        "expected an integer of the instrument row");
    }
    else
    {
        int64_t parsed = 0;
        if (!numbers.skip(15 * static_cast<int64_t>(length), parsed))
            return stop(-1, static_cast<int32_t>(parsed / 15),
                        "expected an integer of the instrument row");
    }

    for (int32_t a = 0; a < numArpeggios; ++a)
    {
        if (!numbers.next(length))
            return stop(a, -1, "expected the arpeggio length");
        if (!validLength(length))
            return stop(a, -1, "arpeggio length outside 1..4096");
        if (!numbers.next(loop))
            return stop(a, -1, "expected the arpeggio loop row");
        if (!validLoop(loop))
            return stop(a, -1, "arpeggio loop row outside 0..4095");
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
                return stop(a, static_cast<int32_t>(parsed / 2),
                            "expected an integer of the arpeggio row");
        }
        else
        {
            int64_t parsed = 0;
            if (!numbers.skip(2 * static_cast<int64_t>(length), parsed))
                return stop(a, static_cast<int32_t>(parsed / 2),
                            "expected an integer of the arpeggio row");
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

void copyInstrumentTextFields(const Instrument& from, Instrument& to)
{
    std::memcpy(to.name, from.name, static_cast<size_t>(from.nameLength));
    to.nameLength = from.nameLength;
    std::memcpy(to.params, from.params, sizeof(to.params));
    to.length = from.length;
    to.loop = from.loop;
    for (int32_t r = 0; r < from.length; ++r)
    {
        const int32_t keep = to.rows[r].pPlus;
        to.rows[r] = from.rows[r];
        to.rows[r].pPlus = keep;
    }
    for (int32_t a = 0; a < numArpeggios; ++a)
    {
        const Arpeggio& source = from.arpeggios[a];
        Arpeggio& target = to.arpeggios[a];
        target.length = source.length;
        target.loop = source.loop;
        std::memcpy(target.rows, source.rows,
                    sizeof(ArpeggioRow) * static_cast<size_t>(source.length));
    }
}

} // namespace zoral
