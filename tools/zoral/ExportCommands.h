// The register exports on the command line: YM6 and VGM files from the frames a render
// recorded, or from a saved track file.
#pragma once

#include "files/RegisterExport.h"
#include "zoral/Events.h"
#include "zoral/Render.h"

#include <functional>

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

// Follows the recording of a render as it grows: call follow() after every block. It hands the
// track file on piece by piece to `trackSink` (when given) and maps every frame for the
// exports (when `forExports`), so that neither is limited to the 100,000 frames the
// processor's ring holds. The track file's layout is the one of the first frames: one-voice,
// or three-channel when they played three voices.
class RecordingFollower
{
  public:
    using TrackSink = std::function<void(const std::string& bytes)>;
    RecordingFollower(AY& processor, bool forExports, TrackSink trackSink = {});

    // Takes the frames recorded since the last call. Throws ToolError when a frame does not fit
    // the track file's layout, or when more than the ring holds went by since the last call.
    void follow();

    int64_t frames() const { return next; }

    // After the render: the YM6 and VGM files of every frame, as (path, bytes) for the caller to
    // write with the render's other outputs. The song is named after the playing instrument, or
    // after inputName when it has no name. The shape register is written again wherever the
    // engine recorded an envelope restart. What the real chip cannot carry is reported once on
    // standard error. Throws ToolError (nothing recorded, a chip clock out of range).
    std::vector<std::pair<std::string, std::string>>
    exports(int64_t renderedSamples, const std::string& inputName, const RenderExports& targets);

  private:
    AY& processor;
    bool mapping;
    TrackSink track;
    int32_t trackChannels = 0; // 0 until the first frames say
    int64_t next = 0;
    std::vector<uint16_t> records;
    std::string bytes;
    TrackMapper mapper;
    AyTrack mapped;
};

// After renderEvents of a render short enough for the ring (at most 100,000 frames): its
// exports, as RecordingFollower::exports gives them.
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
