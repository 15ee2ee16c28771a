/*
 * Carries out the editor's loads, imports and saves between a file and the processor's core.
 * runFileAction picks the function for an action. A load goes through loadAndRefresh and loadWith,
 * which hand the file's bytes to one of the core's readers; a save goes through saveWith, which
 * collects the core's output in memory and passes it to replaceFileContent. The actions table
 * describes each action to the dialogs, and its extension column also tells saves from loads. Each
 * path ends in one bool, so the cause of a failure is not passed on.
 */
#include "editor/FileActions.h"

#include "files/FileData.h"

#include "processor/AY.h"

#include <string>

namespace zoral::editor
{

namespace
{

// One row per action, in the order of FileAction.
const FileActionInfo actions[] = {
    {FileAction::LoadInstrument, "Load instrument", "*.ayins", nullptr, true, true},
    {FileAction::SaveInstrument, "Save instrument", "*.ayins", ".ayins", false, false},
    {FileAction::LoadState, "Load state", "*.aystate", nullptr, true, true},
    {FileAction::SaveState, "Save state", "*.aystate", ".aystate", false, false},
    // Vortex Tracker II writes samples as .vts and ornaments as .vto; both are plain text, and
    // some collections keep them as .txt.
    {FileAction::ImportSample, "Import VT2 sample", "*.vts;*.txt", nullptr, true, false},
    {FileAction::ImportOrnament, "Import VT2 ornament", "*.vto;*.txt", nullptr, false, true},
    {FileAction::ImportEffect, "Import AYFXEdit effect", "*.afx", nullptr, true, false},
    {FileAction::SaveTrack, "Save track", "*.bin", ".bin", false, false},
};

// The file read whole in one go, refused without being read when it is larger than the
// formats can hold, is not a regular file, or cannot be read.
template <typename Load> bool loadWith(const juce::File& file, Load&& load)
{
    // The buffer belongs to this call, so the callback must be done with the pointer when it
    // returns.
    FileData data;
    if (readFileData(file.getFullPathName().toStdString(), maxTextBytes, data) !=
        FileReadError::none)
        return false;
    return load(data.data(), data.size);
}

// A load that succeeded changes what the host shows (the program name, the parameter values):
// the host is asked to read them again, through the processor's one way to do so.
template <typename Load> bool loadAndRefresh(AY& processor, const juce::File& file, Load&& load)
{
    const bool loaded = loadWith(file, std::forward<Load>(load));
    // After a failed load there is nothing new to show, so the host is not disturbed.
    if (loaded)
        processor.refreshHostDisplay();
    return loaded;
}

template <typename Write>
bool saveWith(const juce::File& chosen, const char* extension, Write&& write)
{
    // The whole output is built in memory before any file is opened. The writer's callback reports
    // no result, so a false from a save comes from the file steps.
    std::string bytes;
    write(bytes);
    return replaceFileContent(withForcedExtension(chosen, extension), bytes.data(), bytes.size());
}

} // namespace

// Searches by the action stored in each row, so a lookup does not depend on the row order. A value
// without a row gets the first one, which keeps the returned reference valid; the table is static,
// so callers may hold on to it.
const FileActionInfo& fileActionInfo(FileAction action)
{
    for (const FileActionInfo& info : actions)
        if (info.action == action)
            return info;
    return actions[0];
}

const char* failureMessage(FileAction action)
{
    // isSave looks for a forced extension in the table, so a new save action needs one there to
    // get the right message.
    return isSave(action) ? "Save error" : "Load error";
}

juce::File withForcedExtension(const juce::File& chosen, const char* extension)
{
    // The extension must be passed with its dot, because JUCE returns it that way and counts from
    // the last dot only. For ".bin", "take.1" has the extension ".1" and becomes "take.1.bin";
    // appending instead of replacing keeps the "1".
    if (chosen.getFileExtension().equalsIgnoreCase(extension))
        return chosen;
    return juce::File(chosen.getFullPathName() + extension);
}

bool replaceFileContent(const juce::File& file, const void* data, size_t size)
{
    // Its destructor deletes the temporary file, so the early returns below need no cleanup and
    // have not touched the target.
    juce::TemporaryFile temp(file, juce::TemporaryFile::useHiddenFile);
    {
        // The inner block closes the stream before the move: Windows does not let a file be
        // replaced by one that is still open for writing.
        juce::FileOutputStream out(temp.getFile());
        if (out.failedToOpen())
            return false;
        // With no bytes the write is skipped, so data may then be null; opening the stream has
        // already created the empty file.
        if (size > 0 && !out.write(data, size))
            return false;
        // The stream buffers, so a write can succeed while the disk is full. Flushing first brings
        // such an error into the status.
        out.flush();
        if (out.getStatus().failed())
            return false;
    }
    return temp.overwriteTargetFileWithTemporary();
}

bool loadInstrumentFile(AY& processor, const juce::File& file)
{
    return loadAndRefresh(processor, file,
                          [&](const uint8_t* data, size_t size)
                          { return processor.core().loadInstrument(data, size); });
}

bool saveInstrumentFile(AY& processor, const juce::File& chosen)
{
    return saveWith(chosen, ".ayins",
                    [&](std::string& out) { processor.core().writeEditInstrument(out); });
}

bool loadStateFile(AY& processor, const juce::File& file)
{
    return loadAndRefresh(processor, file,
                          [&](const uint8_t* data, size_t size)
                          { return processor.core().loadState(data, size); });
}

bool saveStateFile(AY& processor, const juce::File& chosen)
{
    return saveWith(chosen, ".aystate",
                    [&](std::string& out) { processor.core().writeState(out); });
}

bool importSampleFile(AY& processor, const juce::File& file)
{
    return loadAndRefresh(processor, file,
                          [&](const uint8_t* data, size_t size)
                          { return processor.core().importSample(data, size); });
}

bool importOrnamentFile(AY& processor, const juce::File& file)
{
    return loadAndRefresh(processor, file,
                          [&](const uint8_t* data, size_t size)
                          { return processor.core().importOrnament(data, size); });
}

bool importEffectFile(AY& processor, const juce::File& file)
{
    return loadAndRefresh(processor, file,
                          [&](const uint8_t* data, size_t size)
                          { return processor.core().importEffect(data, size); });
}

bool saveTrackFile(AY& processor, const juce::File& chosen)
{
    return saveWith(chosen, ".bin",
                    [&](std::string& out) { processor.core().writeTrackFile(out); });
}

bool runFileAction(AY& processor, FileAction action, const juce::File& file)
{
    // There is no default case, so a compiler can warn when a new FileAction is not handled; a
    // value outside the enum falls through to false.
    switch (action)
    {
        case FileAction::LoadInstrument:
            return loadInstrumentFile(processor, file);
        case FileAction::SaveInstrument:
            return saveInstrumentFile(processor, file);
        case FileAction::LoadState:
            return loadStateFile(processor, file);
        case FileAction::SaveState:
            return saveStateFile(processor, file);
        case FileAction::ImportSample:
            return importSampleFile(processor, file);
        case FileAction::ImportOrnament:
            return importOrnamentFile(processor, file);
        case FileAction::ImportEffect:
            return importEffectFile(processor, file);
        case FileAction::SaveTrack:
            return saveTrackFile(processor, file);
    }
    return false;
}

} // namespace zoral::editor
