// The track file (".bin"): the chip settings recorded once per frame, as little-endian 16-bit
// words. Two layouts:
// - one voice: frames of ten words (channel A and the shared generators, the first ten words
//   of a record in engine/Synth.h), with no header or trailer, as the one-voice instrument has
//   always written them;
// - three channels: a 16-byte header, "ZORALTRK", then the version (1), the channel count (3)
//   and the words per frame (25) as 16-bit words, and the reserved word 0; then frames of 25
//   words, the whole record: the one-voice frame, channels B and C, and the flags.
// A recording in which any frame played three voices is written in the second layout, every
// other one in the first. The header cannot be a one-voice frame: its second byte, the high
// byte of a tone period, would be 'O' (0x4F), beyond any period's 0x0F.
//
// Reading one is two steps, so that a file can be judged before it is read whole: its layout
// (readTrackLayout: from its size and first bytes, where its frames start and how many there
// are) and then its frames (checkTrackFrames, piece by piece).
#pragma once

#include "engine/Synth.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zoral
{

constexpr int32_t trackFrameBytes = 2 * trackFrameWords;
constexpr int32_t trackRecordBytes = 2 * trackRecordWords;
constexpr int32_t trackHeaderBytes = 16;
inline constexpr char trackMagic[] = "ZORALTRK";
constexpr uint16_t trackVersion = 1;

// Copies the records of frames `from` on that the ring still holds (the last 100,000 at most)
// onto `records`, trackRecordWords words each, and returns the number of the first one copied:
// `from`, or a later frame where the ring has recorded over the earlier ones. The copy holds
// whole records only, also while the recorder goes on.
int64_t copyRecords(const TrackRing& ring, int64_t from, std::vector<uint16_t>& records);

// Whether any of `count` records played three voices, which calls for the three-channel layout.
bool anyThreeVoices(const uint16_t* records, size_t count);

// The header of a three-channel track file.
void appendTrackHeader(std::string& out);
// The frames of `count` records in the layout of `channels` (1: the first ten words of each,
// 3: all of them), low byte first.
void appendTrackFrames(std::string& out, const uint16_t* records, size_t count, int32_t channels);

// The last 100,000 frames the ring holds (all of them before it wraps), in order: in the
// three-channel layout when any of them played three voices, else in the one-voice layout.
// With envelopeRestarts, also appends the frames of the file (counted from its first) in which
// the envelope restarted.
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
static_assert(sizeof(TrackFrame) == trackFrameBytes, "a frame is its ten words in file order");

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
    int32_t channels = 1;                 // 1 or 3
    int32_t frameBytes = trackFrameBytes; // 20, or 50 with three channels
};

// The layout of a track file of `fileSize` bytes whose first bytes are head[0..headSize) (the
// header's 16 at least, when the file has that many). False (with the reason) for a header of
// another version or channel count, and for a file that is not a whole number of frames or
// holds none.
bool readTrackLayout(const uint8_t* head, size_t headSize, uint64_t fileSize, TrackLayout& out,
                     TrackError* error = nullptr);

// Checks frames firstFrame.. of a track of `channels` channels: `size` bytes of whole frames at
// `data`. Every word must lie in the range the recorder writes (tone period 0..4095 and
// envelope period 0..65535, 0 before the first note; noise period 0..31; shape 0..9; the
// switches and sync 0 or 1; volume 0..15; pulse width 1..4096; flags 0..7). False at the first
// word outside.
bool checkTrackFrames(const uint8_t* data, size_t size, int64_t firstFrame,
                      TrackError* error = nullptr, int32_t channels = 1);

// Frame `index` of whole one-voice frames at `data` (`size` bytes); false past the last one.
bool readTrackFrame(const uint8_t* data, size_t size, int64_t index, TrackFrame& out);

// One channel of a recorded frame.
struct TrackChannel
{
    uint16_t tonePeriod;
    uint16_t toneOn;
    uint16_t noiseOn;
    uint16_t envOn;
    uint16_t volume;
    uint16_t pulseWidth;
    uint16_t sync;
};

// A frame of either layout: the shared generators, three channels (B and C off and silent in a
// one-voice frame) and the flags.
struct RecordedFrame
{
    uint16_t noisePeriod;
    uint16_t envPeriod;
    uint16_t envShape;
    TrackChannel channels[3];
    uint16_t flags;
};

// The frame of a record (trackRecordWords words) or of a one-voice frame's ten words.
RecordedFrame decodeRecord(const uint16_t* record);
RecordedFrame decodeOneVoiceFrame(const uint16_t* words);

// Frame `index` of whole frames of a track of `channels` channels at `data`; false past the
// last one.
bool readRecordedFrame(const uint8_t* data, size_t size, int64_t index, int32_t channels,
                       RecordedFrame& out);

} // namespace zoral
