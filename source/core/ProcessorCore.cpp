#include "core/ProcessorCore.h"

#include "engine/Voices.h"
#include "files/AfxImport.h"
#include "files/InstrumentCopy.h"
#include "files/InstrumentText.h"
#include "files/StateText.h"
#include "files/TrackFile.h"
#include "files/Vt2Import.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace zoral
{

ProcessorCore::EngineLock::EngineLock(ProcessorCore& c, DeferredHostCalls* calls) : core(c)
{
    core.engineMutex.lock();
    previous = core.engineHolder.load(std::memory_order_relaxed);
    core.engineHolder.store(std::this_thread::get_id(), std::memory_order_relaxed);
    previousCalls = core.deferredCalls;
    if (calls != nullptr)
        core.deferredCalls = calls;
}

ProcessorCore::EngineLock::~EngineLock()
{
    core.deferredCalls = previousCalls;
    core.engineHolder.store(previous, std::memory_order_relaxed);
    core.engineMutex.unlock();
}

// --- What the engine tells the host -----------------------------------------------------------

void ProcessorCore::Relay::parameterChangedByEngine(int32_t index, float normalized)
{
    core->deliver({index, normalized});
}

void ProcessorCore::Relay::refreshHostDisplay()
{
    core->deliver({-1, 0.0f});
}

void ProcessorCore::deliver(const HostCall& call)
{
    // Called by the engine, so the engine is held: deferredCalls belongs to this thread.
    if (deferredCalls != nullptr)
        deferredCalls->add(call);
    else
        tellHost(call);
}

void ProcessorCore::tellHost(const HostCall& call)
{
    if (host == nullptr)
        return;
    if (call.index < 0)
        host->refreshHostDisplay();
    else
        host->parameterChangedByEngine(call.index, call.normalized);
}

void ProcessorCore::DeferredHostCalls::add(const HostCall& call)
{
    if (count < deferredCallCapacity)
        calls[count++] = call;
    else
        overflowed = true;
}

ProcessorCore::DeferredHostCalls::~DeferredHostCalls()
{
    for (int32_t i = 0; i < count; ++i)
        core.tellHost(calls[i]);
    if (!overflowed)
        return;
    // Not reached by any load, which makes at most about a hundred; the host still ends up
    // with every value as it is.
    for (int32_t i = 0; i < numParameters; ++i)
        core.tellHost({i, core.getParameter(i)});
    core.tellHost({-1, 0.0f});
}

void ProcessorCore::construct(EngineHost* engineHost)
{
    host = engineHost;
    relay.core = this;
    DeferredHostCalls calls(*this);
    EngineLock lock(*this, &calls);
    initEngine(synth, &relay);
    setupDefaults(synth);
    zoral::selectInstrument(synth, 0);
    publishChannels();
}

void ProcessorCore::prepare(double sampleRate)
{
    // A host that reports no usable rate keeps the last one.
    DeferredHostCalls calls(*this);
    EngineLock lock(*this, &calls);
    takeLatest();
    resetEngine(synth,
                std::isfinite(sampleRate) && sampleRate > 0.0 ? sampleRate : synth.sampleRate);
    dropKeptMidi.store(true, std::memory_order_relaxed);
    publishChannels();
}

void ProcessorCore::reset()
{
    DeferredHostCalls calls(*this);
    EngineLock lock(*this, &calls);
    takeLatest();
    resetEngine(synth, synth.sampleRate);
    dropKeptMidi.store(true, std::memory_order_relaxed);
    publishChannels();
}

void ProcessorCore::followScopeRequest()
{
    const bool wanted = scopeWanted.load(std::memory_order_relaxed);
    // chipInit (every reset) detaches the capture, so it is checked on the chip itself.
    if (wanted == (synth.chip.capture != nullptr))
        return;
    if (!wanted)
    {
        setChannelCapture(synth.chip, nullptr);
        return;
    }
    for (int32_t c = 0; c < maxChannels; ++c)
        scopeCapture.levels[c] = scopeLevels[c];
    scopeCapture.capacity = scopeRun;
    scopeCapture.written = 0;
    setChannelCapture(synth.chip, &scopeCapture);
}

void ProcessorCore::handOverScope()
{
    const float* levels[ScopeRing::channels];
    for (int32_t c = 0; c < ScopeRing::channels; ++c)
        levels[c] = c < synth.chip.channelCount ? scopeLevels[c] : nullptr;
    scope.write(levels, scopeCapture.written);
    scopeCapture.written = 0;
}

void ProcessorCore::publishChannels()
{
    for (int32_t c = 0; c < maxVoices; ++c)
    {
        const bool inUse = c < synth.voiceCount;
        const Voice& v = synth.voices[c];
        channelParts[c].store(inUse ? partOfVoice(synth, c) : -1, std::memory_order_relaxed);
        channelNotes[c].store(inUse && v.noteActive != 0 ? v.note : -1, std::memory_order_relaxed);
    }
}

void ProcessorCore::viewChannel(int32_t channel, ChannelView& out)
{
    out = ChannelView{};
    out.part = -1;
    out.instrument = -1;
    out.note = -1;
    if (channel < 0 || channel >= maxVoices)
        return;
    out.part = channelParts[channel].load(std::memory_order_relaxed);
    out.inUse = out.part >= 0;
    if (!out.inUse)
        return;
    out.note = channelNotes[channel].load(std::memory_order_relaxed);
    out.instrument = synth.parts[out.part].currentInstrument.load(std::memory_order_relaxed);
    // Names change only under the bank lock, so the bytes and their count belong together.
    std::lock_guard<std::mutex> bank(bankMutex);
    const Instrument& ins = synth.bank[out.instrument];
    out.nameLength = std::clamp(ins.nameLength, 0, nameCapacity);
    std::memcpy(out.name, ins.name, static_cast<std::size_t>(out.nameLength));
}

// --- Parameters and the latest-value table ----------------------------------------------------

namespace
{

uint32_t bitsOf(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

float floatOf(uint32_t u)
{
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

uint32_t stampOf(uint64_t word)
{
    return static_cast<uint32_t>(word >> 32);
}

uint32_t payloadOf(uint64_t word)
{
    return static_cast<uint32_t>(word);
}

// Stamps wrap: a is older than b if it lies less than half the range behind it.
bool olderThan(uint32_t a, uint32_t b)
{
    return static_cast<int32_t>(a - b) < 0;
}

} // namespace

void ProcessorCore::setParameter(int32_t index, float value)
{
    if (index < 0 || index >= numParameters)
        return;
    if (holdsEngine())
    {
        applyHostParameter(index, value);
        return;
    }
    const float n = clampNormalized(value);
    if (onAudioThread())
    {
        // The audio thread between blocks (a host that sends automation before the block):
        // at once if the engine is free, else at the start of the next block.
        std::unique_lock<std::recursive_mutex> lock(engineMutex, std::try_to_lock);
        if (lock.owns_lock())
        {
            applyHostParameter(index, value);
            return;
        }
        synth.rawParams[index].store(n, std::memory_order_relaxed);
        post(index, bitsOf(n));
        return;
    }
    // Any other thread: the host reads the value back at once; the engine takes the latest
    // at the start of the next block.
    std::lock_guard<std::mutex> posting(postMutex);
    synth.rawParams[index].store(n, std::memory_order_relaxed);
    post(index, bitsOf(n));
}

float ProcessorCore::getParameter(int32_t index) const
{
    if (index < 0 || index >= numParameters)
        return 0.0f;
    return synth.rawParams[index].load(std::memory_order_relaxed);
}

float ProcessorCore::plainValue(int32_t index) const
{
    // applyParameter makes the plain value a function of the normalized one, so this is what
    // the engine holds, or will hold once it has taken a waiting change.
    if (index < 0 || index >= numParameters)
        return 0.0f;
    return static_cast<float>(plainFromNormalized(index, getParameter(index)));
}

void ProcessorCore::post(int32_t slot, uint32_t payload)
{
    uint32_t stamp = lastStamp.fetch_add(1, std::memory_order_relaxed) + 1;
    if (stamp == 0) // 0 marks an empty slot
        stamp = lastStamp.fetch_add(1, std::memory_order_relaxed) + 1;
    latest[slot].store(static_cast<uint64_t>(stamp) << 32 | payload, std::memory_order_seq_cst);
    anyLatest.store(true, std::memory_order_seq_cst);
}

void ProcessorCore::takeLatest()
{
    if (!anyLatest.load(std::memory_order_seq_cst))
    {
        selectionStampValid = false;
        return;
    }
    anyLatest.store(false, std::memory_order_seq_cst);
    // The parameters are read before the selection. A writer stores in stamp order, so a
    // change stamped after a selection that is read here comes with that selection; one
    // stamped before a selection can still be missed here and come in the next call, where
    // the selection's stamp shows it superseded.
    uint64_t parameters[numParameters];
    for (int32_t i = 0; i < numParameters; ++i)
        parameters[i] = latest[i].exchange(0, std::memory_order_seq_cst);
    const uint64_t instrument = latest[instrumentSlot].exchange(0, std::memory_order_seq_cst);
    const uint64_t arpeggio = latest[arpeggioSlot].exchange(0, std::memory_order_seq_cst);

    const bool hadSelection = selectionStampValid;
    selectionStampValid = false;
    if (instrument != 0)
    {
        zoral::selectInstrument(synth, static_cast<int32_t>(payloadOf(instrument)));
        lastSelectionStamp = stampOf(instrument);
        selectionStampValid = true;
    }
    const bool selected = instrument != 0 || hadSelection;
    for (int32_t i = 0; i < numParameters; ++i)
    {
        if (parameters[i] == 0)
            continue;
        // A selection applies the instrument's own values: an instrument parameter changed
        // before it is superseded, a global one is not touched by it.
        if (selected && i >= firstInstrumentParameter && i < instrumentParameterEnd &&
            olderThan(stampOf(parameters[i]), lastSelectionStamp))
            continue;
        applyHostParameter(i, floatOf(payloadOf(parameters[i])));
    }
    if (arpeggio != 0)
        zoral::selectArpeggio(synth, static_cast<int32_t>(payloadOf(arpeggio)));
}

void ProcessorCore::applyHostParameter(int32_t index, float normalized)
{
    // Hosts resend even stepped values every block. Applying EnvShape restarts the envelope,
    // so a write that leaves its plain value as it is would restart it at the block rate (a
    // buzz): such a write only stores the normalized value. The engine's own paths (its
    // controller, a selection, a load, a reset) restart the envelope as before.
    if (index == pEnvShape && plainFromNormalized(index, normalized) == synth.parts[0].EnvShape)
    {
        synth.rawParams[index].store(clampNormalized(normalized), std::memory_order_relaxed);
        return;
    }
    applyParameter(synth, index, normalized);
}

void ProcessorCore::applyQueuedWhenIdle()
{
    const uint64_t blocks = blocksStarted.load(std::memory_order_relaxed);
    const bool idle = blocks == blocksAtLastIdleCheck;
    blocksAtLastIdleCheck = blocks;
    if (!idle || !anyLatest.load(std::memory_order_seq_cst))
        return;
    DeferredHostCalls calls(*this);
    EngineLock lock(*this, &calls);
    takeLatest();
}

void ProcessorCore::beginBlock()
{
    takeLatest();
    followScopeRequest();
    // A switch that met a load copying that instrument is made now.
    for (int32_t part = 0; part < maxVoices; ++part)
        if (synth.parts[part].deferredSelection >= 0)
            selectPartInstrument(synth, part, synth.parts[part].deferredSelection);
    if (keptMidiCount > 0)
        handleKeptMidi();
}

// --- MIDI kept across silent blocks -----------------------------------------------------------

namespace
{

enum class KeptKind
{
    Other,
    Controller,
    PitchBend,
    ProgramChange,
    NoteOn,
    NoteOff,
};

KeptKind kindOf(const KeptMidi& m)
{
    // What the engine ignores (a data byte of 0x80 or more, a message cut short) is no message
    // of its kind: it must never stand in for one that the engine acts on.
    if (!midiIsHandled(m.bytes, m.size))
        return KeptKind::Other;
    switch (m.bytes[0] & 0xF0)
    {
        case 0x80:
            return KeptKind::NoteOff;
        case 0x90:
            return m.bytes[2] == 0 ? KeptKind::NoteOff : KeptKind::NoteOn;
        case 0xB0:
            return KeptKind::Controller;
        case 0xC0:
            return KeptKind::ProgramChange;
        case 0xE0:
            return KeptKind::PitchBend;
        default:
            return KeptKind::Other;
    }
}

} // namespace

int32_t compactKeptMidi(KeptMidi* messages, int32_t count)
{
    // Walk from the newest message back, remembering per controller and per note what comes
    // later, and keep a message only if nothing later makes it redundant.
    bool laterController[128] = {};
    bool laterBend = false;
    bool laterProgram = false;
    // The next message kept for each note: 0 none, 1 note-on, 2 note-off.
    uint8_t laterNote[128] = {};
    bool keep[keptMidiCapacity];
    const int32_t n = std::min(count, keptMidiCapacity);
    for (int32_t i = n - 1; i >= 0; --i)
    {
        const KeptMidi& m = messages[i];
        const int32_t d1 = m.bytes[1]; // below 0x80 in every message of a kept kind
        bool k = true;
        switch (kindOf(m))
        {
            case KeptKind::Controller:
                k = !laterController[d1];
                laterController[d1] = true;
                break;
            case KeptKind::PitchBend:
                k = !laterBend;
                laterBend = true;
                break;
            case KeptKind::ProgramChange:
                k = !laterProgram;
                laterProgram = true;
                break;
            case KeptKind::NoteOn:
                // A later message for the same note supersedes a note-on: another note-on
                // retriggers it anyway, a note-off ends it.
                k = laterNote[d1] == 0;
                if (k)
                    laterNote[d1] = 1;
                break;
            case KeptKind::NoteOff:
                // A note-off is dropped only for a later one of the same note (after any
                // note-ons between them, which were dropped above): the note ends either way.
                k = laterNote[d1] != 2;
                if (k)
                    laterNote[d1] = 2;
                break;
            case KeptKind::Other:
                break;
        }
        keep[i] = k;
    }
    int32_t out = 0;
    for (int32_t i = 0; i < n; ++i)
        if (keep[i])
            messages[out++] = messages[i];
    return out;
}

void ProcessorCore::keepMidiForLater(const MidiEventView& e)
{
    if (e.size < 1 || e.size > 3 || e.bytes == nullptr)
        return;
    KeptMidi m{};
    std::memcpy(m.bytes, e.bytes, static_cast<std::size_t>(e.size));
    m.size = e.size;
    // The engine ignores everything else (aftertouch, pressure, system messages, malformed
    // messages).
    if (kindOf(m) == KeptKind::Other)
        return;
    if (keptMidiCount == keptMidiCapacity)
        keptMidiCount = compactKeptMidi(keptMidi, keptMidiCount);
    if (keptMidiCount == keptMidiCapacity)
    {
        // Cannot happen: after compaction at most one message per controller, one bend, one
        // program change and two per note remain, well under the capacity.
        return;
    }
    keptMidi[keptMidiCount++] = m;
}

void ProcessorCore::handleKeptMidi()
{
    for (int32_t i = 0; i < keptMidiCount; ++i)
        handleMidi(synth, keptMidi[i].bytes, keptMidi[i].size);
    keptMidiCount = 0;
}

// --- Host-facing reads --------------------------------------------------------------------------

std::string ProcessorCore::programName()
{
    // A host asking from its audio thread must not wait for an edit or a load.
    std::unique_lock<std::mutex> bank(bankMutex, std::defer_lock);
    if (onAudioThread())
    {
        if (!bank.try_lock())
            return {};
    }
    else
        bank.lock();
    const Instrument& ins = synth.bank[synth.parts[0].currentInstrument.load()];
    int32_t n = std::clamp(ins.nameLength, 0, nameCapacity);
    const void* zero = std::memchr(ins.name, 0, static_cast<std::size_t>(n));
    if (zero != nullptr)
        n = static_cast<int32_t>(static_cast<const uint8_t*>(zero) - ins.name);
    return std::string(reinterpret_cast<const char*>(ins.name), static_cast<std::size_t>(n));
}

// --- Loads ---------------------------------------------------------------------------------------

namespace
{

// About 800 KB: one instrument to parse into, off the audio thread.
std::unique_ptr<Instrument> makeScratch()
{
    return std::make_unique<Instrument>();
}

} // namespace

template <typename Copy> bool ProcessorCore::copyUnlessPlaying(int32_t index, Copy&& copy)
{
    // See selectInstrument: of the two seq_cst store-then-load pairs, at least one side sees
    // the other's store, so the audio thread never reads an instrument that is being copied.
    synth.replacingInstrument.store(index, std::memory_order_seq_cst);
    for (const Part& part : synth.parts)
        if (part.currentInstrument.load(std::memory_order_seq_cst) == index)
        {
            synth.replacingInstrument.store(-1, std::memory_order_seq_cst);
            return false;
        }
    copy(synth.bank[index]);
    synth.replacingInstrument.store(-1, std::memory_order_seq_cst);
    return true;
}

template <typename Copy> void ProcessorCore::copyIntoBank(int32_t index, Copy&& copy)
{
    if (copyUnlessPlaying(index, copy))
        return;
    EngineLock lock(*this);
    copy(synth.bank[index]);
}

template <typename Read>
bool ProcessorCore::readInput(const uint8_t* data, size_t size, ParseError* error, Read&& read)
{
    std::lock_guard<std::mutex> files(fileMutex);
    TextCursor cursor;
    if (!textCursorOver(data, size, cursor, error))
        return false;
    return read(cursor);
}

template <typename Parse, typename Apply>
bool ProcessorCore::loadOne(const uint8_t* data, size_t size, ParseError* error, Parse&& parse,
                            Apply&& apply)
{
    return readInput(data, size, error,
                     [&](TextCursor& cursor)
                     {
                         auto scratch = makeScratch();
                         if (!parse(cursor, *scratch, error))
                             return false;
                         std::lock_guard<std::mutex> bank(bankMutex);
                         apply(*scratch);
                         loads.fetch_add(1, std::memory_order_release);
                         return true;
                     });
}

bool ProcessorCore::loadState(const uint8_t* data, size_t size, ParseError* error)
{
    // Declared first: the host hears of the load once every lock is released.
    DeferredHostCalls calls(*this);
    return readInput(data, size, error,
                     [&](TextCursor& cursor)
                     { return loadStateFrom(data, size, cursor, error, calls); });
}

bool ProcessorCore::loadStateFrom(const uint8_t* data, size_t size, TextCursor& cursor,
                                  ParseError* error, DeferredHostCalls& calls)
{
    StateScan scan;
    if (!scanStateText(cursor, scan, error))
        return false;
    auto scratch = makeScratch();
    // The one instrument that was playing when its turn came is kept for the final swap.
    std::unique_ptr<Instrument> playing;
    int32_t playingIndex = -1;

    for (int32_t i = 0; i < numInstruments; ++i)
    {
        // The scan accepted this text, and the bytes have not changed since, so the parse
        // cannot fail. An instrument that is not playing is parsed straight into the bank: that
        // writes exactly what a copy from a scratch would, without the copy, and the bank lock
        // keeps the editor off it meanwhile. The editor sees the new instruments as they come.
        const int32_t offset = scan.instrumentOffsets[i];
        std::unique_lock<std::mutex> bank(bankMutex);
        bool parsed = false;
        if (copyUnlessPlaying(i, [&](Instrument& to)
                              { parsed = readInstrumentAt(data, size, offset, to); }))
        {
            if (!parsed)
                return false;
            continue;
        }
        // It plays: parsed into the scratch without the lock, and swapped in later.
        bank.unlock();
        if (!readInstrumentAt(data, size, offset, *scratch))
            return false;
        const auto copy = [&](Instrument& to) { copyInstrumentTextFields(*scratch, to); };
        bank.lock();
        if (copyUnlessPlaying(i, copy))
            continue;
        if (playing == nullptr)
        {
            playing = std::move(scratch);
            playingIndex = i;
            scratch = makeScratch();
        }
        else
        {
            // The audio has moved on to another instrument meanwhile: swap this one now.
            EngineLock lock(*this);
            copy(synth.bank[i]);
        }
    }

    // The final swap: the instrument that plays, the parameters and the selections together,
    // so no block plays a mix of old and new. Changes made before the load are taken first,
    // so that none of them undoes it in a later block.
    std::lock_guard<std::mutex> bank(bankMutex);
    EngineLock lock(*this, &calls);
    takeLatest(); // before the state's values
    if (playing != nullptr)
        copyInstrumentTextFields(*playing, synth.bank[playingIndex]);
    for (int32_t i = 0; i < numParameters; ++i)
        setParameterNotifyingHost(synth, i, scan.params[i]);
    applyStateSelections(scan, synth);
    for (int32_t part = 1; part < maxVoices; ++part)
        takePartInstrumentParameters(synth, part);
    for (Part& part : synth.parts)
        part.deferredSelection = -1;
    publishChannels();
    loads.fetch_add(1, std::memory_order_release);
    return true;
}

bool ProcessorCore::loadInstrument(const uint8_t* data, size_t size, ParseError* error)
{
    DeferredHostCalls calls(*this);
    return loadOne(
        data, size, error,
        [](TextCursor& c, Instrument& ins, ParseError* e) { return readInstrumentText(c, ins, e); },
        [this, &calls](const Instrument& loaded)
        {
            const int32_t target = synth.editInstrument.load();
            const auto copy = [&](Instrument& to) { copyInstrumentTextFields(loaded, to); };
            const bool copied = copyUnlessPlaying(target, copy);
            EngineLock lock(*this, &calls);
            takeLatest(); // before the loaded instrument's values
            if (!copied)
                copy(synth.bank[target]);
            zoral::selectInstrument(synth, target);
        });
}

bool ProcessorCore::importSample(const uint8_t* data, size_t size, ParseError* error)
{
    return loadOne(
        data, size, error,
        [](TextCursor& c, Instrument& ins, ParseError* e) { return importVt2Sample(c, ins, e); },
        [this](const Instrument& from)
        {
            copyIntoBank(synth.editInstrument.load(),
                         [&](Instrument& to) { copyInstrumentTable(from, to); });
        });
}

bool ProcessorCore::importEffect(const uint8_t* data, size_t size, ParseError* error)
{
    return loadOne(
        data, size, error,
        [](TextCursor& c, Instrument& ins, ParseError* e) { return importAfxEffect(c, ins, e); },
        [this](const Instrument& from)
        {
            copyIntoBank(synth.editInstrument.load(),
                         [&](Instrument& to) { copyInstrumentTable(from, to); });
        });
}

bool ProcessorCore::importOrnament(const uint8_t* data, size_t size, ParseError* error)
{
    // The edited arpeggio index is read when the result is applied, like the instrument's.
    return loadOne(
        data, size, error,
        [](TextCursor& c, Instrument& ins, ParseError* e)
        { return importVt2Ornament(c, ins.arpeggios[0], e); },
        [this](const Instrument& from)
        {
            copyIntoBank(
                synth.editInstrument.load(), [&](Instrument& to)
                { copyArpeggioTable(from.arpeggios[0], to.arpeggios[synth.editArpeggio.load()]); });
        });
}

// --- Saves ---------------------------------------------------------------------------------------

void ProcessorCore::writeState(std::string& out)
{
    // The audio thread writes nothing that the state holds except the normalized parameters
    // and the playing selection, which are atomic: a save excludes loads and edits only.
    std::lock_guard<std::mutex> files(fileMutex);
    std::lock_guard<std::mutex> bank(bankMutex);
    writeStateText(out, synth);
}

void ProcessorCore::writeState(TextSink sink, size_t pieceBytes)
{
    std::lock_guard<std::mutex> files(fileMutex);
    std::lock_guard<std::mutex> bank(bankMutex);
    TextWriter writer(sink, pieceBytes);
    writeStateText(writer, synth);
}

void ProcessorCore::writeEditInstrument(std::string& out)
{
    std::lock_guard<std::mutex> files(fileMutex);
    std::lock_guard<std::mutex> bank(bankMutex);
    writeInstrumentText(out, synth.bank[synth.editInstrument.load()]);
}

void ProcessorCore::writeTrackFile(std::string& out)
{
    // The recorder publishes whole frames (see recordFrame): no lock at all.
    writeTrack(out, synth.trackRing);
}

void ProcessorCore::writeTrackFile(std::string& out, std::vector<int64_t>& envelopeRestarts)
{
    writeTrack(out, synth.trackRing, &envelopeRestarts);
}

int64_t ProcessorCore::readTrackRecords(int64_t from, std::vector<uint16_t>& records)
{
    return copyRecords(synth.trackRing, from, records);
}

TrackTiming ProcessorCore::trackTiming()
{
    // PlayRate and the sample rate belong to the audio thread.
    EngineLock lock(*this);
    const int32_t spf = samplesPerFrame(synth);
    return {spf, synth.sampleRate / static_cast<double>(spf)};
}

// --- The editor's operations ----------------------------------------------------------------

namespace
{

int32_t clampIndex(int32_t v, int32_t count)
{
    return std::clamp(v, 0, count - 1);
}

int32_t& rowField(InstrumentRow& r, int32_t field)
{
    int32_t* const fields[] = {
        &r.t,       &r.n,     &r.e,    &r.tPeriod, &r.tPlus, &r.tKey,       &r.nPeriod, &r.nPlus,
        &r.ePeriod, &r.ePlus, &r.eKey, &r.volume,  &r.vPlus, &r.pulseWidth, &r.pPlus,   &r.s};
    static_assert(sizeof fields / sizeof fields[0] == sizeof(InstrumentRow) / sizeof(int32_t));
    return *fields[clampIndex(field, 16)];
}

// The size rule of both kinds of table: lengthening moves the loop to the new last row,
// shortening pulls it inside.
TableBounds resized(TableBounds b, int32_t length)
{
    length = std::clamp(length, 1, tableRows);
    const int32_t loop = length > b.length ? length - 1 : std::min(b.loop, length - 1);
    return {length, std::max(loop, 0)};
}

TableBounds looped(TableBounds b, int32_t loop)
{
    return {b.length, std::clamp(loop, 0, std::max(b.length - 1, 0))};
}

} // namespace

void ProcessorCore::setEditInstrument(int32_t index)
{
    synth.editInstrument.store(clampIndex(index, numInstruments));
}

void ProcessorCore::setEditArpeggio(int32_t index)
{
    synth.editArpeggio.store(clampIndex(index, numArpeggios));
}

void ProcessorCore::selectInstrument(int32_t index)
{
    if (index < 0 || index >= numInstruments)
        return;
    std::lock_guard<std::mutex> posting(postMutex);
    post(instrumentSlot, static_cast<uint32_t>(index));
}

void ProcessorCore::selectArpeggio(int32_t value)
{
    std::lock_guard<std::mutex> posting(postMutex);
    post(arpeggioSlot, static_cast<uint32_t>(value));
}

void ProcessorCore::storeInstrumentParameter(int32_t instrument, int32_t index, float normalized)
{
    if (index < firstInstrumentParameter || index >= instrumentParameterEnd)
        return;
    std::lock_guard<std::mutex> bank(bankMutex);
    storeShared(
        synth.bank[clampIndex(instrument, numInstruments)].params[index - firstInstrumentParameter],
        normalized);
}

float ProcessorCore::storedParameter(int32_t instrument, int32_t index)
{
    if (index < firstInstrumentParameter || index >= instrumentParameterEnd)
        return 0.0f;
    std::lock_guard<std::mutex> bank(bankMutex);
    return synth.bank[clampIndex(instrument, numInstruments)]
        .params[index - firstInstrumentParameter];
}

void ProcessorCore::copyInstrument(int32_t instrument, Instrument& out)
{
    std::lock_guard<std::mutex> bank(bankMutex);
    out = synth.bank[clampIndex(instrument, numInstruments)];
}

void ProcessorCore::setInstrumentCell(int32_t instrument, int32_t row, int32_t field, int32_t value)
{
    std::lock_guard<std::mutex> bank(bankMutex);
    InstrumentRow& r =
        synth.bank[clampIndex(instrument, numInstruments)].rows[clampIndex(row, tableRows)];
    storeShared(rowField(r, field), value);
}

void ProcessorCore::setArpeggioCell(int32_t instrument, int32_t arpeggio, int32_t row,
                                    int32_t field, int32_t value)
{
    std::lock_guard<std::mutex> bank(bankMutex);
    ArpeggioRow& r = synth.bank[clampIndex(instrument, numInstruments)]
                         .arpeggios[clampIndex(arpeggio, numArpeggios)]
                         .rows[clampIndex(row, tableRows)];
    storeShared(field == 0 ? r.interval : r.iPlus, value);
}

namespace
{

// Applies a size rule to a table's bounds and stores them as one word.
template <typename Table, typename Rule> TableBounds changeBounds(Table& table, Rule&& rule)
{
    const TableBounds b = rule(TableBounds{table.length, table.loop});
    storeBounds(table, b);
    return b;
}

} // namespace

TableBounds ProcessorCore::setInstrumentLength(int32_t instrument, int32_t length)
{
    std::lock_guard<std::mutex> bank(bankMutex);
    return changeBounds(synth.bank[clampIndex(instrument, numInstruments)],
                        [length](TableBounds b) { return resized(b, length); });
}

TableBounds ProcessorCore::setInstrumentLoop(int32_t instrument, int32_t loop)
{
    std::lock_guard<std::mutex> bank(bankMutex);
    return changeBounds(synth.bank[clampIndex(instrument, numInstruments)],
                        [loop](TableBounds b) { return looped(b, loop); });
}

TableBounds ProcessorCore::setArpeggioLength(int32_t instrument, int32_t arpeggio, int32_t length)
{
    std::lock_guard<std::mutex> bank(bankMutex);
    return changeBounds(synth.bank[clampIndex(instrument, numInstruments)]
                            .arpeggios[clampIndex(arpeggio, numArpeggios)],
                        [length](TableBounds b) { return resized(b, length); });
}

TableBounds ProcessorCore::setArpeggioLoop(int32_t instrument, int32_t arpeggio, int32_t loop)
{
    std::lock_guard<std::mutex> bank(bankMutex);
    return changeBounds(synth.bank[clampIndex(instrument, numInstruments)]
                            .arpeggios[clampIndex(arpeggio, numArpeggios)],
                        [loop](TableBounds b) { return looped(b, loop); });
}

void ProcessorCore::setInstrumentName(int32_t instrument, const uint8_t* bytes, int32_t length)
{
    // The audio thread never reads names; the host does, through programName, under the same
    // lock, so it sees the bytes and their count together.
    std::lock_guard<std::mutex> bank(bankMutex);
    Instrument& ins = synth.bank[clampIndex(instrument, numInstruments)];
    const int32_t n = bytes == nullptr ? 0 : std::clamp(length, 0, nameCapacity);
    if (n > 0)
        std::memcpy(ins.name, bytes, static_cast<std::size_t>(n));
    ins.nameLength = n;
}

void ProcessorCore::viewInstrument(int32_t instrument, int32_t firstRow, InstrumentView& out)
{
    std::lock_guard<std::mutex> bank(bankMutex);
    const Instrument& ins = synth.bank[clampIndex(instrument, numInstruments)];
    out.bounds = {ins.length, ins.loop};
    out.nameLength = std::clamp(ins.nameLength, 0, nameCapacity);
    std::memcpy(out.name, ins.name, static_cast<std::size_t>(out.nameLength));
    for (int32_t k = 0; k < visibleRows; ++k)
    {
        const int32_t r = firstRow + k;
        if (r >= 0 && r < std::min(out.bounds.length, tableRows))
            out.rows[k] = ins.rows[r];
    }
}

void ProcessorCore::viewArpeggio(int32_t instrument, int32_t arpeggio, int32_t firstRow,
                                 ArpeggioView& out)
{
    std::lock_guard<std::mutex> bank(bankMutex);
    const Arpeggio& arp = synth.bank[clampIndex(instrument, numInstruments)]
                              .arpeggios[clampIndex(arpeggio, numArpeggios)];
    out.bounds = {arp.length, arp.loop};
    for (int32_t k = 0; k < visibleRows; ++k)
    {
        const int32_t r = firstRow + k;
        if (r >= 0 && r < std::min(out.bounds.length, tableRows))
            out.rows[k] = arp.rows[r];
    }
}

} // namespace zoral
