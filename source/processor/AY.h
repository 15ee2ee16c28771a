// The plug-in's processor: JUCE's AudioProcessor around the engine core. It is some 100 MB,
// almost all of it the instrument bank, and comes from zeroed memory so that a new instance
// only makes the pages it uses resident.
#pragma once

#include "core/ProcessorCore.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>

namespace zoral
{

class AY : public juce::AudioProcessor,
           public juce::VSTCallbackHandler,
           public EngineHost,
           private juce::Timer
{
  public:
    AY();
    ~AY() override;

    static void* operator new(std::size_t size) { return allocateZeroed(size); }
    static void operator delete(void* p) noexcept { freeZeroed(p); }

    const juce::String getName() const override;
    void prepareToPlay(double sampleRate, int estimatedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using juce::AudioProcessor::processBlock;
    void reset() override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    const juce::String getInputChannelName(int index) const override;
    const juce::String getOutputChannelName(int index) const override;
    bool isInputChannelStereoPair(int index) const override;
    bool isOutputChannelStereoPair(int index) const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    double getTailLengthSeconds() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumParameters() override;
    const juce::String getParameterName(int index) override;
    juce::String getParameterName(int index, int maximumStringLength) override;
    float getParameter(int index) override;
    const juce::String getParameterText(int index) override;
    juce::String getParameterText(int index, int maximumStringLength) override;
    void setParameter(int index, float value) override;
    bool isParameterAutomatable(int index) const override;
    bool isMetaParameter(int index) const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int index, const juce::String& name) override;

    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    // VSTCallbackHandler: the VST 2.4 wrapper hands over the host's callback once, right after
    // construction; it carries the display refresh (see refreshHostDisplay).
    juce::pointer_sized_int handleVstManufacturerSpecific(juce::int32 index,
                                                          juce::pointer_sized_int value, void* ptr,
                                                          float opt) override;
    void handleVstHostCallbackAvailable(std::function<VstHostCallbackType>&& callback) override;

    // EngineHost: the engine's way to the host.
    void parameterChangedByEngine(int32_t index, float normalized) override;
    void refreshHostDisplay() override;

    ProcessorCore& core() { return processorCore; }

  private:
    // Passes on display refreshes asked for off the message thread (see refreshHostDisplay).
    void timerCallback() override;
    // Asks the host to read parameter texts and the program name again: on the message thread
    // inside a plug-in wrapper, on any thread outside one.
    void tellHostToRefresh();

    ProcessorCore processorCore;
    std::atomic<bool> hostDisplayPending{false};
    // The VST 2.4 host's callback, written once before vstHostAvailable is set.
    std::function<VstHostCallbackType> vstHost;
    std::atomic<bool> vstHostAvailable{false};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AY)
};

} // namespace zoral
