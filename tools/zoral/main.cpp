// zoral: the instrument without a host. Renders MIDI through the real processor.
#include "zoral/ExportCommands.h"
#include "zoral/FileCommands.h"
#include "zoral/Render.h"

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
                                            (--ym OUT.ym, --vgm OUT.vgm: register exports)
  zoral demo [-o demo.wav]                  render the bundled demo piece
  zoral convert IN -o OUT.ayins [--arpeggio K]
                                            import a VT2 sample or ornament, or an AFX
                                            effect, as an instrument file
  zoral convert TRACK.bin --to ym|vgm -o OUT [--clock HZ] [--rate FPS] [--chip ay|ym]
                                            a recorded track as a YM6 or VGM file
  zoral info FILE                           summarise an .ayins, .aystate, .afx or .bin
  zoral --help                              this text
  zoral render --help                       the render options

Exit status: 0 on success, 2 on any error (with a one-line message on standard error).
)";

const char* convertHelp = R"(zoral convert IN -o OUT.ayins [--arpeggio K]

Imports IN into instrument 0 of a new processor and writes that instrument's text:
  - a Vortex Tracker II sample (a text starting with "[Sample]") becomes the instrument table;
  - a Vortex Tracker II ornament ("[Ornament]") becomes arpeggio K (0..15, default 0);
  - an AYFXEdit effect (.afx) becomes the instrument table, one row per frame.
On failure the importer's reason (row or byte) is printed and nothing is written.

zoral convert TRACK.bin --to ym|vgm -o OUT [--clock HZ] [--rate FPS] [--chip ay|ym]

Converts a recorded track file into the registers of a real AY-3-8910 / YM2149 (channel A)
as a YM6 file or a VGM file. The track does not hold the settings it was played with: give
the chip clock (default 2000000 Hz), the frame rate (PlayRate, default 50) and the chip type
(ay or ym, default ay; only the VGM header carries it).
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
  --ym OUT.ym            also write the recorded frames as a YM6 file, and
  --vgm OUT.vgm          as a VGM file, for real-chip players; with either one -o may be
                         left out
  --state S.aystate      load this state first, as the host restores a project
  --instrument I.ayins   then load this instrument into the edited instrument and select
                         it, as "Load instrument" does
  --save-state OUT.aystate
                         write the state text after rendering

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
    {"--state", "--state"},     {"--instrument", "--instrument"},
    {"--save-state", "--save-state"}, {"--arpeggio", "--arpeggio"},
    {"--ym", "--ym"},           {"--vgm", "--vgm"},       {"--to", "--to"},
    {"--clock", "--clock"},     {"--rate", "--rate"},     {"--chip", "--chip"},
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

// The processor as a user sets it up: construction, then the state, then the instrument.
std::unique_ptr<AY> makeProcessor(const Options& o, const std::string* bundledState = nullptr)
{
    auto processor = std::make_unique<AY>();
    if (auto it = o.values.find("--state"); it != o.values.end())
        loadStateFile(*processor, it->second);
    else if (bundledState != nullptr)
        processor->setStateInformation(bundledState->data(),
                                       static_cast<int>(bundledState->size()));
    if (auto it = o.values.find("--instrument"); it != o.values.end())
        loadInstrumentFile(*processor, it->second);
    return processor;
}

RenderSettings renderSettings(const Options& o)
{
    RenderSettings settings;
    if (auto it = o.values.find("--sample-rate"); it != o.values.end())
        settings.sampleRate = parseReal(it->second, "--sample-rate", 1000.0, 1000000.0);
    if (auto it = o.values.find("--block"); it != o.values.end())
        settings.blockSize = static_cast<int32_t>(parseInteger(it->second, "--block", 1, 65536));
    if (auto it = o.values.find("--samples"); it != o.values.end())
        settings.samples = parseInteger(it->second, "--samples", 0, int64_t(1) << 34);
    settings.progress = ::isatty(STDERR_FILENO) != 0;
    return settings;
}

// Events are timed at settings.sampleRate, the rate they are rendered at.
void renderToFiles(const std::vector<TimedEvent>& events, const RenderSettings& settings,
                   const Options& o, const std::string& output,
                   const std::string* bundledState = nullptr)
{
    auto processor = makeProcessor(o, bundledState);
    const std::vector<float> audio = renderEvents(*processor, events, settings);

    // Every output is written under a temporary name and renamed when complete; if a later
    // one fails, the earlier ones are removed again, so a failure leaves nothing behind.
    std::vector<std::pair<std::string, std::string>> extras;
    if (auto it = o.values.find("--track"); it != o.values.end())
    {
        std::string track;
        processor->core().writeTrackFile(track);
        extras.emplace_back(it->second, std::move(track));
    }
    if (auto it = o.values.find("--save-state"); it != o.values.end())
        extras.emplace_back(it->second, stateText(*processor));
    const RenderExports exports{o.values.count("--ym") ? o.values.at("--ym") : "",
                                o.values.count("--vgm") ? o.values.at("--vgm") : ""};
    for (auto& file :
         renderExports(*processor, events, settings.sampleRate, static_cast<int64_t>(audio.size()),
                       o.positional.empty() ? "demo" : o.positional[0], exports))
        extras.push_back(std::move(file));

    std::vector<std::string> written;
    if (!output.empty())
    {
        writeWavFile(output, audio, settings.sampleRate);
        written.push_back(output);
    }
    try
    {
        for (const auto& [path, bytes] : extras)
        {
            writeFileAtomically(path, bytes);
            written.push_back(path);
        }
    }
    catch (const ToolError&)
    {
        for (const std::string& path : written)
            juce::File::getCurrentWorkingDirectory().getChildFile(path).deleteFile();
        throw;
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
    if (out == o.values.end() && !o.values.count("--ym") && !o.values.count("--vgm"))
        throw ToolError{"render needs -o OUT.wav (see zoral render --help)"};

    const RenderSettings settings = renderSettings(o);
    renderToFiles(readEvents(o.positional[0], settings.sampleRate), settings, o,
                  out == o.values.end() ? "" : out->second);
    return 0;
}

int commandDemo(int argc, char** argv)
{
    Options o = parseOptions(argc, argv, 2);
    if (o.help)
    {
        std::puts("zoral demo [-o demo.wav]: renders the bundled demo piece (44100 Hz unless\n"
                  "--sample-rate says otherwise) with the bundled instruments; takes the render\n"
                  "options too (--sample-rate, --block, --state, --track, ...).");
        return 0;
    }
    if (!o.positional.empty())
        throw ToolError{"demo takes no input file"};
    const std::string output = o.values.count("--output") ? o.values["--output"] : "demo.wav";
    const std::vector<uint8_t> midi(
        reinterpret_cast<const uint8_t*>(BinaryData::demo_mid),
        reinterpret_cast<const uint8_t*>(BinaryData::demo_mid) + BinaryData::demo_midSize);
    const std::string state(BinaryData::demo_aystate, BinaryData::demo_aystateSize);
    const RenderSettings settings = renderSettings(o);
    renderToFiles(parseMidiFile(midi, settings.sampleRate, "demo.mid"), settings, o, output,
                  &state);
    std::printf("%s\n", juce::File::getCurrentWorkingDirectory()
                            .getChildFile(output)
                            .getFullPathName()
                            .toRawUTF8());
    return 0;
}

int commandConvert(int argc, char** argv)
{
    const Options o = parseOptions(argc, argv, 2);
    if (o.help)
    {
        std::fputs(convertHelp, stdout);
        return 0;
    }
    if (o.positional.size() != 1)
        throw ToolError{"convert needs exactly one input file (see zoral convert --help)"};
    const auto out = o.values.find("--output");
    if (out == o.values.end())
        throw ToolError{"convert needs -o OUT.ayins (see zoral convert --help)"};
    if (auto to = o.values.find("--to"); to != o.values.end())
    {
        auto given = [&](const char* option) -> std::optional<std::string>
        {
            const auto it = o.values.find(option);
            return it == o.values.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
        convertTrack({o.positional[0], to->second, out->second, given("--clock"), given("--rate"),
                      given("--chip")});
        return 0;
    }
    int32_t arpeggio = 0;
    if (auto it = o.values.find("--arpeggio"); it != o.values.end())
        arpeggio = static_cast<int32_t>(parseInteger(it->second, "--arpeggio", 0, 15));
    writeFileAtomically(out->second, convertToInstrument(o.positional[0], arpeggio));
    return 0;
}

int commandInfo(int argc, char** argv)
{
    const Options o = parseOptions(argc, argv, 2);
    if (o.help)
    {
        std::puts("zoral info FILE: a summary of an .ayins, .aystate, .afx or track .bin file.");
        return 0;
    }
    if (o.positional.size() != 1)
        throw ToolError{"info needs exactly one file"};
    std::fputs(describeFile(o.positional[0]).c_str(), stdout);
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
    if (command == "convert")
        return commandConvert(argc, argv);
    if (command == "info")
        return commandInfo(argc, argv);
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
