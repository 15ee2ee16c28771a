// The track file (".bin"): the chip settings recorded once per frame since the last reset,
// as frames of ten little-endian 16-bit words, with no header or trailer.
//
// Reading one is two steps, so that a file can be judged before it is read whole: its layout
// (readTrackLayout: from its size and first bytes, where its frames start and how many there
// are) and then its frames (checkTrackFrames, piece by piece). A file without a header is a
// one-voice track; a later layout with a header is told apart by its first bytes.
#pragma once

#include "engine/Synth.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zoral
{

constexpr int32_t trackFrameBytes = 2 * trackFrameWords;

// Appends words 0..writeIndex-1 of the ring, low byte first. The recorder publishes the index
// once a frame is complete, so the file always holds whole frames.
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

// Why a track file was refused: the frame and word (or -1 for the file as a whole), the
// word's value, and what was expected. Filled only on failure.
struct TrackError
{
    int64_t frame = -1;
    int32_t word = -1;
    uint32_t value = 0;
    const char* message = "";
};

// One readable line: "frame 12, word 4 (envelope shape) is 12: expected 0..9".
std::string describeTrackError(const TrackError& error);

struct TrackLayout
{
    size_t headerBytes = 0; // where the first frame starts
    int64_t frameCount = 0;
};

// The layout of a track file of `fileSize` bytes whose first bytes are head[0..headSize).
// False (with the reason) for a file that is not a whole number of frames or holds none.
bool readTrackLayout(const uint8_t* head, size_t headSize, uint64_t fileSize, TrackLayout& out,
                     TrackError* error = nullptr);

// Checks frames firstFrame.. of a track: `size` bytes of whole frames at `data`. Every word
// must lie in the range the recorder writes (tone period 0..4095 and envelope period 0..65535,
// 0 before the first note; noise period 0..31; shape 0..9; the three switches and sync 0 or 1;
// volume 0..15; pulse width 1..4096). False at the first word outside.
bool checkTrackFrames(const uint8_t* data, size_t size, int64_t firstFrame,
                      TrackError* error = nullptr);

// Frame `index` of whole frames at `data` (`size` bytes); false past the last one.
bool readTrackFrame(const uint8_t* data, size_t size, int64_t index, TrackFrame& out);

} // namespace zoral
