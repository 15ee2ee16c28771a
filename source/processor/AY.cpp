#include "processor/AY.h"

#include "editor/AYGUI.h"

namespace zoral
{

// The parameter interface of this processor is JUCE's index-based one, which JUCE marks as
// deprecated; the plug-in formats still wrap it, and it is what this processor exposes.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

AY::AY()
    : juce::AudioProcessor(
          BusesProperties().withOutput("Output", juce::AudioChannelSet::mono(), true))
{
    processorCore.construct(this);
    // Inside a plug-in wrapper, display refreshes asked for on other threads are passed on
    // from the message thread by this timer (see refreshHostDisplay), and edits queued while
    // the host renders nothing are applied.
    if (wrapperType != wrapperType_Undefined)
        startTimer(50);
}

AY::~AY() { stopTimer(); }

const juce::String AY::getName() const { return "Zoral"; }

void AY::prepareToPlay(double sampleRate, int) { processorCore.prepare(sampleRate); }

void AY::releaseResources() {}

void AY::reset() { processorCore.reset(); }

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

const juce::String AY::getInputChannelName(int index) const { return juce::String(index + 1); }

const juce::String AY::getOutputChannelName(int index) const { return juce::String(index + 1); }

bool AY::isInputChannelStereoPair(int) const { return false; }

bool AY::isOutputChannelStereoPair(int) const { return false; }

bool AY::acceptsMidi() const { return true; }

bool AY::producesMidi() const { return false; }

double AY::getTailLengthSeconds() const { return 0.0; }

juce::AudioProcessorEditor* AY::createEditor() { return new AYGUI(*this); }

bool AY::hasEditor() const { return true; }

int AY::getNumParameters() { return numParameters; }

const juce::String AY::getParameterName(int index) { return parameterName(index); }

juce::String AY::getParameterName(int index, int maximumStringLength)
{
    return getParameterName(index).substring(0, maximumStringLength);
}

juce::String AY::getParameterID(int index) { return parameterName(index); }

float AY::getParameter(int index) { return processorCore.getParameter(index); }

const juce::String AY::getParameterText(int index)
{
    return juce::String(processorCore.plainValue(index), 2);
}

juce::String AY::getParameterText(int index, int maximumStringLength)
{
    return getParameterText(index).substring(0, maximumStringLength);
}

float AY::getParameterDefaultValue(int index)
{
    if (index < 0 || index >= numParameters)
        return 0.0f;
    // ChipType is never set at construction and so starts at 0 like every other default.
    return normalizeParameter(index, parameterTable[index].defaultPlain);
}

void AY::setParameter(int index, float value) { processorCore.setParameter(index, value); }

bool AY::isParameterAutomatable(int) const { return true; }

bool AY::isMetaParameter(int) const { return false; }

int AY::getNumPrograms() { return 1; }

int AY::getCurrentProgram() { return 0; }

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
    std::string text;
    processorCore.writeState(text);
    destData.append(text.data(), text.size());
}

void AY::setStateInformation(const void* data, int sizeInBytes)
{
    // A chunk that is empty or fails to parse changes nothing.
    if (data == nullptr || sizeInBytes <= 0)
        return;
    processorCore.loadState(static_cast<const uint8_t*>(data), sizeInBytes);
}

void AY::setParameterFromEngine(int32_t index, float normalized)
{
    setParameterNotifyingHost(index, normalized);
}

void AY::refreshHostDisplay()
{
    // The wrappers pass a refresh on to the host by posting a message, which takes a lock and
    // can allocate. Off the message thread (the audio thread after a program change) the
    // request is left for the timer.
    if (wrapperType == wrapperType_Undefined || juce::MessageManager::existsAndIsCurrentThread())
        updateHostDisplay();
    else
        hostDisplayPending.store(true, std::memory_order_release);
}

void AY::timerCallback()
{
    if (hostDisplayPending.exchange(false, std::memory_order_acq_rel))
        updateHostDisplay();
    // Changes made while the host renders nothing still reach the engine.
    processorCore.applyQueuedWhenIdle();
}

#pragma GCC diagnostic pop

} // namespace zoral

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new zoral::AY(); }
