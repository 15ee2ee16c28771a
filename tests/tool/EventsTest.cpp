// The tool's pieces in-process: the events text and MIDI file readers, the MIDI feeding of
// the render, and the temporary names of the outputs.
#include "MidiBuilder.h"

#include "zoral/Events.h"
#include "zoral/Outputs.h"
#include "zoral/Render.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace zoral::test
{
namespace
{

using tool::TimedEvent;

// Takes the first e.size bytes of the event's array, so a comparison covers the length of a
// message as well as its content: C0 02 gives two bytes, 90 45 7F three.
std::vector<uint8_t> bytesOf(const TimedEvent& e)
{
    return {e.bytes, e.bytes + e.size};
}

// Turns a refusal into a string the tables below can compare. A call that ends without throwing
// gives "", and an exception of another type than ToolError passes through and fails the test.
std::string errorOf(const std::function<void()>& f)
{
    try
    {
        f();
    }
    catch (const tool::ToolError& e)
    {
        return e.message;
    }
    return "";
}

TEST(EventsText, LinesHoldExactlyTheBytesOfTheirStatus)
{
    // The line number in a message counts blank lines too: the bad line after two empty ones is
    // reported as x:3. The name before the colon is the second argument of parseEventsText. The
    // two cases of 999999999 and 1000000000 stand on either side of the render limit.
    const struct
    {
        const char* text;
        const char* error; // "" when the text reads
    } cases[] = {
        {"0 90 45 7f\n10 80 45 00\n", ""},
        {"0 c0 03\n0 d0 40\n0 e0 00 40\n0 b0 01 7f\n0 a0 45 10\n", ""},
        {"\xEF\xBB\xBF"
         "0 90 45 7f\n",
         ""}, // a byte-order mark at the start
        {"0\t90 45 7f\r\n\n   \n# 0 90\n#comment\n", ""},
        {"0 f2 01 02\n0 f1 10\n0 f3 05\n", ""}, // system common messages with their lengths
        {"0 90 45\n", "x:1: status 90 takes 3 bytes, the line has 2"},
        {"\n\n0 c0 03 00\n", "x:3: status C0 takes 2 bytes, the line has 3"},
        {"0 e0 00\n", "x:1: status E0 takes 3 bytes"},
        {"0 f8 00\n", "x:1: status F8 is a one-byte system message"},
        {"0 f0 7e 7f\n", "x:1: system exclusive messages (F0)"},
        {"0 90 45 80\n", "x:1: byte 80 is not a data byte"},
        {"0 45 7f 00\n", "x:1: the first byte must be a status byte"},
        {"0 90 45 7f 00\n", "x:1: expected SAMPLE B0 B1 [B2]"},
        {"0x 90 45 7f\n", "x:1: bad sample index \"0x\""},
        {"-1 90 45 7f\n", "x:1: bad sample index"},
        {"999999999 90 45 7f\n", ""},
        {"1000000000 90 45 7f\n", "x:1: sample \"1000000000\" is beyond the render limit"},
        {"99999999999999999999999 90 45 7f\n", "x:1: sample \"99999999999999999999999\" is beyond"},
        {"0 90 45 7g\n", "x:1: bad hex byte \"7g\""},
        {"0 \xEF\xBB\xBF"
         "90 45 7f\n",
         "x:1: bad hex byte \"\\xEF\\xBB\\xBF90\""},
    };
    // Messages are compared by their beginning, over the length of the expected text, so a case
    // can leave out the tail of a long message.
    for (const auto& c : cases)
        EXPECT_EQ(
            errorOf([&] { tool::parseEventsText(c.text, "x"); }).substr(0, std::strlen(c.error)),
            c.error)
            << c.text;

    // The literal is split after the mark because a hex escape takes in every hex digit that
    // follows it: written in one piece, \xBF5 would be a single escape.
    const auto withMark = tool::parseEventsText("\xEF\xBB\xBF"
                                                "5 90 45 7f\n",
                                                "x");
    ASSERT_EQ(withMark.size(), 1u);
    EXPECT_EQ(withMark[0].sample, 5);
    EXPECT_EQ(bytesOf(withMark[0]), (std::vector<uint8_t>{0x90, 0x45, 0x7F}));
}

TEST(EventsText, KeepsFileOrderForEqualSamples)
{
    // The line for sample 20 is first in the text and last in the result, while the three lines
    // for sample 10 keep their order: on, off, program change. So the sort by sample has to be
    // stable. The last line also shows that a hex byte may have one digit: 2 reads as 02.
    const auto events =
        tool::parseEventsText("20 90 40 7f\n10 90 41 7f\n10 80 41 00\n10 c0 2\n", "x");
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].bytes[1], 0x41);
    EXPECT_EQ(events[1].bytes[0], 0x80);
    EXPECT_EQ(bytesOf(events[2]), (std::vector<uint8_t>{0xC0, 0x02}));
    EXPECT_EQ(events[3].sample, 20);
}

TEST(EventsText, QuotesAtMostAFewDozenCharactersOfBadText)
{
    // A token of 1 MiB: a message that quoted it whole would be far beyond the bounds below.
    const std::string token(1 << 20, 'q');
    const std::string message =
        errorOf([&] { tool::parseEventsText("0 90 " + token + " 7f\n", "x"); });
    EXPECT_LT(message.size(), 80u) << message;
    EXPECT_NE(message.find("\"qqqq"), std::string::npos);
    EXPECT_NE(message.find("\"..."), std::string::npos); // cut short, and says so
    // Here the token is the whole line and stands where the sample index belongs, so another path
    // to a message has to keep it short too.
    EXPECT_LT(errorOf([&] { tool::parseEventsText(token + "\n", "x"); }).size(), 100u);
}

// A format-1 file: tempo 120 bpm, then 60 bpm from beat 1; notes in two tracks.
TEST(MidiFile, MergesTracksAndHonoursTempoChanges)
{
    // Delta times are variable-length, seven bits to a byte: 83 60 is 3 * 128 + 96 = 480 ticks,
    // one beat. In the second track 81 70 is 240 ticks and 85 50 is 720, which puts the notes at
    // ticks 240 and 960. The tempo changes stand in the first track and must act on the second.
    const auto f = midiFile(1, 480,
                            {{0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,        // 500000
                              0x83, 0x60, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40}, // 1000000
                             // Notes at beat 0.5 (0.25 s) and beat 2 (0.5 s + 1 s = 1.5 s).
                             {0x81, 0x70, 0x90, 0x45, 0x7F, 0x85, 0x50, 0x80, 0x45, 0x00}});
    const auto events = tool::parseMidiFile(f.data(), f.size(), 48000.0, "t.mid");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].sample, 12000);
    EXPECT_EQ(bytesOf(events[0]), (std::vector<uint8_t>{0x90, 0x45, 0x7F}));
    EXPECT_EQ(events[1].sample, 72000);
}

TEST(MidiFile, NotesAtOneTickAndRepeatedNotes)
{
    // At tick 0: an on of 45; at tick 10: an on of 50 written before the off of 45, then a
    // controller and another note-off; at tick 20 a second on of 50 with no off before it.
    const auto f =
        midiFile(0, 96, {{0x00, 0x90, 45, 100, 0x0A, 0x90, 50, 100,  0x00, 0x80, 45, 0x00,
                          0x00, 0xB0, 1,  64,  0x00, 0x80, 60, 0x00, 0x0A, 0x90, 50, 90}});
    // With no tempo event a file runs at 120 bpm, two beats a second. At 96 ticks per beat and 192
    // samples per second, one tick is one sample.
    const auto events = tool::parseMidiFile(f.data(), f.size(), 96.0 * 2, "n.mid");
    std::vector<std::vector<uint8_t>> got;
    for (const auto& e : events)
        got.push_back(bytesOf(e));
    // At tick 10 the off of 45 moves before the on of 50, though written after it. The off of 60,
    // which has no on before it, stays behind the controller. At tick 20 an off of 50 is added
    // before the repeated on, so the first note ends before the second begins.
    const std::vector<std::vector<uint8_t>> expected = {
        {0x90, 45, 100}, {0x80, 45, 0}, {0x90, 50, 100}, {0xB0, 1, 64},
        {0x80, 60, 0},   {0x80, 50, 0}, {0x90, 50, 90}};
    EXPECT_EQ(got, expected);
    // Counted before they are stored, the added note-off too: no room to spare.
    EXPECT_EQ(events.capacity(), events.size());
}

// An SMPTE division holds the negated frame rate in its high byte and the ticks per frame in its
// low byte: E728 is -25 and 40, so 1000 ticks per second. Tick 480 is then at 0.48 s, sample 21168
// at 44100 Hz. A high byte of E3, -29, stands for 30 drop-frame.
TEST(MidiFile, SmpteDivisionsCountFramesPerSecond)
{
    const struct
    {
        uint16_t division;
        double ticksPerSecond;
    } cases[] = {
        {0xE728, 25.0 * 40},            // 25 frames of 40 ticks
        {0xE850, 24.0 * 80},            // 24 frames of 80 ticks
        {0xE304, 30000.0 / 1001.0 * 4}, // 30 drop-frame, 29.97 frames of 4 ticks
    };
    for (const auto& c : cases)
    {
        const auto f = midiFile(0, c.division, {{0x83, 0x60, 0x90, 0x45, 0x7F}}); // tick 480
        const auto events = tool::parseMidiFile(f.data(), f.size(), 44100.0, "s.mid");
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].sample, std::llround(480.0 / c.ticksPerSecond * 44100.0)) << c.division;
    }
}

TEST(MidiFile, BrokenFilesAreErrorsNamingTheFile)
{
    const std::vector<uint8_t> note = {0x00, 0x90, 0x45, 0x7F};
    // Overwrites one byte of a finished file, for headers that midiFile would not write, since it
    // fills in the true track count and header length. The file is taken by value, so `good` stays
    // intact for the other cases. Byte 7 is the low byte of the header length, byte 11 that of the
    // track count.
    auto withHeader = [](std::vector<uint8_t> f, size_t at, uint8_t value)
    {
        f[at] = value;
        return f;
    };
    const auto good = midiFile(1, 96, {note});
    // Byte numbers in the track messages count from 0 at the start of the track's body, after the
    // chunk's eight-byte head. In the meta event case, byte 4 is the first one after the length
    // 0x10: 16 bytes are announced, and only 5 follow, the end-of-track event that midiFile
    // appends included. The first chunk begins at byte 14 because the header takes 8 + 6 bytes.
    const struct
    {
        std::vector<uint8_t> file;
        const char* error;
    } cases[] = {
        {midiFile(1, 0, {note}), "m.mid: time division 0"},
        {midiFile(1, 0x8000, {note}), "m.mid: SMPTE time division with 128 frames"},
        {midiFile(1, 0xE700, {note}), "m.mid: SMPTE time division with 0 ticks per frame"},
        {midiFile(1, 0xE928, {note}), "m.mid: SMPTE time division with 23 frames"},
        {midiFile(2, 96, {note}), "m.mid: MIDI file format 2 is not supported"},
        {midiFile(0, 96, {note, note}), "m.mid: a format 0 MIDI file holds one track"},
        {withHeader(good, 11, 3), "m.mid: the header announces 3 tracks, the file holds 1"},
        {withHeader(good, 7, 5), "m.mid: not a valid Standard MIDI File (header length 5)"},
        {std::vector<uint8_t>(good.begin(), good.end() - 3), "m.mid: chunk at byte 14 says"},
        {midiFile(1, 96, {{0x00, 0x45, 0x7F}}), "m.mid: track 1, byte 1: a data byte with no"},
        {midiFile(1, 96, {{0x00, 0x90, 0x45, 0x90, 0x45, 0x7F}}),
         "m.mid: track 1, byte 3: a status byte inside"},
        {midiFile(1, 96, {{0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x90, 0x45, 0x7F}}),
         "m.mid: track 1, byte 0: a delta time longer than four bytes"},
        {midiFile(1, 96, {{0x00, 0xFF, 0x51, 0x10, 0x07}}),
         "m.mid: track 1, byte 4: the track ends inside a meta event"},
        {midiFile(1, 96, {{0x00, 0xF0, 0x20, 0x7E}}),
         "m.mid: track 1, byte 3: the track ends inside a system exclusive"},
        // 2^28 - 1 ticks at the slowest tempo: far beyond a billion samples
        {midiFile(1, 1,
                  {{0x00, 0xFF, 0x51, 0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x90, 0x45,
                    0x7F}}),
         "m.mid: track 1: the event at tick 268435455 is beyond the render limit"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(
            errorOf([&] { tool::parseMidiFile(c.file.data(), c.file.size(), 44100.0, "m.mid"); })
                .substr(0, std::strlen(c.error)),
            c.error);
}

// The last sample a render may hold is one below the limit: at 1000 ticks per second (25 SMPTE
// frames of 40 ticks) and 1000 samples per second, tick n falls on sample n.
TEST(MidiFile, TheRenderLimitIsTheFirstSampleRefused)
{
    // Builds a file with one note at `tick`, however late. A delta time holds at most four groups
    // of seven bits, so a longer wait is split over empty text events, which take no time
    // themselves. For tick 999999999 that makes three full deltas, 805306365 ticks, and a last one
    // of 194693634.
    auto noteAtTick = [](uint32_t tick)
    {
        std::vector<uint8_t> body;
        constexpr uint32_t longestDelta = (1u << 28) - 1;
        for (; tick > longestDelta; tick -= longestDelta)
        {
            putVariableLength(body, longestDelta);
            body.insert(body.end(), {0xFF, 0x01, 0x00}); // an empty text event
        }
        putVariableLength(body, tick);
        body.insert(body.end(), {0x90, 0x45, 0x7F});
        return midiFile(0, 0xE728, {body});
    };
    const auto last = noteAtTick(999'999'999);
    const auto events = tool::parseMidiFile(last.data(), last.size(), 1000.0, "m.mid");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].sample, 999'999'999);
    const auto beyond = noteAtTick(1'000'000'000);
    EXPECT_NE(errorOf([&] { tool::parseMidiFile(beyond.data(), beyond.size(), 1000.0, "m.mid"); })
                  .find("is beyond the render limit"),
              std::string::npos);

    // Without a length of its own, a render lasts 2 s past its last event, at most the limit.
    tool::RenderSettings settings;
    // Has to be the rate the events were parsed with, because their positions are in samples: at
    // this rate the 2 s after the last event are 2000 samples.
    settings.sampleRate = 1000.0;
    // The last event is at 999999999, so 2000 samples more would pass the limit, and the length is
    // cut to it.
    EXPECT_EQ(tool::renderLength(events, settings), tool::maxRenderSamples);
    const auto second = noteAtTick(1000);
    const auto early = tool::parseMidiFile(second.data(), second.size(), 1000.0, "m.mid");
    EXPECT_EQ(tool::renderLength(early, settings), 1000 + 2000);
}

// Random well-formed files with tempo changes, time signatures, running status, several tracks
// and repeated notes: the reader times every message as JUCE's MidiFile does.
TEST(MidiFile, TimesMessagesAsJuceDoes)
{
    // A fixed seed, and `pick` uses a plain remainder instead of a library distribution, whose
    // results may differ between standard libraries. A failing round therefore fails again with
    // the same file. Both bounds of `pick` are included.
    std::mt19937 rng(7);
    auto pick = [&rng](int lo, int hi) { return lo + static_cast<int>(rng() % (hi - lo + 1)); };
    for (int round = 0; round < 40; ++round)
    {
        std::vector<std::vector<uint8_t>> tracks(static_cast<size_t>(pick(1, 4)));
        for (size_t t = 0; t < tracks.size(); ++t)
        {
            std::vector<uint8_t>& body = tracks[t];
            // No status byte is 0, so the first channel message of each track always writes its
            // own.
            uint8_t running = 0;
            for (int i = 0, n = pick(0, 60); i < n; ++i)
            {
                // 0 to 5 is a note, 6 a controller, 7 a program change and 9 a tempo change, in
                // whichever track. 8 is a time signature in the first track and a pitch bend in
                // the others.
                const int kind = pick(0, 9);
                // Notes may share a tick; other messages come at a later one, so at each tick
                // only notes meet (where JUCE's note-off ordering is a proper sort).
                const bool isNote = kind < 6;
                putVariableLength(
                    body, static_cast<uint32_t>(isNote && pick(0, 2) == 0 ? 0 : pick(1, 3000)));
                if (kind == 9 || (kind == 8 && t == 0))
                {
                    const bool tempo = kind == 9;
                    body.insert(body.end(), {0xFF, static_cast<uint8_t>(tempo ? 0x51 : 0x58),
                                             static_cast<uint8_t>(tempo ? 3 : 4)});
                    // The first tempo byte is at least 1, which keeps a beat at 65536 microseconds
                    // or more and rules out a tempo of zero.
                    for (int k = 0; k < (tempo ? 3 : 4); ++k)
                        body.push_back(static_cast<uint8_t>(pick(tempo && k == 0 ? 1 : 0, 255)));
                    // `running` is left as it was, so the next channel message may still omit its
                    // status byte, and a reader has to carry the status across the meta event.
                    continue;
                }
                const uint8_t channel = static_cast<uint8_t>(pick(0, 1));
                const uint8_t status =
                    isNote ? static_cast<uint8_t>((pick(0, 1) ? 0x90 : 0x80) | channel)
                           : static_cast<uint8_t>((kind == 6   ? 0xB0
                                                   : kind == 7 ? 0xC0
                                                               : 0xE0) |
                                                  channel);
                // A repeated status is left out three times in four, so both forms occur.
                if (status != running || pick(0, 3) == 0)
                    body.push_back(status);
                running = status;
                // Only four note numbers, so that the same note often starts again while it still
                // sounds.
                body.push_back(static_cast<uint8_t>(isNote ? pick(60, 63) : pick(0, 127)));
                // A program change has one data byte, the others here have two. The second is 0 in
                // at least a third of the cases, which makes a note-on count as a note-off.
                if ((status & 0xF0) != 0xC0)
                    body.push_back(static_cast<uint8_t>(pick(0, 2) == 0 ? 0 : pick(1, 127)));
            }
        }
        const uint16_t division = static_cast<uint16_t>(pick(0, 3) == 0 ? 0xE728 : pick(24, 960));
        const auto f = midiFile(1, division, tracks);
        const double rate = pick(0, 1) ? 44100.0 : 48000.0;

        // With false the stream reads from `f` without a copy, so `f` has to outlive it.
        juce::MemoryInputStream in(f.data(), f.size(), false);
        juce::MidiFile file;
        // The true asks JUCE to match note-ons with note-offs, which also adds an off before a
        // repeated on, as the reader under test does. Without it the two lists would differ.
        ASSERT_TRUE(file.readFrom(in, true));
        // Must come before the time stamps are used: until then they are ticks, not seconds.
        file.convertTimestampTicksToSeconds();
        std::vector<std::pair<int64_t, std::vector<uint8_t>>> expected;
        for (int t = 0; t < file.getNumTracks(); ++t)
            for (const auto* holder : *file.getTrack(t))
            {
                const juce::MidiMessage& m = holder->message;
                if (m.isMetaEvent() || m.isSysEx())
                    continue;
                expected.emplace_back(
                    static_cast<int64_t>(std::floor(m.getTimeStamp() * rate + 0.5)),
                    std::vector<uint8_t>(m.getRawData(), m.getRawData() + m.getRawDataSize()));
            }
        // Tracks were added in order, so the stable sort puts messages on the same sample in track
        // order, and those of one track in the order they had there. The reader has to merge the
        // same way.
        std::stable_sort(expected.begin(), expected.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });

        std::vector<std::pair<int64_t, std::vector<uint8_t>>> got;
        const auto events = tool::parseMidiFile(f.data(), f.size(), rate, "r.mid");
        for (const TimedEvent& e : events)
            got.emplace_back(e.sample, bytesOf(e));
        ASSERT_EQ(got, expected) << "round " << round;
        EXPECT_EQ(events.capacity(), events.size()) << "round " << round;
    }
}

TEST(MidiFeed, AppendingInTimeOrderBuildsWhatAddEventBuilds)
{
    // Positions never go down, which appending relies on, as it does not look for a place to
    // insert. Several messages share a position, and both two-byte and three-byte ones occur.
    const std::vector<std::pair<int, std::vector<uint8_t>>> messages = {
        {0, {0x90, 45, 127}}, {0, {0xC0, 3}},      {0, {0x80, 45, 0}}, {7, {0xE0, 0, 64}},
        {7, {0xD0, 10}},      {511, {0xB0, 1, 2}}, {511, {0x90, 1, 1}}};
    juce::MidiBuffer added;
    juce::MidiBuffer appended;
    for (const auto& [position, bytes] : messages)
    {
        added.addEvent(bytes.data(), static_cast<int>(bytes.size()), position);
        tool::appendInTimeOrder(appended, bytes.data(), static_cast<int32_t>(bytes.size()),
                                position);
    }
    // Has to stop the test on a difference: std::equal below takes its length from `added` alone
    // and would read past the end of a shorter `appended`.
    ASSERT_EQ(appended.data.size(), added.data.size());
    EXPECT_TRUE(std::equal(added.data.begin(), added.data.end(), appended.data.begin()));
    EXPECT_EQ(appended.getNumEvents(), static_cast<int>(messages.size()));
}

TEST(Outputs, TemporaryNamesFitTheLimitAndStayApart)
{
    const std::string accents = "\xC3\xA9\xC3\xA9\xC3\xA9"; // three two-byte characters
    // 255 letters fill the limit before anything is added. The last name has 46 bytes, and the
    // leading dot, ".zoral-tmp-" and the seven-digit number would make it 65, over its limit of
    // 48, so it has to be shortened.
    const struct
    {
        std::string name;
        size_t limit;
    } cases[] = {
        {"out.wav", 255},
        {std::string(255, 'a'), 255},
        {std::string(200, 'a') + accents + std::string(50, 'b'), 255},
        {std::string(40, 'x') + accents, 48},
    };
    for (const auto& c : cases)
    {
        const std::string t = tool::OutputSet::temporaryName(c.name, 4194303, c.limit);
        EXPECT_LE(t.size(), c.limit) << t;
        // The same arguments give the same name again, so nothing random goes into it.
        EXPECT_EQ(t, tool::OutputSet::temporaryName(c.name, 4194303, c.limit));
        // No UTF-8 sequence is cut: every lead byte keeps its continuation bytes.
        for (size_t i = 0; i < t.size(); ++i)
        {
            // Matches the lead bytes C0 to DF, those of two-byte sequences, which is enough
            // because the names above hold no longer ones.
            if ((static_cast<unsigned char>(t[i]) & 0xE0) == 0xC0)
            {
                // The size is tested first, so a lead byte at the very end fails the check without
                // a read past the string.
                EXPECT_TRUE(i + 1 < t.size() &&
                            (static_cast<unsigned char>(t[i + 1]) & 0xC0) == 0x80)
                    << t;
            }
        }
    }
    // A name that fits is kept whole, between a leading dot and the suffix with the number.
    EXPECT_EQ(tool::OutputSet::temporaryName("out.wav", 12, 255), ".out.wav.zoral-tmp-12");
    // Long names that differ only at the end get different temporaries.
    EXPECT_NE(tool::OutputSet::temporaryName(std::string(250, 'a') + "1", 1, 255),
              tool::OutputSet::temporaryName(std::string(250, 'a') + "2", 1, 255));
}

} // namespace
} // namespace zoral::test
