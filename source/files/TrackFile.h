// The track file (".bin"): the chip settings recorded once per frame since the last reset,
// as frames of ten little-endian 16-bit words, with no header or trailer.
#pragma once

#include "engine/Synth.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zoral
{

constexpr int32_t trackFrameBytes = 2 * trackFrameWords;

// Appends words 0..writeIndex-1 of the ring, low byte first. writeIndex is read once, so a
// recorder running meanwhile can end the file inside a frame.
// With envelopeRestarts, also appends the frames of the file (counted from its first) in which
// the envelope restarted, read with the same writeIndex.
void writeTrack(std::string& out, const TrackRing& ring,
                std::vector<int64_t>* envelopeRestarts = nullptr);

// One recorded frame, in file order.
struct TrackFrame
{
    uint16_t tonePeriod;
    uint16_t noisePeriod;
    uint16_t envPeriod;
    uint16_t envShape;
    uint16_t toneOn;
    uint16_t noiseOn;
    uint16_t envOn;
    uint16_t volume;
    uint16_t pulseWidth;
    uint16_t sync;
};

struct TrackFileInfo
{
    int64_t frameCount;    // whole frames in the file
    int32_t trailingBytes; // bytes of a partial frame at the end (0..19); nonzero means the
                           // file was cut inside a frame
};

TrackFileInfo inspectTrackFile(size_t size);

// Frame `index` of a track file; false when the file holds no whole frame of that index.
bool readTrackFrame(const uint8_t* data, size_t size, int64_t index, TrackFrame& out);

} // namespace zoral
