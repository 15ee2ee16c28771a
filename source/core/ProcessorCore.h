// The processor without its framework: the engine behind its lock, the audio block loop, the
// hand-over of MIDI and parameter changes that arrive while the engine is busy, and the state
// and instrument loads. The JUCE processor is a thin shell around this, so all of it builds,
// tests and runs under ThreadSanitizer without JUCE.
//
// Threads. The audio thread only ever try-locks: if another thread holds the engine, the block
// is rendered silent and its MIDI is kept for the next block, so no note is lost. Every other
// thread locks normally, and holds the engine only for short copies: a load parses into a
// scratch copy first and swaps it in afterwards.
#pragma once

#include "chip/OutputStage.h"
#include "engine/Parameters.h"
#include "engine/Synth.h"
#include "files/ParseError.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace zoral
{

struct MidiEventView
{
    const uint8_t* bytes;
    int32_t size;
    int32_t position; // sample within the block
};

class ProcessorCore
{
public:
    // Fresh zeroed memory is required (see Synth): a core on its own comes from `new`, and an
    // owner that holds one by value must itself come from allocateZeroed.
    ProcessorCore() = default;
    static void* operator new(std::size_t size) { return allocateZeroed(size); }
    static void operator delete(void* p) noexcept { freeZeroed(p); }
    ProcessorCore(const ProcessorCore&) = delete;
    ProcessorCore& operator=(const ProcessorCore&) = delete;

    // Construction state: initEngine, setupDefaults, instrument 0 selected.
    void construct(EngineHost* host);

    // prepareToPlay and reset.
    void prepare(double sampleRate);
    void reset();

    // The block loop. `nextEvent` fills a MidiEventView and returns false when there are no
    // more events; events come in buffer order.
    template <typename NextEvent>
    void renderBlock(float* out, int32_t numSamples, NextEvent&& nextEvent);

    // The host's parameter path (setParameter / getParameter).
    void setParameter(int32_t index, float value);
    float getParameter(int32_t index) const;
    float plainValue(int32_t index);

    // The current instrument's name, as the host shows it as the program name.
    std::string programName();

    // Loads. Each parses the whole input into a scratch copy first and changes nothing unless
    // it all parses; then it swaps the result in under the lock, so the audio thread never
    // plays a half-replaced instrument. They run on non-audio threads and may allocate.
    // A state: the 34 parameters through the host path, the selections, then all instruments.
    bool loadState(const uint8_t* data, int32_t size, ParseError* error = nullptr);
    // An instrument text into instrument editInstrument, which is then selected.
    bool loadInstrument(const uint8_t* data, int32_t size, ParseError* error = nullptr);
    // Importers into the edited instrument's table, or into its edited arpeggio.
    bool importSample(const uint8_t* data, int32_t size, ParseError* error = nullptr);
    bool importOrnament(const uint8_t* data, int32_t size, ParseError* error = nullptr);
    bool importEffect(const uint8_t* data, int32_t size, ParseError* error = nullptr);

    // Saves: the state text, the edited instrument's text, the recorded register track.
    void writeState(std::string& out);
    void writeEditInstrument(std::string& out);
    void writeTrackFile(std::string& out);

    // Runs f(synth) with the engine locked, for short edits from non-audio threads.
    template <typename F>
    auto withEngine(F&& f)
    {
        std::lock_guard<std::recursive_mutex> lock(engineMutex);
        return f(synth);
    }

    Synth synth;

private:
    static constexpr int32_t pendingMidiCapacity = 1024;

    struct PendingMidi
    {
        uint8_t bytes[3];
        int32_t size;
    };

    bool onAudioThread() const
    {
        return audioThread.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }
    void applyPendingParameters();
    void keepMidiForLater(const MidiEventView& e);
    void handlePendingMidi();

    // Imports of one table into the edited instrument (sample or effect) or arpeggio.
    template <typename Import, typename Apply>
    bool importInto(const uint8_t* data, int32_t size, ParseError* error, Import&& import,
                    Apply&& apply);

    mutable std::recursive_mutex engineMutex;
    // Serialises loads and saves against each other; never taken by the audio thread.
    std::mutex fileMutex;
    std::atomic<std::thread::id> audioThread{};

    // Parameter values set on the audio thread while another thread held the engine; NaN
    // means none. Applied at the start of the next block.
    std::atomic<float> pendingParameters[numParameters];
    std::atomic<bool> anyPendingParameter{false};

    // MIDI of blocks rendered silent because the engine was busy (audio thread only). A reset
    // forgets it, through the flag, since only the audio thread touches the queue.
    PendingMidi pendingMidi[pendingMidiCapacity];
    int32_t pendingMidiCount = 0;
    std::atomic<bool> dropPendingMidi{false};
};

template <typename NextEvent>
void ProcessorCore::renderBlock(float* out, int32_t numSamples, NextEvent&& nextEvent)
{
    audioThread.store(std::this_thread::get_id(), std::memory_order_relaxed);

    // Messages kept from before a reset are forgotten; ones kept after it are not.
    if (dropPendingMidi.exchange(false, std::memory_order_relaxed))
        pendingMidiCount = 0;

    MidiEventView e{};
    bool pending = nextEvent(e);

    std::unique_lock<std::recursive_mutex> lock(engineMutex, std::try_to_lock);
    if (!lock.owns_lock())
    {
        // Another thread is swapping in a load: this block is silent and its messages are
        // handled at the start of the next one.
        for (int32_t i = 0; i < numSamples; ++i)
            out[i] = 0.0f;
        for (; pending; pending = nextEvent(e))
            if (e.position < numSamples)
                keepMidiForLater(e);
        return;
    }

    if (anyPendingParameter.load(std::memory_order_acquire))
        applyPendingParameters();
    if (pendingMidiCount > 0)
        handlePendingMidi();

    // Per sample: the messages due, the engine's tick, the chip. After a tick, the samples up
    // to the next message or frame change nothing but the frame counter, so the chip renders
    // them as one run; the result is the same as sample by sample.
    Synth& s = synth;
    constexpr int32_t maxRun = 256;
    double run[maxRun];
    for (int32_t i = 0; i < numSamples;)
    {
        // An event positioned before the current sample (only a negative position can be)
        // is handled now rather than holding up the rest of the buffer.
        while (pending && e.position <= i)
        {
            handleMidi(s, e.bytes, e.size);
            pending = nextEvent(e);
        }
        tick(s);
        int32_t count = 1 + idleSamplesAfterTick(s);
        if (pending && e.position - i < count)
            count = e.position - i;
        if (numSamples - i < count)
            count = numSamples - i;
        if (count > maxRun)
            count = maxRun;
        renderSamples(s.chip, run, count);
        skipIdleSamples(s, count - 1);
        const double volume = s.MasterVolume;
        for (int32_t k = 0; k < count; ++k)
            out[i + k] = static_cast<float>(volume * run[k]);
        i += count;
    }
}

} // namespace zoral
