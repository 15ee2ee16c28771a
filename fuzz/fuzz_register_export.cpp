// The register export on arbitrary track bytes and header settings: no read outside the input,
// one register frame per whole track frame, and files whose sizes and offsets add up.

#include "FuzzSupport.h"

#include "files/RegisterExport.h"
#include "files/TrackFile.h"

#include <string>

using namespace zoral;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4 || size > (1u << 20))
        return 0;
    // The first four bytes choose the clock, the frame rate and the chip; the rest is the
    // track file.
    ExportInfo info;
    info.clock = (data[0] | (data[1] << 8)) * 50.0;
    info.frameRate = data[2] * 4.0 + 0.25 * (data[3] & 3);
    info.chipType = data[3] >> 7;
    info.title = std::string(reinterpret_cast<const char*>(data), size < 40 ? size : 40);
    const fuzz::ExactCopy track(data + 4, size - 4);

    // The track reader: a refusal names a frame inside the input and a word of it, and a
    // three-channel file maps to one register frame per whole frame after its header.
    TrackLayout layout;
    TrackError refusal;
    if (readTrackLayout(track.bytes.get(), static_cast<size_t>(track.size),
                        static_cast<uint64_t>(track.size), layout, &refusal))
    {
        const uint8_t* frames = track.bytes.get() + layout.headerBytes;
        const size_t framesSize = static_cast<size_t>(track.size) - layout.headerBytes;
        if (!checkTrackFrames(frames, framesSize, 0, &refusal, layout.channels))
            fuzz::require(refusal.frame >= 0 && refusal.frame < layout.frameCount &&
                              refusal.word >= 0 && refusal.word < layout.frameBytes / 2 &&
                              describeTrackError(refusal).size() < 120,
                          "a refused frame is inside the track, with its word");
        if (layout.channels == 3)
        {
            TrackMapper mapper;
            RecordedFrame frame;
            int64_t count = 0;
            for (; readRecordedFrame(frames, framesSize, count, 3, frame); ++count)
                mapper.next(frame, 3);
            fuzz::require(count == layout.frameCount, "every three-channel frame is read");
            const ExportDrops& drops = mapper.drops();
            for (int c = 0; c < 3; ++c)
                fuzz::require(drops.pulseWidthFrames[c] <= count && drops.syncFrames[c] <= count,
                              "no channel drops more frames than the track has");
        }
    }

    const AyTrack mapped = mapTrack(track.bytes.get(), static_cast<size_t>(track.size));
    fuzz::require(mapped.frames.size() == static_cast<size_t>(track.size) / trackFrameBytes,
                  "one register frame per whole track frame");
    const bool valid = checkExportInfo(info).empty();

    std::string ym, vgm, error;
    fuzz::require(writeYm6(mapped, info, ym, error) == valid, "YM6 written exactly when valid");
    if (valid)
        fuzz::require(ym.size() > 16 * mapped.frames.size() + 38 &&
                          ym.substr(ym.size() - 4) == "End!",
                      "YM6 ends with its trailer after all frames");
    if (writeVgm(mapped, info, vgm, error))
    {
        auto le32 = [&](size_t at)
        {
            return static_cast<uint32_t>(static_cast<uint8_t>(vgm[at])) |
                   static_cast<uint32_t>(static_cast<uint8_t>(vgm[at + 1])) << 8 |
                   static_cast<uint32_t>(static_cast<uint8_t>(vgm[at + 2])) << 16 |
                   static_cast<uint32_t>(static_cast<uint8_t>(vgm[at + 3])) << 24;
        };
        fuzz::require(le32(0x04) + 4 == vgm.size(), "VGM end offset");
        fuzz::require(vgm.compare(0x14 + le32(0x14), 4, "Gd3 ") == 0, "GD3 where the header says");
        fuzz::require(le32(0x18) ==
                          static_cast<uint32_t>(vgmSampleOfFrame(
                              static_cast<int64_t>(mapped.frames.size()), info.frameRate)),
                      "VGM sample count");
    }
    else
    {
        fuzz::require(!valid || !error.empty(), "a refused VGM says why");
    }
    return 0;
}
