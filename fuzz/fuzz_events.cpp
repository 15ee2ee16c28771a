// The tool's event readers on arbitrary bytes: an events text or, from "MThd" on, a Standard
// MIDI File, timed in samples. Whatever they accept is sorted, inside the render limit and
// made of whole messages; an accepted events text written back out reads the same again.

#include "FuzzSupport.h"

#include "zoral/Events.h"

#include <cstdio>
#include <string>

using namespace zoral;
using namespace zoral::tool;

namespace
{

void checkEvents(const std::vector<TimedEvent>& events)
{
    for (size_t i = 0; i < events.size(); ++i)
    {
        const TimedEvent& e = events[i];
        fuzz::require(e.sample >= 0 && e.sample < maxRenderSamples, "sample inside the limit");
        fuzz::require(i == 0 || events[i - 1].sample <= e.sample, "sorted by sample");
        fuzz::require(e.size == messageLength(e.bytes[0]), "whole messages");
        for (int k = 1; k < e.size; ++k)
            fuzz::require(e.bytes[k] < 0x80, "data bytes below 80");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fuzz::ExactCopy input(data, size);
    for (double rate : {44100.0, 1000.0, 1000000.0})
    {
        std::vector<TimedEvent> events;
        try
        {
            events = parseEvents(input.bytes.get(), size, rate, "f");
        }
        catch (const ToolError& e)
        {
            fuzz::require(!e.message.empty() && e.message.size() < 400, "a short message");
            return 0;
        }
        checkEvents(events);
        const bool midi =
            size >= 4 && std::string(reinterpret_cast<const char*>(data), 4) == "MThd";
        if (midi)
            continue;

        // Texts do not depend on the rate: once is enough, with the round trip.
        std::string text;
        for (const TimedEvent& e : events)
        {
            char line[64];
            int n = std::snprintf(line, sizeof line, "%lld", static_cast<long long>(e.sample));
            for (int k = 0; k < e.size; ++k)
                n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), " %02x",
                                   e.bytes[k]);
            text.append(line, static_cast<size_t>(n)).push_back('\n');
        }
        const std::vector<TimedEvent> again = parseEventsText(text, "again");
        fuzz::require(again.size() == events.size(), "a written text reads as many events");
        for (size_t i = 0; i < events.size(); ++i)
            fuzz::require(
                again[i].sample == events[i].sample && again[i].size == events[i].size &&
                    std::equal(events[i].bytes, events[i].bytes + events[i].size, again[i].bytes),
                "a written text reads the same events");
        break;
    }
    return 0;
}
