// The tool's inputs: an events text or a Standard MIDI File, turned into MIDI messages at
// absolute output samples. Plain C++: no JUCE, so the readers are fuzzed on their own.
#pragma once

#include "files/FileData.h"
#include "files/TextCursor.h"
#include "zoral/ToolError.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zoral::tool
{

// The longest render, and so the bound on every event's sample: a billion samples (6 h 18 min
// at 44.1 kHz) make a 4 GB float WAV, the most a plain RIFF file holds.
constexpr int64_t maxRenderSamples = 1'000'000'000;

// The largest input file the tool reads. No piece, instrument or state comes near it.
constexpr size_t maxInputBytes = maxTextBytes; // the text readers' own bound, 1 GiB

// One channel message (or system common message of the events text) at an output sample.
// Eight bytes: a piece holds millions of them, and a dense MIDI file spends 3 bytes on each.
struct TimedEvent
{
    int32_t sample; // absolute output sample, 0 <= sample < maxRenderSamples
    uint8_t bytes[3];
    uint8_t size; // 2 or 3
};
static_assert(maxRenderSamples <= INT32_MAX, "every sample a render holds fits TimedEvent");
static_assert(sizeof(TimedEvent) == 8);

// The number of bytes a message with this status byte has, or 0 for status bytes the tool
// does not carry (system exclusive, one-byte system messages).
int32_t messageLength(uint8_t status);

// Parses an events text: one message per line, "SAMPLE B0 B1 [B2]", SAMPLE decimal, the bytes
// in hex, exactly as many bytes as the status byte B0 takes. Blank lines and lines whose first
// word starts with '#' are skipped; a UTF-8 byte-order mark at the start is skipped. Returns
// the events sorted by sample, file order kept for equal samples. `name` is used in messages.
// Throws ToolError naming the line.
std::vector<TimedEvent> parseEventsText(std::string_view text, const std::string& name);

// Parses a Standard MIDI File (format 0 or 1) and times its channel messages at `sampleRate`.
// All tracks are merged, tempo changes honoured; within a track, a note-off at the same tick
// as a note-on written just before it comes first, and a note-on of a key that is still
// sounding on its channel is preceded by a note-off of it. Returns the events sorted by sample,
// earlier tracks first for equal samples. Throws ToolError naming the file.
// Memory: the file is read in three passes (check and count, tempo map, timing) into exactly as
// many events as it holds, 8 bytes each; merging the tracks takes at most half that again.
std::vector<TimedEvent> parseMidiFile(const uint8_t* data, size_t size, double sampleRate,
                                      const std::string& name);

// An events text or a MIDI file (the bytes start with "MThd"), from memory.
std::vector<TimedEvent> parseEvents(const uint8_t* data, size_t size, double sampleRate,
                                    const std::string& name);

// Reads the file at `path` in one go and parses it. Throws ToolError.
std::vector<TimedEvent> readEvents(const std::string& path, double sampleRate);

// Reads a whole input file of at most maxInputBytes. Throws ToolError saying what is wrong
// with the path (missing, a folder, a device, too large, unreadable).
void readInputFile(const std::string& path, FileData& out, FileAccess access = FileAccess::read);

// The ToolError for a failed read of `path` (none: returns).
void throwIfUnread(const std::string& path, FileReadError error, int systemError);

} // namespace zoral::tool
