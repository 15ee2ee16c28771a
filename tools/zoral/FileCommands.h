// The tool's file work: loading states and instruments into a processor, converting imports
// into instrument files, and summaries of the project's file kinds.
#pragma once

#include "zoral/Outputs.h"

#include "files/FileData.h"

#include <cstdint>
#include <optional>
#include <string>

namespace zoral
{
class AY;
}

namespace zoral::tool
{

// An input file of the tool, mapped when it is large (FileAccess::mapLarge) and watched by a
// MappedInputGuard for as long as it lives, so that a file cut short meanwhile fails the
// command instead of crashing it. Throws ToolError as readInputFile does.
class WatchedInput
{
  public:
    explicit WatchedInput(const std::string& path);
    const FileData& file() const { return data; }

  private:
    FileData data;
    MappedInputGuard guard;
};

// Loads a state file as the host's setStateInformation would. Throws ToolError naming the
// file and where it failed.
void loadStateFile(AY& processor, const std::string& path);

// Loads an instrument file into the edited instrument and selects it, as "Load instrument"
// does. Throws ToolError.
void loadInstrumentFile(AY& processor, const std::string& path);

// The same from a file already read.
void loadInstrumentData(AY& processor, const FileData& file, const std::string& path);

// Writes the processor's state text into output `index` of `outputs` as it is formatted,
// without holding the whole text. Throws ToolError.
void saveStateText(AY& processor, OutputSet& outputs, size_t index);

// Imports a VT2 sample or ornament text, or an AFX effect, into instrument 0 of a fresh
// processor and returns that instrument's text. Throws ToolError with the importer's reason.
std::string convertToInstrument(const std::string& path, int32_t arpeggio);

// A readable summary of an .ayins, .aystate, .afx or track .bin file. Throws ToolError.
std::string describeFile(const std::string& path);

} // namespace zoral::tool
