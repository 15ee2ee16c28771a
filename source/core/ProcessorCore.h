// The processor without its framework: the audio block loop, the hand-over of everything that
// other threads change while the audio plays, and the state and instrument loads and saves.
// The JUCE processor is a thin shell around this, so all of it builds, tests and runs under
// ThreadSanitizer without JUCE.
//
// Threads. Three kinds of work meet here:
// - the audio thread renders blocks, handles MIDI and owns the engine's live state (the chip,
//   the note and sequencer state and the plain parameter values);
// - editing threads (the host's parameter calls, the editor) change parameters, selections and
//   the bank;
// - loads and saves move whole instruments or states in and out.
// The audio thread never waits. What crosses to it does so without a lock:
// - parameter values and selections go into a queue that the audio thread drains at the start
//   of each block; the normalized value is the host's to read back at once;
// - the bank is written only by editing threads and loads, and read by the audio thread with
//   whole atomic loads (engine/SharedBank.h); cells, lengths and loops, names and stored
//   parameters are written in place that way;
// - the track ring is read by "Save track" the same way.
// Saves therefore exclude only other writers of the bank, never the audio. The one lock that
// the audio thread tries, engineMutex, is held by other threads only to swap in a load's last
// piece (the playing instrument, the parameters and the selections) and by prepare/reset; a
// block that finds it held is rendered silent, counted in silencedBlocks(), and its MIDI is
// handled at the start of the next block.
#pragma once

#include "chip/OutputStage.h"
#include "engine/Midi.h"
#include "engine/Parameters.h"
#include "engine/Sequencer.h"
#include "engine/SharedBank.h"
#include "engine/Synth.h"
#include "files/ParseError.h"
#include "files/TextWriter.h"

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

// A message kept for a later block, and the rule that keeps such a queue bounded without
// losing a note-off or the last value of any controller.
// How many messages of silent blocks are kept for the next block.
constexpr int32_t keptMidiCapacity = 1024;

struct KeptMidi
{
    uint8_t bytes[3];
    int32_t size;
};

// Removes, in place, the messages whose effect a later message in the queue makes redundant: a
// controller value, pitch bend or program change followed by another of the same controller or
// kind; a note-on followed by any later message for the same note; a note-off followed by a
// later note-off of the same note. A note-off is never dropped otherwise, so no note is left
// sounding. Every channel reaches the same voice, so channels are not told apart. Returns the
// new count: at most one message per controller, one bend, one program change and two per note.
int32_t compactKeptMidi(KeptMidi* messages, int32_t count);

// The visible part of a table for the editor's grids: the bounds, and up to 16 rows from the
// first visible one (rows at or past the length are left untouched in `rows`).
constexpr int32_t visibleRows = 16;

struct InstrumentView
{
    TableBounds bounds;
    int32_t nameLength;
    uint8_t name[nameCapacity];
    InstrumentRow rows[visibleRows];
};

struct ArpeggioView
{
    TableBounds bounds;
    ArpeggioRow rows[visibleRows];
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

    // prepareToPlay and reset. Queued changes are applied first.
    void prepare(double sampleRate);
    void reset();

    // The block loop. `nextEvent` fills a MidiEventView and returns false when there are no
    // more events; events come in buffer order.
    template <typename NextEvent>
    void renderBlock(float* out, int32_t numSamples, NextEvent&& nextEvent);

    // The host's parameter path (setParameter / getParameter). From any thread; the value is
    // read back at once, and the engine takes it at the start of the next block (at once on
    // the audio thread, and on a thread that holds the engine, such as a load's swap).
    void setParameter(int32_t index, float value);
    float getParameter(int32_t index) const;
    // The plain value the engine holds or is about to hold, computed from the normalized one.
    float plainValue(int32_t index) const;

    // The current instrument's name, as the host shows it as the program name.
    std::string programName();

    // Loads. Each parses the whole input first and changes nothing unless it all parses. Then
    // it copies the result in: instruments that are not playing while the audio goes on, the
    // playing one and the parameters and selections in one short swap with the audio stopped.
    // They run on non-audio threads and may allocate.
    // A state: the 34 parameters through the host path, the selections, then all instruments.
    bool loadState(const uint8_t* data, size_t size, ParseError* error = nullptr);
    // An instrument text into instrument editInstrument, which is then selected.
    bool loadInstrument(const uint8_t* data, size_t size, ParseError* error = nullptr);
    // Importers into the edited instrument's table, or into its edited arpeggio.
    bool importSample(const uint8_t* data, size_t size, ParseError* error = nullptr);
    bool importOrnament(const uint8_t* data, size_t size, ParseError* error = nullptr);
    bool importEffect(const uint8_t* data, size_t size, ParseError* error = nullptr);

    // Saves: the state text, the edited instrument's text, the recorded register track. None
    // of them stops the audio.
    void writeState(std::string& out);
    // The same text handed to a sink piece by piece, with no copy of the whole in between.
    void writeState(TextSink sink);
    void writeEditInstrument(std::string& out);
    void writeTrackFile(std::string& out);

    // --- The editor's operations (message thread; safe from any non-audio thread) ---------

    int32_t editInstrument() const { return synth.editInstrument.load(); }
    int32_t editArpeggio() const { return synth.editArpeggio.load(); }
    int32_t currentInstrument() const { return synth.currentInstrument.load(); }
    int32_t currentArpeggio() const { return synth.currentArpeggio.load(); }
    void setEditInstrument(int32_t index);
    void setEditArpeggio(int32_t index);
    // Make an instrument or arpeggio the playing one, as a program change would: queued for
    // the audio thread, which switches between two frames, so a switch never tears.
    void selectInstrument(int32_t index);
    void selectArpeggio(int32_t value);

    // Stores a normalized value of parameter 4..33 into an instrument's params.
    void storeInstrumentParameter(int32_t instrument, int32_t index, float normalized);
    // One field of a row: InstrumentRow's 16 fields in order 0..15, ArpeggioRow's 2.
    void setInstrumentCell(int32_t instrument, int32_t row, int32_t field, int32_t value);
    void setArpeggioCell(int32_t instrument, int32_t arpeggio, int32_t row, int32_t field,
                         int32_t value);
    // The table size rules: a longer table loops on its new last row, a shorter one pulls its
    // loop inside; a loop is kept below the length. Length and loop change together. Return
    // the bounds as stored.
    TableBounds setInstrumentLength(int32_t instrument, int32_t length);
    TableBounds setInstrumentLoop(int32_t instrument, int32_t loop);
    TableBounds setArpeggioLength(int32_t instrument, int32_t arpeggio, int32_t length);
    TableBounds setArpeggioLoop(int32_t instrument, int32_t arpeggio, int32_t loop);
    // The first `length` bytes (at most 128) become the instrument's name.
    void setInstrumentName(int32_t instrument, const uint8_t* bytes, int32_t length);

    // Consistent copies of what the grids show.
    void viewInstrument(int32_t instrument, int32_t firstRow, InstrumentView& out);
    void viewArpeggio(int32_t instrument, int32_t arpeggio, int32_t firstRow, ArpeggioView& out);
    // An instrument's stored normalized parameter (index 4..33).
    float storedParameter(int32_t instrument, int32_t index);

    // Applies the queued changes now if no block has started since the last call: for a host
    // that has stopped rendering. The processor calls it from a message-thread timer.
    void applyQueuedWhenIdle();

    // How many loads (states, instruments, imports) have succeeded: a view of the bank that
    // saw another count has to be shown again. It counts once a load's data are all in place.
    uint64_t loadCount() const { return loads.load(std::memory_order_acquire); }

    // Blocks rendered silent because another thread held the engine.
    uint64_t silencedBlocks() const { return silenced.load(std::memory_order_relaxed); }

    // Runs f(synth) with the engine and the bank locked: the audio is stopped meanwhile. For
    // tests and tools that set up or inspect the engine outside playing.
    template <typename F> auto withEngine(F&& f)
    {
        std::lock_guard<std::mutex> bank(bankMutex);
        EngineLock lock(*this);
        return f(synth);
    }

    Synth synth;

  private:
    static constexpr int32_t commandCapacity = 4096;

    struct Command
    {
        enum Kind : int32_t
        {
            SetParameter,
            SelectInstrument,
            SelectArpeggio,
        };
        Kind kind;
        int32_t index;
        float value;
    };

    // The engine lock, taken by a thread other than the audio thread; the holder's id lets the
    // parameter path apply at once on that thread (a load's parameters, construction).
    class EngineLock
    {
      public:
        explicit EngineLock(ProcessorCore& c);
        ~EngineLock();
        EngineLock(const EngineLock&) = delete;
        EngineLock& operator=(const EngineLock&) = delete;

      private:
        ProcessorCore& core;
        std::thread::id previous;
    };

    bool onAudioThread() const
    {
        return audioThread.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }
    bool holdsEngine() const
    {
        return engineHolder.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }

    // Audio side, with the engine held.
    void beginBlock();
    void drainCommands();
    void applyPendingParameters();
    void keepMidiForLater(const MidiEventView& e);
    void handleKeptMidi();

    void push(const Command& c);

    // Copies into instrument `index` of the bank while the audio goes on, unless that
    // instrument is playing: then returns false and copies nothing.
    template <typename Copy> bool copyUnlessPlaying(int32_t index, Copy&& copy);
    // Copies into instrument `index`, stopping the audio only if it is playing that instrument.
    template <typename Copy> void copyIntoBank(int32_t index, Copy&& copy);

    // Imports of one table into the edited instrument (sample or effect) or arpeggio.
    template <typename Import, typename Apply>
    bool importInto(const uint8_t* data, size_t size, ParseError* error, Import&& import,
                    Apply&& apply);

    // Lock order: fileMutex, then bankMutex, then engineMutex. The audio thread only ever
    // tries engineMutex.
    mutable std::recursive_mutex engineMutex;
    std::atomic<std::thread::id> engineHolder{};
    // Serialises loads and saves against each other.
    std::mutex fileMutex;
    // Serialises the writers and the non-audio readers of the bank.
    std::mutex bankMutex;

    std::atomic<std::thread::id> audioThread{};
    std::atomic<uint64_t> blocksStarted{0};
    std::atomic<uint64_t> silenced{0};
    std::atomic<uint64_t> loads{0};
    uint64_t blocksAtLastIdleCheck = 0; // message thread only

    // Non-audio threads -> audio thread: a single-consumer ring; producers take commandMutex.
    std::mutex commandMutex;
    Command commands[commandCapacity];
    std::atomic<uint32_t> commandHead{0}; // next to read (audio thread)
    std::atomic<uint32_t> commandTail{0}; // next to write (producers)

    // Parameter values set on the audio thread while another thread held the engine; NaN
    // means none. Applied at the start of the next block.
    std::atomic<float> pendingParameters[numParameters];
    std::atomic<bool> anyPendingParameter{false};

    // MIDI of blocks rendered silent (audio thread only). A reset forgets it, through the
    // flag, since only the audio thread touches the queue.
    KeptMidi keptMidi[keptMidiCapacity];
    int32_t keptMidiCount = 0;
    std::atomic<bool> dropKeptMidi{false};
};

template <typename NextEvent>
void ProcessorCore::renderBlock(float* out, int32_t numSamples, NextEvent&& nextEvent)
{
    audioThread.store(std::this_thread::get_id(), std::memory_order_relaxed);
    blocksStarted.fetch_add(1, std::memory_order_relaxed);

    // Messages kept from before a reset are forgotten; ones kept after it are not.
    if (dropKeptMidi.exchange(false, std::memory_order_relaxed))
        keptMidiCount = 0;

    MidiEventView e{};
    bool pending = nextEvent(e);

    std::unique_lock<std::recursive_mutex> lock(engineMutex, std::try_to_lock);
    if (!lock.owns_lock())
    {
        // Another thread is swapping in a load or resetting: this block is silent and its
        // messages are handled at the start of the next one.
        silenced.fetch_add(1, std::memory_order_relaxed);
        for (int32_t i = 0; i < numSamples; ++i)
            out[i] = 0.0f;
        for (; pending; pending = nextEvent(e))
            if (e.position < numSamples)
                keepMidiForLater(e);
        return;
    }
    const std::thread::id previousHolder = engineHolder.load(std::memory_order_relaxed);
    engineHolder.store(std::this_thread::get_id(), std::memory_order_relaxed);

    beginBlock();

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
    engineHolder.store(previousHolder, std::memory_order_relaxed);
}

} // namespace zoral
