#include "core/ProcessorCore.h"

#include "files/AfxImport.h"
#include "files/InstrumentCopy.h"
#include "files/InstrumentText.h"
#include "files/StateText.h"
#include "files/TrackFile.h"
#include "files/Vt2Import.h"

#include <memory>

#include <cmath>
#include <cstring>
#include <limits>

namespace zoral
{

void ProcessorCore::construct(EngineHost* host)
{
    for (auto& p : pendingParameters)
        p.store(std::numeric_limits<float>::quiet_NaN(), std::memory_order_relaxed);
    std::lock_guard<std::recursive_mutex> lock(engineMutex);
    initEngine(synth, host);
    setupDefaults(synth);
    selectInstrument(synth, 0);
}

void ProcessorCore::prepare(double sampleRate)
{
    // A host that reports no usable rate keeps the last one.
    std::lock_guard<std::recursive_mutex> lock(engineMutex);
    resetEngine(synth, std::isfinite(sampleRate) && sampleRate > 0.0 ? sampleRate
                                                                      : synth.sampleRate);
    dropPendingMidi.store(true, std::memory_order_relaxed);
}

void ProcessorCore::reset()
{
    std::lock_guard<std::recursive_mutex> lock(engineMutex);
    resetEngine(synth, synth.sampleRate);
    dropPendingMidi.store(true, std::memory_order_relaxed);
}

void ProcessorCore::setParameter(int32_t index, float value)
{
    if (index < 0 || index >= numParameters)
        return;
    if (onAudioThread())
    {
        // The audio thread must not wait: if the engine is busy, the value is stored for the
        // host to read back and applied at the start of the next block.
        std::unique_lock<std::recursive_mutex> lock(engineMutex, std::try_to_lock);
        if (!lock.owns_lock())
        {
            const float n = clampNormalized(value);
            synth.rawParams[index].store(n, std::memory_order_relaxed);
            pendingParameters[index].store(n, std::memory_order_relaxed);
            anyPendingParameter.store(true, std::memory_order_release);
            return;
        }
        applyParameter(synth, index, value);
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(engineMutex);
    applyParameter(synth, index, value);
}

float ProcessorCore::getParameter(int32_t index) const
{
    if (index < 0 || index >= numParameters)
        return 0.0f;
    return synth.rawParams[index].load(std::memory_order_relaxed);
}

float ProcessorCore::plainValue(int32_t index)
{
    std::lock_guard<std::recursive_mutex> lock(engineMutex);
    return plainParameterValue(synth, index);
}

std::string ProcessorCore::programName()
{
    std::lock_guard<std::recursive_mutex> lock(engineMutex);
    const Instrument& ins = synth.bank[synth.currentInstrument];
    int32_t n = ins.nameLength < 0 ? 0 : (ins.nameLength > nameCapacity ? nameCapacity
                                                                         : ins.nameLength);
    const void* zero = std::memchr(ins.name, 0, static_cast<std::size_t>(n));
    if (zero != nullptr)
        n = static_cast<int32_t>(static_cast<const uint8_t*>(zero) - ins.name);
    return std::string(reinterpret_cast<const char*>(ins.name), static_cast<std::size_t>(n));
}

namespace
{

// About 800 KB: one instrument to parse into, off the audio thread.
std::unique_ptr<Instrument> makeScratch() { return std::make_unique<Instrument>(); }

} // namespace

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

    {
        // The parameters and selections change together: no block plays a mix of old and new.
        std::lock_guard<std::recursive_mutex> lock(engineMutex);
        for (int32_t i = 0; i < numParameters; ++i)
            setParameterNotifyingHost(synth, i, scan.params[i]);
        applyStateSelections(scan, synth);
    }
    // One instrument at a time: parse without the lock, swap in with it.
    for (int32_t i = 0; i < numInstruments; ++i)
    {
        // The scan accepted this text, and the bytes have not changed since.
        if (!readInstrumentAt(data, size, scan.instrumentOffsets[i], *scratch))
            return false;
        std::lock_guard<std::recursive_mutex> lock(engineMutex);
        copyInstrumentTextFields(*scratch, synth.bank[i]);
    }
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
    std::lock_guard<std::recursive_mutex> lock(engineMutex);
    const int32_t target = synth.editInstrument;
    copyInstrumentTextFields(*scratch, synth.bank[target]);
    selectInstrument(synth, target);
    return true;
}

template <typename Import, typename Apply>
bool ProcessorCore::importInto(const uint8_t* data, size_t size, ParseError* error,
                               Import&& import, Apply&& apply)
{
    std::lock_guard<std::mutex> files(fileMutex);
    TextCursor cursor;
    if (!textCursorOver(data, size, cursor, error))
        return false;
    auto scratch = makeScratch();
    if (!import(cursor, *scratch, error))
        return false;
    std::lock_guard<std::recursive_mutex> lock(engineMutex);
    apply(*scratch, synth.bank[synth.editInstrument]);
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
        { copyArpeggioTable(from.arpeggios[0], to.arpeggios[synth.editArpeggio]); });
}

void ProcessorCore::writeState(std::string& out)
{
    std::lock_guard<std::mutex> files(fileMutex);
    std::lock_guard<std::recursive_mutex> lock(engineMutex);
    writeStateText(out, synth);
}

void ProcessorCore::writeEditInstrument(std::string& out)
{
    std::lock_guard<std::mutex> files(fileMutex);
    std::lock_guard<std::recursive_mutex> lock(engineMutex);
    writeInstrumentText(out, synth.bank[synth.editInstrument]);
}

void ProcessorCore::writeTrackFile(std::string& out)
{
    std::lock_guard<std::recursive_mutex> lock(engineMutex);
    writeTrack(out, synth.trackRing);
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

void ProcessorCore::keepMidiForLater(const MidiEventView& e)
{
    if (pendingMidiCount >= pendingMidiCapacity || e.size < 1 || e.size > 3)
        return;
    PendingMidi& p = pendingMidi[pendingMidiCount++];
    std::memcpy(p.bytes, e.bytes, static_cast<std::size_t>(e.size));
    p.size = e.size;
}

void ProcessorCore::handlePendingMidi()
{
    for (int32_t i = 0; i < pendingMidiCount; ++i)
        handleMidi(synth, pendingMidi[i].bytes, pendingMidi[i].size);
    pendingMidiCount = 0;
}

} // namespace zoral
