// The 34 automatable parameters. The table below is the one description of each: the host's
// name and stable ID, the scope, the kind and range of its plain value, the default, whether
// it is an on/off switch, the field that holds its plain value and the side effect of applying
// it. The conversions, applyParameter, the host texts, the editor's controls and the tests all
// read their facts from it.
#pragma once

#include "engine/ParameterIndex.h"
#include "engine/Synth.h"

#include <cstdint>

namespace zoral
{

// The plain value's type: an int32 (made integral by rounding half up) or a float.
enum class ParameterKind
{
    Int,
    Real
};

// Global parameters (0..3) belong to the chip and the output. Instrument parameters (4..33)
// are stored, normalized, in every instrument and applied when it is selected.
enum class ParameterScope
{
    Global,
    Instrument
};

// Where a parameter's plain value lives: an int32 or float field of Synth, or of one of its
// two Lfos. Built from member pointers, so a row can only name a field that exists, and the
// table checks that the field's type matches the row's kind.
class PlainField
{
  public:
    constexpr PlainField(int32_t Synth::*field) : synthInt(field) {}
    constexpr PlainField(float Synth::*field) : synthReal(field) {}
    constexpr PlainField(Lfo Synth::*lfo, int32_t Lfo::*field) : inLfo(lfo), lfoInt(field) {}
    constexpr PlainField(Lfo Synth::*lfo, float Lfo::*field) : inLfo(lfo), lfoReal(field) {}

    constexpr bool isInt() const { return synthInt != nullptr || lfoInt != nullptr; }

    // The plain value, converted to float for an int field.
    float read(const Synth& synth) const;
    // Stores a plain value that is inside the range already (and integral for an int field).
    void write(Synth& synth, double plain) const;

  private:
    int32_t Synth::*synthInt = nullptr;
    float Synth::*synthReal = nullptr;
    Lfo Synth::*inLfo = nullptr;
    int32_t Lfo::*lfoInt = nullptr;
    float Lfo::*lfoReal = nullptr;
};

// What applying a parameter does besides storing its plain value; it runs with the new plain
// values in place. nullptr: nothing.
using SideEffect = void (*)(Synth&);

struct ParameterInfo
{
    ParameterIndex index; // the row's own position, checked when the table is compiled
    const char* name;     // the text the host shows; also the stable parameter ID
    ParameterScope scope;
    ParameterKind kind;
    double lo; // plain range lo..hi; the normalized value 0..1 maps onto it linearly
    double hi;
    double defaultPlain; // at construction; for instrument parameters, in every instrument
    PlainField plain;
    SideEffect sideEffect = nullptr;
    // An on/off switch (a toggle in the editor): kind Int, range 0..1. ChipType also has the
    // range 0..1 but is a choice between two chips, not a switch.
    bool isSwitch = false;
};

// Rows in index order.
extern const ParameterInfo parameterTable[numParameters];

// Name of a parameter, or "" outside 0..33.
const char* parameterName(int32_t index);

// Normalized form of a plain value, clamped into the range (NaN counts as lo); 0 outside
// 0..33.
float normalizeParameter(int32_t index, double plain);

// Plain value converted from a normalized one, as applyParameter stores it (integral for
// int parameters). The normalized value is first clamped into 0..1 (NaN becomes 0).
double plainFromNormalized(int32_t index, float normalized);

// Current plain value as float; 0 outside 0..33.
float plainParameterValue(const Synth& synth, int32_t index);

// Clamps n into 0..1, stores it in rawParams, sets the plain value and runs the side effect.
// Notifies nobody. Ignores indices outside 0..33.
void applyParameter(Synth& synth, int32_t index, float normalized);

// The host path: applies the value, then tells the owner, which tells the host.
void setParameterNotifyingHost(Synth& synth, int32_t index, float normalized);

// The host path with a plain value: normalize, then setParameterNotifyingHost.
void setParameterPlain(Synth& synth, int32_t index, double plain);

// The pitch-bend scales for a range in semitones: range / 8192 down, range / 8191 up.
void setBendRange(Synth& synth, int32_t range);
// The LFO's phase increment per frame: rate (Hz) / PlayRate.
void setLfoRate(Synth& synth, Lfo& lfo, float rate);

// Clamps a normalized value into 0..1, NaN to 0.
float clampNormalized(float n);

} // namespace zoral
