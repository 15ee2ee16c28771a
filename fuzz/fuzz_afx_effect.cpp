// The AYFXEdit importer on arbitrary bytes: no read outside the input, and a successful
// import stops on an end marker and holds a usable table.

#include "FuzzSupport.h"

#include "files/AfxImport.h"

using namespace zoral;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 24))
        return 0;
    static Instrument* scratch = new Instrument();
    const fuzz::ExactCopy input(data, size);
    TextCursor cursor{input.bytes.get(), input.size, 0};
    ParseError error;
    if (importAfxEffect(cursor, *scratch, &error))
    {
        fuzz::require(cursor.position < input.size && input.bytes[cursor.position] == 0x20,
                      "the cursor stands on the end marker");
        fuzz::require(scratch->length >= 1 && scratch->length <= tableRows, "length in range");
        fuzz::require(scratch->loop == scratch->length - 1, "loops on the last frame");
    }
    else
    {
        fuzz::require(error.position >= 0 && error.position <= input.size, "error position inside");
        fuzz::require(describeParseError(error, input.bytes.get(), size).size() <= 256,
                      "the message is short whatever the input");
    }
    return 0;
}
