#include "zoral/Render.h"

#include "processor/AY.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unistd.h>

namespace zoral::tool
{

std::vector<uint8_t> readWholeFile(const std::string& path)
{
    const juce::File file(juce::File::getCurrentWorkingDirectory().getChildFile(path));
    if (!file.existsAsFile())
        throw ToolError{path + ": no such file"};
    juce::MemoryBlock block;
    if (!file.loadFileAsData(block))
        throw ToolError{path + ": cannot be read"};
    const auto* p = static_cast<const uint8_t*>(block.getData());
    return std::vector<uint8_t>(p, p + block.getSize());
}

namespace
{

bool parseHexByte(const std::string& token, uint8_t& out)
{
    if (token.empty() || token.size() > 2)
        return false;
    unsigned value = 0;
    for (char c : token)
    {
        value <<= 4;
        if (c >= '0' && c <= '9')
            value |= static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            value |= static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            value |= static_cast<unsigned>(c - 'A' + 10);
        else
            return false;
    }
    out = static_cast<uint8_t>(value);
    return true;
}

bool parseSample(const std::string& token, int64_t& out)
{
    if (token.empty() || token.size() > 15)
        return false;
    int64_t v = 0;
    for (char c : token)
    {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    return true;
}

void sortEvents(std::vector<TimedEvent>& events)
{
    std::stable_sort(events.begin(), events.end(),
                     [](const TimedEvent& a, const TimedEvent& b) { return a.sample < b.sample; });
}

} // namespace

std::vector<TimedEvent> parseEventsText(const std::string& text, const std::string& name)
{
    std::vector<TimedEvent> events;
    size_t lineStart = 0;
    int lineNumber = 0;
    while (lineStart <= text.size())
    {
        size_t lineEnd = text.find('\n', lineStart);
        if (lineEnd == std::string::npos)
            lineEnd = text.size();
        ++lineNumber;
        std::string line = text.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();

        std::vector<std::string> tokens;
        size_t i = 0;
        while (i < line.size())
        {
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
                ++i;
            size_t j = i;
            while (j < line.size() && line[j] != ' ' && line[j] != '\t')
                ++j;
            if (j > i)
                tokens.push_back(line.substr(i, j - i));
            i = j;
        }
        if (tokens.empty() || tokens[0][0] == '#')
            continue;

        const std::string where = name + ":" + std::to_string(lineNumber) + ": ";
        if (tokens.size() < 3 || tokens.size() > 4)
            throw ToolError{where + "expected SAMPLE B0 B1 [B2], got \"" + line + "\""};
        TimedEvent e;
        if (!parseSample(tokens[0], e.sample))
            throw ToolError{where + "bad sample index \"" + tokens[0] + "\""};
        for (size_t k = 1; k < tokens.size(); ++k)
        {
            uint8_t b = 0;
            if (!parseHexByte(tokens[k], b))
                throw ToolError{where + "bad hex byte \"" + tokens[k] + "\""};
            e.bytes.push_back(b);
        }
        if (e.bytes[0] < 0x80)
            throw ToolError{where + "the first byte must be a status byte (80..FF)"};
        events.push_back(std::move(e));
    }
    sortEvents(events);
    return events;
}

std::vector<TimedEvent> parseMidiFile(const std::vector<uint8_t>& bytes, double sampleRate,
                                      const std::string& name)
{
    juce::MemoryInputStream in(bytes.data(), bytes.size(), false);
    juce::MidiFile file;
    int format = 0;
    if (!file.readFrom(in, true, &format))
        throw ToolError{name + ": not a valid Standard MIDI File"};
    if (format != 0 && format != 1)
        throw ToolError{name + ": MIDI file format " + std::to_string(format) +
                        " is not supported (only 0 and 1)"};
    file.convertTimestampTicksToSeconds();

    std::vector<TimedEvent> events;
    for (int t = 0; t < file.getNumTracks(); ++t)
    {
        const juce::MidiMessageSequence* track = file.getTrack(t);
        for (const juce::MidiMessageSequence::MidiEventHolder* holder : *track)
        {
            const juce::MidiMessage& m = holder->message;
            if (m.isMetaEvent() || m.isSysEx() || m.getRawDataSize() < 1)
                continue;
            TimedEvent e;
            e.sample = static_cast<int64_t>(std::floor(m.getTimeStamp() * sampleRate + 0.5));
            if (e.sample < 0)
                e.sample = 0;
            e.bytes.assign(m.getRawData(), m.getRawData() + m.getRawDataSize());
            events.push_back(std::move(e));
        }
    }
    // Tracks are merged by time; within one time, earlier tracks come first.
    sortEvents(events);
    return events;
}

std::vector<TimedEvent> readEvents(const std::string& path, double sampleRate)
{
    const std::vector<uint8_t> bytes = readWholeFile(path);
    if (bytes.size() >= 4 && std::equal(bytes.begin(), bytes.begin() + 4, "MThd"))
        return parseMidiFile(bytes, sampleRate, path);
    return parseEventsText(std::string(bytes.begin(), bytes.end()), path);
}

std::vector<float> renderEvents(AY& processor, const std::vector<TimedEvent>& events,
                                const RenderSettings& settings)
{
    const int64_t total =
        settings.samples ? *settings.samples
                         : (events.empty() ? 0 : events.back().sample) +
                               static_cast<int64_t>(std::llround(2.0 * settings.sampleRate));
    std::vector<float> out(static_cast<size_t>(std::max<int64_t>(total, 0)));

    processor.prepareToPlay(settings.sampleRate, settings.blockSize);
    juce::AudioBuffer<float> buffer(1, settings.blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize(4096);

    size_t next = 0;
    int lastPercent = -1;
    for (int64_t start = 0; start < total; start += settings.blockSize)
    {
        const int n = static_cast<int>(std::min<int64_t>(settings.blockSize, total - start));
        midi.clear();
        while (next < events.size() && events[next].sample < start + n)
        {
            const TimedEvent& e = events[next++];
            if (e.sample >= start)
                midi.addEvent(e.bytes.data(), static_cast<int>(e.bytes.size()),
                              static_cast<int>(e.sample - start));
        }
        buffer.setSize(1, n, false, false, true);
        buffer.clear();
        processor.processBlock(buffer, midi);
        std::copy(buffer.getReadPointer(0), buffer.getReadPointer(0) + n,
                  out.begin() + static_cast<std::ptrdiff_t>(start));

        if (settings.progress)
        {
            const int percent = static_cast<int>((start + n) * 100 / total);
            if (percent != lastPercent)
            {
                lastPercent = percent;
                const int width = 40;
                const int filled = percent * width / 100;
                std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(filled, '#').c_str(),
                             std::string(width - filled, ' ').c_str(), percent);
                std::fflush(stderr);
            }
        }
    }
    if (settings.progress && total > 0)
        std::fprintf(stderr, "\n");
    return out;
}

namespace
{

juce::File resolve(const std::string& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile(path);
}

// A sibling of the target with a unique name, so a failed write never leaves the target.
juce::File temporaryFor(const juce::File& target)
{
    juce::File temp = target.getSiblingFile("." + target.getFileName() + ".tmp-" +
                                            juce::String(static_cast<int>(::getpid())));
    temp.deleteFile(); // a FileOutputStream appends to an existing file
    return temp;
}

void commit(const juce::File& temp, const juce::File& target, const std::string& path)
{
    if (!temp.moveFileTo(target))
    {
        temp.deleteFile();
        throw ToolError{path + ": cannot be written"};
    }
}

} // namespace

void writeWavFile(const std::string& path, const std::vector<float>& samples, double sampleRate)
{
    const juce::File target = resolve(path);
    const juce::File temp = temporaryFor(target);
    {
        auto stream = std::make_unique<juce::FileOutputStream>(temp);
        if (!stream->openedOk())
            throw ToolError{path + ": cannot be written"};
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(stream.get(), sampleRate, 1, 32, {}, 0));
        if (writer == nullptr)
        {
            stream.reset();
            temp.deleteFile();
            throw ToolError{path + ": cannot write a WAV file at this sample rate"};
        }
        stream.release(); // the writer owns it now
        const float* channels[1] = {samples.data()};
        bool ok = true;
        constexpr size_t chunk = 1 << 16;
        for (size_t pos = 0; pos < samples.size() && ok; pos += chunk)
        {
            channels[0] = samples.data() + pos;
            ok = writer->writeFromFloatArrays(channels, 1,
                                              static_cast<int>(std::min(chunk, samples.size() - pos)));
        }
        ok = ok && writer->flush();
        writer.reset();
        if (!ok)
        {
            temp.deleteFile();
            throw ToolError{path + ": cannot be written"};
        }
    }
    commit(temp, target, path);
}

void writeFileAtomically(const std::string& path, const std::string& bytes)
{
    const juce::File target = resolve(path);
    const juce::File temp = temporaryFor(target);
    {
        juce::FileOutputStream stream(temp);
        if (!stream.openedOk() || !stream.write(bytes.data(), bytes.size()))
        {
            temp.deleteFile();
            throw ToolError{path + ": cannot be written"};
        }
        stream.flush();
        if (stream.getStatus().failed())
        {
            temp.deleteFile();
            throw ToolError{path + ": cannot be written"};
        }
    }
    commit(temp, target, path);
}

} // namespace zoral::tool
