// The chip channels' last levels, for the editor's oscilloscope: the audio thread appends each
// rendered host sample's three levels, any other thread copies the latest ones, with no lock, no
// wait and no allocation on either side.
//
// One writer. Sample i of the stream is at slot i % capacity. The writer announces a batch
// (begun), writes its levels, then publishes it (written); a reader copies the slots below
// written and keeps only the samples that no batch begun since could have overwritten. The
// levels are atomics, so a slot being overwritten is never a data race, only a sample the
// reader drops.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace zoral
{

class ScopeRing
{
  public:
    static constexpr int32_t channels = 3;
    // Host samples kept: some 90 ms at 44.1 kHz. A reader asks for at most half of them.
    static constexpr int32_t capacity = 4096;
    static constexpr int32_t maxRead = capacity / 2;

    // Audio thread: appends `count` samples; levels[c] null gives channel c silence (a channel
    // the chip does not play).
    void write(const float* const levels[channels], int32_t count)
    {
        if (count <= 0)
            return;
        const uint64_t at = written.load(std::memory_order_relaxed);
        begun.store(at + static_cast<uint64_t>(count), std::memory_order_relaxed);
        // Release stores: a reader that reads one of these levels sees begun as stored above.
        for (int32_t c = 0; c < channels; ++c)
            for (int32_t k = 0; k < count; ++k)
                samples[c][(at + static_cast<uint64_t>(k)) % capacity].store(
                    levels[c] != nullptr ? levels[c][k] : 0.0f, std::memory_order_release);
        written.store(at + static_cast<uint64_t>(count), std::memory_order_release);
    }

    // Any other thread: the last n samples (at most maxRead) of each channel into out[c][0..),
    // oldest first. Returns how many it copied: fewer than n before that many were written, or
    // when the writer went on meanwhile by more than the room to spare, which costs the oldest.
    int32_t readLatest(float* const out[channels], int32_t n) const
    {
        n = std::clamp(n, 0, maxRead);
        const uint64_t end = written.load(std::memory_order_acquire);
        const uint64_t count = std::min<uint64_t>(static_cast<uint64_t>(n), end);
        const uint64_t first = end - count;
        for (int32_t c = 0; c < channels; ++c)
            for (uint64_t i = first; i < end; ++i)
                out[c][i - first] = samples[c][i % capacity].load(std::memory_order_acquire);
        // A level read above from a batch begun later means that begun now shows that batch;
        // the samples that batch may have overwritten are those below begun less the capacity.
        const uint64_t overwritten = begun.load(std::memory_order_relaxed);
        const uint64_t safe = overwritten > capacity ? overwritten - capacity : 0;
        if (safe <= first)
            return static_cast<int32_t>(count);
        const uint64_t lost = std::min(safe, end) - first;
        for (int32_t c = 0; c < channels; ++c)
            std::copy(out[c] + lost, out[c] + count, out[c]);
        return static_cast<int32_t>(count - lost);
    }

    // Samples written since the start, for a reader that wants to know whether anything new came.
    uint64_t samplesWritten() const { return written.load(std::memory_order_acquire); }

  private:
    std::atomic<float> samples[channels][capacity]{};
    std::atomic<uint64_t> written{0};
    std::atomic<uint64_t> begun{0};
};

} // namespace zoral
