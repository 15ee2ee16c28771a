/*
 * Turns the recorder's ring into the bytes of a track file, and checks and decodes such bytes
 * again. For reading, the frame count comes from the file size alone, the frames can then be
 * checked in pieces, and single frames are picked out by index. One range table drives both the
 * check and the name of the bad word in the error text. The reading functions keep no state
 * between calls and report refusal by returning false.
 */
#include "files/TrackFile.h"

#include <atomic>

namespace zoral
{

namespace
{

// Both bounds are inclusive. A table entry's index is the word's position in the frame, so its
// order must match TrackFrame and the expected texts in checkTrackFrames.
struct WordRange
{
    const char* name;
    uint16_t least;
    uint16_t most;
};

// What the recorder can write in each word of a frame.
constexpr WordRange wordRanges[trackFrameWords] = {
    {"tone period", 0, 4095}, {"noise period", 0, 31}, {"envelope period", 0, 65535},
    {"envelope shape", 0, 9}, {"tone on", 0, 1},       {"noise on", 0, 1},
    {"envelope on", 0, 1},    {"volume", 0, 15},       {"pulse width", 1, 4096},
    {"sync", 0, 1},
};

bool trackFailure(TrackError* error, TrackError what)
{
    if (error != nullptr)
        *error = what;
    return false;
}

// Built from single bytes, so neither host byte order nor alignment matters: 0x34, 0x12 gives
// 0x1234.
uint16_t wordAt(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

} // namespace

void writeTrack(std::string& out, const TrackRing& ring, std::vector<int64_t>* envelopeRestarts)
{
    // The recorder may be appending on the audio thread: everything below the index it has
    // published is whole frames, read word by word as whole words.
    int32_t count = ring.writeIndex.load(std::memory_order_acquire);
    if (count < 0)
        count = 0;
    if (count > trackRingWords)
        count = trackRingWords;

    const size_t start = out.size();
    // Grown once and then filled in place; text already in the string stays in front.
    out.resize(start + 2 * static_cast<size_t>(count));
    char* p = out.data() + start;
    for (int32_t i = 0; i < count; ++i)
    {
        // The acquire load of the index orders these reads, so relaxed is enough here. atomic_ref
        // needs a non-const object, hence the cast; nothing is stored.
        const uint16_t word = std::atomic_ref<uint16_t>(const_cast<uint16_t&>(ring.words[i]))
                                  .load(std::memory_order_relaxed);
        *p++ = static_cast<char>(word & 0xFF);
        *p++ = static_cast<char>(word >> 8);
    }
    if (envelopeRestarts == nullptr)
        return;
    for (int32_t f = 0; f < count / trackFrameWords; ++f)
        if (std::atomic_ref<uint8_t>(const_cast<uint8_t&>(ring.envelopeRestarts[f]))
                .load(std::memory_order_relaxed) != 0)
            envelopeRestarts->push_back(f);
}

std::string describeTrackError(const TrackError& e)
{
    if (e.frame < 0)
        return e.message;
    std::string text = "frame " + std::to_string(e.frame);
    // The bounds test guards the table lookup. Frame 12, word 3, value 12 gives "frame 12, word 3
    // (envelope shape) is 12: " and the message.
    if (e.word >= 0 && e.word < trackFrameWords)
        text += ", word " + std::to_string(e.word) + " (" + wordRanges[e.word].name + ") is " +
                std::to_string(e.value);
    return text + ": " + e.message;
}

bool readTrackLayout(const uint8_t* head, size_t headSize, uint64_t fileSize, TrackLayout& out,
                     TrackError* error)
{
    (void)head; // no header yet: every file is frames from its first byte on
    (void)headSize;
    out = TrackLayout{};
    if (fileSize % trackFrameBytes != 0)
        return trackFailure(error, {-1, -1, 0,
                                    "the size is not a whole number of 20-byte frames (a track "
                                    "file cut short, or not a track file)"});
    // Zero passes the remainder test above, so it needs its own refusal.
    if (fileSize == 0)
        return trackFailure(error, {-1, -1, 0, "the track holds no frames"});
    out.frameCount = static_cast<int64_t>(fileSize / trackFrameBytes);
    return true;
}

bool checkTrackFrames(const uint8_t* data, size_t size, int64_t firstFrame, TrackError* error)
{
    const size_t frames = size / trackFrameBytes;
    for (size_t f = 0; f < frames; ++f)
    {
        const uint8_t* p = data + f * trackFrameBytes;
        for (int32_t w = 0; w < trackFrameWords; ++w)
        {
            const uint16_t v = wordAt(p + 2 * w);
            const WordRange& range = wordRanges[w];
            if (v < range.least || v > range.most)
            {
                // The empty text belongs to the envelope period, whose range covers every 16-bit
                // value and so cannot fail.
                static const char* const expected[trackFrameWords] = {
                    "expected 0..4095", "expected 0..31",  "",
                    "expected 0..9",    "expected 0 or 1", "expected 0 or 1",
                    "expected 0 or 1",  "expected 0..15",  "expected 1..4096",
                    "expected 0 or 1"};
                // Counted from the track's start: the third frame of a piece with firstFrame 1000
                // is reported as 1002.
                return trackFailure(error,
                                    {firstFrame + static_cast<int64_t>(f), w, v, expected[w]});
            }
        }
    }
    return true;
}

bool readTrackFrame(const uint8_t* data, size_t size, int64_t index, TrackFrame& out)
{
    // On false, the output frame is left untouched.
    if (index < 0 || static_cast<uint64_t>(index) >= size / trackFrameBytes)
        return false;
    const uint8_t* p = data + static_cast<size_t>(index) * trackFrameBytes;
    uint16_t words[trackFrameWords];
    for (int32_t i = 0; i < trackFrameWords; ++i)
        words[i] = wordAt(p + 2 * i);
    out = {words[0], words[1], words[2], words[3], words[4],
           words[5], words[6], words[7], words[8], words[9]};
    return true;
}

} // namespace zoral
