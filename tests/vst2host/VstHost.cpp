/*
 * Plays the part of a small VST 2 host inside the test program. The plug-in library is loaded
 * once, and an Instance creates an effect from its entry point, switches it on and passes calls to
 * its dispatcher and function pointers. Calls in the other direction arrive in hostCallback, which
 * records them in the one shared HostLog before answering, so tests clear that log before the step
 * they want to observe. MIDI goes through an EventBlock, whose events must reach the plug-in
 * before the process call for the same block. The functions at the end edit names in a saved state
 * text.
 */
#include "VstHost.h"
#include "Platform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace vsthost
{

void* pluginLibrary()
{
    // The initializer runs once, even when several threads arrive together. A failed load is kept
    // as well: later callers get null without a second attempt or a second reported failure.
    static void* const handle = []
    {
        std::string error;
        void* h = platform::loadLibrary(ZORAL_VST2_PLUGIN, error);
        if (h == nullptr)
            ADD_FAILURE() << "loading " << ZORAL_VST2_PLUGIN << ": " << error;
        return h;
    }();
    return handle;
}

EntryPoint pluginEntry(const char* symbol)
{
    void* lib = pluginLibrary();
    if (lib == nullptr)
        return nullptr;
    return reinterpret_cast<EntryPoint>(platform::findSymbol(lib, symbol));
}

void HostLog::record(int32_t opcode, int32_t index, int64_t value, float opt)
{
    // Each caller claims its own slot atomically, so calls from the audio and message threads do
    // not overwrite each other. Writing into existing slots also avoids growing a container, which
    // matters because the audio callback is tested for allocations.
    const size_t slot = count.fetch_add(1);
    if (slot >= capacity)
        return;
    HostCall& c = entries[slot];
    c.opcode.store(opcode);
    c.index.store(index);
    c.value.store(value);
    c.opt.store(opt);
}

std::vector<HostLog::Call> HostLog::calls() const
{
    std::vector<Call> result;
    // `count` keeps rising after the slots are full, so it has to be cut to the number of entries
    // that exist.
    const size_t n = std::min(count.load(), capacity);
    for (size_t i = 0; i < n; ++i)
        result.push_back({entries[i].opcode.load(), entries[i].index.load(),
                          entries[i].value.load(), entries[i].opt.load()});
    return result;
}

std::vector<HostLog::Call> HostLog::calls(int32_t opcode) const
{
    std::vector<Call> result;
    for (const Call& c : calls())
        if (c.opcode == opcode)
            result.push_back(c);
    return result;
}

// Matching calls already in the log count too, so the log has to be cleared before the action
// being waited for.
bool HostLog::waitFor(int32_t opcode, int timeoutMs) const
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < until)
    {
        if (!calls(opcode).empty())
            return true;
        // Where the plug-in posts its work to this thread, sleeping alone would never let the
        // awaited call happen.
        platform::dispatchPendingMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One last look catches a call that came during the final sleep, and gives a timeout of 0 a
    // single check.
    return !calls(opcode).empty();
}

HostLog& hostLog()
{
    // The log is never deleted, so a callback arriving while static objects are destroyed still
    // finds it.
    static HostLog* const log = new HostLog();
    return *log;
}

namespace
{
void copyText(void* ptr, const char* text)
{
    if (ptr != nullptr)
        std::strcpy(static_cast<char*>(ptr), text);
}
} // namespace

// The effect argument is ignored, so calls made while the entry point is still building the effect
// are handled like later ones. Opcodes without a case are recorded too and answered with 0.
VstIntPtr hostCallback(AEffect*, int opcode, int index, VstIntPtr value, void* ptr, float opt)
{
    HostLog& log = hostLog();
    log.record(opcode, index, value, opt);
    switch (opcode)
    {
        case audioMasterVersion:
            return log.versionAnswer.load();
        case audioMasterGetSampleRate:
            return static_cast<VstIntPtr>(log.sampleRate.load());
        case audioMasterGetBlockSize:
            return log.blockSize.load();
        case audioMasterGetCurrentProcessLevel:
            return kVstProcessLevelRealtime;
        case audioMasterGetVendorString:
            copyText(ptr, "Zoral tests");
            return 1;
        case audioMasterGetProductString:
            copyText(ptr, "vst2host");
            return 1;
        case audioMasterGetVendorVersion:
            return 1;
        default:
            return 0;
    }
}

// All event slots are allocated here, so fill() needs no memory and the addresses it hands out
// stay put.
EventBlock::EventBlock(size_t capacity_)
    : storage(sizeof(VstEvents) + capacity_ * sizeof(VstEvent*)), midi(capacity_),
      capacity(capacity_)
{
}

// The result points into this object and is overwritten by the next fill(). Events beyond the
// capacity are dropped: with room for 64, a list of 70 keeps the first 64.
VstEvents* EventBlock::fill(const MidiAt* events, size_t n)
{
    auto* block = reinterpret_cast<VstEvents*>(storage.data());
    if (n > capacity)
        n = capacity;
    block->numEvents = static_cast<int>(n);
    for (size_t i = 0; i < n; ++i)
    {
        VstMidiEvent& e = midi[i];
        std::memset(&e, 0, sizeof e);
        e.type = kVstMidiType;
        e.byteSize = sizeof(VstMidiEvent);
        e.deltaFrames = events[i].position;
        // Three bytes are copied whatever the message, so a two-byte program change needs a
        // padding byte, as in {0xC0, 2, 0}. The fourth byte stays 0 from the memset.
        std::memcpy(e.midiData, events[i].bytes, 3);
        block->events[i] = reinterpret_cast<VstEvent*>(&e);
    }
    return block;
}

Instance::Instance(double sampleRate, int32_t blockSize)
{
    EntryPoint entry = pluginEntry();
    if (entry == nullptr)
    {
        ADD_FAILURE() << "VSTPluginMain not found";
        return;
    }
    // These are stored before the entry point runs, because the plug-in may ask for them while it
    // is being created.
    hostLog().sampleRate.store(sampleRate);
    hostLog().blockSize.store(blockSize);
    fx = entry(hostCallback);
    if (fx == nullptr)
    {
        ADD_FAILURE() << "VSTPluginMain returned no effect";
        return;
    }
    dispatch(effOpen);
    // The sample rate travels in the float argument and the block size in `value`. Both are set
    // before effMainsChanged turns processing on.
    dispatch(effSetSampleRate, 0, 0, nullptr, static_cast<float>(sampleRate));
    dispatch(effSetBlockSize, 0, blockSize);
    dispatch(effMainsChanged, 0, 1);
}

Instance::~Instance()
{
    if (fx == nullptr)
        return;
    // Processing is switched off before the effect is closed, and nothing may use the effect after
    // effClose.
    dispatch(effMainsChanged, 0, 0);
    dispatch(effClose);
}

// Without an effect (the entry already failed the test) every call does nothing.
VstIntPtr Instance::dispatch(int opcode, int index, VstIntPtr value, void* ptr, float opt) const
{
    return fx != nullptr ? fx->dispatcher(fx, opcode, index, value, ptr, opt) : 0;
}

float Instance::getParameter(int index) const
{
    return fx != nullptr ? fx->getParameter(fx, index) : 0.0f;
}

void Instance::setParameter(int index, float value) const
{
    if (fx != nullptr)
        fx->setParameter(fx, index, value);
}

std::string Instance::text(int opcode, int index, size_t* written) const
{
    // The buffer is filled with a marker, and the scan from the end finds the last byte that
    // changed. "Zoral" with its terminator gives 6, and an opcode that writes nothing gives 0 and
    // an empty string. Scanning backwards also counts bytes written after the terminator.
    constexpr unsigned char marker = 0xA5;
    unsigned char buffer[256];
    std::memset(buffer, marker, sizeof buffer);
    dispatch(opcode, index, 0, buffer);
    size_t last = sizeof buffer;
    while (last > 0 && buffer[last - 1] == marker)
        --last;
    if (written != nullptr)
        *written = last;
    const void* end = std::memchr(buffer, 0, sizeof buffer);
    if (end == nullptr)
        return std::string(reinterpret_cast<const char*>(buffer), last);
    return std::string(reinterpret_cast<const char*>(buffer),
                       static_cast<const unsigned char*>(end) - buffer);
}

void Instance::processEvents(VstEvents* events) const
{
    dispatch(effProcessEvents, 0, 0, events);
}

void Instance::process(float* out, int32_t n) const
{
    float* outputs[1] = {out};
    if (fx != nullptr)
        fx->processReplacing(fx, nullptr, outputs, n);
}

std::string Instance::chunk(bool program) const
{
    void* data = nullptr;
    const VstIntPtr size = dispatch(effGetChunk, program ? 1 : 0, 0, &data);
    if (size <= 0 || data == nullptr)
        return {};
    // The plug-in hands out a pointer to its own block, so the bytes are copied and the block is
    // not freed here. Using the size keeps zero bytes intact.
    return std::string(static_cast<const char*>(data), static_cast<size_t>(size));
}

VstIntPtr Instance::setChunk(const void* data, VstIntPtr size, bool program) const
{
    return dispatch(effSetChunk, program ? 1 : 0, size, const_cast<void*>(data));
}

// Event times are absolute sample positions and must be in ascending order, since the inner loop
// stops at the first one beyond the block. Events at or after `samples` are not sent. `blockSize`
// must be positive for the loop to advance.
std::vector<float>
Instance::render(const std::vector<std::pair<int64_t, std::vector<uint8_t>>>& events,
                 int64_t samples, int32_t blockSize) const
{
    std::vector<float> out(static_cast<size_t>(samples));
    std::vector<float> block(static_cast<size_t>(blockSize));
    std::vector<MidiAt> pending;
    EventBlock vstEvents(1024);
    size_t next = 0;
    for (int64_t start = 0; start < samples; start += blockSize)
    {
        // The last block may be shorter: 600 samples in blocks of 256 give 256, 256 and 88. An
        // event at 300 falls into the second block at offset 44.
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(blockSize, samples - start));
        pending.clear();
        while (next < events.size() && events[next].first < start + n)
        {
            MidiAt m{static_cast<int32_t>(events[next].first - start), {0, 0, 0}};
            // Shorter messages keep zeros in the unused bytes, and longer ones are cut to three.
            std::memcpy(m.bytes, events[next].second.data(),
                        std::min<size_t>(3, events[next].second.size()));
            pending.push_back(m);
            ++next;
        }
        if (!pending.empty())
            processEvents(vstEvents.fill(pending.data(), pending.size()));
        // Samples the plug-in leaves unwritten then read as silence, not as the previous block.
        std::fill(block.begin(), block.end(), 0.0f);
        process(block.data(), n);
        std::copy(block.begin(), block.begin() + n, out.begin() + start);
    }
    return out;
}

std::string withInstrumentName(const std::string& state, int instrument, const std::string& name)
{
    size_t tag = std::string::npos;
    // Instruments count from 0, so instrument 2 is the third tag. Searching from tag + 1 moves
    // past the one just found.
    for (int k = 0; k <= instrument; ++k)
    {
        tag = state.find("AYINS:", tag == std::string::npos ? 0 : tag + 1);
        if (tag == std::string::npos)
            return {};
    }
    const size_t nameStart = tag + 6;
    const size_t lineEnd = state.find('\n', nameStart);
    if (lineEnd == std::string::npos)
        return {};
    // Only the text between the six-character tag and the line end is replaced: "AYINS:Old"
    // becomes "AYINS:Zero". The name must not contain a line break.
    return state.substr(0, nameStart) + name + state.substr(lineEnd);
}

std::string withPlayingInstrumentName(const std::string& state, const std::string& name)
{
    size_t pos = 0;
    // Skips 35 lines; the number at the start of the 36th selects the instrument to rename. Text
    // that is no number counts as 0.
    for (int line = 0; line < 35; ++line)
    {
        pos = state.find('\n', pos);
        if (pos == std::string::npos)
            return {};
        ++pos;
    }
    return withInstrumentName(state, std::atoi(state.c_str() + pos), name);
}

} // namespace vsthost
