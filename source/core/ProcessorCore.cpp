#include "core/ProcessorCore.h"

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

ProcessorCore::EngineLock::EngineLock(ProcessorCore& c) : core(c)
{
    core.engineMutex.lock();
    previous = core.engineHolder.load(std::memory_order_relaxed);
    core.engineHolder.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

ProcessorCore::EngineLock::~EngineLock()
{
    core.engineHolder.store(previous, std::memory_order_relaxed);
    core.engineMutex.unlock();
}

void ProcessorCore::construct(EngineHost* host)
{
    for (auto& p : pendingParameters)
        p.store(std::numeric_limits<float>::quiet_NaN(), std::memory_order_relaxed);
    EngineLock lock(*this);
    initEngine(synth, host);
    setupDefaults(synth);
    zoral::selectInstrument(synth, 0);
}

void ProcessorCore::prepare(double sampleRate)
{
    // A host that reports no usable rate keeps the last one.
    EngineLock lock(*this);
    drainCommands();
    resetEngine(synth,
                std::isfinite(sampleRate) && sampleRate > 0.0 ? sampleRate : synth.sampleRate);
    dropKeptMidi.store(true, std::memory_order_relaxed);
}

void ProcessorCore::reset()
{
    EngineLock lock(*this);
    drainCommands();
    resetEngine(synth, synth.sampleRate);
    dropKeptMidi.store(true, std::memory_order_relaxed);
}

// --- Parameters and the command queue ---------------------------------------------------------

void ProcessorCore::setParameter(int32_t index, float value)
{
    if (index < 0 || index >= numParameters)
        return;
    if (holdsEngine())
    {
        applyParameter(synth, index, value);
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
            applyParameter(synth, index, value);
            return;
        }
        synth.rawParams[index].store(n, std::memory_order_relaxed);
        pendingParameters[index].store(n, std::memory_order_relaxed);
        anyPendingParameter.store(true, std::memory_order_release);
        return;
    }
    // Any other thread: the host reads the value back at once; the engine applies it at the
    // start of the next block.
    synth.rawParams[index].store(n, std::memory_order_relaxed);
    push({Command::SetParameter, index, n});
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
    // the engine holds, or will hold once it has taken a queued change.
    if (index < 0 || index >= numParameters)
        return 0.0f;
    return static_cast<float>(plainFromNormalized(index, getParameter(index)));
}

void ProcessorCore::push(const Command& c)
{
    std::lock_guard<std::mutex> producers(commandMutex);
    uint32_t tail = commandTail.load(std::memory_order_relaxed);
    if (tail - commandHead.load(std::memory_order_acquire) >= commandCapacity)
    {
        // The audio thread has not drained the queue for thousands of changes, so it is not
        // running: take the changes in here.
        EngineLock lock(*this);
        drainCommands();
    }
    commands[tail % commandCapacity] = c;
    commandTail.store(tail + 1, std::memory_order_release);
}

void ProcessorCore::drainCommands()
{
    const uint32_t tail = commandTail.load(std::memory_order_acquire);
    uint32_t head = commandHead.load(std::memory_order_relaxed);
    for (; head != tail; ++head)
    {
        const Command& c = commands[head % commandCapacity];
        switch (c.kind)
        {
            case Command::SetParameter:
                applyParameter(synth, c.index, c.value);
                break;
            case Command::SelectInstrument:
                zoral::selectInstrument(synth, c.index);
                break;
            case Command::SelectArpeggio:
                zoral::selectArpeggio(synth, c.index);
                break;
        }
    }
    commandHead.store(head, std::memory_order_release);
}

void ProcessorCore::applyQueuedWhenIdle()
{
    const uint64_t blocks = blocksStarted.load(std::memory_order_relaxed);
    const bool idle = blocks == blocksAtLastIdleCheck;
    blocksAtLastIdleCheck = blocks;
    if (!idle ||
        commandHead.load(std::memory_order_acquire) == commandTail.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> producers(commandMutex);
    EngineLock lock(*this);
    drainCommands();
}

void ProcessorCore::beginBlock()
{
    drainCommands();
    if (anyPendingParameter.load(std::memory_order_acquire))
        applyPendingParameters();
    // A switch that met a load copying that instrument is made now.
    if (synth.deferredSelection >= 0)
        zoral::selectInstrument(synth, synth.deferredSelection);
    if (keptMidiCount > 0)
        handleKeptMidi();
}

void ProcessorCore::applyPendingParameters()
{
    anyPendingParameter.store(false, std::memory_order_relaxed);
    for (int32_t i = 0; i < numParameters; ++i)
    {
        const float v = pendingParameters[i].exchange(std::numeric_limits<float>::quiet_NaN(),
                                                      std::memory_order_relaxed);
        if (!std::isnan(v))
            applyParameter(synth, i, v);
    }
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
    switch (m.bytes[0] & 0xF0)
    {
        case 0x80:
            return KeptKind::NoteOff;
        case 0x90:
            return m.size >= 3 && m.bytes[2] == 0 ? KeptKind::NoteOff : KeptKind::NoteOn;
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
        const int32_t d1 = m.size >= 2 ? (m.bytes[1] & 0x7F) : 0;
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
    // The engine ignores everything else (aftertouch, pressure, system messages).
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
    const Instrument& ins = synth.bank[synth.currentInstrument.load()];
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
    if (synth.currentInstrument.load(std::memory_order_seq_cst) == index)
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

bool ProcessorCore::loadState(const uint8_t* data, size_t size, ParseError* error)
{
    std::lock_guard<std::mutex> files(fileMutex);
    TextCursor cursor;
    if (!textCursorOver(data, size, cursor, error))
        return false;
    StateScan scan;
    if (!scanStateText(cursor, scan, error))
        return false;
    auto scratch = makeScratch();
    // The one instrument that was playing when its turn came is kept for the final swap.
    std::unique_ptr<Instrument> playing;
    int32_t playingIndex = -1;

    for (int32_t i = 0; i < numInstruments; ++i)
    {
        // The scan accepted this text, and the bytes have not changed since. Parsing holds no
        // lock; the editor may go on meanwhile, and sees the new instruments as they come.
        if (!readInstrumentAt(data, size, scan.instrumentOffsets[i], *scratch))
            return false;
        const auto copy = [&](Instrument& to) { copyInstrumentTextFields(*scratch, to); };
        std::lock_guard<std::mutex> bank(bankMutex);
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
    // so no block plays a mix of old and new.
    std::lock_guard<std::mutex> bank(bankMutex);
    EngineLock lock(*this);
    if (playing != nullptr)
        copyInstrumentTextFields(*playing, synth.bank[playingIndex]);
    for (int32_t i = 0; i < numParameters; ++i)
        setParameterNotifyingHost(synth, i, scan.params[i]);
    applyStateSelections(scan, synth);
    synth.deferredSelection = -1;
    loads.fetch_add(1, std::memory_order_release);
    return true;
}

bool ProcessorCore::loadInstrument(const uint8_t* data, size_t size, ParseError* error)
{
    std::lock_guard<std::mutex> files(fileMutex);
    TextCursor cursor;
    if (!textCursorOver(data, size, cursor, error))
        return false;
    auto scratch = makeScratch();
    if (!readInstrumentText(cursor, *scratch, error))
        return false;
    std::lock_guard<std::mutex> bank(bankMutex);
    const int32_t target = synth.editInstrument.load();
    const auto copy = [&](Instrument& to) { copyInstrumentTextFields(*scratch, to); };
    const bool copied = copyUnlessPlaying(target, copy);
    EngineLock lock(*this);
    if (!copied)
        copy(synth.bank[target]);
    zoral::selectInstrument(synth, target);
    loads.fetch_add(1, std::memory_order_release);
    return true;
}

template <typename Import, typename Apply>
bool ProcessorCore::importInto(const uint8_t* data, size_t size, ParseError* error, Import&& import,
                               Apply&& apply)
{
    std::lock_guard<std::mutex> files(fileMutex);
    TextCursor cursor;
    if (!textCursorOver(data, size, cursor, error))
        return false;
    auto scratch = makeScratch();
    if (!import(cursor, *scratch, error))
        return false;
    std::lock_guard<std::mutex> bank(bankMutex);
    copyIntoBank(synth.editInstrument.load(), [&](Instrument& to) { apply(*scratch, to); });
    loads.fetch_add(1, std::memory_order_release);
    return true;
}

bool ProcessorCore::importSample(const uint8_t* data, size_t size, ParseError* error)
{
    return importInto(
        data, size, error,
        [](TextCursor& c, Instrument& ins, ParseError* e) { return importVt2Sample(c, ins, e); },
        [](const Instrument& from, Instrument& to) { copyInstrumentTable(from, to); });
}

bool ProcessorCore::importEffect(const uint8_t* data, size_t size, ParseError* error)
{
    return importInto(
        data, size, error,
        [](TextCursor& c, Instrument& ins, ParseError* e) { return importAfxEffect(c, ins, e); },
        [](const Instrument& from, Instrument& to) { copyInstrumentTable(from, to); });
}

bool ProcessorCore::importOrnament(const uint8_t* data, size_t size, ParseError* error)
{
    // The edited arpeggio index is read when the result is applied, like the instrument's.
    return importInto(
        data, size, error,
        [](TextCursor& c, Instrument& ins, ParseError* e)
        { return importVt2Ornament(c, ins.arpeggios[0], e); },
        [this](const Instrument& from, Instrument& to)
        { copyArpeggioTable(from.arpeggios[0], to.arpeggios[synth.editArpeggio.load()]); });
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

void ProcessorCore::writeState(TextSink sink)
{
    std::lock_guard<std::mutex> files(fileMutex);
    std::lock_guard<std::mutex> bank(bankMutex);
    TextWriter writer(sink);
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
    if (index >= 0 && index < numInstruments)
        push({Command::SelectInstrument, index, 0.0f});
}

void ProcessorCore::selectArpeggio(int32_t value)
{
    push({Command::SelectArpeggio, value, 0.0f});
}

void ProcessorCore::storeInstrumentParameter(int32_t instrument, int32_t index, float normalized)
{
    if (index < firstInstrumentParameter || index >= numParameters)
        return;
    std::lock_guard<std::mutex> bank(bankMutex);
    storeShared(
        synth.bank[clampIndex(instrument, numInstruments)].params[index - firstInstrumentParameter],
        normalized);
}

float ProcessorCore::storedParameter(int32_t instrument, int32_t index)
{
    if (index < firstInstrumentParameter || index >= numParameters)
        return 0.0f;
    std::lock_guard<std::mutex> bank(bankMutex);
    return synth.bank[clampIndex(instrument, numInstruments)]
        .params[index - firstInstrumentParameter];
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
