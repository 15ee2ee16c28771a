#include "files/TrackFile.h"

#include <atomic>

namespace zoral
{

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
    out.resize(start + 2 * static_cast<size_t>(count));
    char* p = out.data() + start;
    for (int32_t i = 0; i < count; ++i)
    {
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

TrackFileInfo inspectTrackFile(size_t size)
{
    return {static_cast<int64_t>(size / trackFrameBytes),
            static_cast<int32_t>(size % trackFrameBytes)};
}

bool readTrackFrame(const uint8_t* data, size_t size, int64_t index, TrackFrame& out)
{
    if (index < 0 || static_cast<uint64_t>(index) >= size / trackFrameBytes)
        return false;
    const uint8_t* p = data + static_cast<size_t>(index) * trackFrameBytes;
    uint16_t words[trackFrameWords];
    for (int32_t i = 0; i < trackFrameWords; ++i)
        words[i] = static_cast<uint16_t>(p[2 * i] | (p[2 * i + 1] << 8));
    out = {words[0], words[1], words[2], words[3], words[4],
           words[5], words[6], words[7], words[8], words[9]};
    return true;
}

} // namespace zoral
