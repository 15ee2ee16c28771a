#include "zoral/ExportCommands.h"

#include "engine/Parameters.h"
#include "engine/Synth.h"
#include "files/RegisterExport.h"
#include "files/TrackFile.h"
#include "processor/AY.h"
#include "zoral/Events.h"
#include "zoral/Outputs.h"
#include "zoral/ToolError.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace zoral::tool
{

namespace
{

const char* const exportComment = "Exported by Zoral";

std::string stemOf(const std::string& path)
{
    const std::string stem = std::filesystem::path(path).stem().string();
    return stem.empty() ? path : stem;
}

void warn(const std::string& text)
{
    if (!text.empty())
        writeText(stderr, "zoral: warning: " + text + "\n");
}

// The files of one mapped track, in the order asked for.
std::vector<std::pair<std::string, std::string>>
writeExports(const AyTrack& track, const ExportInfo& info, const RenderExports& targets)
{
    std::vector<std::pair<std::string, std::string>> files;
    std::string bytes, error;
    if (!targets.ymPath.empty())
    {
        if (!writeYm6(track, info, bytes, error))
            throw ToolError{shown(targets.ymPath) + ": " + error};
        files.emplace_back(targets.ymPath, std::move(bytes));
    }
    if (!targets.vgmPath.empty())
    {
        if (!writeVgm(track, info, bytes, error))
            throw ToolError{shown(targets.vgmPath) + ": " + error};
        files.emplace_back(targets.vgmPath, std::move(bytes));
    }
    warn(describeDrops(track.drops, static_cast<int64_t>(track.frames.size())));
    if (!targets.ymPath.empty())
        warn(ym6RateNote(info.frameRate));
    return files;
}

double parseNumber(const std::optional<std::string>& text, const char* option, double fallback)
{
    if (!text)
        return fallback;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text->c_str(), &end);
    if (text->empty() || *end != '\0' || errno != 0 || !std::isfinite(v))
        throw ToolError{std::string("invalid value for ") + option + ": " + inQuotes(*text)};
    return v;
}

} // namespace

std::vector<int64_t> envelopeRestartFrames(const std::vector<TimedEvent>& events, const CcMap& map,
                                           int64_t samplesPerFrame)
{
    std::vector<int64_t> frames;
    if (samplesPerFrame <= 0)
        return frames;
    for (const TimedEvent& e : events)
    {
        const uint8_t* b = e.bytes;
        if (e.sample < 0 || e.size < 2 || b[1] > 0x7F)
            continue;
        bool restarts = false;
        if ((b[0] & 0xF0) == 0xC0)
            restarts = true; // selecting an instrument applies its EnvShape
        else if ((b[0] & 0xF0) == 0xB0 && e.size >= 3 && b[2] <= 0x7F)
        {
            const CcAssignment& a = map.assignments[b[1]];
            restarts = a.action == CcAction::SelectInstrument ||
                       ((a.action == CcAction::SetNormalized || a.action == CcAction::SetPlain) &&
                        a.argument == pEnvShape);
        }
        if (restarts)
            frames.push_back((e.sample + samplesPerFrame - 1) / samplesPerFrame);
    }
    return frames;
}

std::vector<std::pair<std::string, std::string>>
renderExports(AY& processor, const std::vector<TimedEvent>& events, double sampleRate,
              int64_t renderedSamples, const std::string& inputName, const RenderExports& targets)
{
    if (!targets.any())
        return {};

    ExportInfo info;
    int64_t frameSamples = 0;
    std::vector<int64_t> restarts;
    processor.core().withEngine(
        [&](Synth& s)
        {
            info.clock = s.ChipClock;
            info.chipType = s.ChipType;
            frameSamples = samplesPerFrame(s);
            restarts = envelopeRestartFrames(events, s.ccMap, frameSamples);
        });
    // Zoral's frames fall every samplesPerFrame host samples, which is PlayRate only as
    // closely as the sample rate allows.
    info.frameRate = sampleRate / static_cast<double>(frameSamples);
    info.title = processor.core().programName();
    if (info.title.empty())
        info.title = stemOf(inputName);
    info.comment = exportComment;

    std::string track;
    processor.core().writeTrackFile(track);
    const int64_t frames = inspectTrackFile(track.size()).frameCount;
    if (frames == 0)
        throw ToolError{renderedSamples == 0
                            ? "nothing to export: the render is shorter than one frame"
                            : "nothing to export: the recording wrapped on the last frame"};
    // After 100,000 frames the recording keeps only the frames since its last wrap: the
    // restarts are counted from there, and the user hears of what is missing.
    const int64_t recorded = (renderedSamples + frameSamples - 1) / frameSamples;
    for (int64_t& f : restarts)
        f -= recorded - frames;
    if (recorded > frames)
        warn("the recording keeps 100,000 frames at most: the exports hold the last " +
             std::to_string(frames) + " of the " + std::to_string(recorded) + " frames rendered");

    const AyTrack mapped =
        mapTrack(reinterpret_cast<const uint8_t*>(track.data()), track.size(), restarts);
    return writeExports(mapped, info, targets);
}

void convertTrack(const TrackConversion& c)
{
    RenderExports targets;
    if (c.format == "ym")
        targets.ymPath = c.output;
    else if (c.format == "vgm")
        targets.vgmPath = c.output;
    else
        throw ToolError{"--to must be ym or vgm, not " + inQuotes(c.format)};

    ExportInfo info;
    info.clock = parseNumber(c.clock, "--clock", 2000000.0);
    info.frameRate = parseNumber(c.rate, "--rate", 50.0);
    if (c.chip && *c.chip != "ay" && *c.chip != "ym")
        throw ToolError{"--chip must be ay or ym, not " + inQuotes(*c.chip)};
    info.chipType = c.chip && *c.chip == "ym" ? 1 : 0;
    if (const std::string why = checkExportInfo(info); !why.empty())
        throw ToolError{why};
    info.title = stemOf(c.input);
    info.comment = exportComment;

    OutputSet outputs;
    outputs.addInput(c.input, "the input");
    const size_t out = outputs.addOutput(c.output, "-o");

    FileData bytes;
    readInputFile(c.input, bytes);
    const TrackFileInfo shape = inspectTrackFile(bytes.size);
    if (shape.trailingBytes != 0)
        throw ToolError{shown(c.input) + ": " + std::to_string(bytes.size) +
                        " bytes are not whole frames of " + std::to_string(trackFrameBytes) +
                        " (a track file cut short or not a track file)"};
    if (shape.frameCount == 0)
        throw ToolError{shown(c.input) + ": the track holds no frames"};

    const AyTrack mapped = mapTrack(bytes.data(), bytes.size);
    for (const auto& file : writeExports(mapped, info, targets))
        outputs.write(out, file.second.data(), file.second.size());
    outputs.commit();
}

} // namespace zoral::tool
