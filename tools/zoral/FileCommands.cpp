/*
 * Loads, saves, converts and summarises the project's files, leaving the parsing to a processor's
 * core and the track file readers. Each reading function fetches the file, chooses a reader by its
 * first bytes or its extension, and turns a parse error into a ToolError that names the path. The
 * load functions change the processor they are given; conversion and description work on a fresh
 * one of their own, so their results depend only on the file. Saving runs the other way, streaming
 * the state text into an OutputSet in pieces.
 */
#include "zoral/FileCommands.h"

#include "zoral/Events.h"
#include "zoral/Outputs.h"
#include "zoral/ToolError.h"

#include "files/InstrumentText.h"
#include "files/ParseError.h"
#include "files/TrackFile.h"
#include "processor/AY.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>

namespace zoral::tool
{

namespace
{

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
// getParameterText is deprecated in JUCE, so the warning is switched off for this one function and
// nothing else.
std::string parameterLine(AY& p, int index)
{
    return std::string(parameterName(index)) + " = " + p.getParameterText(index).toStdString();
}
#pragma GCC diagnostic pop

std::string failure(const std::string& path, const char* what, const ParseError& e)
{
    return shown(path) + ": " + what + " (" + describeParseError(e) + ")";
}

// Skips leading spaces and the control characters 9 to 13 (tab, line feed, vertical tab, form
// feed, carriage return), then compares exactly, case included. i never passes file.size, so the
// subtraction cannot wrap, and the length test comes first so that memcmp stays inside the file.
bool startsWithTag(const FileData& file, const std::string& tag)
{
    const uint8_t* bytes = file.data();
    size_t i = 0;
    while (i < file.size && (bytes[i] == ' ' || (bytes[i] >= 9 && bytes[i] <= 13)))
        ++i;
    return file.size - i >= tag.size() && std::memcmp(bytes + i, tag.data(), tag.size()) == 0;
}

// Sizes up to maxInputBytes, which the readers' 32-bit sizes hold.
int32_t sizeOf(const FileData& file)
{
    return static_cast<int32_t>(file.size);
}

// Returns the extension with its dot, in lower case: "X.AFX" gives ".afx". A dot in a folder name
// does not count, so "a.b/c" gives "".
std::string extensionOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return "";
    std::string e = path.substr(dot);
    // tolower is undefined for negative values other than EOF, which a plain char above 127 can
    // be; hence the unsigned char parameter.
    std::transform(e.begin(), e.end(), e.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return e;
}

std::string quotedName(const Instrument& ins)
{
    // The length is clamped to the name's capacity before the excerpt is taken, so even an
    // out-of-range nameLength cannot lead past the array.
    return quotedExcerpt(ins.name, static_cast<size_t>(std::clamp(ins.nameLength, 0, nameCapacity)),
                         nameCapacity);
}

std::string describeTables(const Instrument& ins)
{
    std::ostringstream o;
    o << "  table: " << ins.length << " row" << (ins.length == 1 ? "" : "s") << ", loop "
      << ins.loop << "\n";
    // An arpeggio of one row with interval 0 and no plus flag counts as unused and is left out.
    // Others list their first 16 intervals at most, a set flag shown as "+": rows 0, 4 and a
    // flagged 7 read "intervals 0 4 7+".
    for (int a = 0; a < numArpeggios; ++a)
    {
        const Arpeggio& arp = ins.arpeggios[a];
        bool plain = arp.length == 1 && arp.rows[0].interval == 0 && arp.rows[0].iPlus == 0;
        if (plain)
            continue;
        o << "  arpeggio " << a << ": " << arp.length << " row" << (arp.length == 1 ? "" : "s")
          << ", loop " << arp.loop << ", intervals";
        for (int32_t k = 0; k < std::min(arp.length, 16); ++k)
            o << " " << arp.rows[k].interval << (arp.rows[k].iPlus ? "+" : "");
        if (arp.length > 16)
            o << " ...";
        o << "\n";
    }
    return o.str();
}

// Track files and effects carry no frame rate of their own: they are described at the
// default PlayRate.
const double defaultFrameRate = parameterTable[pPlayRate].defaultPlain;

std::unique_ptr<AY> freshProcessor()
{
    return std::make_unique<AY>();
}

} // namespace

namespace
{

FileData mappedInput(const std::string& path)
{
    FileData file;
    readInputFile(path, file, FileAccess::mapLarge);
    return file;
}

} // namespace

// The members are initialised in the order they are declared, so the file is mapped before the
// guard is given it. Destruction runs the other way and ends the guard while the data still
// exists. Swapping the declarations would break both.
WatchedInput::WatchedInput(const std::string& path) : data(mappedInput(path)), guard(data, path) {}

void loadStateFile(AY& processor, const std::string& path)
{
    // A full bank is some 70 MB of text: mapped, not copied.
    const WatchedInput input(path);
    // `file` refers into `input`, which therefore has to stay alive until loadState() returns.
    const FileData& file = input.file();
    ParseError e;
    if (!processor.core().loadState(file.data(), sizeOf(file), &e))
        throw ToolError{failure(path, "not a valid state file", e)};
}

void loadInstrumentFile(AY& processor, const std::string& path)
{
    // Read with the default access rather than mapped, so unlike loadStateFile() this needs no
    // guard.
    FileData file;
    readInputFile(path, file);
    loadInstrumentData(processor, file, path);
}

void loadInstrumentData(AY& processor, const FileData& file, const std::string& path)
{
    ParseError e;
    if (!processor.core().loadInstrument(file.data(), sizeOf(file), &e))
        throw ToolError{failure(path, "not a valid instrument file", e)};
}

void saveStateText(AY& processor, OutputSet& outputs, size_t index)
{
    // Pieces of a quarter MiB: on the development machine one write() of a whole 70 MB text
    // spent most of its time in the kernel setting up page-cache pages and took several times
    // as long as the same bytes in pieces of up to 1 MiB, and 16 KiB pieces cost a system
    // call per 16 KiB. A write error is kept and thrown once the writer is done.
    constexpr size_t pieceBytes = size_t{1} << 18;
    // The sink is a function with a context pointer, and its lambda captures nothing, so what it
    // needs travels in this struct. It lives on the stack, so it serves only for the length of the
    // writeState() call.
    struct Target
    {
        OutputSet& outputs;
        size_t index;
        std::optional<ToolError> error;
    } target{outputs, index, {}};
    processor.core().writeState(TextSink{&target,
                                         [](void* context, const char* data, size_t size)
                                         {
                                             auto& t = *static_cast<Target*>(context);
                                             // After the first failure the remaining pieces are
                                             // dropped. The writer still formats the text to its
                                             // end, but the error reported is the first one.
                                             if (t.error)
                                                 return;
                                             try
                                             {
                                                 t.outputs.write(t.index, data, size);
                                             }
                                             catch (ToolError& e)
                                             {
                                                 t.error = std::move(e);
                                             }
                                         }},
                                pieceBytes);
    // Thrown only here, so that the exception does not pass through the core's writer while it is
    // at work.
    if (target.error)
        throw *target.error;
}

std::string convertToInstrument(const std::string& path, int32_t arpeggio)
{
    FileData bytes;
    readInputFile(path, bytes);
    auto p = freshProcessor();
    ProcessorCore& core = p->core();
    const int32_t size = sizeOf(bytes);
    ParseError e;
    // The text tags are tried before the extension, so a file that starts with "[Sample]" is read
    // as a sample even if it is called .afx. Effects are recognised by their extension alone.
    if (startsWithTag(bytes, "[Sample]"))
    {
        if (!core.importSample(bytes.data(), size, &e))
            throw ToolError{failure(path, "the sample does not import", e)};
    }
    else if (startsWithTag(bytes, "[Ornament]"))
    {
        // Must come before the import, which puts the ornament into the arpeggio being edited. The
        // `arpeggio` argument has no effect on samples and effects.
        core.setEditArpeggio(arpeggio);
        if (!core.importOrnament(bytes.data(), size, &e))
            throw ToolError{failure(path, "the ornament does not import", e)};
    }
    else if (extensionOf(path) == ".afx")
    {
        if (!core.importEffect(bytes.data(), size, &e))
            throw ToolError{failure(path, "the effect does not import", e)};
    }
    else
    {
        throw ToolError{shown(path) + ": neither a VT2 sample (\"[Sample]\"), a VT2 ornament "
                                      "(\"[Ornament]\") nor an AFX effect (.afx)"};
    }
    // The fresh processor's edited instrument is instrument 0, where the import went, so its text
    // is the converted file.
    std::string text;
    core.writeEditInstrument(text);
    return text;
}

// Track files and effects are told by extension, instruments by their opening tag. Whatever is
// left is tried as a state.
std::string describeFile(const std::string& path)
{
    FileData bytes;
    readInputFile(path, bytes);
    const std::string ext = extensionOf(path);
    std::ostringstream o;

    if (ext == ".bin")
    {
        TrackLayout layout;
        TrackError e;
        // The order of the two tests matters: headerBytes is filled in by the first, and the
        // second runs only if that succeeded.
        if (!readTrackLayout(bytes.data(), bytes.size, bytes.size, layout, &e) ||
            !checkTrackFrames(bytes.data() + layout.headerBytes, bytes.size - layout.headerBytes, 0,
                              &e))
            throw ToolError{shown(path) + ": not a valid track file (" + describeTrackError(e) +
                            ")"};
        const int64_t count = layout.frameCount;
        // The count is divided by a double, so fractions of a second are kept: 75 frames at the
        // default rate are 1.5 s.
        o << shown(path) << ": register track, " << count << " frame" << (count == 1 ? "" : "s")
          << " (" << count / defaultFrameRate << " s at 50 frames per second)\n";
        const uint8_t* frames = bytes.data() + layout.headerBytes;
        const size_t size = bytes.size - layout.headerBytes;
        TrackFrame f;
        for (int64_t i : {int64_t(0), count - 1})
        {
            if (!readTrackFrame(frames, size, i, f))
                continue;
            o << "  frame " << i << ": tone period " << f.tonePeriod << ", noise period "
              << f.noisePeriod << ", envelope period " << f.envPeriod << ", shape " << f.envShape
              << ", tone " << f.toneOn << ", noise " << f.noiseOn << ", envelope " << f.envOn
              << ", volume " << f.volume << ", pulse width " << f.pulseWidth << ", sync " << f.sync
              << "\n";
            // With a single frame, first and last are the same one, and it would be printed twice.
            if (count == 1)
                break;
        }
        return o.str();
    }

    auto p = freshProcessor();
    ProcessorCore& core = p->core();
    if (ext == ".afx")
    {
        ParseError e;
        if (!core.importEffect(bytes.data(), sizeOf(bytes), &e))
            throw ToolError{failure(path, "not a valid AFX effect", e)};
        InstrumentView view;
        core.viewInstrument(0, 0, view);
        // The imported effect fills instrument 0 with one table row per frame, so the table's
        // length is the effect's length in frames.
        const int32_t frames = view.bounds.length;
        o << shown(path) << ": AYFXEdit effect, " << frames << " frame" << (frames == 1 ? "" : "s")
          << " (" << frames / defaultFrameRate << " s at 50 frames per second)\n";
        return o.str();
    }

    if (startsWithTag(bytes, "AYINS:"))
    {
        // Uses the bytes already read instead of opening the path again. The instrument lands in
        // the edited slot, which is 0 in a fresh processor, and is selected as well, so the
        // parameter lines below show the file's own values.
        loadInstrumentData(*p, bytes, path);
        const auto ins = std::make_unique<Instrument>();
        core.copyInstrument(0, *ins);
        o << shown(path) << ": instrument " << quotedName(*ins) << "\n" << describeTables(*ins);
        for (int i = firstInstrumentParameter; i < numParameters; ++i)
            o << "  " << parameterLine(*p, i) << "\n";
        return o.str();
    }

    ParseError stateError;
    // A failed load is not yet an error about states: a file of some other kind ends up here too,
    // and for that the state reader's reason would mislead.
    if (!core.loadState(bytes.data(), sizeOf(bytes), &stateError))
    {
        // Only a file that claims to be a state gets the state reader's reason.
        if (ext == ".aystate")
            throw ToolError{failure(path, "not a valid state file", stateError)};
        throw ToolError{shown(path) + ": not a file zoral reads (an .ayins, .aystate, .afx or "
                                      "track .bin file)"};
    }
    o << shown(path) << ": state\n";
    // Parameters below firstInstrumentParameter belong to the state as a whole; those from there
    // on belong to the playing instrument and are listed at the end.
    for (int i = 0; i < firstInstrumentParameter; ++i)
        o << "  " << parameterLine(*p, i) << "\n";
    std::string defaultText;
    {
        // The text of an untouched instrument serves as the yardstick for all slots. The second
        // processor is needed because the first now holds the loaded state, and the block frees it
        // as soon as the text is taken.
        auto defaults = freshProcessor();
        defaults->core().writeEditInstrument(defaultText);
    }
    o << "  edited: instrument " << core.editInstrument() << ", arpeggio " << core.editArpeggio()
      << "; playing: instrument " << core.currentInstrument() << ", arpeggio "
      << core.currentArpeggio() << "\n";
    int untouched = 0;
    const auto ins = std::make_unique<Instrument>();
    for (int i = 0; i < numInstruments; ++i)
    {
        core.copyInstrument(i, *ins);
        std::string text;
        writeInstrumentText(text, *ins);
        // Comparing the texts covers everything an instrument file would store, without a list of
        // fields to keep up to date here. The playing instrument is described even when it equals
        // the default, so it is never among the ones merely counted.
        if (text == defaultText && i != core.currentInstrument())
        {
            ++untouched;
            continue;
        }
        o << "  instrument " << i << " " << quotedName(*ins) << "\n" << describeTables(*ins);
    }
    o << "  " << untouched << " other instrument" << (untouched == 1 ? "" : "s")
      << " as a new processor has them\n";
    o << "  playing instrument's parameters:\n";
    for (int i = firstInstrumentParameter; i < numParameters; ++i)
        o << "    " << parameterLine(*p, i) << "\n";
    return o.str();
}

} // namespace zoral::tool
