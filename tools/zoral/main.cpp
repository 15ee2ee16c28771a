// zoral: the instrument without a host. Renders MIDI through the real processor.
#include "Render.h"

#include "processor/AY.h"

#include <BinaryData.h>
#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <unistd.h>

namespace zoral::tool
{
namespace
{

const char* mainHelp = R"(zoral - the Zoral chip-sound instrument on the command line

Usage:
  zoral render INPUT -o OUT.wav [options]   render a MIDI file or an events text
  zoral demo [-o demo.wav]                  render the bundled demo piece
  zoral --help                              this text
  zoral render --help                       the render options

Exit status: 0 on success, 2 on any error (with a one-line message on standard error).
)";

const char* renderHelp = R"(zoral render INPUT -o OUT.wav [options]

Renders INPUT through the Zoral processor (construction, prepareToPlay, processBlock per
block) into a mono 32-bit float WAV file.

INPUT is a Standard MIDI File (format 0 or 1; all tracks merged, tempo changes honoured) when
it starts with "MThd", otherwise an events text: one message per line, "SAMPLE B0 B1 [B2]",
SAMPLE the absolute output sample (decimal), the bytes in hex (for example "0 90 45 7f").
Blank lines and lines starting with '#' are ignored.

Options:
  -o, --output OUT.wav   the WAV file to write (required)
  --sample-rate R        output sample rate in Hz (default 44100)
  --block N              samples per processBlock call, 1..65536 (default 512)
  --samples N            number of samples to render (default: the last event + 2 seconds)
  --track OUT.bin        also write the recorded register track (10 little-endian 16-bit
                         words per frame)

Nothing is written when an error occurs; outputs appear under their name only when complete.
)";

struct Options
{
    std::vector<std::string> positional;
    std::map<std::string, std::string> values;
    bool help = false;
};

// Options that take a value, with their short aliases.
const std::map<std::string, std::string> valueOptions = {
    {"-o", "--output"},         {"--output", "--output"}, {"--sample-rate", "--sample-rate"},
    {"--block", "--block"},     {"--samples", "--samples"}, {"--track", "--track"},
};

Options parseOptions(int argc, char** argv, int first)
{
    Options o;
    for (int i = first; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help")
        {
            o.help = true;
            continue;
        }
        const auto it = valueOptions.find(a);
        if (it != valueOptions.end())
        {
            if (i + 1 >= argc)
                throw ToolError{"option " + a + " needs a value"};
            o.values[it->second] = argv[++i];
            continue;
        }
        if (a.size() > 1 && a[0] == '-')
            throw ToolError{"unknown option " + a};
        o.positional.push_back(a);
    }
    return o;
}

double parseReal(const std::string& text, const std::string& option, double lo, double hi)
{
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !std::isfinite(v) || v < lo || v > hi)
        throw ToolError{"invalid value for " + option + ": \"" + text + "\""};
    return v;
}

int64_t parseInteger(const std::string& text, const std::string& option, int64_t lo, int64_t hi)
{
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || v < lo || v > hi)
        throw ToolError{"invalid value for " + option + ": \"" + text + "\""};
    return v;
}

std::string trackBytes(AY& processor)
{
    return processor.core().withEngine(
        [](Synth& s)
        {
            const TrackRing& ring = s.trackRing;
            std::string out;
            out.resize(static_cast<size_t>(ring.writeIndex) * 2);
            for (int32_t i = 0; i < ring.writeIndex; ++i)
            {
                out[2 * i] = static_cast<char>(ring.words[i] & 0xFF);
                out[2 * i + 1] = static_cast<char>(ring.words[i] >> 8);
            }
            return out;
        });
}

std::unique_ptr<AY> makeProcessor() { return std::make_unique<AY>(); }

void renderToFiles(const std::vector<TimedEvent>& events, const Options& o,
                   const std::string& output)
{
    RenderSettings settings;
    if (auto it = o.values.find("--sample-rate"); it != o.values.end())
        settings.sampleRate = parseReal(it->second, "--sample-rate", 1000.0, 1000000.0);
    if (auto it = o.values.find("--block"); it != o.values.end())
        settings.blockSize = static_cast<int32_t>(parseInteger(it->second, "--block", 1, 65536));
    if (auto it = o.values.find("--samples"); it != o.values.end())
        settings.samples = parseInteger(it->second, "--samples", 0, int64_t(1) << 34);
    settings.progress = ::isatty(STDERR_FILENO) != 0;

    auto processor = makeProcessor();
    const std::vector<float> audio = renderEvents(*processor, events, settings);

    // Write every output under a temporary name first; publish only when all succeeded.
    std::string track;
    const auto trackIt = o.values.find("--track");
    if (trackIt != o.values.end())
        track = trackBytes(*processor);
    writeWavFile(output, audio, settings.sampleRate);
    if (trackIt != o.values.end())
    {
        try
        {
            writeFileAtomically(trackIt->second, track);
        }
        catch (const ToolError&)
        {
            juce::File::getCurrentWorkingDirectory().getChildFile(output).deleteFile();
            throw;
        }
    }
}

int commandRender(int argc, char** argv)
{
    const Options o = parseOptions(argc, argv, 2);
    if (o.help)
    {
        std::fputs(renderHelp, stdout);
        return 0;
    }
    if (o.positional.size() != 1)
        throw ToolError{"render needs exactly one INPUT file (see zoral render --help)"};
    const auto out = o.values.find("--output");
    if (out == o.values.end())
        throw ToolError{"render needs -o OUT.wav (see zoral render --help)"};

    double rate = 44100.0;
    if (auto it = o.values.find("--sample-rate"); it != o.values.end())
        rate = parseReal(it->second, "--sample-rate", 1000.0, 1000000.0);
    const std::vector<TimedEvent> events = readEvents(o.positional[0], rate);
    renderToFiles(events, o, out->second);
    return 0;
}

int commandDemo(int argc, char** argv)
{
    Options o = parseOptions(argc, argv, 2);
    if (o.help)
    {
        std::puts("zoral demo [-o demo.wav]: renders the bundled demo piece at 44100 Hz.");
        return 0;
    }
    if (!o.positional.empty())
        throw ToolError{"demo takes no input file"};
    const std::string output = o.values.count("--output") ? o.values["--output"] : "demo.wav";
    const std::vector<uint8_t> midi(
        reinterpret_cast<const uint8_t*>(BinaryData::demo_mid),
        reinterpret_cast<const uint8_t*>(BinaryData::demo_mid) + BinaryData::demo_midSize);
    renderToFiles(parseMidiFile(midi, 44100.0, "demo.mid"), o, output);
    std::printf("%s\n", juce::File::getCurrentWorkingDirectory()
                            .getChildFile(output)
                            .getFullPathName()
                            .toRawUTF8());
    return 0;
}

int run(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fputs(mainHelp, stderr);
        return 2;
    }
    const std::string command = argv[1];
    if (command == "-h" || command == "--help" || command == "help")
    {
        std::fputs(mainHelp, stdout);
        return 0;
    }
    if (command == "render")
        return commandRender(argc, argv);
    if (command == "demo")
        return commandDemo(argc, argv);
    throw ToolError{"unknown command \"" + command + "\" (see zoral --help)"};
}

} // namespace
} // namespace zoral::tool

int main(int argc, char** argv)
{
    try
    {
        return zoral::tool::run(argc, argv);
    }
    catch (const zoral::tool::ToolError& e)
    {
        std::fprintf(stderr, "zoral: %s\n", e.message.c_str());
        return 2;
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "zoral: %s\n", e.what());
        return 2;
    }
}
