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
        std::fprintf(stderr, "zoral: warning: %s\n", text.c_str());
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
            throw ToolError{targets.ymPath + ": " + error};
        files.emplace_back(targets.ymPath, std::move(bytes));
    }
    if (!targets.vgmPath.empty())
    {
        if (!writeVgm(track, info, bytes, error))
            throw ToolError{targets.vgmPath + ": " + error};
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
        throw ToolError{std::string("invalid value for ") + option + ": \"" + *text + "\""};
    return v;
}

// 100000 as "100,000".
std::string withThousands(int64_t n)
{
    const std::string digits = std::to_string(n);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i)
    {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

} // namespace

std::vector<std::pair<std::string, std::string>> renderExports(AY& processor,
                                                               int64_t renderedSamples,
                                                               const std::string& inputName,
                                                               const RenderExports& targets)
{
    if (!targets.any())
        return {};

    ProcessorCore& core = processor.core();
    ExportInfo info;
    info.clock = core.plainValue(pChipClock);
    info.chipType = static_cast<int32_t>(core.plainValue(pChipType));
    const TrackTiming timing = core.trackTiming();
    info.frameRate = timing.framesPerSecond;
    info.title = core.programName();
    if (info.title.empty())
        info.title = stemOf(inputName);
    info.comment = exportComment;

    // The frames where the envelope restarted with its shape unchanged are the engine's record,
    // read with the track.
    std::string track;
    std::vector<int64_t> restarts;
    core.writeTrackFile(track, restarts);
    const int64_t frames = inspectTrackFile(track.size()).frameCount;
    if (frames == 0)
        throw ToolError{renderedSamples == 0
                            ? "nothing to export: the render is shorter than one frame"
                            : "nothing to export: the recording wrapped on the last frame"};
    // After a wrap the recording keeps only the frames since then: the user hears of what is
    // missing.
    const int64_t frameSamples = timing.samplesPerFrame;
    const int64_t recorded = (renderedSamples + frameSamples - 1) / frameSamples;
    if (recorded > frames)
        warn("the recording keeps " + withThousands(trackRingFrames) +
             " frames at most: the exports hold the last " + std::to_string(frames) + " of the " +
             std::to_string(recorded) + " frames rendered");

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
        throw ToolError{"--to must be ym or vgm, not " + excerpt(c.format)};

    ExportInfo info;
    info.clock = parseNumber(c.clock, "--clock", 2000000.0);
    info.frameRate = parseNumber(c.rate, "--rate", parameterTable[pPlayRate].defaultPlain);
    if (c.chip && *c.chip != "ay" && *c.chip != "ym")
        throw ToolError{"--chip must be ay or ym, not " + excerpt(*c.chip)};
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
        throw ToolError{c.input + ": " + std::to_string(bytes.size) +
                        " bytes are not whole frames of " + std::to_string(trackFrameBytes) +
                        " (a track file cut short or not a track file)"};
    if (shape.frameCount == 0)
        throw ToolError{c.input + ": the track holds no frames"};

    const AyTrack mapped = mapTrack(bytes.data(), bytes.size);
    for (const auto& file : writeExports(mapped, info, targets))
        outputs.write(out, file.second.data(), file.second.size());
    outputs.commit();
}

} // namespace zoral::tool
