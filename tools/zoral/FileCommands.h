// The tool's file work: loading states and instruments into a processor, converting imports
// into instrument files, and summaries of the project's file kinds.
#pragma once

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

// Loads a state file as the host's setStateInformation would and returns its size. Throws
// ToolError naming the file and where it failed.
size_t loadStateFile(AY& processor, const std::string& path);

// Loads an instrument file into the edited instrument and selects it, as "Load instrument"
// does. Throws ToolError.
void loadInstrumentFile(AY& processor, const std::string& path);

// The same from a file already read.
void loadInstrumentData(AY& processor, const FileData& file, const std::string& path);

// The state text of the processor; `sizeHint` (say, the size of the state it loaded) saves
// the text's reallocations on the way.
std::string stateText(AY& processor, size_t sizeHint = 0);

// Imports a VT2 sample or ornament text, or an AFX effect, into instrument 0 of a fresh
// processor and returns that instrument's text. Throws ToolError with the importer's reason.
std::string convertToInstrument(const std::string& path, int32_t arpeggio);

// A readable summary of an .ayins, .aystate, .afx or track .bin file. Throws ToolError.
std::string describeFile(const std::string& path);

} // namespace zoral::tool
