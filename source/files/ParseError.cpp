#include "files/ParseError.h"

namespace zoral
{

std::string describeParseError(const ParseError& error)
{
    std::string text = "byte " + std::to_string(error.position);
    if (error.instrument >= 0)
        text += ", instrument " + std::to_string(error.instrument);
    if (error.arpeggio >= 0)
        text += ", arpeggio " + std::to_string(error.arpeggio);
    if (error.row >= 0)
        text += ", row " + std::to_string(error.row);
    text += ": ";
    text += error.message;
    return text;
}

} // namespace zoral
