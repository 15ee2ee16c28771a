// Why a reader rejected its input: where it stopped and what it expected there. Filled only
// on failure, with a fixed message text, so reporting costs no allocation.
#pragma once

#include <cstdint>
#include <string>

namespace zoral
{

struct ParseError
{
    int32_t position = -1;    // byte offset at which the input did not fit
    int32_t instrument = -1;  // instrument 0..127 of a state text, else -1
    int32_t arpeggio = -1;    // arpeggio 0..15 of an instrument text, else -1
    int32_t row = -1;         // table row, or effect frame, else -1
    const char* message = ""; // what was expected there
};

// One readable line, for example "byte 1234, instrument 3, arpeggio 2, row 7: expected an
// integer". Allocates; for tools and tests, not for the audio thread.
std::string describeParseError(const ParseError& error);

} // namespace zoral
