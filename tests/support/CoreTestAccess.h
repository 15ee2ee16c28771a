// The tests' way behind the core's interface, to set up or inspect the engine directly.
#pragma once

#include "core/ProcessorCore.h"

#include <cstring>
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

    // A parameter change that reaches the table as a writer on another thread can make it
    // reach it: stamped `stampsBack` stamps before the newest one taken so far.
    static void postLate(ProcessorCore& core, int32_t index, float normalized, uint32_t stampsBack)
    {
        uint32_t bits;
        std::memcpy(&bits, &normalized, sizeof bits);
        const uint32_t stamp = core.lastStamp.load() - stampsBack;
        core.latest[index].store(static_cast<uint64_t>(stamp) << 32 | bits);
        core.anyLatest.store(true);
    }
};

} // namespace zoral
