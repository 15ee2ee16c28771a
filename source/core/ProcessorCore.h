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
// - parameter values and selections go into a table that keeps the latest of each (34
//   parameters, the instrument and the arpeggio selection), stamped so that a selection and
//   the changes around it keep their order; the engine takes what is there at the start of
//   each block. It never fills, so no editing thread ever has to apply it itself. The
//   normalized value is the host's to read back at once;
// - the bank is written only by editing threads and loads, and read by the audio thread with
//   whole atomic loads (engine/SharedBank.h); cells, lengths and loops, names and stored
//   parameters are written in place that way;
// - the track ring is read by "Save track" the same way.
// Saves therefore exclude only other writers of the bank, never the audio. The one lock that
// the audio thread tries, engineMutex, is held by other threads only to swap in a load's last
// piece (the playing instrument, the parameters and the selections) and by prepare/reset; a
// block that finds it held is rendered silent, counted in silencedBlocks(), and its MIDI is
// handled at the start of the next block. A load first takes every change made before it, so
// that what it loads is what stays. What the engine tells the host while another thread holds
// it (a load's parameters and display refresh) is passed on, in order, once that thread has
// released the core's locks: a slow host never keeps the audio waiting.
#pragma once

#include "chip/OutputStage.h"
#include "core/ScopeRing.h"
#include "engine/Midi.h"
#include "engine/Parameters.h"
#include "engine/Sequencer.h"
#include "engine/SharedBank.h"
#include "engine/Synth.h"
#include "files/ParseError.h"
#include "files/TextWriter.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
// sounding. A message the engine ignores (cut short, or a data byte of 0x80 or more) makes
// nothing redundant and is kept as it is. Every channel reaches the same voice, so channels are not
// told apart. Returns the new count: at most one message per controller, one bend, one program
// change and two per note.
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

// What one chip channel plays, for the editor's strip: as the audio thread left it at the end of
// its last block.
struct ChannelView
{
    bool inUse;         // the voice layout plays this channel (A always; B and C with 3 voices)
    int32_t part;       // the part that plays it (0 unless in channels mode), or -1
    int32_t instrument; // the instrument that part plays
    int32_t nameLength;
    uint8_t name[nameCapacity]; // that instrument's name
    int32_t note;               // the sounding note, or -1 for none
};

// How the recorded frames fall in host samples: every samplesPerFrame samples, which is
// PlayRate only as closely as the sample rate allows.
struct TrackTiming
{
    int32_t samplesPerFrame;
    double framesPerSecond; // the sample rate over samplesPerFrame
};

// Reaches the engine behind the core's interface; defined by the tests only.
struct CoreTestAccess;

struct TextCursor;

class ProcessorCore
{
  public:
    // At most this many host calls are held back during one hold of the engine; more is
    // passed on as every parameter's value and a display refresh.
    static constexpr int32_t deferredCallCapacity = 128;

    // Fresh zeroed memory is required (see Synth): a core on its own comes from `new`, and an
    // owner that holds one by value must itself come from allocateZeroed.
    ProcessorCore() = default;
    static void* operator new(std::size_t size) { return allocateZeroed(size); }
    static void operator delete(void* p) noexcept { freeZeroed(p); }
    ProcessorCore(const ProcessorCore&) = delete;
    ProcessorCore& operator=(const ProcessorCore&) = delete;

    // Construction state: initEngine, setupDefaults, instrument 0 selected. The host hears of
    // the engine's parameter changes and display refreshes.
    void construct(EngineHost* host);

    // prepareToPlay and reset. Changes made before are applied first.
    void prepare(double sampleRate);
    void reset();

    // The block loop. `nextEvent` fills a MidiEventView and returns false when there are no
    // more events; events come in buffer order.
    template <typename NextEvent>
    void renderBlock(float* out, int32_t numSamples, NextEvent&& nextEvent);

    // The host's parameter path (setParameter / getParameter). From any thread; the value is
    // read back at once, and the engine takes the latest one at the start of the next block
    // (at once on the audio thread while the engine is free). A value that leaves EnvShape's
    // plain value as it is does not restart the envelope, since hosts resend stepped values
    // every block.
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
    // A state: the 36 parameters through the host path, the selections (channels B and C take
    // their instruments' stored parameters), then all instruments.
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
    // The same text handed to a sink piece by piece, with no copy of the whole in between,
    // in pieces of up to `pieceBytes` (see TextWriter).
    void writeState(TextSink sink, size_t pieceBytes = TextWriter::blockBytes);
    void writeEditInstrument(std::string& out);
    // The track file of the last 100,000 frames recorded (files/TrackFile.h): three-channel
    // when any of them played three voices, else one-voice.
    void writeTrackFile(std::string& out);
    // The track file and, read with it, the frames (counted from the file's first) in which the
    // envelope restarted: every frame where the shape was written, also to the shape it had.
    void writeTrackFile(std::string& out, std::vector<int64_t>& envelopeRestarts);
    // The records of the frames recorded from frame `from` on (counted from the reset), for a
    // caller that follows the whole recording as it grows: appended to `records`, one record of
    // trackRecordWords words each. Returns the frame of the first record appended, later than
    // `from` when the ring recorded over the frames in between (more than 100,000 since the
    // last call).
    int64_t readTrackRecords(int64_t from, std::vector<uint16_t>& records);
    // The frame grid of the recording now.
    TrackTiming trackTiming();

    // --- The editor's operations (message thread; safe from any non-audio thread) ---------

    int32_t editInstrument() const { return synth.editInstrument.load(); }
    int32_t editArpeggio() const { return synth.editArpeggio.load(); }
    // Part 0's playing selection: the host's program, and what the editor's selections change.
    int32_t currentInstrument() const { return synth.parts[0].currentInstrument.load(); }
    int32_t currentArpeggio() const { return synth.parts[0].currentArpeggio.load(); }
    // Any part's (0..2, clamped): what channel B and C play in channels mode.
    int32_t partInstrument(int32_t part) const
    {
        return synth.parts[std::clamp(part, 0, maxVoices - 1)].currentInstrument.load();
    }
    int32_t partArpeggio(int32_t part) const
    {
        return synth.parts[std::clamp(part, 0, maxVoices - 1)].currentArpeggio.load();
    }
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

    // What chip channel 0..2 plays (A, B, C). From any non-audio thread; no lock is shared
    // with the audio thread.
    void viewChannel(int32_t channel, ChannelView& out);

    // The oscilloscope: while enabled, the audio thread hands each rendered host sample's
    // channel levels (0..1 each; 0 for a channel the layout does not play) to a ring that any
    // thread reads without a lock. readScope copies the last n samples (at most
    // ScopeRing::maxRead) of each channel into out[c], oldest first, and returns how many it
    // copied. Enabling takes effect at the start of the next block.
    void enableScope(bool on) { scopeWanted.store(on, std::memory_order_relaxed); }
    int32_t readScope(float* const out[ScopeRing::channels], int32_t n) const
    {
        return scope.readLatest(out, n);
    }

    // Consistent copies of what the grids show.
    void viewInstrument(int32_t instrument, int32_t firstRow, InstrumentView& out);
    void viewArpeggio(int32_t instrument, int32_t arpeggio, int32_t firstRow, ArpeggioView& out);
    // An instrument's stored normalized parameter (index 4..33).
    float storedParameter(int32_t instrument, int32_t index);
    // A consistent copy of a whole instrument (some 800 KB: `out` belongs on the heap).
    void copyInstrument(int32_t instrument, Instrument& out);

    // Applies the changes waiting for a block now if no block has started since the last call:
    // for a host that has stopped rendering (and a tool that renders nothing). The processor
    // calls it from a message-thread timer.
    void applyQueuedWhenIdle();

    // How many loads (states, instruments, imports) have succeeded: a view of the bank that
    // saw another count has to be shown again. It counts once a load's data are all in place.
    uint64_t loadCount() const { return loads.load(std::memory_order_acquire); }

    // Blocks rendered silent because another thread held the engine.
    uint64_t silencedBlocks() const { return silenced.load(std::memory_order_relaxed); }

  private:
    friend struct CoreTestAccess;

    // Runs f(synth) with the engine and the bank locked: the audio is stopped meanwhile. For
    // tests that set up or inspect the engine outside playing.
    template <typename F> auto withEngine(F&& f)
    {
        DeferredHostCalls calls(*this);
        std::lock_guard<std::mutex> bank(bankMutex);
        EngineLock lock(*this, &calls);
        return f(synth);
    }

    Synth synth;

    // A notification for the host that the engine made while another thread held it.
    struct HostCall
    {
        int32_t index; // a parameter, or -1 for a display refresh
        float normalized;
    };

    // Host calls held back while this thread holds the engine; passed on when it goes, after
    // the locks declared after it have been released.
    class DeferredHostCalls
    {
      public:
        explicit DeferredHostCalls(ProcessorCore& c) : core(c) {}
        ~DeferredHostCalls();
        DeferredHostCalls(const DeferredHostCalls&) = delete;
        DeferredHostCalls& operator=(const DeferredHostCalls&) = delete;
        void add(const HostCall& call);

      private:
        ProcessorCore& core;
        HostCall calls[deferredCallCapacity];
        int32_t count = 0;
        bool overflowed = false;
    };

    // The engine's owner: what the engine tells the host goes through here, to the host at
    // once or held back for a thread that holds the engine.
    struct Relay final : EngineHost
    {
        ProcessorCore* core = nullptr;
        void parameterChangedByEngine(int32_t index, float normalized) override;
        void refreshHostDisplay() override;
    };
    void deliver(const HostCall& call);
    void tellHost(const HostCall& call);

    // The engine lock, taken by a thread other than the audio thread; the holder's id lets the
    // parameter path apply at once on that thread (a load's parameters, construction).
    // With `calls`, what the engine tells the host meanwhile is held there.
    class EngineLock
    {
      public:
        explicit EngineLock(ProcessorCore& c, DeferredHostCalls* calls = nullptr);
        ~EngineLock();
        EngineLock(const EngineLock&) = delete;
        EngineLock& operator=(const EngineLock&) = delete;

      private:
        ProcessorCore& core;
        std::thread::id previous;
        DeferredHostCalls* previousCalls;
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
    void keepMidiForLater(const MidiEventView& e);
    void handleKeptMidi();
    // What each channel plays, for viewChannel; with the engine held.
    void publishChannels();
    // Attaches or detaches the chip's capture as enableScope asked; with the engine held.
    void followScopeRequest();
    // Moves what the chip captured into the scope ring (audio thread).
    void handOverScope();

    // The latest-value table. post stores a slot's newest value under a new stamp; takeLatest
    // applies what the slots hold, with the engine held.
    void post(int32_t slot, uint32_t payload);
    void takeLatest();
    // A parameter change from the host's path, with the engine held: applied, except that an
    // EnvShape whose plain value stays the same does not restart the envelope.
    void applyHostParameter(int32_t index, float normalized);

    // Copies into instrument `index` of the bank while the audio goes on, unless that
    // instrument is playing: then returns false and copies nothing.
    template <typename Copy> bool copyUnlessPlaying(int32_t index, Copy&& copy);
    // Copies into instrument `index`, stopping the audio only if it is playing that instrument.
    template <typename Copy> void copyIntoBank(int32_t index, Copy&& copy);

    // What every load starts with: one load or save at a time, and a cursor over the whole
    // input; then read(cursor).
    template <typename Read>
    bool readInput(const uint8_t* data, size_t size, ParseError* error, Read&& read);
    // A load of one instrument's worth: parse(cursor, scratch, error) into a scratch
    // instrument, then apply(scratch) with the bank locked.
    template <typename Parse, typename Apply>
    bool loadOne(const uint8_t* data, size_t size, ParseError* error, Parse&& parse, Apply&& apply);
    bool loadStateFrom(const uint8_t* data, size_t size, TextCursor& cursor, ParseError* error,
                       DeferredHostCalls& calls);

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

    // Editing threads (and the audio thread while another holds the engine) -> the engine: per
    // slot, 0 for nothing or a stamp (high 32 bits, never 0) and a payload: the normalized
    // value's bits for a parameter, the index for a selection. Editing threads take
    // postMutex, so their stamps follow the order of their stores.
    static constexpr int32_t instrumentSlot = numParameters;
    static constexpr int32_t arpeggioSlot = numParameters + 1;
    static constexpr int32_t latestSlots = numParameters + 2;
    std::mutex postMutex;
    std::atomic<uint64_t> latest[latestSlots]{};
    std::atomic<uint32_t> lastStamp{0};
    std::atomic<bool> anyLatest{false};
    // The stamp of the instrument selection that the last takeLatest applied, if any (engine
    // holder only): an instrument parameter stamped before it that comes late is superseded.
    uint32_t lastSelectionStamp = 0;
    bool selectionStampValid = false;

    EngineHost* host = nullptr;
    Relay relay;
    // Where the engine's host calls go while a thread other than the audio thread holds the
    // engine with calls of its own (engine holder only); nullptr: straight to the host.
    DeferredHostCalls* deferredCalls = nullptr;

    // MIDI of blocks rendered silent (audio thread only). A reset forgets it, through the
    // flag, since only the audio thread touches the queue.
    KeptMidi keptMidi[keptMidiCapacity];
    int32_t keptMidiCount = 0;
    std::atomic<bool> dropKeptMidi{false};

    // Per chip channel: the part that plays it (-1 none) and its sounding note (-1 none), as
    // the last block left them.
    std::atomic<int32_t> channelParts[maxVoices]{};
    std::atomic<int32_t> channelNotes[maxVoices]{};

    // The oscilloscope's hand-over: the chip captures into these levels during a run of the
    // block loop (at most 256 samples), and the audio thread moves them into the ring.
    static constexpr int32_t scopeRun = 256;
    std::atomic<bool> scopeWanted{false};
    float scopeLevels[maxChannels][scopeRun];
    ChannelCapture scopeCapture{};
    ScopeRing scope;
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
    static_assert(maxRun <= scopeRun, "the chip captures a whole run");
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
        if (s.chip.capture != nullptr)
            handOverScope();
        skipIdleSamples(s, count - 1);
        // Three voices sum three channels' levels: a third each, so that they never clip.
        const double volume =
            s.voiceCount == 3 ? s.MasterVolume / 3.0 : static_cast<double>(s.MasterVolume);
        for (int32_t k = 0; k < count; ++k)
            out[i + k] = static_cast<float>(volume * run[k]);
        i += count;
    }
    publishChannels();
    engineHolder.store(previousHolder, std::memory_order_relaxed);
}

} // namespace zoral
