// The instrument text reader on arbitrary bytes: no read outside the input, the checker and
// the reader agree, and whatever parses writes a text that reads back to the same text.

#include "FuzzSupport.h"

#include "files/InstrumentText.h"

#include <string>

using namespace zoral;

// Runs the reader and the checker from separate cursors over one heap copy, so that their verdicts
// and stopping places can be compared. Rejected input ends once its error position and message are
// checked. Accepted input is written, read into a second instrument and written again.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // At most 16 MiB, so the size fits the int32_t that ExactCopy casts it to.
    if (size > (1u << 24))
        return 0;
    // Both are kept between runs, so a read starts on whatever an earlier input left in them.
    static Instrument* scratch = new Instrument();
    static Instrument* again = new Instrument();

    const fuzz::ExactCopy input(data, size);
    TextCursor cursor{input.bytes.get(), input.size, 0};
    TextCursor checker = cursor;
    ParseError error;
    const bool ok = readInstrumentText(cursor, *scratch, &error);
    const bool checked = checkInstrumentText(checker);
    fuzz::require(ok == checked, "checkInstrumentText accepts what readInstrumentText does");
    fuzz::require(cursor.position >= 0 && cursor.position <= input.size, "cursor inside the input");
    if (!ok)
    {
        fuzz::require(error.position >= 0 && error.position <= input.size, "error position inside");
        fuzz::require(describeParseError(error, input.bytes.get(), size).size() <= 256,
                      "the message is short whatever the input");
        return 0;
    }
    fuzz::require(cursor.position == checker.position, "both stop at the same place");
    fuzz::require(scratch->length >= 1 && scratch->length <= tableRows, "length in range");

    std::string first;
    writeInstrumentText(first, *scratch);
    fuzz::require(instrumentTextSize(*scratch) == first.size(), "the text's size is exact");
    // The copy leaves out the string's trailing zero, so a read past the last character is caught
    // here too.
    const fuzz::ExactCopy written(reinterpret_cast<const uint8_t*>(first.data()), first.size());
    TextCursor back{written.bytes.get(), written.size, 0};
    fuzz::require(readInstrumentText(back, *again), "a written text reads back");
    std::string second;
    writeInstrumentText(second, *again);
    // Only the two written texts are compared, so the input need not be in the writer's own form.
    fuzz::require(first == second, "write, read, write gives the same bytes");
    return 0;
}
