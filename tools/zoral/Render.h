// Rendering MIDI through the real processor, headless, block by block into a sink, so memory
// stays the same whatever the length.
#pragma once

#include "zoral/Events.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace juce
{
class MidiBuffer;
class OutputStream;
} // namespace juce

namespace zoral
{
class AY;
}

namespace zoral::tool
{

struct RenderSettings
{
    double sampleRate = 44100.0;
    int32_t blockSize = 512;
    std::optional<int64_t> samples; // default: last event + 2 s, at most maxRenderSamples
    bool progress = false;
};

// The number of samples a render of these events produces.
int64_t renderLength(const std::vector<TimedEvent>& events, const RenderSettings& settings);

// Receives each rendered block; may throw to stop the render.
using SampleSink = std::function<void(const float* samples, int32_t count)>;

// prepareToPlay, then processBlock per block with each event in the block that contains it.
void renderEvents(AY& processor, const std::vector<TimedEvent>& events,
                  const RenderSettings& settings, const SampleSink& sink);

// The same, collected in memory (for tests and short renders).
std::vector<float> renderEvents(AY& processor, const std::vector<TimedEvent>& events,
                                const RenderSettings& settings);

// Appends a message at `position` to a MidiBuffer whose events are all at or before it, in
// constant time (MidiBuffer::addEvent searches the buffer from its start for every message,
// which makes a block with many messages cost their number squared). The result is the
// buffer addEvent would build.
void appendInTimeOrder(juce::MidiBuffer& buffer, const uint8_t* bytes, int32_t size,
                       int32_t position);

// A mono 32-bit float WAV written as it comes to an open file descriptor (which it does not
// own or close). Throws ToolError naming `path` when a write fails.
class WavStream
{
  public:
    WavStream(int fd, const std::string& path, double sampleRate);
    ~WavStream();
    void write(const float* samples, int32_t count);
    // Completes the header. Throws ToolError.
    void finish();

  private:
    struct State;
    std::unique_ptr<State> state;
};

} // namespace zoral::tool
