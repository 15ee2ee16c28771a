// The VT2 ornament importer on arbitrary bytes: no read outside the input, and a successful
// import has used up the input and holds a usable table.

#include "FuzzSupport.h"

#include "files/Vt2Import.h"

using namespace zoral;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 24))
        return 0;
    static Arpeggio* scratch = new Arpeggio();
    const fuzz::ExactCopy input(data, size);
    TextCursor cursor{input.bytes.get(), input.size, 0};
    ParseError error;
    if (importVt2Ornament(cursor, *scratch, &error))
    {
        fuzz::require(cursor.position == input.size, "the whole input is used");
        fuzz::require(scratch->length >= 1 && scratch->length <= tableRows, "length in range");
        fuzz::require(scratch->loop >= 0 && scratch->loop < scratch->length,
                      "loop inside the table");
    }
    else
    {
        fuzz::require(error.position >= 0 && error.position <= input.size, "error position inside");
        fuzz::require(describeParseError(error, input.bytes.get(), size).size() <= 256,
                      "the message is short whatever the input");
    }
    return 0;
}
