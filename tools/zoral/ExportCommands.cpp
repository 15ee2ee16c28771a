/*
 * Turns recorded register frames into YM6 and VGM files by two routes. During or after a render,
 * RecordingFollower drains the processor's record ring with follow(), which can feed a track sink
 * and can map the records to chip frames; exports() then adds the song info and hands path and
 * bytes pairs back to the caller. convertTrack() instead streams a saved track file piece by piece
 * through a TrackMapper into one writer and commits the output itself. Both routes end in the same
 * warnings about what the files leave out. follow() has to run often enough that the ring is not
 * overrun.
 */
#include "zoral/ExportCommands.h"

#include "engine/Parameters.h"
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
    // Only the last extension goes: "a.b.bin" gives "a.b". A leading dot does not count as an
    // extension, so ".bin" stays whole, as does "..". A path ending in a separator leaves an empty
    // name, and then the whole path is the title.
    const size_t dot = name.find_last_of('.');
    const std::string stem =
        name == ".." || dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    return stem.empty() ? path : stem;
}

void warn(const std::string& text)
{
    // Empty text prints nothing, so callers can pass a description without first asking whether
    // there was anything to describe.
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
    // Chip type 0 stands for the AY-3-8910 and 1 for the YM2149, the same coding convertTrack()
    // uses for --chip.
    warnAboutExports(track.drops, static_cast<int64_t>(track.frames.size()), info, targets,
                     info.chipType == 0);
    return files;
}

double parseNumber(const std::optional<std::string>& text, const char* option, double fallback)
{
    if (!text)
        return fallback;
    // strtod reports a range error only through errno, so errno is cleared first. The end pointer
    // must reach the terminator, which refuses "50x"; empty text needs its own test because there
    // the end pointer is at the terminator too. isfinite refuses "inf" and "nan", which strtod
    // accepts.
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
    // A comma goes before a digit when the digits left, itself included, are a multiple of three:
    // in "100000" that is i = 3, where 6 - 3 = 3. The i > 0 test keeps "100" from becoming ",100".
    // n must not be negative, since the sign would be counted as a digit.
    for (size_t i = 0; i < digits.size(); ++i)
    {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

} // namespace

// The two jobs are independent: forExports collects mapped frames in memory for exports(), while a
// sink receives track file bytes as they come. With neither, follow() does nothing.
RecordingFollower::RecordingFollower(AY& p, bool forExports, TrackSink trackSink)
    : processor(p), mapping(forExports), track(std::move(trackSink))
{
}

// Takes over whatever was recorded since the last call and moves `next` past it, so calling it
// again with nothing new is harmless.
void RecordingFollower::follow()
{
    if (!mapping && !track)
        return;
    records.clear();
    // The return value is the index of the first record delivered. If that is not the one asked
    // for, frames in between are gone from the ring, and going on would leave a gap in the output,
    // so the render fails instead.
    const int64_t first = processor.core().readTrackRecords(next, records);
    if (first != next)
        throw ToolError{"the recording ran more than " + withThousands(trackRingFrames) +
                        " frames ahead of the tool"};
    const size_t count = records.size() / trackRecordWords;
    next += static_cast<int64_t>(count);
    if (count == 0)
        return;
    if (track)
    {
        bytes.clear();
        // The first batch that holds frames settles the layout for the whole file: three voices
        // get a header, one voice gets none. Bytes already given to the sink cannot be taken back,
        // so a later batch with three voices is an error after a one-voice start. The reverse is
        // fine, as a three-voice file goes on storing all three.
        if (trackChannels == 0)
        {
            trackChannels = anyThreeVoices(records.data(), count) ? 3 : 1;
            if (trackChannels == 3)
                appendTrackHeader(bytes);
        }
        else if (trackChannels == 1 && anyThreeVoices(records.data(), count))
            throw ToolError{"the voices changed from one to three during the render, which one "
                            "track file cannot hold"};
        appendTrackFrames(bytes, records.data(), count, trackChannels);
        track(bytes);
    }
    // One mapper sees all frames in recording order, and its count of dropped features runs on
    // across calls.
    if (mapping)
        for (size_t f = 0; f < count; ++f)
            mapped.frames.push_back(mapper.next(records.data() + f * trackRecordWords));
}

std::vector<std::pair<std::string, std::string>>
RecordingFollower::exports(int64_t renderedSamples, const std::string& inputName,
                           const RenderExports& targets)
{
    if (!targets.any())
        return {};
    // Picks up the frames recorded since the render last called follow(); without it the end of
    // the song would be missing.
    follow();

    ProcessorCore& core = processor.core();
    ExportInfo info;
    info.clock = core.plainValue(pChipClock);
    info.chipType = static_cast<int32_t>(core.plainValue(pChipType));
    info.frameRate = core.trackTiming().framesPerSecond;
    info.title = core.programName();
    if (info.title.empty())
        info.title = stemOf(inputName);
    info.comment = exportComment;

    if (mapped.frames.empty())
        throw ToolError{renderedSamples == 0
                            ? "nothing to export: the render is shorter than one frame"
                            : "nothing to export: no frame was recorded"};
    // The drops are read only now, after the last frame has gone through the mapper, because they
    // accumulate frame by frame.
    mapped.drops = mapper.drops();
    return writeExports(mapped, info, targets);
}

std::vector<std::pair<std::string, std::string>> renderExports(AY& processor,
                                                               int64_t renderedSamples,
                                                               const std::string& inputName,
                                                               const RenderExports& targets)
{
    // No sink is passed, and the one follow() inside exports() has to fetch the whole recording at
    // once, so all of it must still be in the ring.
    RecordingFollower follower(processor, targets.any());
    return follower.exports(renderedSamples, inputName, targets);
}

void convertTrack(const TrackConversion& c)
{
    // Exactly one of the two paths is set here, which is why the code below takes an empty ymPath
    // to mean VGM.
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
    // The writers put their output into this string, which is handed to `outputs` only once the
    // conversion has succeeded.
    std::string file;
    Ym6Writer ym;
    VgmWriter vgm;
    TrackMapper mapper;
    int64_t expected = -1;
    int64_t frames = 0;
    TrackLayout layout;
    bool started = false;
    uint64_t fileSize = 0;
    std::string pending; // a frame cut between two pieces, or all of a pipe's bytes
    bool wholeFirst = false;

    // The layout from the size and the first bytes (the header, if the file has one).
    const auto start = [&](uint64_t size, const uint8_t* head, size_t headSize)
    {
        TrackError e;
        // `size` is the length of the whole file, while `head` may be just its first piece; the
        // frame count follows from the size, not from the bytes at hand.
        if (!readTrackLayout(head, headSize, size, layout, &e))
            throw refuse(describeTrackError(e));
        const std::string why = targets.ymPath.empty()
                                    ? checkVgmLength(layout.frameCount, info.frameRate)
                                    : checkYm6Length(layout.frameCount);
        if (!why.empty())
            throw refuse(why);
        expected = layout.frameCount;
        started = true;
    };
    const auto wholeFrames = [&](const uint8_t* p, size_t n)
    {
        TrackError e;
        if (!checkTrackFrames(p, n, frames, &e, layout.channels))
            throw refuse("not a valid track file (" + describeTrackError(e) + ")");
        // The output is made once the first frames have passed: a file that is not a track
        // costs nothing.
        std::string error;
        // n can be 0 when the first piece holds less than one frame. The writer then stays
        // unstarted, and since `frames` is still 0 the next call starts it. Once a frame is
        // through, this never runs again.
        if (frames == 0 && n > 0 &&
            !(targets.ymPath.empty() ? vgm.start(expected, info, file, error)
                                     : ym.start(expected, info, file, error)))
            throw refuse(error);
        const auto frameBytes = static_cast<size_t>(layout.frameBytes);
        for (size_t at = 0; at + frameBytes <= n; at += frameBytes)
        {
            // The writer was started with `expected` frames, so one more would contradict what it
            // was told.
            if (frames == expected)
                throw refuse("the file grew while it was read");
            AyFrame a;
            if (layout.channels == 3)
            {
                // Three-voice records are stored as little-endian 16-bit words: bytes 34 12 (hex)
                // become 0x1234. Putting them together by hand works on any host and any
                // alignment.
                uint16_t record[trackRecordWords];
                for (int32_t w = 0; w < trackRecordWords; ++w)
                    record[w] = static_cast<uint16_t>(p[at + 2 * w] | (p[at + 2 * w + 1] << 8));
                a = mapper.next(record);
            }
            else
                a = mapper.next(p + at);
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
                fileSize = static_cast<uint64_t>(size);
        },
        [&](const uint8_t* p, size_t n)
        {
            if (wholeFirst)
                return void(pending.append(reinterpret_cast<const char*>(p), n));
            if (!started)
            {
                // Only the first piece carries the header. It is stepped over here so that
                // everything below deals in frames alone.
                start(fileSize, p, n);
                p += layout.headerBytes;
                n -= layout.headerBytes;
            }
            const auto frameBytes = static_cast<size_t>(layout.frameBytes);
            if (!pending.empty())
            {
                // Completes the frame the last piece cut. If frames had 16 bytes and 10 were
                // pending, 6 are taken from this piece; if it has fewer, they are kept and the
                // next piece goes on.
                const size_t take = std::min(n, frameBytes - pending.size());
                pending.append(reinterpret_cast<const char*>(p), take);
                p += take;
                n -= take;
                if (pending.size() < frameBytes)
                    return;
                wholeFrames(reinterpret_cast<const uint8_t*>(pending.data()), pending.size());
                pending.clear();
            }
            // Rounds down to whole frames: with 16-byte frames, 100 bytes give 96 to convert now
            // and 4 to keep in `pending`.
            const size_t whole = n - n % frameBytes;
            wholeFrames(p, whole);
            pending.assign(reinterpret_cast<const char*>(p + whole), n - whole);
        },
        &systemError);
    // Has to come before the checks below: a failed read also leaves frames missing, and would
    // otherwise be reported as a file that changed.
    throwIfUnread(c.input, read, systemError);
    if (wholeFirst)
    {
        const auto* bytes = reinterpret_cast<const uint8_t*>(pending.data());
        start(pending.size(), bytes, pending.size());
        wholeFrames(bytes + layout.headerBytes, pending.size() - layout.headerBytes);
    }
    else if (!started)
    {
        start(fileSize, nullptr, 0); // an empty file: refused for holding no frames
    }
    else if (!pending.empty() || frames != expected)
    {
        // Half a frame left over, or fewer frames than the size promised, means the file's length
        // no longer matches the layout worked out at the start.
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
    // Unlike a render's export, this warns about the AY-3-8910 only when --chip ay was given
    // explicitly; the default is the same chip but stays silent.
    warnAboutExports(mapper.drops(), frames, info, targets, c.chip && *c.chip == "ay");
    // Every check that can refuse the input has passed by now. commit() comes last, after the
    // complete bytes are written.
    outputs.write(out, file.data(), file.size());
    outputs.commit();
}

} // namespace zoral::tool
