/*
 * Writes and parses the instrument and state texts with two parallel sets of helpers, one built on
 * snprintf, strtol and strtod, the other on to_chars and from_chars. A state text holds the
 * parameters one per line, two lines of selection indices, then the bank's instruments, each with
 * a tagged name line, parameters, a row table and arpeggio tables. The readers pass one cursor
 * along by reference, so their calls must follow the order in which the writers emit the fields.
 * Most store values as they parse and leave the target partly overwritten on failure; the
 * all-or-nothing reader validates the whole text first.
 */
#include "reference/ReferenceText.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>

namespace zoral
{

namespace
{

void appendFormatted(std::string& out, const char* format, int value)
{
    // The longest result here is 13 characters, a newline, "-2147483648" and a space, so n is also
    // the number of characters really held in the buffer.
    char text[32];
    const int n = std::snprintf(text, sizeof(text), format, value);
    out.append(text, static_cast<size_t>(n));
}

// glibc prints at least two exponent digits; the formats want three.
void appendReal(std::string& out, float value)
{
    char text[40];
    int n = std::snprintf(text, sizeof(text), "%1.8e", static_cast<double>(value));
    const char* e = std::strchr(text, 'e');
    // Four characters from the 'e' onward mean a two-digit exponent. Text with three digits, or
    // "inf" and "nan" with no 'e', goes out unchanged.
    if (e != nullptr && n - (e - text) == 4) // "e+dd"
    {
        const int at = static_cast<int>(e - text) + 2;
        // For "1.00000000e+00", n is 14 and at is 12: three bytes move up by one, the two digits
        // and the terminator, and the '0' put at 12 gives "1.00000000e+000".
        std::memmove(text + at + 1, text + at, static_cast<size_t>(n - at + 1));
        text[at] = '0';
        ++n;
    }
    out.append(text, static_cast<size_t>(n));
}

// strtol skips leading white space, which is how the spaces and newlines between fields are
// consumed. The cursor moves only when a number was found, but out is written either way.
bool readInt(const char*& text, int32_t& out)
{
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    // Clamps where long is wider than 32 bits, so 3000000000 reads as 2147483647 and the caller's
    // range check decides what to do with it.
    out = value > INT32_MAX   ? INT32_MAX
          : value < INT32_MIN ? INT32_MIN
                              : static_cast<int32_t>(value);
    if (end == text)
        return false;
    text = end;
    return true;
}

bool readFloat(const char*& text, float& out)
{
    char* end = nullptr;
    out = static_cast<float>(std::strtod(text, &end));
    // Tested after narrowing to float, so that besides "inf" and "nan" a value such as 1e39,
    // finite as a double but too large for a float, is refused.
    if (end == text || !std::isfinite(out))
        return false;
    text = end;
    return true;
}

bool matchTag(const char*& text, const char* tag)
{
    // The number before a tag leaves the cursor on its newline, so white space has to go first.
    // The cast matters because isspace is undefined for negative char values.
    while (std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    const size_t n = std::strlen(tag);
    if (std::strncmp(text, tag, n) != 0)
        return false;
    text += n;
    return true;
}

// Guards the row loops of both readers: length becomes their bound, so it has to pass here before
// a row is written. An empty table is refused. loop is held to the table's capacity, not to
// length.
bool tableSize(int32_t length, int32_t loop)
{
    return length >= 1 && length <= tableRows && loop >= 0 && loop < tableRows;
}

} // namespace

void referenceWriteInstrumentText(std::string& out, const Instrument& instrument)
{
    out.append("AYINS:");
    out.append(reinterpret_cast<const char*>(instrument.name),
               static_cast<size_t>(instrument.nameLength));
    for (const float value : instrument.params)
    {
        // The newline goes before each value, so the first one also ends the name line, which is
        // where the readers stop copying the name.
        out.push_back('\n');
        appendReal(out, value);
    }
    appendFormatted(out, "\n%d ", instrument.length);
    appendFormatted(out, "%d\n", instrument.loop);
    for (int32_t r = 0; r < instrument.length; ++r)
    {
        const InstrumentRow& row = instrument.rows[r];
        // This order is the file format. The readers' pointer arrays and the to_chars writer list
        // the fields in the same order, and a change to one must be made in all of them.
        const int32_t fields[15] = {row.t,    row.n,       row.e,     row.tPeriod,    row.tPlus,
                                    row.tKey, row.nPeriod, row.nPlus, row.ePeriod,    row.ePlus,
                                    row.eKey, row.volume,  row.vPlus, row.pulseWidth, row.s};
        for (int32_t f = 0; f < 14; ++f)
            appendFormatted(out, "%d ", fields[f]);
        appendFormatted(out, "%d\n", fields[14]);
    }
    for (const Arpeggio& arp : instrument.arpeggios)
    {
        appendFormatted(out, "%d ", arp.length);
        appendFormatted(out, "%d\n", arp.loop);
        for (int32_t k = 0; k < arp.length; ++k)
        {
            appendFormatted(out, "%d ", arp.rows[k].interval);
            appendFormatted(out, "%d\n", arp.rows[k].iPlus);
        }
    }
}

void referenceWriteStateText(std::string& out, const Synth& synth)
{
    for (int32_t i = 0; i < numStateParameters; ++i)
    {
        // A relaxed load gives each parameter whole, but the loop as a whole is no snapshot if
        // another thread is storing parameters meanwhile.
        appendReal(out, synth.rawParams[i].load(std::memory_order_relaxed));
        out.push_back('\n');
    }
    appendFormatted(out, "%d ", synth.editInstrument);
    appendFormatted(out, "%d\n", synth.editArpeggio);
    appendFormatted(out, "%d ", synth.parts[0].currentInstrument);
    appendFormatted(out, "%d\n", synth.parts[0].currentArpeggio);
    for (const Instrument& instrument : synth.bank.instruments)
        referenceWriteInstrumentText(out, instrument);
}

bool referenceReadInstrumentText(const char*& text, Instrument& instrument)
{
    if (!matchTag(text, "AYINS:"))
        return false;
    const char* lineEnd = std::strchr(text, '\n');
    const size_t line =
        lineEnd != nullptr ? static_cast<size_t>(lineEnd - text) : std::strlen(text);
    // A name longer than the array is cut to nameCapacity, yet the cursor later moves by the full
    // line, so the surplus is not taken for the first parameter. No terminator is stored;
    // nameLength marks the end.
    const size_t kept = line < nameCapacity ? line : nameCapacity;
    std::memcpy(instrument.name, text, kept);
    instrument.nameLength = static_cast<int32_t>(kept);
    text += line;

    for (float& value : instrument.params)
        if (!readFloat(text, value))
            return false;
    int32_t length = 0;
    int32_t loop = 0;
    // Both numbers go through locals, so the instrument's length and loop change only once the
    // pair has passed the check.
    if (!readInt(text, length) || !readInt(text, loop) || !tableSize(length, loop))
        return false;
    instrument.length = length;
    instrument.loop = loop;
    for (int32_t r = 0; r < length; ++r)
    {
        InstrumentRow& row = instrument.rows[r];
        int32_t* const fields[15] = {&row.t,       &row.n,          &row.e,       &row.tPeriod,
                                     &row.tPlus,   &row.tKey,       &row.nPeriod, &row.nPlus,
                                     &row.ePeriod, &row.ePlus,      &row.eKey,    &row.volume,
                                     &row.vPlus,   &row.pulseWidth, &row.s};
        for (int32_t* field : fields)
            if (!readInt(text, *field))
                return false;
    }
    for (Arpeggio& arp : instrument.arpeggios)
    {
        if (!readInt(text, length) || !readInt(text, loop) || !tableSize(length, loop))
            return false;
        arp.length = length;
        arp.loop = loop;
        for (int32_t k = 0; k < length; ++k)
            if (!readInt(text, arp.rows[k].interval) || !readInt(text, arp.rows[k].iPlus))
                return false;
    }
    return true;
}

bool referenceReadStateText(const char*& text, Synth& synth)
{
    for (int32_t i = 0; i < numStateParameters; ++i)
    {
        float value = 0.0f;
        if (!readFloat(text, value))
            return false;
        synth.rawParams[i].store(value, std::memory_order_relaxed);
    }
    std::atomic<int32_t>* const indices[4] = {&synth.editInstrument, &synth.editArpeggio,
                                              &synth.parts[0].currentInstrument,
                                              &synth.parts[0].currentArpeggio};
    // Exclusive upper limits, paired by position with the pointers above: an index equal to its
    // limit is refused, and so is a negative one.
    const int32_t limits[4] = {numInstruments, numArpeggios, numInstruments, numArpeggios};
    for (int32_t i = 0; i < 4; ++i)
    {
        int32_t value = 0;
        if (!readInt(text, value) || value < 0 || value >= limits[i])
            return false;
        indices[i]->store(value);
    }
    for (Instrument& instrument : synth.bank.instruments)
        if (!referenceReadInstrumentText(text, instrument))
            return false;
    return true;
}

// Works in two passes on a private cursor. Until the whole text has passed, only scratch is
// written, so a failure leaves both synth and text as they were.
bool referenceReadStateTextAllOrNothing(const char*& text, Synth& synth, Instrument& scratch)
{
    const char* p = text;
    float params[numStateParameters];
    for (float& value : params)
        if (!readFloat(p, value))
            return false;
    int32_t indices[4];
    const int32_t limits[4] = {numInstruments, numArpeggios, numInstruments, numArpeggios};
    for (int32_t i = 0; i < 4; ++i)
        if (!readInt(p, indices[i]) || indices[i] < 0 || indices[i] >= limits[i])
            return false;
    // Remembers where each instrument begins, so the second pass can parse it again and no parsed
    // copy of the whole bank is needed.
    const char* starts[numInstruments];
    for (int32_t i = 0; i < numInstruments; ++i)
    {
        starts[i] = p;
        // scratch is overwritten by each instrument in turn; just the verdict and the advanced
        // cursor count here.
        if (!referenceReadInstrumentText(p, scratch))
            return false;
    }

    for (int32_t i = 0; i < numStateParameters; ++i)
        synth.rawParams[i].store(params[i], std::memory_order_relaxed);
    synth.editInstrument = indices[0];
    synth.editArpeggio = indices[1];
    synth.parts[0].currentInstrument = indices[2];
    synth.parts[0].currentArpeggio = indices[3];
    for (int32_t i = 0; i < numInstruments; ++i)
    {
        const char* q = starts[i];
        // The result can be ignored: the same characters parsed successfully in the first pass,
        // provided the buffer has not changed since.
        referenceReadInstrumentText(q, synth.bank[i]);
    }
    text = p;
    return true;
}

namespace
{

// to_chars -----------------------------------------------------------------------------------

void putInt(std::string& out, int32_t value, char separator)
{
    char text[16];
    // to_chars adds no terminator, so the separator takes the next byte. The longest number has 11
    // characters, which makes 12 of the 16 bytes.
    char* end = std::to_chars(text, text + sizeof text, value).ptr;
    *end++ = separator;
    out.append(text, end);
}

void putReal(std::string& out, float value)
{
    char text[40];
    const auto r = std::to_chars(text, text + sizeof text, static_cast<double>(value),
                                 std::chars_format::scientific, 8);
    std::string_view s(text, static_cast<size_t>(r.ptr - text));
    const size_t e = s.find('e');
    // Same widening as in appendReal, done while appending: "1.00000000e+00" has its 'e' at 10, so
    // the first 12 characters go out, then '0', then the last two digits.
    if (e != std::string_view::npos && s.size() - e == 4) // "e+dd": widen to three digits
    {
        out.append(s.substr(0, e + 2));
        out.push_back('0');
        out.append(s.substr(e + 2));
    }
    else
        out.append(s);
}

void writeInstrumentToChars(std::string& out, const Instrument& instrument)
{
    out.append("AYINS:");
    out.append(reinterpret_cast<const char*>(instrument.name),
               static_cast<size_t>(instrument.nameLength));
    for (const float value : instrument.params)
    {
        out.push_back('\n');
        putReal(out, value);
    }
    // putInt writes a separator only after its number, so the last parameter's line has to be
    // ended here.
    out.push_back('\n');
    putInt(out, instrument.length, ' ');
    putInt(out, instrument.loop, '\n');
    for (int32_t r = 0; r < instrument.length; ++r)
    {
        const InstrumentRow& row = instrument.rows[r];
        const int32_t fields[15] = {row.t,    row.n,       row.e,     row.tPeriod,    row.tPlus,
                                    row.tKey, row.nPeriod, row.nPlus, row.ePeriod,    row.ePlus,
                                    row.eKey, row.volume,  row.vPlus, row.pulseWidth, row.s};
        for (int32_t f = 0; f < 15; ++f)
            putInt(out, fields[f], f == 14 ? '\n' : ' ');
    }
    for (const Arpeggio& arp : instrument.arpeggios)
    {
        putInt(out, arp.length, ' ');
        putInt(out, arp.loop, '\n');
        for (int32_t k = 0; k < arp.length; ++k)
        {
            putInt(out, arp.rows[k].interval, ' ');
            putInt(out, arp.rows[k].iPlus, '\n');
        }
    }
}

// from_chars ---------------------------------------------------------------------------------

bool isSpace(char c)
{
    // The range from '\t' to '\r' covers tab, newline, vertical tab, form feed and carriage
    // return, the same set isspace accepts in the C locale.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool getInt(const char*& p, const char* end, int32_t& out)
{
    // from_chars does not skip white space as strtol does, so the separators are consumed here.
    while (p < end && isSpace(*p))
        ++p;
    const auto r = std::from_chars(p, end, out);
    // A number outside int32_t is an error here, where readInt would clamp it.
    if (r.ec != std::errc())
        return false;
    p = r.ptr;
    return true;
}

bool getReal(const char*& p, const char* end, float& out)
{
    while (p < end && isSpace(*p))
        ++p;
    // from_chars leaves value alone when it fails, so the zero start keeps the conversion to float
    // below defined.
    double value = 0.0;
    const auto r = std::from_chars(p, end, value);
    out = static_cast<float>(value);
    if (r.ec != std::errc() || !std::isfinite(out))
        return false;
    p = r.ptr;
    return true;
}

bool readInstrumentFromChars(const char*& p, const char* end, Instrument& instrument)
{
    while (p < end && isSpace(*p))
        ++p;
    // The length test comes first so that memcmp never reads past end.
    if (end - p < 6 || std::memcmp(p, "AYINS:", 6) != 0)
        return false;
    p += 6;
    const char* lineEnd =
        static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    // Without a newline the name runs to the end of the range, and the first parameter read then
    // fails.
    if (lineEnd == nullptr)
        lineEnd = end;
    const size_t line = static_cast<size_t>(lineEnd - p);
    const size_t kept = line < nameCapacity ? line : nameCapacity;
    std::memcpy(instrument.name, p, kept);
    instrument.nameLength = static_cast<int32_t>(kept);
    p = lineEnd;

    for (float& value : instrument.params)
        if (!getReal(p, end, value))
            return false;
    int32_t length = 0;
    int32_t loop = 0;
    if (!getInt(p, end, length) || !getInt(p, end, loop) || !tableSize(length, loop))
        return false;
    instrument.length = length;
    instrument.loop = loop;
    for (int32_t r = 0; r < length; ++r)
    {
        InstrumentRow& row = instrument.rows[r];
        int32_t* const fields[15] = {&row.t,       &row.n,          &row.e,       &row.tPeriod,
                                     &row.tPlus,   &row.tKey,       &row.nPeriod, &row.nPlus,
                                     &row.ePeriod, &row.ePlus,      &row.eKey,    &row.volume,
                                     &row.vPlus,   &row.pulseWidth, &row.s};
        for (int32_t* field : fields)
            if (!getInt(p, end, *field))
                return false;
    }
    for (Arpeggio& arp : instrument.arpeggios)
    {
        // length and loop are reused for every arpeggio; the instrument's own values were stored
        // above.
        if (!getInt(p, end, length) || !getInt(p, end, loop) || !tableSize(length, loop))
            return false;
        arp.length = length;
        arp.loop = loop;
        for (int32_t k = 0; k < length; ++k)
            if (!getInt(p, end, arp.rows[k].interval) || !getInt(p, end, arp.rows[k].iPlus))
                return false;
    }
    return true;
}

} // namespace

void referenceWriteStateTextToChars(std::string& out, const Synth& synth)
{
    // An upper bound of the text's size, so that the string never grows: 12 bytes a number.
    size_t bound = 34 * 17 + 4 * 12;
    for (const Instrument& instrument : synth.bank.instruments)
    {
        // A real takes at most 17 bytes: sign, digit, point, eight decimals, a five-character
        // exponent and a newline. The 24 covers length and loop, and a row's 15 integers take up
        // to 180. The counts are literals, so they need updating if the number of parameters
        // changes; too small a bound costs a reallocation, not a wrong text.
        bound += 6 + nameCapacity + 30 * 17 + 24 + 15 * 12 * static_cast<size_t>(instrument.length);
        for (const Arpeggio& arp : instrument.arpeggios)
            bound += 24 + 2 * 12 * static_cast<size_t>(arp.length);
    }
    // reserve takes the total capacity, so text already in out has to be counted too.
    out.reserve(out.size() + bound);
    for (int32_t i = 0; i < numStateParameters; ++i)
    {
        putReal(out, synth.rawParams[i].load(std::memory_order_relaxed));
        out.push_back('\n');
    }
    putInt(out, synth.editInstrument, ' ');
    putInt(out, synth.editArpeggio, '\n');
    putInt(out, synth.parts[0].currentInstrument, ' ');
    putInt(out, synth.parts[0].currentArpeggio, '\n');
    for (const Instrument& instrument : synth.bank.instruments)
        writeInstrumentToChars(out, instrument);
}

bool referenceReadStateTextFromChars(const char*& text, const char* end, Synth& synth)
{
    for (int32_t i = 0; i < numStateParameters; ++i)
    {
        float value = 0.0f;
        if (!getReal(text, end, value))
            return false;
        // Stored at once, so a fault further on in the text leaves the parameters read so far in
        // place.
        synth.rawParams[i].store(value, std::memory_order_relaxed);
    }
    std::atomic<int32_t>* const indices[4] = {&synth.editInstrument, &synth.editArpeggio,
                                              &synth.parts[0].currentInstrument,
                                              &synth.parts[0].currentArpeggio};
    const int32_t limits[4] = {numInstruments, numArpeggios, numInstruments, numArpeggios};
    for (int32_t i = 0; i < 4; ++i)
    {
        int32_t value = 0;
        if (!getInt(text, end, value) || value < 0 || value >= limits[i])
            return false;
        indices[i]->store(value);
    }
    for (Instrument& instrument : synth.bank.instruments)
        if (!readInstrumentFromChars(text, end, instrument))
            return false;
    return true;
}

} // namespace zoral
