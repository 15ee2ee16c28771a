/*
 * Decodes the effect in one forward pass, filling a row per frame from its flag byte and from the
 * tone and noise values carried in two locals. The loop has no condition of its own: it ends at
 * the marker or at the first failed check, and each read is preceded by a test of the bytes left.
 */
#include "files/AfxImport.h"

namespace zoral
{

namespace
{

constexpr uint8_t volumeMask = 0x0F;
constexpr uint8_t toneOff = 0x10;
constexpr uint8_t toneFollows = 0x20;
constexpr uint8_t noiseFollows = 0x40;
constexpr uint8_t noiseOff = 0x80;
constexpr uint8_t endMarker = 0x20;

} // namespace

bool importAfxEffect(TextCursor& cursor, Instrument& instrument, ParseError* error)
{
    int32_t tone = 0;
    int32_t noise = 0;
    if (cursor.position >= cursor.size)
        return parseFailure(error, cursor.position, "the effect is empty");

    for (int32_t i = 0;;)
    {
        InstrumentRow& row = instrument.rows[i];
        defaultRow(row);
        row.tKey = 0;

        const uint8_t flags = cursor.data[cursor.position++];
        row.t = (flags & toneOff) == 0 ? 1 : 0;
        row.n = (flags & noiseOff) == 0 ? 1 : 0;
        row.volume = flags & volumeMask;
        row.tPeriod = tone;
        row.nPeriod = noise;

        if ((flags & toneFollows) != 0)
        {
            if (cursor.size - cursor.position < 2)
                return parseFailure(error, cursor.position, "the input ends inside the tone period",
                                    {.row = i});
            // Low byte first: 0x34 then 0x12 gives 52 + 256 * 18 = 4660.
            tone = cursor.data[cursor.position] + 256 * cursor.data[cursor.position + 1];
            row.tPeriod = tone;
            cursor.position += 2;
        }
        if ((flags & noiseFollows) != 0)
        {
            if (cursor.position >= cursor.size)
                return parseFailure(error, cursor.position, "the input ends before the noise byte",
                                    {.row = i});
            const uint8_t c = cursor.data[cursor.position];
            // Tested before the signed conversion and without advancing the cursor, so a noise
            // value of 32 cannot be expressed.
            if (c == endMarker)
            {
                // A marker in the tenth frame (i = 9) gives length 10 and loop 9, so that row
                // repeats.
                instrument.length = i + 1;
                instrument.loop = i;
                return true;
            }
            noise = static_cast<int8_t>(c);
            row.nPeriod = noise;
            ++cursor.position;
        }

        ++i;
        // Must precede the next pass, which would otherwise write rows[4096], one past the table.
        if (i >= tableRows)
            return parseFailure(error, cursor.position, "more than 4096 frames", {.row = i});
        if (cursor.position >= cursor.size)
            return parseFailure(error, cursor.position, "the input ends without the end marker",
                                {.row = i});
    }
}

} // namespace zoral
