// A synth's state text as a string, for the tests that compare or load whole states.
#pragma once

#include "engine/Synth.h"
#include "files/StateText.h"

#include <string>

namespace zoral::test
{

inline std::string writeState(const Synth& synth)
{
    std::string text;
    writeStateText(text, synth);
    return text;
}

} // namespace zoral::test
