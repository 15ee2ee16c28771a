#include "files/TrackFile.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace zoral
{

namespace
{

struct WordRange
{
    const char* name;
    uint16_t least;
    uint16_t most;
};

// What the recorder can write in each word of a record.
constexpr WordRange wordRanges[trackRecordWords] = {
    {"tone period", 0, 4095},
    {"noise period", 0, 31},
    {"envelope period", 0, 65535},
    {"envelope shape", 0, 9},
    {"tone on", 0, 1},
    {"noise on", 0, 1},
    {"envelope on", 0, 1},
    {"volume", 0, 15},
    {"pulse width", 1, 4096},
    {"sync", 0, 1},
    {"B tone period", 0, 4095},
    {"B tone on", 0, 1},
    {"B noise on", 0, 1},
    {"B envelope on", 0, 1},
    {"B volume", 0, 15},
    {"B pulse width", 1, 4096},
    {"B sync", 0, 1},
    {"C tone period", 0, 4095},
    {"C tone on", 0, 1},
    {"C noise on", 0, 1},
    {"C envelope on", 0, 1},
    {"C volume", 0, 15},
    {"C pulse width", 1, 4096},
    {"C sync", 0, 1},
    {"flags", 0, 7},
};

// The message for a word outside its range.
const char* expectedText(const WordRange& range)
{
    switch (range.most)
    {
        case 1:
            return "expected 0 or 1";
        case 7:
            return "expected 0..7";
        case 9:
            return "expected 0..9";
        case 15:
            return "expected 0..15";
        case 31:
            return "expected 0..31";
        case 4095:
            return "expected 0..4095";
        case 4096:
            return "expected 1..4096";
        default:
            return "";
    }
}

void putWord(std::string& out, uint16_t word)
{
    out += static_cast<char>(word & 0xFF);
    out += static_cast<char>(word >> 8);
}

uint16_t loadWord(const uint16_t& word)
{
    return std::atomic_ref<uint16_t>(const_cast<uint16_t&>(word)).load(std::memory_order_acquire);
}

bool trackFailure(TrackError* error, TrackError what)
{
    if (error != nullptr)
        *error = what;
    return false;
}

uint16_t wordAt(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

} // namespace

int64_t copyRecords(const TrackRing& ring, int64_t from, std::vector<uint16_t>& records)
{
    const int64_t recorded = ring.framesRecorded.load(std::memory_order_acquire);
    int64_t first = std::max<int64_t>({from, recorded - trackRingFrames, 0});
    const size_t start = records.size();
    for (int64_t f = first; f < recorded; ++f)
    {
        const uint16_t* slot = ring.words + (f % trackRingFrames) * trackRecordWords;
        for (int32_t i = 0; i < trackRecordWords; ++i)
            records.push_back(loadWord(slot[i]));
    }
    // The recorder may have begun to record over the oldest frames copied. The words are
    // acquire loads of the recorder's release stores: a word of frame k read above means that
    // the begun count now reads k + 1 or more, and frame k's slot held frame k - 100,000, so
    // what survived whole starts at the begun count less the ring's size.
    const int64_t safe = ring.framesBegun.load(std::memory_order_relaxed) - trackRingFrames;
    if (safe > first)
    {
        const int64_t lost = std::min(safe, recorded) - first;
        records.erase(records.begin() + static_cast<std::ptrdiff_t>(start),
                      records.begin() + static_cast<std::ptrdiff_t>(
                                            start + static_cast<size_t>(lost) * trackRecordWords));
        first += lost;
    }
    return first;
}

bool anyThreeVoices(const uint16_t* records, size_t count)
{
    for (size_t f = 0; f < count; ++f)
        if ((records[f * trackRecordWords + trackFlagsWord] & trackThreeVoicesFlag) != 0)
            return true;
    return false;
}

void appendTrackHeader(std::string& out)
{
    out.append(trackMagic, 8);
    putWord(out, trackVersion);
    putWord(out, 3);
    putWord(out, trackRecordWords);
    putWord(out, 0);
}

void appendTrackFrames(std::string& out, const uint16_t* records, size_t count, int32_t channels)
{
    const int32_t words = channels == 3 ? trackRecordWords : trackFrameWords;
    out.reserve(out.size() + count * 2 * static_cast<size_t>(words));
    for (size_t f = 0; f < count; ++f)
        for (int32_t i = 0; i < words; ++i)
            putWord(out, records[f * trackRecordWords + static_cast<size_t>(i)]);
}

void writeTrack(std::string& out, const TrackRing& ring, std::vector<int64_t>* envelopeRestarts)
{
    std::vector<uint16_t> records;
    copyRecords(ring, 0, records);
    const size_t count = records.size() / trackRecordWords;
    const bool three = anyThreeVoices(records.data(), count);
    if (three)
        appendTrackHeader(out);
    appendTrackFrames(out, records.data(), count, three ? 3 : 1);
    if (envelopeRestarts == nullptr)
        return;
    for (size_t f = 0; f < count; ++f)
        if ((records[f * trackRecordWords + trackFlagsWord] & trackRestartFlag) != 0)
            envelopeRestarts->push_back(static_cast<int64_t>(f));
}

std::string describeTrackError(const TrackError& e)
{
    if (e.frame < 0)
        return e.message;
    std::string text = "frame " + std::to_string(e.frame);
    if (e.word >= 0 && e.word < trackRecordWords)
        text += ", word " + std::to_string(e.word) + " (" + wordRanges[e.word].name + ") is " +
                std::to_string(e.value);
    return text + ": " + e.message;
}

bool readTrackLayout(const uint8_t* head, size_t headSize, uint64_t fileSize, TrackLayout& out,
                     TrackError* error)
{
    out = TrackLayout{};
    const bool headed = head != nullptr && headSize >= 8 && std::memcmp(head, trackMagic, 8) == 0;
    if (headed)
    {
        if (headSize < trackHeaderBytes || fileSize < trackHeaderBytes)
            return trackFailure(error, {-1, -1, 0, "the track header is cut short"});
        if (wordAt(head + 8) != trackVersion)
            return trackFailure(error, {-1, -1, wordAt(head + 8),
                                        "a track file of another version (this one reads 1)"});
        if (wordAt(head + 10) != 3 || wordAt(head + 12) != trackRecordWords ||
            wordAt(head + 14) != 0)
            return trackFailure(error, {-1, -1, 0,
                                        "the track header does not say three channels of 25 "
                                        "words a frame"});
        out.headerBytes = trackHeaderBytes;
        out.channels = 3;
        out.frameBytes = trackRecordBytes;
    }
    const uint64_t frameBytes = static_cast<uint64_t>(out.frameBytes);
    const uint64_t body = fileSize - out.headerBytes;
    if (body % frameBytes != 0)
        return trackFailure(error, {-1, -1, 0,
                                    headed ? "the size after the header is not a whole number of "
                                             "50-byte frames (a track file cut short)"
                                           : "the size is not a whole number of 20-byte frames (a "
                                             "track file cut short, or not a track file)"});
    if (body == 0)
        return trackFailure(error, {-1, -1, 0, "the track holds no frames"});
    out.frameCount = static_cast<int64_t>(body / frameBytes);
    return true;
}

bool checkTrackFrames(const uint8_t* data, size_t size, int64_t firstFrame, TrackError* error,
                      int32_t channels)
{
    const int32_t words = channels == 3 ? trackRecordWords : trackFrameWords;
    const size_t frameBytes = 2 * static_cast<size_t>(words);
    const size_t frames = size / frameBytes;
    for (size_t f = 0; f < frames; ++f)
    {
        const uint8_t* p = data + f * frameBytes;
        for (int32_t w = 0; w < words; ++w)
        {
            const uint16_t v = wordAt(p + 2 * w);
            const WordRange& range = wordRanges[w];
            if (v < range.least || v > range.most)
                return trackFailure(
                    error, {firstFrame + static_cast<int64_t>(f), w, v, expectedText(range)});
        }
    }
    return true;
}

bool readTrackFrame(const uint8_t* data, size_t size, int64_t index, TrackFrame& out)
{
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

namespace zoral
{

RecordedFrame decodeOneVoiceFrame(const uint16_t* w)
{
    RecordedFrame f{};
    f.noisePeriod = w[1];
    f.envPeriod = w[2];
    f.envShape = w[3];
    f.channels[0] = {w[0], w[4], w[5], w[6], w[7], w[8], w[9]};
    // B and C as a reset chip leaves them, switched off.
    for (int32_t c = 1; c < 3; ++c)
        f.channels[c] = {0, 0, 0, 0, 0, 4096, 0};
    return f;
}

RecordedFrame decodeRecord(const uint16_t* w)
{
    RecordedFrame f = decodeOneVoiceFrame(w);
    for (int32_t c = 1; c < 3; ++c)
    {
        const uint16_t* p = w + trackFrameWords + (c - 1) * trackChannelWords;
        f.channels[c] = {p[0], p[1], p[2], p[3], p[4], p[5], p[6]};
    }
    f.flags = w[trackFlagsWord];
    return f;
}

bool readRecordedFrame(const uint8_t* data, size_t size, int64_t index, int32_t channels,
                       RecordedFrame& out)
{
    const int32_t words = channels == 3 ? trackRecordWords : trackFrameWords;
    const size_t frameBytes = 2 * static_cast<size_t>(words);
    if (index < 0 || static_cast<uint64_t>(index) >= size / frameBytes)
        return false;
    const uint8_t* p = data + static_cast<size_t>(index) * frameBytes;
    uint16_t w[trackRecordWords];
    for (int32_t i = 0; i < words; ++i)
        w[i] = wordAt(p + 2 * i);
    out = channels == 3 ? decodeRecord(w) : decodeOneVoiceFrame(w);
    return true;
}

} // namespace zoral
