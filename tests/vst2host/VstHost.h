// A small VST 2.4 host for the tests: it loads the built plug-in binary with dlopen, creates
// instances through VSTPluginMain and talks to them only through the AEffect and its
// dispatcher, the way a third-party host does. The interface header is Debian's fst-dev
// (pluginterfaces/vst2.x), used as installed.
#pragma once

#include <pluginterfaces/vst2.x/aeffectx.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vsthost
{

using EntryPoint = AEffect* (*)(audioMasterCallback);

// The VST 2.4 number of audioMasterUpdateDisplay, which Debian's fst header does not know (it
// gives the name a placeholder number).
constexpr int32_t updateDisplayOpcode = 42;

// The plug-in binary, loaded once for the whole test program and never unloaded (JUCE keeps
// threads and singletons alive inside it).
void* pluginLibrary();
EntryPoint pluginEntry(const char* symbol = "VSTPluginMain");

// Everything the plug-in asked of the host, from any thread. Fixed storage: recording a call
// never allocates, so it can happen inside a measured audio callback.
struct HostCall
{
    std::atomic<int32_t> opcode{0};
    std::atomic<int32_t> index{0};
    std::atomic<int64_t> value{0};
    std::atomic<float> opt{0.0f};
};

class HostLog
{
  public:
    static constexpr size_t capacity = 1 << 16;

    void clear() { count.store(0); }
    void record(int32_t opcode, int32_t index, int64_t value, float opt);
    // The calls recorded so far, optionally only those with this opcode.
    struct Call
    {
        int32_t opcode;
        int32_t index;
        int64_t value;
        float opt;
    };
    std::vector<Call> calls() const;
    std::vector<Call> calls(int32_t opcode) const;
    // Waits up to timeoutMs for a call with this opcode (calls that JUCE posts to its message
    // thread arrive later).
    bool waitFor(int32_t opcode, int timeoutMs) const;

    // What the host answers to audioMasterVersion; 0 stands for a host too old to be served.
    std::atomic<intptr_t> versionAnswer{2400};
    std::atomic<double> sampleRate{44100.0};
    std::atomic<int32_t> blockSize{512};

  private:
    HostCall entries[capacity];
    std::atomic<size_t> count{0};
};

HostLog& hostLog();

// The host callback handed to VSTPluginMain.
VstIntPtr hostCallback(AEffect* effect, int opcode, int index, VstIntPtr value, void* ptr,
                       float opt);

// One MIDI message at a sample of the block.
struct MidiAt
{
    int32_t position;
    uint8_t bytes[3];
};

// A VstEvents block with room for `capacity` MIDI events, allocated once; fill() only writes
// into it.
class EventBlock
{
  public:
    explicit EventBlock(size_t capacity = 512);
    VstEvents* fill(const MidiAt* events, size_t n);

  private:
    std::vector<unsigned char> storage;
    std::vector<VstMidiEvent> midi;
    size_t capacity;
};

// One plug-in instance, opened, set to a sample rate and block size and resumed.
class Instance
{
  public:
    explicit Instance(double sampleRate = 44100.0, int32_t blockSize = 512);
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    AEffect* effect() const { return fx; }
    VstIntPtr dispatch(int opcode, int index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                       float opt = 0.0f) const;

    // A text opcode into a buffer prefilled with a marker byte. `written` receives the number
    // of bytes the plug-in wrote (up to and including its terminator), so a test can see a
    // write past the limit even when the text itself is cut.
    std::string text(int opcode, int index = 0, size_t* written = nullptr) const;

    float getParameter(int index) const;
    void setParameter(int index, float value) const;

    // effProcessEvents with these events, then processReplacing of n samples into out.
    void processEvents(VstEvents* events) const;
    void process(float* out, int32_t n) const;

    // effGetChunk / effSetChunk; `program` selects the single-program chunk (index 1).
    std::string chunk(bool program = false) const;
    VstIntPtr setChunk(const void* data, VstIntPtr size, bool program = false) const;
    VstIntPtr setChunk(const std::string& data, bool program = false) const
    {
        return setChunk(data.data(), static_cast<VstIntPtr>(data.size()), program);
    }

    // Renders events given with absolute sample positions, block by block like a host: each
    // block's events through effProcessEvents, then processReplacing.
    std::vector<float> render(const std::vector<std::pair<int64_t, std::vector<uint8_t>>>& events,
                              int64_t samples, int32_t blockSize) const;

  private:
    AEffect* fx = nullptr;
};

// State texts: the text with instrument k's name replaced (the (k+1)-th "AYINS:" line), or with
// the playing instrument's (the first number of line 36); "" if the text has no such line.
std::string withInstrumentName(const std::string& state, int instrument, const std::string& name);
std::string withPlayingInstrumentName(const std::string& state, const std::string& name);

} // namespace vsthost
