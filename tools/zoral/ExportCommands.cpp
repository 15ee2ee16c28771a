#include "zoral/ExportCommands.h"

#include "engine/Parameters.h"
#include "engine/Synth.h"
#include "files/RegisterExport.h"
#include "files/TrackFile.h"
#include "processor/AY.h"
#include "zoral/Events.h"
#include "zoral/Outputs.h"
#include "zoral/ToolError.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace zoral::tool
{

namespace
{

const char* const exportComment = "Exported by Zoral";

// The input file's name without folder and extension, as a song title. Taken from the UTF-8
// text itself: a path type would read it in the ANSI code page on Windows.
std::string stemOf(const std::string& path)
{
#ifdef _WIN32
    const char* const separators = "/\\:";
#else
    const char* const separators = "/";
#endif
    const size_t slash = path.find_last_of(separators);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    const std::string stem =
        name == ".." || dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    return stem.empty() ? path : stem;
}

void warn(const std::string& text)
{
    if (!text.empty())
        writeText(stderr, "zoral: warning: " + text + "\n");
}

// What the files leave out, named once each on standard error. `ayChip`: the track was
// played on an AY-3-8910, which a YM6 file cannot say.
void warnAboutExports(const ExportDrops& drops, int64_t frames, const ExportInfo& info,
                      const RenderExports& targets, bool ayChip)
{
    warn(describeDrops(drops, frames));
    if (!targets.ymPath.empty())
    {
        if (ayChip)
            warn("YM6 does not carry ChipType: YM players play the AY-3-8910's track as a "
                 "YM2149 (the VGM file says AY-3-8910)");
        warn(ym6RateNote(info.frameRate));
    }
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
    warnAboutExports(track.drops, static_cast<int64_t>(track.frames.size()), info, targets,
                     info.chipType == 0);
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
    const auto frames = static_cast<int64_t>(track.size() / trackFrameBytes);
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
        throw ToolError{"--to must be ym or vgm, not " + inQuotes(c.format)};

    ExportInfo info;
    info.clock = parseNumber(c.clock, "--clock", 2000000.0);
    info.frameRate = parseNumber(c.rate, "--rate", parameterTable[pPlayRate].defaultPlain);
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

    // The track goes through in pieces, straight into the file: memory holds the output and
    // one piece, whatever the input's size. The layout of a regular file, and so whether the
    // output can hold it, is known from its size before anything is read; a pipe is read
    // whole first.
    const auto refuse = [&c](const std::string& why)
    { return ToolError{shown(c.input) + ": " + why}; };
    std::string file;
    Ym6Writer ym;
    VgmWriter vgm;
    TrackMapper mapper;
    int64_t expected = -1;
    int64_t frames = 0;
    constexpr size_t frameBytes = trackFrameBytes;
    std::string pending; // a frame cut between two pieces, or all of a pipe's bytes
    bool wholeFirst = false;

    const auto start = [&](uint64_t size)
    {
        TrackLayout layout;
        TrackError e;
        if (!readTrackLayout(nullptr, 0, size, layout, &e))
            throw refuse(describeTrackError(e));
        const std::string why = targets.ymPath.empty()
                                    ? checkVgmLength(layout.frameCount, info.frameRate)
                                    : checkYm6Length(layout.frameCount);
        if (!why.empty())
            throw refuse(why);
        expected = layout.frameCount;
    };
    const auto wholeFrames = [&](const uint8_t* p, size_t n)
    {
        TrackError e;
        if (!checkTrackFrames(p, n, frames, &e))
            throw refuse("not a valid track file (" + describeTrackError(e) + ")");
        // The output is made once the first frames have passed: a file that is not a track
        // costs nothing.
        std::string error;
        if (frames == 0 && n > 0 &&
            !(targets.ymPath.empty() ? vgm.start(expected, info, file, error)
                                     : ym.start(expected, info, file, error)))
            throw refuse(error);
        for (size_t at = 0; at + frameBytes <= n; at += frameBytes)
        {
            if (frames == expected)
                throw refuse("the file grew while it was read");
            const AyFrame a = mapper.next(p + at);
            if (targets.ymPath.empty())
                vgm.add(a);
            else
                ym.add(a);
            ++frames;
        }
    };
    int systemError = 0;
    const FileReadError read = readFilePieces(
        c.input, maxInputBytes, size_t(1) << 20,
        [&](int64_t size)
        {
            if (size < 0)
                wholeFirst = true;
            else
                start(static_cast<uint64_t>(size));
        },
        [&](const uint8_t* p, size_t n)
        {
            if (wholeFirst)
                return void(pending.append(reinterpret_cast<const char*>(p), n));
            if (!pending.empty())
            {
                const size_t take = std::min(n, frameBytes - pending.size());
                pending.append(reinterpret_cast<const char*>(p), take);
                p += take;
                n -= take;
                if (pending.size() < frameBytes)
                    return;
                wholeFrames(reinterpret_cast<const uint8_t*>(pending.data()), pending.size());
                pending.clear();
            }
            const size_t whole = n - n % frameBytes;
            wholeFrames(p, whole);
            pending.assign(reinterpret_cast<const char*>(p + whole), n - whole);
        },
        &systemError);
    throwIfUnread(c.input, read, systemError);
    if (wholeFirst)
    {
        start(pending.size());
        wholeFrames(reinterpret_cast<const uint8_t*>(pending.data()), pending.size());
    }
    else if (!pending.empty() || frames != expected)
    {
        throw refuse("the file changed while it was read");
    }

    std::string error;
    if (targets.ymPath.empty())
    {
        if (!vgm.finish(error))
            throw refuse(error);
    }
    else
    {
        ym.finish();
    }
    warnAboutExports(mapper.drops(), frames, info, targets, c.chip && *c.chip == "ay");
    outputs.write(out, file.data(), file.size());
    outputs.commit();
}

} // namespace zoral::tool
