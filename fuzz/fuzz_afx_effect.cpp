// The AYFXEdit importer on arbitrary bytes: no read outside the input, and a successful
// import stops on an end marker and holds a usable table.

#include "FuzzSupport.h"

#include "files/AfxImport.h"

using namespace zoral;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzz::fuzzImporter<Instrument>(
        data, size, importAfxEffect,
        [](const fuzz::ExactCopy& input, const TextCursor& cursor, const Instrument& effect)
        {
            fuzz::require(cursor.position < input.size && input.bytes[cursor.position] == 0x20,
                          "the cursor stands on the end marker");
            fuzz::require(effect.length >= 1 && effect.length <= tableRows, "length in range");
            fuzz::require(effect.loop == effect.length - 1, "loops on the last frame");
        });
}
