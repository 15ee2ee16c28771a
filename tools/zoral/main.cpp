// zoral: the instrument without a host. Renders MIDI through the real processor.
#include "zoral/Arguments.h"
#include "zoral/Events.h"
#include "zoral/ExportCommands.h"
#include "zoral/FileCommands.h"
#include "zoral/Outputs.h"
#include "zoral/Render.h"
#include "zoral/Screenshot.h"

#include "processor/AY.h"

#include <BinaryData.h>
#include <CLI/CLI.hpp>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <utility>

namespace zoral::tool
{
namespace
{

const char* const eventsTextHelp =
    "INPUT is a Standard MIDI File (format 0 or 1; all tracks merged, tempo changes honoured)\n"
    "when it starts with \"MThd\", otherwise an events text: one MIDI message per line,\n"
    "\"SAMPLE B0 B1 [B2]\", SAMPLE the absolute output sample (decimal), then the message's\n"
    "bytes in hex, exactly as many as its status byte takes (for example \"0 90 45 7f\",\n"
    "\"9000 c0 03\"). Blank lines and lines starting with '#' are ignored.";

const std::string limitsHelp =
    "A render is at most " + std::to_string(maxRenderSamples) +
    " samples long (6 h 18 min at 44.1 kHz), and no event\n"
    "may lie beyond that; input files are at most 1 GiB.\n"
    "The outputs are checked before rendering and replace existing files only when all of\n"
    "them are complete: on any error every existing file is left as it was.";

// Everything the render and demo commands take.
struct RenderOptions
{
    // Stays empty for the demo, whose events come from bundled data; renderToFiles then registers
    // no input file and passes "demo" to the exports instead.
    std::string input;
    std::string output;
    double sampleRate = 44100.0;
    int32_t blockSize = 512;
    // -1 means not given. The option accepts 0 and up, so 0 remains a real request for an empty
    // render.
    int64_t samples = -1;
    // For this path and those below, empty means the option was not given, and the matching step
    // is skipped.
    std::string track;
    std::string state;
    std::string instrument;
    std::string saveState;
    std::string ym;  // the recorded frames as a YM6 file
    std::string vgm; // and as a VGM file
};

// Serves two separate jobs: without `to` the input is imported as an instrument, with it a
// recorded track is converted. runConvert refuses options that belong to the other job.
struct ConvertOptions
{
    std::string input;
    std::string output;
    int32_t arpeggio = 0;
    // The default of 0 is also a valid arpeggio, so the number alone cannot show whether the user
    // asked for it.
    bool arpeggioGiven = false;
    // A track file to a real chip's registers: --to ym|vgm with --clock, --rate, --chip.
    std::optional<std::string> to;
    // Optional, so that runConvert can tell a given value from a missing one and refuse it when
    // `to` is absent.
    std::optional<std::string> clock;
    std::optional<std::string> rate;
    std::optional<std::string> chip;
};

// A CLI11 check returns an empty string to accept and a message to refuse. NaN compares false with
// both ends of a range, so a range test alone could let it through; "nan", "inf" and an
// overflowing "1e999" are refused here. Text without a number reads as 0 and passes, leaving it to
// the parser's own conversion.
std::string finiteNumber(const std::string& text)
{
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    return std::isfinite(v) ? std::string() : "not a finite number: " + inQuotes(text);
}

// Shared by render and demo. The parser keeps references to the fields of `o`, so `o` must outlive
// the parse, and defaults that the help should show must be set before they are captured.
void addRenderOptions(CLI::App& command, RenderOptions& o)
{
    command.add_option("--sample-rate", o.sampleRate, "output sample rate in Hz")
        ->type_name("R")
        ->check(finiteNumber)
        ->check(CLI::Range(1000.0, 1000000.0))
        ->capture_default_str();
    command.add_option("--block", o.blockSize, "samples per processBlock call")
        ->type_name("N")
        ->check(CLI::Range(1, 65536))
        ->capture_default_str();
    // No default is captured here, because the help would then show the internal -1.
    command
        .add_option("--samples", o.samples,
                    "number of samples to render (default: the last event + 2 seconds)")
        ->type_name("N")
        ->check(CLI::Range(int64_t(0), maxRenderSamples));
    command
        .add_option("--track", o.track,
                    "also write the register track (ten 16-bit words per frame)")
        ->type_name("OUT.bin");
    command.add_option("--state", o.state, "load this state first, as a host restores a project")
        ->type_name("S.aystate");
    command
        .add_option("--instrument", o.instrument,
                    "then load this instrument into the edited slot and select it")
        ->type_name("I.ayins");
    command.add_option("--save-state", o.saveState, "write the state text after rendering")
        ->type_name("OUT.aystate");
    command
        .add_option("--ym", o.ym,
                    "also write the recorded frames as a YM6 file, for real-chip players")
        ->type_name("OUT.ym");
    command.add_option("--vgm", o.vgm, "and as a VGM file")->type_name("OUT.vgm");
}

// The processor as a user sets it up: construction, then the state, then the instrument.
std::unique_ptr<AY> makeProcessor(const RenderOptions& o, const std::string* bundledState)
{
    auto processor = std::make_unique<AY>();
    // A state given by the user replaces the bundled one; the two are not combined. With neither,
    // the processor keeps what its constructor set.
    if (!o.state.empty())
        loadStateFile(*processor, o.state);
    else if (bundledState != nullptr)
        processor->setStateInformation(bundledState->data(),
                                       static_cast<int>(bundledState->size()));
    // Comes last so that the instrument is applied on top of whatever the state set up.
    if (!o.instrument.empty())
        loadInstrumentFile(*processor, o.instrument);
    return processor;
}

RenderSettings renderSettings(const RenderOptions& o)
{
    RenderSettings settings;
    settings.sampleRate = o.sampleRate;
    settings.blockSize = o.blockSize;
    // Left unset otherwise, which makes renderLength work the length out from the last event.
    if (o.samples >= 0)
        settings.samples = o.samples;
    // The bar redraws itself with carriage returns, which would only clutter a log file, so it is
    // shown on a terminal alone.
    settings.progress = standardErrorIsTerminal();
    return settings;
}

// Checks and creates every output, reads the events (given, or from `readInput`), renders
// into the WAV's temporary and commits all outputs together. Events are timed at the rate
// they are rendered at.
template <typename ReadEvents>
void renderToFiles(const RenderOptions& o, ReadEvents&& readInput,
                   const std::string* bundledState = nullptr)
{
    // A throw from any step below leaves before commit is reached, which is what lets a failed
    // render keep the existing files.
    OutputSet outputs;
    if (!o.input.empty())
        outputs.addInput(o.input, "the input");
    if (!o.state.empty())
        outputs.addInput(o.state, "the --state file");
    if (!o.instrument.empty())
        outputs.addInput(o.instrument, "the --instrument file");
    // With --ym or --vgm the WAV may be left out.
    const size_t wav = o.output.empty() ? 0 : outputs.addOutput(o.output, "-o");
    // A 0 for an absent option is just a placeholder. Later steps decide by the option's path and
    // not by this number, so a new output needs the same test where it is written.
    const size_t track = o.track.empty() ? 0 : outputs.addOutput(o.track, "--track");
    const size_t saved = o.saveState.empty() ? 0 : outputs.addOutput(o.saveState, "--save-state");
    const size_t ym = o.ym.empty() ? 0 : outputs.addOutput(o.ym, "--ym");
    const size_t vgm = o.vgm.empty() ? 0 : outputs.addOutput(o.vgm, "--vgm");

    // One settings object serves the reader, the WAV header and the render, so their rates agree.
    // An event one second into a MIDI file is sample 44100 at 44.1 kHz but 48000 at 48 kHz.
    const RenderSettings settings = renderSettings(o);
    const std::vector<TimedEvent> events = readInput(settings.sampleRate);
    auto processor = makeProcessor(o, bundledState);

    // Without a WAV the events are still played, into a sink that drops the samples, because the
    // exports, the track and the saved state are taken from the processor afterwards.
    if (!o.output.empty())
    {
        WavStream stream(outputs.descriptor(wav), o.output, settings.sampleRate);
        renderEvents(*processor, events, settings,
                     [&stream](const float* samples, int32_t count)
                     { stream.write(samples, count); });
        // Must come before commit: a late write error throws here, whereas the destructor alone
        // would lose it and let an incomplete WAV be committed.
        stream.finish();
    }
    else
        renderEvents(*processor, events, settings, [](const float*, int32_t) {});

    // The path tells which handle the bytes belong to. With only --vgm given, its path differs
    // from the empty o.ym, so the vgm handle is used.
    for (const auto& [path, bytes] :
         renderExports(*processor, renderLength(events, settings),
                       o.input.empty() ? "demo" : o.input, {o.ym, o.vgm}))
        outputs.write(path == o.ym ? ym : vgm, bytes.data(), bytes.size());

    if (!o.track.empty())
    {
        std::string bytes;
        processor->core().writeTrackFile(bytes);
        outputs.write(track, bytes.data(), bytes.size());
    }
    if (!o.saveState.empty())
        saveStateText(*processor, outputs, saved);
    outputs.commit();
}

void runRender(const RenderOptions& o)
{
    // The track and the saved state do not count as a main output: a render with only --track is
    // refused before any file is opened.
    if (o.output.empty() && o.ym.empty() && o.vgm.empty())
        throw ToolError{"render needs -o OUT.wav, --ym OUT.ym or --vgm OUT.vgm (see zoral render "
                        "--help)"};
    renderToFiles(o, [&o](double rate) { return readEvents(o.input, rate); });
}

void runDemo(const RenderOptions& o)
{
    // Built with an explicit size, so the bytes are taken whole without relying on a terminator.
    // It must live until renderToFiles returns, which gets only a pointer to it.
    const std::string state(BinaryData::demo_aystate, BinaryData::demo_aystateSize);
    renderToFiles(
        o,
        [](double rate)
        {
            return parseMidiFile(reinterpret_cast<const uint8_t*>(BinaryData::demo_mid),
                                 static_cast<size_t>(BinaryData::demo_midSize), rate, "demo.mid");
        },
        &state);
    // Printed after the commit, so a path on standard output means the files are in place. If this
    // write fails the command still ends with status 2, although the files have been replaced. An
    // absolute path from the user is kept, and a relative one is completed from the working
    // directory.
    writeText(stdout, juce::File::getCurrentWorkingDirectory()
                              .getChildFile(juce::String::fromUTF8(o.output.c_str()))
                              .getFullPathName()
                              .toStdString() +
                          "\n");
}

void runConvert(const ConvertOptions& o)
{
    if (o.to)
    {
        if (o.arpeggioGiven)
            throw ToolError{"--arpeggio is for an imported ornament, not for --to (see zoral "
                            "convert --help)"};
        convertTrack({o.input, *o.to, o.output, o.clock, o.rate, o.chip});
        return;
    }
    // These options have no effect on an import, so they are refused instead of being ignored.
    // When several are given, the first in the order clock, rate, chip is named.
    for (const auto& [given, option] :
         {std::pair{o.clock.has_value(), "--clock"}, std::pair{o.rate.has_value(), "--rate"},
          std::pair{o.chip.has_value(), "--chip"}})
        if (given)
            throw ToolError{std::string(option) +
                            " goes with --to ym|vgm, the conversion of a track file (see zoral "
                            "convert --help)"};
    OutputSet outputs;
    outputs.addInput(o.input, "the input");
    const size_t out = outputs.addOutput(o.output, "-o");
    // The whole text is built before anything is written, so an import that throws has put no
    // bytes in the output.
    const std::string text = convertToInstrument(o.input, o.arpeggio);
    outputs.write(out, text.data(), text.size());
    outputs.commit();
}

// A parser's message on one line, with any long or unprintable argument it quotes cut short.
std::string oneLine(const std::string& message)
{
    // Splits the message at spaces and newlines and joins the words with single spaces, so "a\n\n
    // b" becomes "a b". Other control characters stay inside a word and are escaped there; a tab
    // comes out as \x09.
    std::string out;
    std::string word;
    auto flush = [&]()
    {
        // A plain word of 100 bytes is cut to its first 16, "..." and its last 29, which makes 48.
        out += shown(word, 48);
        word.clear();
    };
    for (char c : message)
    {
        if (c == '\n' || c == ' ')
        {
            flush();
            // Skipping the space when one is already there collapses runs of separators, and
            // testing for empty output avoids a leading one.
            if (!out.empty() && out.back() != ' ')
                out += ' ';
        }
        else
        {
            word += c;
        }
    }
    flush();
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

// Declares the commands, handles the cases the parser should not see, parses, then runs the one
// command chosen. Returns 0 or 2 itself; other failures leave as exceptions, which main prints and
// turns into 2.
int run(int argc, char** argv)
{
    CLI::App app{"zoral - the Zoral chip-sound instrument on the command line", "zoral"};
    app.require_subcommand(1);
    app.footer("Run zoral COMMAND --help for a command's options.\n"
               "Exit status: 0 on success, 2 on any error (with a one-line message on "
               "standard error).");

    // The parser stores references to these option structs, so they live in this function until
    // the chosen command has run.
    RenderOptions render;
    CLI::App* renderCommand =
        app.add_subcommand("render", "render a MIDI file or an events text to a WAV file");
    renderCommand->add_option("INPUT", render.input, "the MIDI file or events text")->required();
    renderCommand
        ->add_option("-o,--output", render.output,
                     "the WAV file to write (required unless --ym or --vgm is given)")
        ->type_name("OUT.wav");
    addRenderOptions(*renderCommand, render);
    renderCommand->footer(
        "Renders INPUT through the Zoral processor (construction, prepareToPlay, processBlock\n"
        "per block) into a mono 32-bit float WAV file.\n\n" +
        std::string(eventsTextHelp) + "\n\n" + limitsHelp);

    RenderOptions demo;
    // Set before the option is added, since the default shown in the help is read from the
    // variable at that moment.
    demo.output = "demo.wav";
    CLI::App* demoCommand = app.add_subcommand("demo", "render the bundled demo piece");
    demoCommand->add_option("-o,--output", demo.output, "the WAV file to write")
        ->type_name("OUT.wav")
        ->capture_default_str();
    addRenderOptions(*demoCommand, demo);
    demoCommand->footer("Renders the bundled demo piece (44100 Hz unless --sample-rate says "
                        "otherwise) with the\nbundled instruments, and prints the WAV file's "
                        "path.\n\n" +
                        limitsHelp);

    ConvertOptions convert;
    CLI::App* convertCommand = app.add_subcommand(
        "convert", "import a VT2 sample or ornament, or an AFX effect, as an instrument file");
    convertCommand->footer(
        "Imports IN into instrument 0 of a new processor and writes that instrument's text:\n"
        "  - a Vortex Tracker II sample (a text starting with \"[Sample]\") becomes the\n"
        "    instrument table;\n"
        "  - a Vortex Tracker II ornament (\"[Ornament]\") becomes arpeggio K;\n"
        "  - an AYFXEdit effect (.afx) becomes the instrument table, one row per frame.\n"
        "On failure the importer's reason (row or byte) is printed and nothing is written.\n\n"
        "With --to ym|vgm, IN is a recorded track file (.bin) instead, converted into the\n"
        "registers of a real AY-3-8910 / YM2149 (channel A) as a YM6 or a VGM file. A track\n"
        "does not hold the settings it was played with: give them with --clock, --rate and\n"
        "--chip.");
    convertCommand->add_option("IN", convert.input, "the file to import or convert")->required();
    convertCommand
        ->add_option("-o,--output", convert.output,
                     "the instrument file to write (with --to: the YM6 or VGM file)")
        ->type_name("OUT")
        ->required();
    // Kept so that, after parsing, its count can tell an explicit --arpeggio 0 from the default.
    CLI::Option* arpeggioOption =
        convertCommand
            ->add_option("--arpeggio", convert.arpeggio, "the arpeggio an ornament becomes")
            ->type_name("K")
            ->check(CLI::Range(0, 15))
            ->capture_default_str();
    convertCommand
        ->add_option("--to", convert.to,
                     "convert a recorded track file (.bin) into a YM6 or a VGM file instead")
        ->type_name("ym|vgm");
    convertCommand
        ->add_option("--clock", convert.clock,
                     "with --to: the chip clock the track was played with, in Hz (default 2000000)")
        ->type_name("HZ");
    convertCommand
        ->add_option("--rate", convert.rate, "with --to: its frame rate, PlayRate (default 50)")
        ->type_name("FPS");
    convertCommand
        ->add_option("--chip", convert.chip,
                     "with --to: the chip type, ay or ym (default ay; only VGM carries it)")
        ->type_name("ay|ym");

    std::string infoFile;
    CLI::App* infoCommand =
        app.add_subcommand("info", "summarise an .ayins, .aystate, .afx or track .bin file");
    infoCommand->add_option("FILE", infoFile, "the file to describe")->required();

    ScreenshotOptions screenshot;
    CLI::App* screenshotCommand = app.add_subcommand(
        "screenshot", "draw the editor window into a PNG file, without a display");
    screenshotCommand->add_option("-o,--output", screenshot.output, "the PNG file to write")
        ->type_name("OUT.png")
        ->required();
    screenshotCommand
        ->add_option("--state", screenshot.state,
                     "load this state first, as the host restores a project")
        ->type_name("S.aystate");
    // Only real slots are accepted, from 0 to numInstruments - 1. The struct's own -1 therefore
    // cannot be typed and means that no instrument is chosen.
    screenshotCommand
        ->add_option("--instrument", screenshot.instrument,
                     "then edit and play instrument N, as choosing it in the editor does")
        ->type_name("N")
        ->check(CLI::Range(0, numInstruments - 1));
    screenshotCommand->add_option("--scale", screenshot.scale, "device pixels per editor pixel")
        ->type_name("F")
        ->check(CLI::Range(1.0, 4.0))
        ->capture_default_str();
    screenshotCommand->footer("Draws the editor window as it opens: 980 x 700 pixels, or "
                              "1960 x 1400 with --scale 2\n(drawn at that resolution, not "
                              "enlarged).");

    // Running without a command is an error, so the help goes to standard error with status 2;
    // asked for with "help" or --help, it goes to standard output with status 0.
    if (argc < 2)
    {
        std::fputs(app.help().c_str(), stderr);
        return 2;
    }
    const std::string first = argv[1];
    // No subcommand has this name, so it must be caught before the parser and the check for
    // unknown commands.
    if (first == "help")
    {
        writeText(stdout, app.help());
        return 0;
    }
    // Must list every subcommand added above: one left out here would be refused as unknown before
    // the parser sees it.
    const bool known = first == "render" || first == "demo" || first == "convert" ||
                       first == "info" || first == "screenshot";
    // A first argument that starts with a dash, or is empty, goes on to the parser, which handles
    // --help and reports bad options.
    if (!first.empty() && first[0] != '-' && !known)
        throw ToolError{"unknown command " + inQuotes(first) + " (see zoral --help)"};

    try
    {
        app.parse(argc, argv);
    }
    catch (const CLI::Success&)
    {
        // CLI11 throws Success for --help. It derives from ParseError, so this handler must stand
        // before the next one, or asking for help would be reported as an error. The help text is
        // that of the subcommand if one was already recognised.
        writeText(stdout, app.help());
        return 0;
    }
    catch (const CLI::ParseError& e)
    {
        std::string where = "zoral";
        // Adds the subcommand reached before the error, so a bad --block value in render points to
        // "zoral render --help" and not to the general help.
        for (const CLI::App* command : app.get_subcommands())
            where += " " + command->get_name();
        throw ToolError{oneLine(e.what()) + " (see " + where + " --help)"};
    }

    if (renderCommand->parsed())
        runRender(render);
    else if (demoCommand->parsed())
        runDemo(demo);
    else if (convertCommand->parsed())
    {
        // Can only be read after parsing, and runConvert relies on it to refuse --arpeggio
        // together with --to.
        convert.arpeggioGiven = arpeggioOption->count() > 0;
        runConvert(convert);
    }
    else if (infoCommand->parsed())
        writeText(stdout, describeFile(infoFile));
    else if (screenshotCommand->parsed())
        runScreenshot(screenshot);
    return 0;
}

} // namespace
} // namespace zoral::tool

int main(int argc, char** argv)
{
#ifdef SIGXFSZ
    // A file size limit then fails the write with a message instead of killing the process
    // with its temporaries in place; so does a closed pipe on standard output or error.
    std::signal(SIGXFSZ, SIG_IGN);
    // A write to a closed pipe then returns an error, which writeText reports as a ToolError.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    // Reading the arguments is inside the try as well, so a failure there also ends with a message
    // and status 2.
    try
    {
        // The pointers below refer into these strings, so the vector must stay alive and unchanged
        // until run returns.
        const std::vector<std::string> arguments = zoral::tool::utf8Arguments(argc, argv);
        std::vector<char*> pointers;
        for (const std::string& a : arguments)
            pointers.push_back(const_cast<char*>(a.c_str()));
        // Keeps the convention that argv[argc] is null; the count passed to run leaves this entry
        // out.
        pointers.push_back(nullptr);
        return zoral::tool::run(static_cast<int>(arguments.size()), pointers.data());
    }
    catch (const zoral::tool::ToolError& e)
    {
        // ToolError does not derive from std::exception, so the general handler below would not
        // catch it.
        std::fprintf(stderr, "zoral: %s\n", e.message.c_str());
    }
    catch (const std::bad_alloc&)
    {
        // Must precede the std::exception handler, which would otherwise take it as its base
        // class. The message is fixed text, so printing it needs no new string.
        std::fprintf(stderr, "zoral: out of memory\n");
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "zoral: %s\n", e.what());
    }
    // Reached only after one of the handlers above, so each reported failure gives the same
    // status.
    return 2;
}
