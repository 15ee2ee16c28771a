// Reads a WAV file through JUCE's WavAudioFormat, for the tests and checks that link JUCE
// (the others use WavFile.h).
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <string>
#include <vector>

namespace zoral::test
{

// Samples are stored per channel, not interleaved. readWav gives every channel the same length, so
// frames() can take it from the first one.
struct Wav
{
    std::string error; // empty when the file was read
    double sampleRate = 0.0;
    unsigned bitsPerSample = 0;
    bool floatingPoint = false;
    std::vector<std::vector<float>> channels;

    size_t frames() const { return channels.empty() ? 0 : channels[0].size(); }
    bool isFloat32() const { return floatingPoint && bitsPerSample == 32; }
};

inline Wav readWav(const std::string& path)
{
    Wav w;
    // juce::File expects an absolute path, so a relative one is resolved against the working
    // directory; an absolute one passes through getChildFile unchanged.
    const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile(path);
    juce::WavAudioFormat format;
    // The reader owns the stream once made; the true argument deletes the stream when no reader
    // can be made.
    std::unique_ptr<juce::AudioFormatReader> reader(
        format.createReaderFor(new juce::FileInputStream(file), true));
    if (reader == nullptr)
    {
        w.error = path + ": not a WAV file";
        return w;
    }
    const auto frames = static_cast<int>(reader->lengthInSamples);
    const auto numChannels = static_cast<int>(reader->numChannels);
    w.sampleRate = reader->sampleRate;
    w.bitsPerSample = reader->bitsPerSample;
    w.floatingPoint = reader->usesFloatingPointData;
    juce::AudioBuffer<float> buffer(numChannels, frames);
    if (!reader->read(&buffer, 0, frames, 0, true, true))
    {
        // The rate and format fields are already set here, but channels is still empty, so
        // frames() gives 0.
        w.error = path + ": cannot be read";
        return w;
    }
    for (int c = 0; c < numChannels; ++c)
        w.channels.emplace_back(buffer.getReadPointer(c), buffer.getReadPointer(c) + frames);
    return w;
}

} // namespace zoral::test
