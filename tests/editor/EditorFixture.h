// The editor on a real processor, with JUCE's message loop running headless, a stand-in for
// the host that records what reaches it, and fake file dialogs.
#pragma once

#include "editor/AYGUI.h"
#include "processor/AY.h"
#include "support/CoreTestAccess.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zoral::test
{

// What the host hears: parameter changes and requests to read names and values again.
struct HostRecorder : juce::AudioProcessorListener
{
    std::vector<std::pair<int, float>> parameters;
    int displayRefreshes = 0;

    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float value) override
    {
        parameters.emplace_back(index, value);
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override
    {
        ++displayRefreshes;
    }
    void clear()
    {
        parameters.clear();
        displayRefreshes = 0;
    }
};

// File dialogs that answer as the test says. A dialog or box stays open until the test
// answers it.
struct FakeDialogs : FileDialogs
{
    struct Log
    {
        std::vector<std::string> captions;
        std::vector<std::string> patterns;
        std::vector<std::string> errors;
        std::vector<std::string> questions; // files asked about before replacing them
        std::function<void(const juce::File&)> pendingChoice;
        std::function<void()> pendingBox;
        std::function<void(bool)> pendingQuestion;
    };
    std::shared_ptr<Log> log = std::make_shared<Log>();

    void chooseFile(const editor::FileActionInfo& action,
                    std::function<void(const juce::File&)> chosen) override
    {
        log->captions.push_back(action.caption);
        log->patterns.push_back(action.patterns);
        log->pendingChoice = std::move(chosen);
    }
    void showError(const juce::String& message, std::function<void()> dismissed) override
    {
        log->errors.push_back(message.toStdString());
        log->pendingBox = std::move(dismissed);
    }
    void confirmReplace(const editor::FileActionInfo&, const juce::File& file,
                        std::function<void(bool)> answered) override
    {
        log->questions.push_back(file.getFileName().toStdString());
        log->pendingQuestion = std::move(answered);
    }
};

// JUCE's GUI for the whole test program; editors are destroyed before it.
class JuceGuiEnvironment : public ::testing::Environment
{
  public:
    void SetUp() override { gui = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { gui.reset(); }

  private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> gui;
};

class EditorTest : public ::testing::Test
{
  protected:
    EditorTest()
    {
        processor->prepareToPlay(44100.0, blockSize);
        processor->addListener(&host);
    }

    ~EditorTest() override
    {
        editor.reset();
        processor->removeListener(&host);
    }

    // Opens the editor with fake dialogs.
    AYGUI& open()
    {
        editor = std::make_unique<AYGUI>(*processor);
        auto fake = std::make_unique<FakeDialogs>();
        dialogs = fake->log;
        editor->setFileDialogs(std::move(fake));
        return *editor;
    }

    // One audio block, as the host renders it: queued edits and selections apply.
    void renderBlock(const std::vector<std::vector<uint8_t>>& messages = {})
    {
        juce::AudioBuffer<float> buffer(1, blockSize);
        juce::MidiBuffer midi;
        for (const auto& m : messages)
            midi.addEvent(m.data(), static_cast<int>(m.size()), 0);
        processor->processBlock(buffer, midi);
    }

    // Delivers the messages JUCE has posted (asynchronous notifications, clicks).
    static void pump() { juce::MessageManager::getInstance()->runDispatchLoopUntil(30); }

    ProcessorCore& core() { return processor->core(); }

    // Runs f on the engine with the audio stopped: for setting up what a file would hold.
    template <typename F> void withSynth(F&& f)
    {
        CoreTestAccess::withEngine(core(),
                                   [&](Synth& s)
                                   {
                                       f(s);
                                       return 0;
                                   });
    }

    static constexpr int blockSize = 512;
    std::unique_ptr<AY> processor = std::make_unique<AY>();
    HostRecorder host;
    std::unique_ptr<AYGUI> editor;
    std::shared_ptr<FakeDialogs::Log> dialogs;
};

} // namespace zoral::test
