// The VT2 ornament importer on arbitrary bytes: no read outside the input, and a successful
// import has used up the input and holds a usable table.

#include "FuzzSupport.h"

#include "files/Vt2Import.h"

using namespace zoral;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzz::fuzzImporter<Arpeggio>(
        data, size, importVt2Ornament,
        [](const fuzz::ExactCopy& input, const TextCursor& cursor, const Arpeggio& table)
        {
            fuzz::require(cursor.position == input.size, "the whole input is used");
            fuzz::require(table.length >= 1 && table.length <= tableRows, "length in range");
            fuzz::require(table.loop >= 0 && table.loop < table.length, "loop inside the table");
        });
}
