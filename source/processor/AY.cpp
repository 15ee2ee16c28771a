#include "processor/AY.h"

#include "editor/AYGUI.h"
#include "editor/DesktopScale.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

namespace zoral
{

// The plug-in formats see the parameters as the objects below. The index-based parameter
// methods, which JUCE marks as deprecated, stay as the processor's own interface (the tool and
// the tests use them) and answer as the objects do.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace
{

// What the formats that carry it (VST3 step counts, LV2 enumerations and toggles) are told
// about a parameter's values: an int parameter has one step per plain value and a two-valued
// one is a switch, a choice has one step per named value; a real parameter is continuous. The
// one place that reads the engine's parameter table for the host.
struct HostParameterFacts
{
    const char* name;
    int numSteps;
    bool discrete;
    bool boolean;
    const ParameterChoices* choices;
};

HostParameterFacts hostParameterFacts(int index)
{
    const ParameterInfo& p = parameterTable[index];
    if (p.choices != nullptr)
        return {p.name, p.choices->count, true, false, p.choices};
    if (p.kind != ParameterKind::Int)
        return {p.name, juce::AudioProcessor::getDefaultNumParameterSteps(), false, false, nullptr};
    const int steps = static_cast<int>(p.hi - p.lo) + 1;
    return {p.name, steps, true, steps == 2, nullptr};
}

// A plain value as hosts show it: a choice's name, or the number with two decimals.
juce::String hostText(int index, double plain)
{
    if (const char* name = choiceName(index, plain))
        return name;
    return juce::String(static_cast<float>(plain), 2);
}

// One of the 36 parameters as JUCE's format wrappers see it. The value is the engine's stored
// normalized value, read and written through the same core calls as the index-based
// methods of AY; the ID is the name, so hosts keep the IDs they have always stored.
class HostParameter final : public juce::AudioProcessorParameterWithID
{
  public:
    HostParameter(ProcessorCore& core_, int index_, const HostParameterFacts& facts_,
                  float defaultValue_)
        : juce::AudioProcessorParameterWithID(juce::ParameterID(facts_.name), facts_.name),
          core(core_), index(index_), facts(facts_), defaultValue(defaultValue_)
    {
    }

    float getValue() const override { return core.getParameter(index); }
    void setValue(float newValue) override { core.setParameter(index, newValue); }
    float getDefaultValue() const override { return defaultValue; }
    int getNumSteps() const override { return facts.numSteps; }
    bool isDiscrete() const override { return facts.discrete; }
    bool isBoolean() const override { return facts.boolean; }

    juce::String getCurrentValueAsText() const override
    {
        return hostText(index, core.plainValue(index));
    }

    juce::String getText(float normalized, int maximumStringLength) const override
    {
        return hostText(index, plainFromNormalized(index, normalized))
            .substring(0, maximumStringLength);
    }

    // A choice's name, or a number typed into the host, as a plain value; anything else keeps
    // the value.
    float getValueForText(const juce::String& text) const override
    {
        const std::string s = text.trim().toStdString();
        if (facts.choices != nullptr)
            for (int k = 0; k < facts.choices->count; ++k)
                if (s == facts.choices->names[k])
                    return normalizeParameter(index, facts.choices->values[k]);
        double plain = 0.0;
        const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), plain);
        if (s.empty() || error != std::errc() || end != s.data() + s.size() ||
            !std::isfinite(plain))
            return getValue();
        return normalizeParameter(index, plain);
    }

    // A choice lists its names. The other parameters' values are numbers, up to 131071 of
    // them, and without a list JUCE's generic controls show a stepped slider.
    juce::StringArray getAllValueStrings() const override
    {
        juce::StringArray names;
        if (facts.choices != nullptr)
            for (int k = 0; k < facts.choices->count; ++k)
                names.add(facts.choices->names[k]);
        return names;
    }

  private:
    ProcessorCore& core;
    const int index;
    const HostParameterFacts facts;
    const float defaultValue;
};

} // namespace

AY::AY()
    : juce::AudioProcessor(
          BusesProperties().withOutput("Output", juce::AudioChannelSet::mono(), true))
{
    processorCore.construct(this);
    // The defaults a host offers are the values after construction.
    for (int i = 0; i < numParameters; ++i)
        addParameter(new HostParameter(processorCore, i, hostParameterFacts(i),
                                       processorCore.getParameter(i)));
    // Inside a plug-in wrapper, display refreshes asked for on other threads are passed on
    // from the message thread by this timer (see refreshHostDisplay), and edits queued while
    // the host renders nothing are applied.
    if (wrapperType != wrapperType_Undefined)
        startTimer(50);
}

AY::~AY()
{
    stopTimer();
}

const juce::String AY::getName() const
{
    return "Zoral";
}

void AY::prepareToPlay(double sampleRate, int)
{
    processorCore.prepare(sampleRate);
}

void AY::releaseResources() {}

void AY::reset()
{
    processorCore.reset();
}

bool AY::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    return layouts.inputBuses.isEmpty() && layouts.outputBuses.size() == 1 &&
           layouts.getMainOutputChannelSet() == juce::AudioChannelSet::mono();
}

void AY::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    const int n = buffer.getNumSamples();
    if (n <= 0 || buffer.getNumChannels() < 1)
        return;
    float* out = buffer.getWritePointer(0);
    auto it = midiMessages.cbegin();
    const auto end = midiMessages.cend();
    processorCore.renderBlock(out, n,
                              [&](MidiEventView& e)
                              {
                                  if (it == end)
                                      return false;
                                  const juce::MidiMessageMetadata m = *it;
                                  ++it;
                                  e.bytes = m.data;
                                  e.size = m.numBytes;
                                  e.position = m.samplePosition;
                                  return true;
                              });
}

const juce::String AY::getInputChannelName(int index) const
{
    return juce::String(index + 1);
}

const juce::String AY::getOutputChannelName(int index) const
{
    return juce::String(index + 1);
}

bool AY::isInputChannelStereoPair(int) const
{
    return false;
}

bool AY::isOutputChannelStereoPair(int) const
{
    return false;
}

bool AY::acceptsMidi() const
{
    return true;
}

bool AY::producesMidi() const
{
    return false;
}

double AY::getTailLengthSeconds() const
{
    return 0.0;
}

juce::AudioProcessorEditor* AY::createEditor()
{
    // Without a display there is no window to open. JUCE's VST 2.4 wrapper then answers
    // effEditOpen with 0 and has nothing to close at effEditClose; an editor without a window
    // would be attached to a host window on a display that is not there.
    if (wrapperType == wrapperType_VST && !editor::hasDisplay())
        return nullptr;
    return new AYGUI(*this);
}

bool AY::hasEditor() const
{
    return true;
}

int AY::getNumParameters()
{
    return numParameters;
}

const juce::String AY::getParameterName(int index)
{
    return parameterName(index);
}

juce::String AY::getParameterName(int index, int maximumStringLength)
{
    return getParameterName(index).substring(0, maximumStringLength);
}

float AY::getParameter(int index)
{
    return processorCore.getParameter(index);
}

const juce::String AY::getParameterText(int index)
{
    return hostText(index, processorCore.plainValue(index));
}

juce::String AY::getParameterText(int index, int maximumStringLength)
{
    return getParameterText(index).substring(0, maximumStringLength);
}

void AY::setParameter(int index, float value)
{
    processorCore.setParameter(index, value);
}

bool AY::isParameterAutomatable(int) const
{
    return true;
}

bool AY::isMetaParameter(int) const
{
    return false;
}

int AY::getNumPrograms()
{
    return 1;
}

int AY::getCurrentProgram()
{
    return 0;
}

void AY::setCurrentProgram(int) {}

const juce::String AY::getProgramName(int)
{
    // One character per byte of the name.
    const std::string name = processorCore.programName();
    juce::String result;
    for (unsigned char c : name)
        result += juce::String::charToString(static_cast<juce::juce_wchar>(c));
    // Hosts get at most 23 bytes of UTF-8 (the VST wrapper would hand over 24), cut at a
    // character boundary.
    constexpr int hostLimit = 23;
    if (result.getNumBytesAsUTF8() <= static_cast<size_t>(hostLimit))
        return result;
    char cut[hostLimit + 1];
    result.copyToUTF8(cut, sizeof cut);
    return juce::String::fromUTF8(cut);
}

void AY::changeProgramName(int, const juce::String&) {}

void AY::getStateInformation(juce::MemoryBlock& destData)
{
    // Straight into the host's block (a full bank is some 70 MB of text): it grows by doubling
    // and is cut to the text's end afterwards, so nothing is copied whole a second time.
    struct Appender
    {
        juce::MemoryBlock& block;
        size_t used;
    } appender{destData, destData.getSize()};
    processorCore.writeState(
        TextSink{&appender, [](void* context, const char* data, size_t size)
                 {
                     auto& a = *static_cast<Appender*>(context);
                     if (a.used + size > a.block.getSize())
                         a.block.ensureSize(std::max(a.used + size, 2 * a.block.getSize()));
                     std::memcpy(static_cast<char*>(a.block.getData()) + a.used, data, size);
                     a.used += size;
                 }});
    destData.setSize(appender.used);
}

void AY::setStateInformation(const void* data, int sizeInBytes)
{
    // A chunk that is empty or fails to parse changes nothing.
    if (data == nullptr || sizeInBytes <= 0)
        return;
    // A loaded state can name another instrument, or rename the playing one.
    if (processorCore.loadState(static_cast<const uint8_t*>(data), sizeInBytes))
        refreshHostDisplay();
}

void AY::parameterChangedByEngine(int32_t index, float normalized)
{
    // The engine has applied it already: the listeners only (the wrappers, which tell the
    // host), as setParameterNotifyingHost would after applying.
    sendParamChangeMessageToListeners(index, normalized);
}

juce::pointer_sized_int AY::handleVstManufacturerSpecific(juce::int32, juce::pointer_sized_int,
                                                          void*, float)
{
    return 0;
}

void AY::handleVstHostCallbackAvailable(std::function<VstHostCallbackType>&& callback)
{
    vstHost = std::move(callback);
    vstHostAvailable.store(true, std::memory_order_release);
}

void AY::refreshHostDisplay()
{
    // The wrappers pass a refresh on to the host by posting a message, which takes a lock and
    // can allocate. Off the message thread (the audio thread after a program change) the
    // request is left for the timer.
    if (wrapperType == wrapperType_Undefined || juce::MessageManager::existsAndIsCurrentThread())
        tellHostToRefresh();
    else
        hostDisplayPending.store(true, std::memory_order_release);
}

void AY::timerCallback()
{
    if (hostDisplayPending.exchange(false, std::memory_order_acq_rel))
        tellHostToRefresh();
    // Changes made while the host renders nothing still reach the engine.
    processorCore.applyQueuedWhenIdle();
}

void AY::tellHostToRefresh()
{
    // JUCE's VST 2.4 wrapper sends its refresh under the number that Debian's fst header gives
    // audioMasterUpdateDisplay, a placeholder that no host knows. A VST 2.4 host gets the
    // opcode's real number from here instead, and nothing from the wrapper.
    if (vstHostAvailable.load(std::memory_order_acquire))
    {
        constexpr juce::int32 audioMasterUpdateDisplay = 42;
        vstHost(audioMasterUpdateDisplay, 0, 0, nullptr, 0.0f);
        return;
    }
    updateHostDisplay();
}

#pragma GCC diagnostic pop

} // namespace zoral

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new zoral::AY();
}
