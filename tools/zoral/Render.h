// Rendering MIDI through the real processor, headless.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zoral
{
class AY;
}

namespace zoral::tool
{

// A failure to report: one line for standard error, exit status 2.
struct ToolError
{
    std::string message;
};

struct TimedEvent
{
    int64_t sample; // absolute output sample
    std::vector<uint8_t> bytes;
};

// Reads a Standard MIDI File (when the bytes start with "MThd") or an events text, returning
// the events sorted by sample (file order kept for equal samples). Throws ToolError.
std::vector<TimedEvent> readEvents(const std::string& path, double sampleRate);

// Parses an events text: "SAMPLE B0 B1 [B2]" per line, bytes in hex; '#' lines and blank lines
// are skipped. `name` is used in error messages. Throws ToolError.
std::vector<TimedEvent> parseEventsText(const std::string& text, const std::string& name);

// Converts a Standard MIDI File's bytes; all tracks merged, tempo changes honoured.
std::vector<TimedEvent> parseMidiFile(const std::vector<uint8_t>& bytes, double sampleRate,
                                      const std::string& name);

struct RenderSettings
{
    double sampleRate = 44100.0;
    int32_t blockSize = 512;
    std::optional<int64_t> samples; // default: last event + 2 s
    bool progress = false;
};

// prepareToPlay, then processBlock per block with each event in the block that contains it.
std::vector<float> renderEvents(AY& processor, const std::vector<TimedEvent>& events,
                                const RenderSettings& settings);

// Writes a mono 32-bit float WAV through a temporary name and a rename. Throws ToolError.
void writeWavFile(const std::string& path, const std::vector<float>& samples, double sampleRate);

// Writes bytes through a temporary name and a rename. Throws ToolError.
void writeFileAtomically(const std::string& path, const std::string& bytes);

std::vector<uint8_t> readWholeFile(const std::string& path);

} // namespace zoral::tool
