// A small LV2 host for the tests: it finds the plug-in and its X11 UI in the built bundle
// with lilv, runs the plug-in with an audio output and an event input and output, saves its
// state through the state interface, and shows its UI in an X window of the host's.
//
// Like a real LV2 host on Linux it gives the UI its parent window (ui:parent), direct access
// to the plug-in instance (instance-access, which the UI requires) and calls the UI's idle
// interface often from the thread that created the UI. JUCE's LV2 UI makes that thread its
// message thread while the UI exists, and the idle calls are what runs its message loop
// (input, timers, repaints).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lv2host
{

class Host
{
  public:
    Host(const std::string& bundlePath, double sampleRate, int32_t maxBlockSize);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // "" once the plug-in runs, else what went wrong.
    const std::string& error() const;

    // Renders n samples (n up to the block size); parameter messages the plug-in writes to
    // its event output are kept.
    void run(int32_t n);

    // A property the plug-in set (patch:Set on its event output): the property's URI and the
    // value.
    struct ParameterMessage
    {
        std::string property;
        float value;
    };
    const std::vector<ParameterMessage>& parameterMessages() const;
    void clearParameterMessages();

    // The state the host would save (the plug-in's state text), or "" when saving failed.
    std::string saveState();

    // Loads a state text as a host restoring a session does; false when the plug-in has no
    // state interface or refuses it.
    bool restoreState(const std::string& stateText);

    // Opens the X11 UI in this parent window; "" on success, else what went wrong. The size
    // the UI asked for (ui:resize) is kept.
    std::string openUi(unsigned long parentWindow);
    void idleUi();
    void closeUi();
    int uiWidth() const;
    int uiHeight() const;

    // The plug-in's URI, the prefix of its property URIs.
    std::string pluginUri() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

// The bytes of a juce::MemoryBlock in its text form ("SIZE." then six bits per character),
// in which JUCE's LV2 wrapper stores the plug-in's state; "" if the text is not of that form.
std::string decodeMemoryBlockText(const std::string& text);
std::string encodeMemoryBlockText(const std::string& bytes);

} // namespace lv2host
