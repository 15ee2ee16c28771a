// The editor's eight file actions, each a plain function of the processor and the file the user
// chose, so that they run without a dialog (tests, tools). The editor wraps them in its dialogs
// and message boxes (AYGUI).
//
// Loads read the whole file and hand it to the core's loaders, which change nothing unless
// the whole file parses. Saves write the whole text or track to a temporary file beside the
// target and then move it over the target, so a failed save leaves the old file as it was.
#pragma once

#include "files/TextCursor.h"

#include <juce_core/juce_core.h>

#include <cstdint>

namespace zoral
{

class AY;

namespace editor
{

enum class FileAction
{
    LoadInstrument,
    SaveInstrument,
    LoadState,
    SaveState,
    ImportSample,
    ImportOrnament,
    ImportEffect,
    SaveTrack,
};

struct FileActionInfo
{
    FileAction action;
    const char* caption;          // the button's text and the dialog's title
    const char* patterns;         // the dialog's file patterns
    const char* forcedExtension;  // saves only: appended unless the name already ends in it
    bool refreshesInstrumentGrid; // what the editor shows again after the action
    bool refreshesArpeggioGrid;
};

const FileActionInfo& fileActionInfo(FileAction action);

inline bool isSave(FileAction action)
{
    return fileActionInfo(action).forcedExtension != nullptr;
}

// The message box text for a failure of the action: "Load error" or "Save error".
const char* failureMessage(FileAction action);

// No instrument or state file this program writes comes near this size (a state with every
// table full and every number at its widest is about 115 MB); a larger file is refused before
// it is read. The text readers' own bound.
constexpr int64_t maxLoadBytes = static_cast<int64_t>(maxTextBytes);

// The file a save writes: `chosen`, with `extension` appended to the full name unless the
// name already ends in it (ignoring case). "song" -> "song.ayins", "song.txt" ->
// "song.txt.ayins", "song.AYINS" stays.
juce::File withForcedExtension(const juce::File& chosen, const char* extension);

// Replaces the file's content with the bytes, also when there are none (an empty file is
// written; JUCE's replaceWithData would delete the file instead).
bool replaceFileContent(const juce::File& file, const void* data, size_t size);

// The actions. Each returns false on failure (the editor then shows failureMessage). Loads
// change nothing when they fail; when they succeed, they ask the host to read names and values
// again (AY::refreshHostDisplay).
// An instrument text into the edited instrument, which then plays.
bool loadInstrumentFile(AY& processor, const juce::File& file);
bool saveInstrumentFile(AY& processor, const juce::File& chosen);
// A whole state.
bool loadStateFile(AY& processor, const juce::File& file);
bool saveStateFile(AY& processor, const juce::File& chosen);
// A Vortex Tracker II sample into the edited instrument's table, an ornament into its edited
// arpeggio, an AYFXEdit effect into its table.
bool importSampleFile(AY& processor, const juce::File& file);
bool importOrnamentFile(AY& processor, const juce::File& file);
bool importEffectFile(AY& processor, const juce::File& file);
// The register track recorded since the last reset.
bool saveTrackFile(AY& processor, const juce::File& chosen);

bool runFileAction(AY& processor, FileAction action, const juce::File& file);

} // namespace editor
} // namespace zoral
