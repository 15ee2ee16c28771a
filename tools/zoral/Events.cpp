#include "zoral/Events.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace zoral::tool
{

// The length counts the status byte itself: 90 gives 3, C0 gives 2. 0 means that the byte is a
// data byte, starts a system exclusive message or is a system message without data bytes, so
// callers must handle 0 before they subtract 1 or read data.
int32_t messageLength(uint8_t status)
{
    if (status < 0x80)
        return 0;
    switch (status & 0xF0)
    {
        case 0xC0:
        case 0xD0:
            return 2;
        case 0xF0:
            break;
        default:
            return 3;
    }
    switch (status)
    {
        case 0xF1: // time code quarter frame
        case 0xF3: // song select
            return 2;
        case 0xF2: // song position
            return 3;
        default:
            return 0;
    }
}

namespace
{

// The sort must be stable: a program change and a note-on at the same sample have to stay in the
// order in which they were written. Input already in order skips the sort.
void sortBySample(std::vector<TimedEvent>& events)
{
    const auto earlier = [](const TimedEvent& a, const TimedEvent& b)
    { return a.sample < b.sample; };
    if (!std::is_sorted(events.begin(), events.end(), earlier))
        std::stable_sort(events.begin(), events.end(), earlier);
}

std::string hexByte(uint8_t b)
{
    char s[4];
    std::snprintf(s, sizeof s, "%02X", b);
    return s;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Takes one or two digits of either case, so "7" is 7 and "3C" is 3 * 16 + 12 = 60. out is written
// only on success.
bool parseHexByte(std::string_view token, uint8_t& out)
{
    if (token.empty() || token.size() > 2)
        return false;
    int value = 0;
    for (char c : token)
    {
        const int d = hexDigit(c);
        if (d < 0)
            return false;
        value = value * 16 + d;
    }
    out = static_cast<uint8_t>(value);
    return true;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

const std::string limitText = std::to_string(maxRenderSamples);

} // namespace

std::vector<TimedEvent> parseEventsText(std::string_view text, const std::string& name)
{
    constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
    if (text.substr(0, 3) == byteOrderMark)
        text.remove_prefix(3);

    std::vector<TimedEvent> events;
    int64_t lineNumber = 0;
    size_t pos = 0;
    while (pos < text.size())
    {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        ++lineNumber;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);

        std::string_view tokens[4];
        size_t count = 0;
        for (size_t i = 0; i < line.size();)
        {
            while (i < line.size() && isBlank(line[i]))
                ++i;
            size_t j = i;
            while (j < line.size() && !isBlank(line[j]))
                ++j;
            if (j > i)
            {
                if (count < 4)
                    tokens[count] = line.substr(i, j - i);
                ++count;
            }
            i = j;
        }
        if (count == 0 || tokens[0][0] == '#')
            continue;

        const auto fail = [&](const std::string& what)
        { return ToolError{shown(name) + ":" + std::to_string(lineNumber) + ": " + what}; };
        if (count < 3 || count > 4)
            throw fail("expected SAMPLE B0 B1 [B2], got " + inQuotes(line));

        TimedEvent e{};
        const std::string_view sample = tokens[0];
        if (!std::all_of(sample.begin(), sample.end(), [](char c) { return c >= '0' && c <= '9'; }))
            throw fail("bad sample index " + inQuotes(sample));
        int64_t value = 0;
        for (char c : sample)
        {
            value = value * 10 + (c - '0');
            if (value >= maxRenderSamples)
                throw fail("sample " + inQuotes(sample) + " is beyond the render limit of " +
                           limitText + " samples");
        }
        e.sample = value;

        for (size_t k = 1; k < count; ++k)
            if (!parseHexByte(tokens[k], e.bytes[k - 1]))
                throw fail("bad hex byte " + inQuotes(tokens[k]));
        const uint8_t status = e.bytes[0];
        if (status < 0x80)
            throw fail("the first byte must be a status byte (80..FF), not " + hexByte(status));
        const int32_t length = messageLength(status);
        if (length == 0)
            throw fail(status == 0xF0 || status == 0xF7
                           ? "system exclusive messages (" + hexByte(status) +
                                 ") are not part of the events text"
                           : "status " + hexByte(status) +
                                 " is a one-byte system message, which the events text "
                                 "does not carry");
        if (static_cast<size_t>(length) != count - 1)
            throw fail("status " + hexByte(status) + " takes " + std::to_string(length) +
                       " bytes, the line has " + std::to_string(count - 1));
        for (int32_t k = 1; k < length; ++k)
            if (e.bytes[k] > 0x7F)
                throw fail("byte " + hexByte(e.bytes[k]) + " is not a data byte (00..7F)");
        e.size = static_cast<uint8_t>(length);
        events.push_back(e);
    }
    sortBySample(events);
    return events;
}

// --- Standard MIDI File -------------------------------------------------------------------

namespace
{

// Reads the most significant byte first: 07 A1 20 gives 500000. The result holds 32 bits, so bytes
// must be at most 4, and the caller checks that they lie within the data.
uint32_t bigEndian(const uint8_t* p, int bytes)
{
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | p[i];
    return v;
}

// One channel message of a track, as written (2 or 3 bytes).
struct Message
{
    uint8_t bytes[3];
    uint8_t size;

    bool isNoteOn() const { return (bytes[0] & 0xF0) == 0x90 && bytes[2] != 0; }
    bool isNoteOff() const
    {
        return (bytes[0] & 0xF0) == 0x80 || ((bytes[0] & 0xF0) == 0x90 && bytes[2] == 0);
    }
    bool isNote() const { return (bytes[0] & 0xF0) == 0x80 || (bytes[0] & 0xF0) == 0x90; }
};

// A tempo change (tempo in microseconds per quarter note) or a time signature (tempo -1):
// both are points at which the tick-to-time sum is taken.
struct TempoPoint
{
    int64_t tick;
    int32_t tempo;
};

// Walks one track chunk, handing its channel messages and tempo points to a visitor in file
// order: `visitor.message(tick, Message)` and `visitor.tempoPoint(TempoPoint)`. Throws
// ToolError at the first malformed byte, so the first walk over a track checks it whole.
class TrackReader
{
  public:
    TrackReader(const uint8_t* data, size_t size, const std::string& trackName)
        : p(data), n(size), where(trackName)
    {
    }

    template <typename Visitor> void read(Visitor& visitor)
    {
        int64_t tick = 0;
        uint8_t running = 0;
        while (i < n)
        {
            tick += variableLength("delta time");
            if (i == n)
                break; // a last delta time with no event after it adds nothing
            const size_t start = i;
            const uint8_t first = p[i];
            if (first == 0xFF)
            {
                ++i;
                need(1, "meta event");
                const uint8_t type = p[i++];
                const uint32_t length = variableLength("meta event length");
                need(length, "meta event");
                if (type == 0x51 && length == 3)
                    visitor.tempoPoint({tick, static_cast<int32_t>(bigEndian(p + i, 3))});
                else if (type == 0x58 && length == 4)
                    visitor.tempoPoint({tick, -1});
                i += length;
            }
            else if (first == 0xF0 || first == 0xF7)
            {
                ++i;
                const uint32_t length = variableLength("system exclusive length");
                need(length, "system exclusive message");
                i += length;
            }
            else if (first > 0xF0)
            {
                // System common and real-time bytes do not belong in a file; skipped by their
                // length, as the processor ignores them anyway.
                const int32_t length = std::max(messageLength(first), 1);
                need(static_cast<uint32_t>(length), "system message");
                i += static_cast<size_t>(length);
            }
            else
            {
                Message m{};
                if (first >= 0x80)
                {
                    running = first;
                    ++i;
                }
                else if (running == 0)
                {
                    fail(start, "a data byte with no running status");
                }
                m.bytes[0] = running;
                m.size = static_cast<uint8_t>(messageLength(running));
                need(m.size - 1u, "channel message");
                for (int k = 1; k < m.size; ++k)
                {
                    if (p[i] > 0x7F)
                        fail(i, "a status byte inside a channel message");
                    m.bytes[k] = p[i++];
                }
                visitor.message(tick, m);
            }
        }
    }

  private:
    [[noreturn]] void fail(size_t at, const char* what) const
    {
        throw ToolError{where + ", byte " + std::to_string(at) + ": " + what};
    }

    // Must precede each read or skip. Comparing with n - i, which cannot wrap because i <= n,
    // avoids the overflow that i + bytes could have with a large length from the file.
    void need(uint32_t bytes, const char* what) const
    {
        if (n - i < bytes)
            fail(i, (std::string("the track ends inside a ") + what).c_str());
    }

    // Seven bits per byte, high group first, with the top bit set on all but the last: 81 48 gives
    // 1 * 128 + 72 = 200. Four bytes hold at most 28 bits, so v cannot overflow; a fourth byte
    // that still asks for more is an error, reported at the first of the four.
    uint32_t variableLength(const char* what)
    {
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k)
        {
            need(1, what);
            const uint8_t b = p[i++];
            v = (v << 7) | (b & 0x7F);
            if ((b & 0x80) == 0)
                return v;
        }
        fail(i - 4, (std::string("a ") + what + " longer than four bytes").c_str());
    }

    const uint8_t* p;
    size_t n;
    size_t i = 0;
    const std::string& where;
};

// Stands between a TrackReader and a sink (with the visitor's two calls), putting one track's
// messages in the order they are played:
// - At one tick, a note-off written after note-ons comes before them: within each run of
//   consecutive note messages at the same tick the note-offs move to the front, each group
//   keeping its order. Other messages end a run, so a controller or program change keeps its
//   place relative to the notes around it; tempo points and other events do not.
// - A note-on of a key that is already sounding on its channel gets a note-off of that key
//   just before it, so every note-on starts a fresh note.
// Only the run at hand is held (in `scratch`, reused from track to track), so the same walk
// counts a track's messages before they are stored, and stores exactly that many.
template <typename Sink> class PlayingOrder
{
  public:
    PlayingOrder(Sink& s, std::vector<Message>& scratch) : sink(s), run(scratch) { run.clear(); }

    void tempoPoint(const TempoPoint& point) { sink.tempoPoint(point); }

    void message(int64_t tick, const Message& m)
    {
        if (m.isNote() && !run.empty() && tick == runTick)
        {
            run.push_back(m);
            return;
        }
        finishRun();
        if (m.isNote())
        {
            runTick = tick;
            run.push_back(m);
        }
        else
            sink.message(tick, m);
    }

    // Hands on the last run; call once the track has been read.
    void finish() { finishRun(); }

  private:
    void finishRun()
    {
        for (const Message& m : run)
            if (m.isNoteOff())
                play(m);
        for (const Message& m : run)
            if (!m.isNoteOff())
                play(m);
        run.clear();
    }

    void play(const Message& m)
    {
        bool& on = sounding[m.bytes[0] & 0x0F][m.bytes[1]];
        if (m.isNoteOn() && on)
            sink.message(
                runTick,
                Message{{static_cast<uint8_t>(0x80 | (m.bytes[0] & 0x0F)), m.bytes[1], 0}, 3});
        on = m.isNoteOn();
        sink.message(runTick, m);
    }

    Sink& sink;
    std::vector<Message>& run;
    int64_t runTick = 0;
    bool sounding[16][128] = {};
};

// Seconds at a tick under the tempo map. The sum runs over the tempo points before the tick,
// in double precision and in this order, so equal files give equal sample positions on every
// machine. Seconds never decrease as the tick grows, so a track's events come out in time
// order.
class TempoMap
{
  public:
    TempoMap(std::vector<TempoPoint> points, int32_t ticksPerQuarter)
        : tickLength(1.0 / ticksPerQuarter)
    {
        const auto earlier = [](const TempoPoint& a, const TempoPoint& b)
        { return a.tick < b.tick; };
        if (!std::is_sorted(points.begin(), points.end(), earlier))
            std::stable_sort(points.begin(), points.end(), earlier);
        size_t ticks = 0;
        for (size_t k = 0; k < points.size(); ++k)
            ticks += k == 0 || points[k].tick != points[k - 1].tick;
        segments.reserve(ticks);
        double corrected = 0.0;
        double secondsPerTick = 0.5 * tickLength; // 120 beats per minute until told otherwise
        int64_t last = 0;
        for (size_t k = 0; k < points.size();)
        {
            const int64_t tick = points[k].tick;
            corrected += static_cast<double>(tick - last) * secondsPerTick;
            last = tick;
            // Of several tempo changes at one tick, the last one holds.
            for (; k < points.size() && points[k].tick == tick; ++k)
                if (points[k].tempo >= 0)
                    secondsPerTick = tickLength * (points[k].tempo / 1000000.0);
            segments.push_back({tick, corrected, secondsPerTick});
        }
        initial = 0.5 * tickLength;
    }

    // Ticks must come in non-decreasing order between calls to rewind.
    void rewind() { next = 0; }
    // next is the number of segments that start before the tick, and it only moves forward, so a
    // whole track costs one walk over the map. A tick exactly on a point is still measured from
    // the previous segment, which ends at that point.
    double seconds(int64_t tick)
    {
        while (next < segments.size() && segments[next].tick < tick)
            ++next;
        // Before the first tempo point, or without any, the default of 120 beats per minute
        // applies.
        if (next == 0)
            return static_cast<double>(tick) * initial;
        const Segment& s = segments[next - 1];
        return s.seconds + static_cast<double>(tick - s.tick) * s.secondsPerTick;
    }

  private:
    struct Segment
    {
        int64_t tick;
        double seconds;
        double secondsPerTick;
    };
    double tickLength;
    double initial = 0.0;
    std::vector<Segment> segments;
    size_t next = 0;
};

// Where a track chunk's events are, and what the first walk over it counted.
struct TrackSpan
{
    size_t offset;
    uint32_t length;
    size_t messages;    // as played: with the note-offs put before repeated note-ons
    size_t tempoPoints; // tempo changes and time signatures
};

// A MIDI file's events, each track's in time order, one track after the other.
struct TimedTracks
{
    std::vector<TimedEvent> events;
    std::vector<size_t> ends; // where each track's events end
};

TimedTracks readMidiTracks(const uint8_t* data, size_t size, double sampleRate,
                           const std::string& name)
{
    const auto fail = [&name](const std::string& what)
    { return ToolError{shown(name) + ": " + what}; };
    if (size < 14 || std::memcmp(data, "MThd", 4) != 0)
        throw fail("not a valid Standard MIDI File (no complete MThd header)");
    const uint32_t headerLength = bigEndian(data + 4, 4);
    if (headerLength < 6 || headerLength > size - 8)
        throw fail("not a valid Standard MIDI File (header length " + std::to_string(headerLength) +
                   ")");
    const uint32_t format = bigEndian(data + 8, 2);
    const uint32_t trackCount = bigEndian(data + 10, 2);
    const uint32_t division = bigEndian(data + 12, 2);
    if (format != 0 && format != 1)
        throw fail("MIDI file format " + std::to_string(format) +
                   " is not supported (only 0 and 1)");
    if (format == 0 && trackCount != 1)
        throw fail("a format 0 MIDI file holds one track, this one announces " +
                   std::to_string(trackCount));

    // Ticks per quarter note, or SMPTE frames per second and ticks per frame.
    int32_t ticksPerQuarter = 0;
    double ticksPerSecond = 0.0;
    if ((division & 0x8000) != 0)
    {
        const int32_t frames = -static_cast<int8_t>(division >> 8);
        const int32_t ticksPerFrame = static_cast<int32_t>(division & 0xFF);
        if (frames != 24 && frames != 25 && frames != 29 && frames != 30)
            throw fail("SMPTE time division with " + std::to_string(frames) +
                       " frames per second (24, 25, 29 or 30)");
        if (ticksPerFrame == 0)
            throw fail("SMPTE time division with 0 ticks per frame");
        // 29 stands for 30 drop-frame: 29.97 frames per second.
        ticksPerSecond = (frames == 29 ? 30000.0 / 1001.0 : frames) * ticksPerFrame;
    }
    else
    {
        ticksPerQuarter = static_cast<int32_t>(division);
        if (ticksPerQuarter == 0)
            throw fail("time division 0 (no ticks per quarter note)");
    }

    // First walk: every track checked, its messages and tempo points counted, nothing kept.
    struct Count
    {
        size_t messages = 0;
        size_t tempoPoints = 0;
        void message(int64_t, const Message&) { ++messages; }
        void tempoPoint(const TempoPoint&) { ++tempoPoints; }
    };
    const auto trackName = [&name](size_t t)
    { return shown(name) + ": track " + std::to_string(t + 1); };
    std::vector<Message> run;
    std::vector<TrackSpan> tracks;
    size_t offset = 8 + headerLength;
    while (tracks.size() < trackCount)
    {
        if (size - offset < 8)
            throw fail("the header announces " + std::to_string(trackCount) +
                       " tracks, the file holds " + std::to_string(tracks.size()));
        const bool isTrack = std::memcmp(data + offset, "MTrk", 4) == 0;
        const uint32_t length = bigEndian(data + offset + 4, 4);
        if (length > size - offset - 8)
            throw fail("chunk at byte " + std::to_string(offset) + " says " +
                       std::to_string(length) + " bytes, the file holds " +
                       std::to_string(size - offset - 8) + " after it");
        if (isTrack) // other chunk kinds are skipped
        {
            const std::string where = trackName(tracks.size());
            Count count;
            PlayingOrder<Count> order(count, run);
            TrackReader(data + offset + 8, length, where).read(order);
            order.finish();
            tracks.push_back({offset + 8, length, count.messages, count.tempoPoints});
        }
        offset += 8 + static_cast<size_t>(length);
    }

    // Second walk, over the tracks that have them: the tempo points, into the tempo map.
    struct Collect
    {
        std::vector<TempoPoint>& points;
        void message(int64_t, const Message&) {}
        void tempoPoint(const TempoPoint& point) { points.push_back(point); }
    };
    std::vector<TempoPoint> points;
    size_t pointCount = 0;
    for (const TrackSpan& track : tracks)
        pointCount += track.tempoPoints;
    points.reserve(pointCount);
    for (size_t t = 0; t < tracks.size(); ++t)
        if (tracks[t].tempoPoints > 0)
        {
            Collect collect{points};
            TrackReader(data + tracks[t].offset, tracks[t].length, trackName(t)).read(collect);
        }
    TempoMap tempoMap(std::move(points), std::max(ticksPerQuarter, 1));

    // Third walk: the messages timed, into exactly as many events as the first walk counted.
    struct Time
    {
        TempoMap& tempoMap;
        std::vector<TimedEvent>& events;
        int32_t ticksPerQuarter;
        double ticksPerSecond;
        double sampleRate;
        const std::string& fileName;
        size_t track;

        void tempoPoint(const TempoPoint&) {}
        void message(int64_t tick, const Message& m)
        {
            const double seconds = ticksPerQuarter > 0 ? tempoMap.seconds(tick)
                                                       : static_cast<double>(tick) / ticksPerSecond;
            const double sample = std::floor(seconds * sampleRate + 0.5);
            if (!(sample < static_cast<double>(maxRenderSamples)))
                throw ToolError{shown(fileName) + ": track " + std::to_string(track + 1) +
                                ": the event at tick " + std::to_string(tick) +
                                " is beyond the render limit of " + limitText + " samples"};
            TimedEvent e{};
            e.sample = static_cast<int32_t>(std::max(sample, 0.0));
            std::memcpy(e.bytes, m.bytes, 3);
            e.size = m.size;
            events.push_back(e);
        }
    };
    TimedTracks timed;
    size_t total = 0;
    for (const TrackSpan& track : tracks)
        total += track.messages;
    timed.events.reserve(total);
    timed.ends.reserve(tracks.size());
    for (size_t t = 0; t < tracks.size(); ++t)
    {
        tempoMap.rewind();
        Time time{tempoMap, timed.events, ticksPerQuarter, ticksPerSecond, sampleRate, name, t};
        PlayingOrder<Time> order(time, run);
        TrackReader(data + tracks[t].offset, tracks[t].length, trackName(t)).read(order);
        order.finish();
        timed.ends.push_back(timed.events.size());
    }
    return timed;
}

// Merges the tracks into one run in time order, earlier tracks first at equal samples:
// neighbouring pairs, then pairs of those, so an event moves about log2(tracks) times and a
// merge's buffer is at most the smaller of its two sides.
std::vector<TimedEvent> mergeTracks(TimedTracks tracks)
{
    std::vector<TimedEvent>& events = tracks.events;
    const auto earlier = [](const TimedEvent& a, const TimedEvent& b)
    { return a.sample < b.sample; };
    const auto at = [&events](size_t k) { return events.begin() + static_cast<std::ptrdiff_t>(k); };
    std::vector<size_t> ends = std::move(tracks.ends);
    while (ends.size() > 1)
    {
        std::vector<size_t> merged;
        merged.reserve((ends.size() + 1) / 2);
        size_t begin = 0;
        for (size_t k = 0; k < ends.size(); k += 2)
        {
            if (k + 1 < ends.size())
            {
                const size_t middle = ends[k];
                const size_t end = ends[k + 1];
                if (begin < middle && middle < end && earlier(events[middle], events[middle - 1]))
                    std::inplace_merge(at(begin), at(middle), at(end), earlier);
            }
            begin = ends[std::min(k + 1, ends.size() - 1)];
            merged.push_back(begin);
        }
        ends = std::move(merged);
    }
    return std::move(events);
}

} // namespace

std::vector<TimedEvent> parseMidiFile(const uint8_t* data, size_t size, double sampleRate,
                                      const std::string& name)
{
    return mergeTracks(readMidiTracks(data, size, sampleRate, name));
}

namespace
{

bool isMidiFile(const uint8_t* data, size_t size)
{
    return size >= 4 && std::memcmp(data, "MThd", 4) == 0;
}

} // namespace

std::vector<TimedEvent> parseEvents(const uint8_t* data, size_t size, double sampleRate,
                                    const std::string& name)
{
    if (isMidiFile(data, size))
        return parseMidiFile(data, size, sampleRate, name);
    return parseEventsText(std::string_view(reinterpret_cast<const char*>(data), size), name);
}

void readInputFile(const std::string& path, FileData& out, FileAccess access)
{
    int systemError = 0;
    const FileReadError error = readFileData(path, maxInputBytes, out, &systemError, access);
    throwIfUnread(path, error, systemError);
}

void throwIfUnread(const std::string& path, FileReadError error, int systemError)
{
    switch (error)
    {
        case FileReadError::none:
            return;
        case FileReadError::missing:
            throw ToolError{shown(path) + ": no such file"};
        case FileReadError::folder:
            throw ToolError{shown(path) + ": is a folder, not a file"};
        case FileReadError::device:
            throw ToolError{shown(path) + ": is a device, not a file"};
        case FileReadError::tooLarge:
            throw ToolError{shown(path) + ": is larger than 1 GiB, more than any file zoral reads"};
        case FileReadError::noWriter:
            throw ToolError{shown(path) + ": is a pipe that no program writes to"};
        case FileReadError::unreadable:
            break;
    }
    throw ToolError{shown(path) + ": cannot be read (" + std::strerror(systemError) + ")"};
}

std::vector<TimedEvent> readEvents(const std::string& path, double sampleRate)
{
    FileData file;
    readInputFile(path, file);
    if (!isMidiFile(file.data(), file.size))
        return parseEventsText(std::string_view(file.chars(), file.size), path);
    TimedTracks tracks = readMidiTracks(file.data(), file.size, sampleRate, path);
    file = FileData{}; // the bytes go before the merge takes its buffer
    return mergeTracks(std::move(tracks));
}

} // namespace zoral::tool
