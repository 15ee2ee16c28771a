/*
 * Drives the processor over a time-ordered event list one block at a time and can store the result
 * as a WAV through an open file descriptor. Samples leave the render loop through a sink, either
 * one that appends to a vector or one that passes them to a WavStream. A WavStream hands them to
 * JUCE's writer, which writes into a buffered descriptor stream. That stream cannot throw through
 * JUCE, so it leaves its first system error in the shared State, and WavStream turns it into a
 * ToolError. Buffered data can fail late, so finish has to follow the last write for such an error
 * to be reported.
 */
#include "zoral/Render.h"

#include "processor/AY.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace zoral::tool
{

// Events must be sorted, as the last element is taken for the latest. At 44100 Hz a last event at
// sample 44100 gives 44100 + 88200 = 132300; no events give 88200. An explicit count is returned
// as it is.
int64_t renderLength(const std::vector<TimedEvent>& events, const RenderSettings& settings)
{
    if (settings.samples)
        return *settings.samples;
    const int64_t last = events.empty() ? 0 : events.back().sample;
    const int64_t tail = static_cast<int64_t>(std::llround(2.0 * settings.sampleRate));
    return std::min(last + tail, maxRenderSamples);
}

void appendInTimeOrder(juce::MidiBuffer& buffer, const uint8_t* bytes, int32_t size,
                       int32_t position)
{
    // JUCE 7's layout of a MidiBuffer: per message an int32 sample position, a uint16 size
    // and the bytes, in time order. The tool's tests check that this builds what addEvent
    // builds.
    uint8_t item[6 + 3];
    // The item has room for three message bytes, so callers must keep the size in 1 to 3; jassert
    // checks this in debug builds only.
    jassert(size > 0 && size <= 3);
    juce::writeUnaligned<int32_t>(item, position);
    juce::writeUnaligned<uint16_t>(item + 4, static_cast<uint16_t>(size));
    std::memcpy(item + 6, bytes, static_cast<size_t>(size));
    // The cast selects the overload taking a pointer and a count, not the template for containers.
    // A three-byte message appends 9 bytes.
    buffer.data.addArray(static_cast<const uint8_t*>(item), 6 + size);
}

void renderEvents(AY& processor, const std::vector<TimedEvent>& events,
                  const RenderSettings& settings, const SampleSink& sink)
{
    const int64_t total = renderLength(events, settings);
    processor.prepareToPlay(settings.sampleRate, settings.blockSize);
    juce::AudioBuffer<float> buffer(1, settings.blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize(4096);

    size_t next = 0;
    int lastPercent = -1;
    for (int64_t start = 0; start < total; start += settings.blockSize)
    {
        // The last block may be short: 1000 samples in blocks of 512 give 512, then 488.
        const int n = static_cast<int>(std::min<int64_t>(settings.blockSize, total - start));
        midi.clear();
        // The index carries on from block to block, so each event is sent once. With blocks of
        // 512, an event at 600 lands in the second block at position 88, and one at 512 opens that
        // block at 0. Events at or after the total are not sent.
        for (; next < events.size() && events[next].sample < start + n; ++next)
        {
            const TimedEvent& e = events[next];
            appendInTimeOrder(midi, e.bytes, e.size, static_cast<int32_t>(e.sample - start));
        }
        buffer.setSize(1, n, false, false, true);
        // The buffer still holds the previous block's output, so it is silenced before the
        // processor sees it as input.
        buffer.clear();
        processor.processBlock(buffer, midi);
        // The next block reuses this memory, so a sink must copy what it wants to keep.
        sink(buffer.getReadPointer(0), n);

        if (settings.progress)
        {
            // The product is 64-bit, and the last block gives exactly 100. Redrawing only on a
            // change keeps long renders from flooding the terminal.
            const int percent = static_cast<int>((start + n) * 100 / total);
            if (percent != lastPercent)
            {
                lastPercent = percent;
                const int width = 40;
                const int filled = percent * width / 100;
                std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(filled, '#').c_str(),
                             std::string(width - filled, ' ').c_str(), percent);
                std::fflush(stderr);
            }
        }
    }
    if (settings.progress && total > 0)
        std::fprintf(stderr, "\n");
}

std::vector<float> renderEvents(AY& processor, const std::vector<TimedEvent>& events,
                                const RenderSettings& settings)
{
    std::vector<float> out;
    out.reserve(static_cast<size_t>(renderLength(events, settings)));
    renderEvents(processor, events, settings,
                 [&out](const float* samples, int32_t count)
                 { out.insert(out.end(), samples, samples + count); });
    return out;
}

// --- WAV --------------------------------------------------------------------------------------

namespace
{

// The C library's descriptor calls with 64-bit positions on both kinds of system.
#ifdef _WIN32
bool seekTo(int fd, juce::int64 position)
{
    return ::_lseeki64(fd, position, SEEK_SET) >= 0;
}
long long writeSome(int fd, const char* p, size_t size)
{
    // The count parameter is 32-bit, so one call takes at most 1 GiB; writeThrough loops for the
    // rest.
    return ::_write(fd, p, static_cast<unsigned>(std::min<size_t>(size, 1u << 30)));
}
#else
bool seekTo(int fd, juce::int64 position)
{
    return ::lseek(fd, static_cast<off_t>(position), SEEK_SET) >= 0;
}
long long writeSome(int fd, const char* p, size_t size)
{
    return ::write(fd, p, size);
}
#endif

// A buffered, seekable stream over a file descriptor that remembers its first error, for
// JUCE's WAV writer (which goes back to the header when it finishes).
class DescriptorStream : public juce::OutputStream
{
  public:
    DescriptorStream(int descriptor, int& firstError)
        : fd(descriptor), error(firstError), buffer(capacity)
    {
    }
    ~DescriptorStream() override { flush(); }

    void flush() override
    {
        // After an error this writes nothing and the waiting bytes are dropped; the error stays
        // recorded.
        writeThrough(buffer.data(), used);
        used = 0;
    }

    bool setPosition(juce::int64 newPosition) override
    {
        // Waiting bytes belong at the old position, so they must go out before the descriptor
        // moves.
        flush();
        if (error != 0)
            return false;
        if (!seekTo(fd, newPosition))
        {
            error = errno;
            return false;
        }
        position = newPosition;
        return true;
    }

    juce::int64 getPosition() override { return position + static_cast<juce::int64>(used); }

    bool write(const void* data, size_t size) override
    {
        // A write that would exactly fill the buffer also flushes first, so `used` stays below
        // capacity. Data as large as the buffer skips it.
        if (size >= capacity - used)
        {
            flush();
            if (size >= capacity)
            {
                writeThrough(static_cast<const char*>(data), size);
                return error == 0;
            }
        }
        std::memcpy(buffer.data() + used, data, size);
        used += size;
        return error == 0;
    }

  private:
    static constexpr size_t capacity = size_t(1) << 18;

    // Repeats after partial writes and after EINTR; another error ends the loop through its
    // condition, and later calls then do nothing.
    void writeThrough(const char* p, size_t size)
    {
        while (size > 0 && error == 0)
        {
            const long long n = writeSome(fd, p, size);
            if (n < 0)
            {
                if (errno != EINTR)
                    error = errno;
                continue;
            }
            p += n;
            size -= static_cast<size_t>(n);
            position += n;
        }
    }

    int fd;
    int& error;
    std::vector<char> buffer;
    size_t used = 0;
    juce::int64 position = 0;
};

} // namespace

struct WavStream::State
{
    std::string path;
    int error = 0;
    // Declared after `error` so that it is destroyed first: its stream flushes on destruction and
    // may still set `error`.
    std::unique_ptr<juce::AudioFormatWriter> writer;
};

WavStream::WavStream(int fd, const std::string& path, double sampleRate)
    : state(std::make_unique<State>())
{
    state->path = path;
    auto stream = std::make_unique<DescriptorStream>(fd, state->error);
    juce::WavAudioFormat wav;
    // On failure JUCE returns null without taking the stream, so the unique_ptr still frees it
    // when the throw leaves.
    state->writer.reset(wav.createWriterFor(stream.get(), sampleRate, 1, 32, {}, 0));
    if (state->writer == nullptr)
        throw ToolError{shown(path) + ": cannot write a WAV file at this sample rate"};
    stream.release(); // the writer owns it now
}

WavStream::~WavStream() = default;

void WavStream::write(const float* samples, int32_t count)
{
    const float* channels[1] = {samples};
    // The writer can fail without a system error, and EIO then stands in. Must not be called after
    // finish, which releases the writer.
    if (!state->writer->writeFromFloatArrays(channels, 1, count) || state->error != 0)
        throw ToolError{shown(state->path) + ": cannot be written (" +
                        std::strerror(state->error != 0 ? state->error : EIO) + ")"};
}

void WavStream::finish()
{
    state->writer.reset(); // writes the final header and flushes the stream
    if (state->error != 0)
        throw ToolError{shown(state->path) + ": cannot be written (" + std::strerror(state->error) +
                        ")"};
}

} // namespace zoral::tool
