// Why a reader rejected its input: where it stopped and what it expected there. Filled only
// on failure, with a fixed message text, so reporting costs no allocation.
#pragma once

#include <cstddef>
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

// Where inside an instrument a reader stopped; -1 where it does not apply.
struct ParsePlace
{
    int32_t arpeggio = -1;
    int32_t row = -1;
};

// The one way a reader fails: records the failure in `error` (when given) and returns false,
// so that a reader can end with `return parseFailure(...)`. `message` must outlive the error
// (the readers pass string literals).
inline bool parseFailure(ParseError* error, int32_t position, const char* message,
                         ParsePlace place = {})
{
    if (error != nullptr)
        *error = ParseError{position, -1, place.arpeggio, place.row, message};
    return false;
}

// One readable line, for example "byte 1234, instrument 3, arpeggio 2, row 7: expected an
// integer". Allocates; for tools and tests, not for the audio thread.
std::string describeParseError(const ParseError& error);

// The same line followed by the input where reading stopped, quoted and cut short:
// `...: expected an integer, at "12x4 0 0"`. The quote is bounded whatever the input holds.
std::string describeParseError(const ParseError& error, const uint8_t* data, size_t size);

// Bytes that a message may quote of an input.
constexpr size_t excerptBytes = 24;

// At most `limit` bytes of data, up to the first line feed, in double quotes: printable ASCII
// as it is, a quote or backslash escaped with a backslash, every other byte as \xHH (so a
// byte-order mark or a control character is visible), and "..." after the closing quote when
// the text goes on. An empty excerpt is "" (the input ends there).
std::string quotedExcerpt(const uint8_t* data, size_t size, size_t limit = excerptBytes);

} // namespace zoral
