// The processor core with a stand-in for the JUCE processor around it, for the core's tests.
#pragma once

#include "core/ProcessorCore.h"
#include "support/CoreTestAccess.h"

#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace zoral
{

// Stands in for the JUCE processor: every notification is counted, and a test can make each
// one take its time (onCall runs first).
struct CoreHost : EngineHost
{
    // Guards notified only. displays is atomic and needs no lock, and onCall is read without one,
    // so set it before another thread can notify.
    std::mutex mutex;
    std::vector<std::pair<int32_t, float>> notified;
    std::atomic<int> displays{0};
    std::function<void()> onCall;

    void parameterChangedByEngine(int32_t index, float normalized) override
    {
        // Runs before the lock is taken, so a slow onCall does not hold up count() on another
        // thread.
        if (onCall)
            onCall();
        std::lock_guard<std::mutex> lock(mutex);
        notified.emplace_back(index, normalized);
    }
    void refreshHostDisplay() override
    {
        if (onCall)
            onCall();
        ++displays;
    }

    size_t count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return notified.size();
    }
};

struct Instance
{
    std::unique_ptr<ProcessorCore> core{new ProcessorCore};
    CoreHost host;

    Instance()
    {
        // The core is handed the address of a member. The mutex in CoreHost keeps an Instance from
        // being copied or moved, so that address holds.
        core->construct(&host);
        core->prepare(44100.0);
        // Drops whatever construct and prepare reported, so that a test counts only what its own
        // calls cause.
        host.notified.clear();
        host.displays = 0;
    }

    std::string state()
    {
        std::string text;
        core->writeState(text);
        return text;
    }

    // Renders one block; events as (position, bytes).
    std::vector<float> block(int n, std::vector<std::pair<int, std::vector<uint8_t>>> events = {})
    {
        std::vector<float> out(static_cast<size_t>(n));
        size_t next = 0;
        core->renderBlock(out.data(), n,
                          [&](MidiEventView& e)
                          {
                              // False ends the list, at the first call when events is empty.
                              // Events go out in the order given, unsorted, and their bytes stay
                              // alive until renderBlock returns.
                              if (next >= events.size())
                                  return false;
                              e.position = events[next].first;
                              e.bytes = events[next].second.data();
                              e.size = static_cast<int32_t>(events[next].second.size());
                              ++next;
                              return true;
                          });
        return out;
    }
};

inline std::string loadText(const char* relative)
{
    // Binary mode keeps line ends as stored, since texts are compared byte for byte. A file that
    // cannot be opened gives an empty string.
    std::ifstream f(std::string(ZORAL_SOURCE_DIR) + "/" + relative, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Points into the string, which must outlive the call it is passed to.
inline const uint8_t* bytesOf(const std::string& s)
{
    return reinterpret_cast<const uint8_t*>(s.data());
}
inline int32_t sizeOf(const std::string& s)
{
    return static_cast<int32_t>(s.size());
}

} // namespace zoral
