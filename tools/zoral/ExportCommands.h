// The register exports on the command line: YM6 and VGM files from the frames a render
// recorded, or from a saved track file.
#pragma once

#include "zoral/Events.h"
#include "zoral/Render.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zoral
{
class AY;
} // namespace zoral

namespace zoral::tool
{

// The exports a render writes besides (or instead of) its WAV; "" for none.
struct RenderExports
{
    std::string ymPath;
    std::string vgmPath;

    bool any() const { return !ymPath.empty() || !vgmPath.empty(); }
};

// After renderEvents: the YM6 and VGM files of the frames the processor recorded, as
// (path, bytes) for the caller to write with the render's other outputs. The song is named
// after the playing instrument, or after inputName when it has no name. The shape register is
// written again wherever the engine recorded an envelope restart. What the real chip
// cannot carry is reported once on standard error. Throws ToolError (nothing recorded, a
// chip clock out of range).
std::vector<std::pair<std::string, std::string>> renderExports(AY& processor,
                                                               int64_t renderedSamples,
                                                               const std::string& inputName,
                                                               const RenderExports& targets);

// zoral convert TRACK.bin --to ym|vgm -o OUT [--clock HZ] [--rate FPS] [--chip ay|ym]: the
// options as given on the command line (defaults 2000000 Hz, 50 frames per second, ay).
struct TrackConversion
{
    std::string input;
    std::string format;
    std::string output;
    std::optional<std::string> clock;
    std::optional<std::string> rate;
    std::optional<std::string> chip;
};

// Reads the track file, maps and writes OUT whole, or throws ToolError and leaves no OUT.
void convertTrack(const TrackConversion& conversion);

} // namespace zoral::tool
