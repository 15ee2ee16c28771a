/*
 * Turns the synth's parameters, selections and instrument bank into one text and back. The writer
 * and the size count pass through the same header routine and format numbers in the same order, so
 * the size is known before a byte is written. Reading has two phases: a scan checks the whole text
 * and notes values and offsets without touching the synth, then the selections are applied and
 * each instrument is parsed again from its noted offset. A failed scan must end the load, because
 * the scan result is then only partly filled.
 */
#include "files/StateText.h"

#include "files/TextWriter.h"

#include "engine/Parameters.h"

#include <cmath>
#include <cstring>
#include <type_traits>

namespace zoral
{

namespace
{

// Both failures report where the cursor stands: before the bad text when no number parses, but
// behind the number when it is out of range. readInt saturates, so an index too large for int32
// still fails the range test instead of wrapping into it.
bool readIndex(TextCursor& cursor, int32_t& out, int32_t count, ParseError* error,
               const char* missing, const char* outside)
{
    if (!readInt(cursor, out, 10))
        return parseFailure(error, cursor.position, missing);
    if (out < 0 || out >= count)
        return parseFailure(error, cursor.position, outside);
    return true;
}

int32_t plainVoices(const Synth& synth)
{
    return static_cast<int32_t>(
        plainFromNormalized(pVoices, synth.rawParams[pVoices].load(std::memory_order_relaxed)));
}

int32_t plainVoiceMode(const Synth& synth)
{
    return static_cast<int32_t>(plainFromNormalized(
        pVoiceMode, synth.rawParams[pVoiceMode].load(std::memory_order_relaxed)));
}

// The header's pieces after the tag, in order, each with its separator.
template <typename Put> void voicesHeader(const Synth& synth, Put&& put)
{
    put(plainVoices(synth), ' ');
    put(choiceName(pVoiceMode, plainVoiceMode(synth)), ' ');
    for (int32_t part = 1; part < maxVoices; ++part)
    {
        // The explicit load hands put a plain integer; its by-value auto parameter would otherwise
        // deduce the atomic type, which cannot be copied.
        put(synth.parts[part].currentInstrument.load(std::memory_order_relaxed), ' ');
        put(synth.parts[part].currentArpeggio.load(std::memory_order_relaxed),
            part + 1 < maxVoices ? ' ' : '\n');
    }
}

// Moves past spaces and tabs (and a carriage return), but not past the line's end.
void skipBlanks(TextCursor& cursor)
{
    // Passing the carriage return lets a line that ends in CR LF count as ended at its line feed.
    while (cursor.position < cursor.size &&
           (cursor.data[cursor.position] == ' ' || cursor.data[cursor.position] == '\t' ||
            cursor.data[cursor.position] == '\r'))
        ++cursor.position;
}

bool atLineEnd(const TextCursor& cursor)
{
    return cursor.position >= cursor.size || cursor.data[cursor.position] == '\n';
}

// One of the header's selections, on the header's line.
bool readHeaderIndex(TextCursor& cursor, int32_t& out, int32_t count, ParseError* error,
                     const char* missing, const char* outside)
{
    // readInt skips line feeds as whitespace, so the line's end has to be tested first; otherwise
    // a missing field would swallow the first number of the next line.
    skipBlanks(cursor);
    if (atLineEnd(cursor))
        return parseFailure(error, cursor.position, missing);
    return readIndex(cursor, out, count, error, missing, outside);
}

// The header, when the text starts with one; else the defaults. The header is one line, so
// that a field left out is never taken from the parameters that follow.
bool scanVoicesHeader(TextCursor& cursor, StateScan& scan, ParseError* error)
{
    // These defaults match the case in which the writer omits the header. They survive the
    // parameter loop in scanStateText only while both indices lie at or above numStateParameters,
    // since that loop fills everything below it.
    scan.params[pVoices] = normalizeParameter(pVoices, 1);
    scan.params[pVoiceMode] = normalizeParameter(pVoiceMode, 0);
    for (int32_t part = 0; part < maxVoices; ++part)
        scan.partInstrument[part] = scan.partArpeggio[part] = 0;
    // Without the tag the cursor has moved past whitespace at most, which the first readFloat
    // would skip anyway.
    if (!matchLiteral(cursor, voicesTag))
        return true;
    int32_t voices = 0;
    skipBlanks(cursor);
    if (atLineEnd(cursor) || !readInt(cursor, voices, 10) || (voices != 1 && voices != 3))
        return parseFailure(error, cursor.position, "expected the voices, 1 or 3");
    skipBlanks(cursor);
    int32_t mode = -1;
    if (matchLiteral(cursor, "poly"))
        mode = static_cast<int32_t>(VoiceMode::Poly);
    else if (matchLiteral(cursor, "channels"))
        mode = static_cast<int32_t>(VoiceMode::Channels);
    // A literal matches even as the start of a longer word, so the byte behind it must be
    // whitespace or the end of input; "polyx" is refused here.
    if (mode < 0 || (cursor.position < cursor.size && !isTextSpace(cursor.data[cursor.position])))
        return parseFailure(error, cursor.position, "expected the voice mode, poly or channels");
    scan.params[pVoices] = normalizeParameter(pVoices, voices);
    scan.params[pVoiceMode] = normalizeParameter(pVoiceMode, mode);
    if (!readHeaderIndex(cursor, scan.partInstrument[1], numInstruments, error,
                         "expected channel B's instrument",
                         "channel B's instrument outside 0..127") ||
        !readHeaderIndex(cursor, scan.partArpeggio[1], numArpeggios, error,
                         "expected channel B's arpeggio", "channel B's arpeggio outside 0..15") ||
        !readHeaderIndex(cursor, scan.partInstrument[2], numInstruments, error,
                         "expected channel C's instrument",
                         "channel C's instrument outside 0..127") ||
        !readHeaderIndex(cursor, scan.partArpeggio[2], numArpeggios, error,
                         "expected channel C's arpeggio", "channel C's arpeggio outside 0..15"))
        return false;
    // A fifth selection or other stray text is refused here rather than being read as the first
    // parameter.
    skipBlanks(cursor);
    if (!atLineEnd(cursor))
        return parseFailure(error, cursor.position, "expected the end of the voices line");
    return true;
}

} // namespace

bool stateHasVoicesHeader(const Synth& synth)
{
    // One voice in channels mode still gets a header; only one voice in poly mode does without.
    // The selections of parts 1 and 2 are then not written, and they load as 0.
    return plainVoices(synth) != 1 ||
           plainVoiceMode(synth) != static_cast<int32_t>(VoiceMode::Poly);
}

void writeStateText(std::string& out, const Synth& synth)
{
    // One allocation of the final size: growing the string step by step would copy the text
    // several times and touch about twice its size in fresh pages.
    out.reserve(out.size() + stateTextSize(synth));
    TextWriter w(out);
    writeStateText(w, synth);
}

size_t stateTextSize(const Synth& synth)
{
    size_t n = 0;
    // Only the lengths matter, so each number is formatted over the last one.
    char text[maxRealChars];
    if (stateHasVoicesHeader(synth))
    {
        n += sizeof voicesTag; // the tag and its space
        // Each piece counts its length plus one separator: "3 poly 5 0 7 1" and its line feed give
        // 2 + 5 + 2 + 2 + 2 + 2 = 15 bytes after the tag and its space.
        const auto count = [&n, &text](auto piece, char)
        {
            if constexpr (std::is_same_v<decltype(piece), const char*>)
                n += std::strlen(piece) + 1;
            else
                n += static_cast<size_t>(formatInt(text, piece)) + 1;
        };
        voicesHeader(synth, count);
    }
    for (int32_t i = 0; i < numStateParameters; ++i)
        n += static_cast<size_t>(
                 formatReal(text, synth.rawParams[i].load(std::memory_order_relaxed))) +
             1;
    // The 4 stands for the separators: selections 12, 3, 127 and 0 take 2 + 1 + 3 + 1 digits, 11
    // bytes in all. It must change along with the four integer writes in writeStateText.
    n += static_cast<size_t>(formatInt(text, synth.editInstrument) +
                             formatInt(text, synth.editArpeggio) +
                             formatInt(text, synth.parts[0].currentInstrument) +
                             formatInt(text, synth.parts[0].currentArpeggio)) +
         4;
    for (const Instrument& instrument : synth.bank.instruments)
        n += instrumentTextSize(instrument);
    return n;
}

void writeStateText(TextWriter& w, const Synth& synth)
{
    if (stateHasVoicesHeader(synth))
    {
        // The array's size includes its terminating zero, which must not reach the text.
        w.bytes(voicesTag, sizeof voicesTag - 1);
        w.byte(' ');
        const auto put = [&w](auto piece, char separator)
        {
            if constexpr (std::is_same_v<decltype(piece), const char*>)
            {
                w.bytes(piece, std::strlen(piece));
                w.byte(separator);
            }
            else
                w.integer(piece, separator);
        };
        voicesHeader(synth, put);
    }
    for (int32_t i = 0; i < numStateParameters; ++i)
    {
        w.real(synth.rawParams[i].load(std::memory_order_relaxed));
        w.byte('\n');
    }
    w.integer(synth.editInstrument, ' ');
    w.integer(synth.editArpeggio, '\n');
    w.integer(synth.parts[0].currentInstrument, ' ');
    w.integer(synth.parts[0].currentArpeggio, '\n');
    for (const Instrument& instrument : synth.bank.instruments)
        writeInstrumentText(w, instrument);
}

// The cursor is a copy, so the caller's position stays put and scan.end is how the caller learns
// where the text stopped.
bool scanStateText(TextCursor cursor, StateScan& scan, ParseError* error)
{
    skipByteOrderMark(cursor);
    if (!scanVoicesHeader(cursor, scan, error))
        return false;
    for (int32_t i = 0; i < numStateParameters; ++i)
    {
        float& value = scan.params[i];
        if (!readFloat(cursor, value))
            return parseFailure(error, cursor.position, "expected a parameter value");
        // A number such as 1e999 parses successfully but narrows to infinity, so it is caught here
        // and not by readFloat.
        if (!std::isfinite(value))
            return parseFailure(error, cursor.position, "parameter value out of the float range");
    }
    if (!readIndex(cursor, scan.editInstrument, numInstruments, error,
                   "expected the edited instrument", "edited instrument outside 0..127") ||
        !readIndex(cursor, scan.editArpeggio, numArpeggios, error, "expected the edited arpeggio",
                   "edited arpeggio outside 0..15") ||
        !readIndex(cursor, scan.currentInstrument, numInstruments, error,
                   "expected the playing instrument", "playing instrument outside 0..127") ||
        !readIndex(cursor, scan.currentArpeggio, numArpeggios, error,
                   "expected the playing arpeggio", "playing arpeggio outside 0..15"))
        return false;

    for (int32_t i = 0; i < numInstruments; ++i)
    {
        // Noted before the check moves the cursor, so the later parse starts from the very byte
        // the check started from, including whitespace in front of the text.
        scan.instrumentOffsets[i] = cursor.position;
        if (!checkInstrumentText(cursor, error))
        {
            if (error != nullptr)
                error->instrument = i;
            return false;
        }
    }
    scan.end = cursor.position;
    return true;
}

bool readInstrumentAt(const uint8_t* data, size_t size, int32_t offset, Instrument& scratch)
{
    TextCursor cursor;
    // The order matters: textCursorOver sets cursor.size, which the offset is then compared with.
    if (!textCursorOver(data, size, cursor) || offset < 0 || offset > cursor.size)
        return false;
    cursor.position = offset;
    return readInstrumentText(cursor, scratch);
}

void applyStateSelections(const StateScan& scan, Synth& synth)
{
    synth.editInstrument = scan.editInstrument;
    synth.editArpeggio = scan.editArpeggio;
    synth.parts[0].currentInstrument = scan.currentInstrument;
    synth.parts[0].currentArpeggio = scan.currentArpeggio;
    // Part 0 is set above from the scan's current fields; entry 0 of the part arrays is not used.
    for (int32_t part = 1; part < maxVoices; ++part)
    {
        synth.parts[part].currentInstrument = scan.partInstrument[part];
        synth.parts[part].currentArpeggio = scan.partArpeggio[part];
    }
}

bool readStateTextStored(TextCursor& cursor, Synth& synth, Instrument& scratch, ParseError* error)
{
    StateScan scan;
    if (!scanStateText(cursor, scan, error))
        return false;
    // Runs over numParameters, not numStateParameters, so the voices and the mode are stored too,
    // and a text without a header sets them back to one voice in poly mode.
    for (int32_t i = 0; i < numParameters; ++i)
        synth.rawParams[i].store(scan.params[i], std::memory_order_relaxed);
    applyStateSelections(scan, synth);
    for (int32_t i = 0; i < numInstruments; ++i)
    {
        // Cannot fail on bytes the scan accepted; checked all the same, so that a reader and
        // checker that ever disagreed could not copy a half-parsed scratch.
        if (!readInstrumentAt(cursor.data, cursor.size, scan.instrumentOffsets[i], scratch))
            return false;
        copyInstrumentTextFields(scratch, synth.bank[i]);
    }
    // Moved only after the last instrument is copied, so a failed read leaves the caller's cursor
    // where it was.
    cursor.position = scan.end;
    return true;
}

} // namespace zoral
