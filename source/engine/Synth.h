// The whole state of the instrument engine, held by value by the processor. Every capacity is
// fixed, so the engine never allocates after construction.
#pragma once

#include "chip/Chip.h"
#include "engine/ParameterIndex.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace zoral
{

constexpr int numInstruments = 128;
constexpr int numArpeggios = 16;
constexpr int tableRows = 4096;
constexpr int nameCapacity = 128;
constexpr int trackRingWords = 1000000;
constexpr int trackFrameWords = 10;
// Frames the track ring holds before it wraps: 100,000.
constexpr int trackRingFrames = trackRingWords / trackFrameWords;

// What the engine needs from the processor that owns it: the host told of the parameter
// changes the engine makes, and a request to refresh the host's view of names and values.
struct EngineHost
{
    // The engine has applied this normalized value (through applyParameter); the host is to
    // hear of it.
    virtual void parameterChangedByEngine(int32_t index, float normalized) = 0;
    virtual void refreshHostDisplay() = 0;

    virtual ~EngineHost() = default;
};

struct InstrumentRow
{
    int32_t t;          // tone on, ANDed with Tone
    int32_t n;          // noise on, ANDed with Noise
    int32_t e;          // envelope on, ANDed with Envelope
    int32_t tPeriod;    // tone period offset (tKey 1) or part of an absolute period (tKey 0)
    int32_t tPlus;      // nonzero: tPeriod accumulates into tAcc at each instrument step
    int32_t tKey;       // 1: tone follows the note
    int32_t nPeriod;    // noise period offset
    int32_t nPlus;      // nonzero: nPeriod accumulates into nAcc
    int32_t ePeriod;    // envelope period offset or absolute part
    int32_t ePlus;      // nonzero: ePeriod accumulates into eAcc
    int32_t eKey;       // 1: envelope period follows the note
    int32_t volume;     // row level 0..15
    int32_t vPlus;      // volume slide: sign gives +1 / -1 per instrument step
    int32_t pulseWidth; // pulse width offset
    int32_t pPlus;      // nonzero: pulseWidth accumulates into pAcc
    int32_t s;          // the chip's sync flag for the frame
};

struct ArpeggioRow
{
    int32_t interval; // semitones
    int32_t iPlus;    // nonzero: interval accumulates into arpAcc at each arpeggio step
};

// length and loop are one aligned 64-bit word, so the audio thread reads them together
// (engine/SharedBank.h).
struct Arpeggio
{
    alignas(8) int32_t length; // rows in use, 1..4096
    int32_t loop;              // row 0..4095 at which play continues after the last row
    ArpeggioRow rows[tableRows];
};

struct Instrument
{
    uint8_t name[nameCapacity];            // not terminated; bytes past nameLength are ignored
    int32_t nameLength;                    // 0..128
    alignas(8) int32_t length;             // 1..4096; one 64-bit word with loop
    int32_t loop;                          // 0..4095
    float params[numInstrumentParameters]; // normalized values of parameters 4..33
    InstrumentRow rows[tableRows];
    Arpeggio arpeggios[numArpeggios];
};

struct InstrumentBank
{
    Instrument instruments[numInstruments];

    Instrument& operator[](int32_t i) { return instruments[i]; }
    const Instrument& operator[](int32_t i) const { return instruments[i]; }
};

struct NoteStack
{
    int32_t notes[128]; // oldest first; the last entry is the sounding note
    int32_t count;
};

// What an LFO's output is added to: the plain values of LFO1Target and LFO2Target.
enum class LfoTarget : int32_t
{
    Nothing = 0,
    TonePeriod = 1, // after the glide
    NoisePeriod = 2,
    EnvelopePeriod = 3, // after the glide
    Volume = 4,         // the row level, before the velocity scaling
    PulseWidth = 5,
};

// An LFO's waveform: the plain values of LFO1Shape and LFO2Shape. Any other value behaves as
// Hold.
enum class LfoShape : int32_t
{
    Triangle = 0,
    RisingSaw = 1,
    FallingSaw = 2,
    Square = 3,
    Random = 4, // a new random value at each wrap of the phase, held until the next
    Hold = 5,   // no waveform: the output stays at low and the phase does not move
};

struct Lfo
{
    int32_t target; // an LfoTarget; held as the plain value of its parameter
    int32_t shape;  // an LfoShape; held as the plain value of its parameter
    int32_t output;
    int32_t low;
    int32_t high;
    double phase;
    double increment; // phase per frame: rate / PlayRate
    float depth;
    double randomValue;
};

// What a MIDI controller does with its value v (0..127).
enum class CcAction : int32_t
{
    None = 0,             // nothing
    SetNormalized = 1,    // parameter `argument` to v / 127, through the host path
    SetPlain = 2,         // parameter `argument` to the plain value v, through the host path
    SelectInstrument = 3, // selectInstrument(v)
    SelectArpeggio = 4,   // selectArpeggio(v)
};

struct CcAssignment
{
    CcAction action;
    int32_t argument; // parameter index for SetNormalized and SetPlain
};

struct CcMap
{
    CcAssignment assignments[128];
};

struct TrackRing
{
    uint16_t words[trackRingWords];
    // Per frame: 1 when applying EnvShape restarted the envelope since the frame before, which
    // the words do not show when the shape stays the same. Written with the frame's words and
    // published by the same writeIndex; kept apart from the words, which are the track file.
    uint8_t envelopeRestarts[trackRingFrames];
    // Next word, 0..999,999. Advanced by the recorder after a whole frame is written, so a
    // reader on another thread that copies the words below it copies whole frames.
    std::atomic<int32_t> writeIndex;
    // A restart since the last recorded frame, for the next one (the engine's thread only).
    bool envelopeRestartPending;
};

// The C library's rand(): state s -> s * 214013 + 2531011, value bits 16..30. One per
// processor instance, so two instances never share a sequence.
struct RandomGenerator
{
    uint32_t state;
};

struct Synth
{
    EngineHost* owner;
    Chip chip;

    // Note group (cleared together; note becomes 63)
    int32_t note;
    int32_t velocityLevel;
    double bend; // semitones
    double bendScaleDown;
    double bendScaleUp;
    NoteStack noteStack;

    // Sequencer group (cleared together)
    int32_t sampleCounter; // host samples since the last 128-frame wrap
    Lfo lfo1;
    Lfo lfo2;
    int32_t noteActive;
    int32_t tAcc;
    int32_t nAcc;
    int32_t eAcc;
    int32_t vAcc;
    int32_t pAcc;
    int32_t arpAcc;
    double frequency; // Hz, with arpeggio and bend
    double pitch;     // semitones on top of the note
    int32_t toneGlide;
    int32_t envGlide;
    int32_t instrumentPos;
    int32_t arpPos;

    double sampleRate;

    // Current plain parameter values
    int32_t ChipType;
    float ChipClock;
    float PlayRate;
    float MasterVolume;
    int32_t Tone;
    int32_t Noise;
    int32_t Envelope;
    int32_t TonePeriod;
    int32_t NoisePeriod;
    int32_t EnvPeriod;
    int32_t Volume;
    int32_t PulseWidth;
    int32_t EnvMul;
    int32_t EnvDiv;
    int32_t EnvShape;
    int32_t InstrumentRate;
    int32_t ArpRate;
    int32_t GlideMode;
    int32_t GlideRate;
    int32_t GlideStep;
    int32_t Legato;
    int32_t PBRange;
    float LFO1Rate;
    float LFO2Rate;

    // The playing and the edited selection. Atomic: the audio thread changes what plays (MIDI),
    // the editor what is edited, and both are read from every thread.
    std::atomic<int32_t> currentInstrument; // 0..127
    std::atomic<int32_t> currentArpeggio;   // 0..15
    std::atomic<int32_t> editInstrument;    // 0..127
    std::atomic<int32_t> editArpeggio;      // 0..15

    // The instrument that another thread is copying into the bank without stopping the audio,
    // or -1. The audio thread does not switch to it meanwhile: such a selection waits in
    // deferredSelection (audio thread only, -1 none) until the start of a later block.
    std::atomic<int32_t> replacingInstrument;
    int32_t deferredSelection;

    // Normalized value last applied per parameter. Atomic so that the host may read it back
    // from any thread while the audio thread applies controller changes.
    std::atomic<float> rawParams[numParameters];

    RandomGenerator random;

    InstrumentBank bank;
    CcMap ccMap;
    TrackRing trackRing;

    // A Synth is some 100 MB. It must come from fresh zeroed memory (calloc), so that the
    // pages that are never used are never touched; these operators provide that for `new`.
    static void* operator new(std::size_t size);
    static void operator delete(void* p) noexcept;
};

// Allocates zeroed memory of the given size whose untouched pages stay untouched, for objects
// that hold a Synth by value.
void* allocateZeroed(std::size_t size);
void freeZeroed(void* p) noexcept;

double roundHalfUp(double x);
int32_t roundHalfUpToInt(double x); // clamps into the int32 range before converting

// Whole-engine operations
void initEngine(Synth& synth, EngineHost* owner); // expects fresh zeroed memory
void setupDefaults(Synth& synth);
void resetEngine(Synth& synth, double sampleRate);
void defaultRow(InstrumentRow& row);
InstrumentRow& currentRow(Synth& synth);
ArpeggioRow& currentArpRow(Synth& synth);

} // namespace zoral
