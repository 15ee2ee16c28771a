// The tests' way behind the core's interface, to set up or inspect the engine directly.
#pragma once

#include "core/ProcessorCore.h"

#include <utility>

namespace zoral
{

struct CoreTestAccess
{
    // f(synth) with the engine and the bank locked: the audio is stopped meanwhile.
    template <typename F> static auto withEngine(ProcessorCore& core, F&& f)
    {
        return core.withEngine(std::forward<F>(f));
    }

    // The engine without a lock, for a test that knows no other thread runs.
    static Synth& synth(ProcessorCore& core) { return core.synth; }
};

} // namespace zoral
