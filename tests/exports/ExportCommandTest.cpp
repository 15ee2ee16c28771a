// The export commands as a user runs them: zoral render --ym/--vgm and zoral convert --to,
// their outputs, their warnings and their failures.
#include "ExportTestSupport.h"

#include "files/RegisterExport.h"
#include "files/TrackFile.h"
#include "zoral/ExportCommands.h"

#include <sys/stat.h>

namespace zoral::test
{
namespace
{

// Runs the built tool inside the scratch folder of each test, so the relative names in a command
// line and the names the tests list refer to the same place.
class ExportCommand : public ScratchFolder
{
  protected:
    // The tool's path is quoted against spaces, but args reaches the shell as written: a test can
    // pass an empty argument as '' and must quote anything else the shell would interpret.
    RunResult zoral(const std::string& args)
    {
        return runIn(dir, std::string("'") + ZORAL_TOOL + "' " + args);
    }
};

// Holds the complete line with its newline, because the tests compare it with the whole error
// stream.
const std::string ayInYm6 = "zoral: warning: YM6 does not carry ChipType: YM players play the "
                            "AY-3-8910's track as a YM2149 (the VGM file says AY-3-8910)\n";

// Builds track file bytes of 20 per frame. The tone period, word 0, is 200 + f, so no two frames
// are equal and a lost or swapped one shows. It must stay within 4095, which limits count to
// 3,896.
std::string frames(int count, uint16_t pulseWidth = 4096)
{
    std::string out;
    for (int f = 0; f < count; ++f)
    {
        const uint16_t words[trackFrameWords] = {
            static_cast<uint16_t>(200 + f), 8, 300, 2, 1, 0, 0, 15, pulseWidth, 0};
        for (uint16_t w : words)
        {
            // Low byte first: 300 (0x012C) becomes 2C 01.
            out += static_cast<char>(w & 0xFF);
            out += static_cast<char>(w >> 8);
        }
    }
    return out;
}

// The restarts are frame indices. They come separately because the recorded words alone cannot
// show a restart that sets the same shape again.
AyTrack mapped(const std::string& bin, const std::vector<int64_t>& restarts = {})
{
    return mapTrack(reinterpret_cast<const uint8_t*>(bin.data()), bin.size(), restarts);
}

// The defaults have to equal what the tool uses when --rate and --clock are absent, and title the
// input's name without its extension, since the results are compared byte for byte.
ExportInfo infoFor(const std::string& title, double rate = 50, double clock = 2000000)
{
    ExportInfo info;
    info.clock = clock;
    info.frameRate = rate;
    info.title = title;
    info.comment = "Exported by Zoral";
    return info;
}

// The step through uint8_t stops sign extension: in 9093 (85 23 00 00) the byte 0x85 could
// otherwise turn into 0xFFFFFF85. A file that is too short makes at() throw instead of being read
// past its end.
uint32_t le32(const std::string& s, size_t at)
{
    return static_cast<uint32_t>(static_cast<uint8_t>(s.at(at))) |
           static_cast<uint32_t>(static_cast<uint8_t>(s.at(at + 1))) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(s.at(at + 2))) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s.at(at + 3))) << 24;
}

TEST_F(ExportCommand, RenderWritesTheRecordedFramesBesideOrInsteadOfTheWav)
{
    // A note of 68,000 samples; at 20,000 controller 19 sets EnvShape to the value it has,
    // which restarts the envelope without a trace in the recorded words.
    file("ev.txt", "0 90 45 7f\n20000 b0 13 00\n68000 80 45 00\n");

    // 88,200 samples at 882 per frame give 100 frames. Without -o no WAV may appear, which the
    // exact folder listing checks.
    RunResult r = zoral("render ev.txt --samples 88200 --ym a.ym --vgm a.vgm");
    ASSERT_EQ(r.status, 0) << r.err;
    // The default instrument is all a real chip can play; only the AY chip type is lost in
    // the YM6 file.
    EXPECT_EQ(r.err, ayInYm6);
    EXPECT_EQ(names(), (std::vector<std::string>{"a.vgm", "a.ym", "ev.txt"}));

    r = zoral("render ev.txt --samples 88200 -o a.wav --track a.bin --ym b.ym");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(names(),
              (std::vector<std::string>{"a.bin", "a.vgm", "a.wav", "a.ym", "b.ym", "ev.txt"}));
    EXPECT_EQ(slurp(dir / "b.ym"), slurp(dir / "a.ym"));

    // The exports are the recorded track's frames, with the restart the messages show in the
    // first frame from sample 20,000 on: 23 × 882 = 20,286.
    const std::string bin = slurp(dir / "a.bin");
    ASSERT_EQ(bin.size(), 100u * trackFrameBytes);
    const AyTrack track = mapped(bin, {23});
    std::string ym, vgm, error;
    ASSERT_TRUE(writeYm6(track, infoFor("ev"), ym, error)) << error;
    ASSERT_TRUE(writeVgm(track, infoFor("ev"), vgm, error)) << error;
    EXPECT_EQ(slurp(dir / "a.ym"), ym);
    EXPECT_EQ(slurp(dir / "a.vgm"), vgm);
    // These two lines show that the flag comes from the list {23} and not from the words, so the
    // comparisons above do depend on the restart.
    EXPECT_TRUE(track.frames[23].restartEnvelope);
    EXPECT_FALSE(mapped(bin).frames[23].restartEnvelope);
}

TEST_F(ExportCommand, ConvertCarriesTheClockRateAndChipItIsGiven)
{
    const std::string bin = frames(10);
    file("t.bin", bin);

    RunResult r = zoral("convert t.bin --to vgm -o t.vgm --clock 1773400 --rate 48.5 --chip ym");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string vgm = slurp(dir / "t.vgm");
    ExportInfo info = infoFor("t", 48.5, 1773400);
    info.chipType = 1;
    std::string expected, error;
    ASSERT_TRUE(writeVgm(mapped(bin), info, expected, error)) << error;
    EXPECT_EQ(vgm, expected);
    // The expected file comes from writeVgm itself, so a wrong header field could match on both
    // sides; reading fixed offsets checks the values independently.
    EXPECT_EQ(le32(vgm, 0x74), 1773400u);
    EXPECT_EQ(static_cast<uint8_t>(vgm.at(0x78)), 0x10);
    // 10 × 909.28 = 9092.8, rounded once at the end. Rounding each frame to 909 first would give
    // 9090.
    EXPECT_EQ(le32(vgm, 0x18), 9093u); // 10 frames of 44,100 / 48.5 samples

    r = zoral("convert t.bin --to ym -o t.ym --rate 48.5");
    ASSERT_EQ(r.status, 0) << r.err;
    // 49 / 48.5 = 1.0103, hence 1.03 % fast. No --chip is given, so the chip warning must stay
    // away.
    EXPECT_EQ(r.err, "zoral: warning: YM6 holds a whole frame rate: 48.5 frames per second "
                     "written as 49, so the YM file plays 1.03 % fast\n");
    ASSERT_TRUE(writeYm6(mapped(bin), infoFor("t", 48.5), expected, error)) << error;
    EXPECT_EQ(slurp(dir / "t.ym"), expected);

    // A YM6 file cannot say which chip played the track: a track said to be from an AY gets a
    // warning, one from a YM2149 none.
    r = zoral("convert t.bin --to ym -o ay.ym --chip ay");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, ayInYm6);
    r = zoral("convert t.bin --to ym -o ym.ym --chip ym");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(slurp(dir / "ym.ym"), slurp(dir / "ay.ym"));
}

TEST_F(ExportCommand, BadInputFailsWithOneLineAndLeavesNothingBehind)
{
    const std::string bin = frames(3);
    struct Case
    {
        // Inserted after the tool's name as shell text; the files it mentions are created anew in
        // the loop below.
        const char* args;
        // Only a part of the error line, looked up with find, so a case may give just its telling
        // words.
        const char* message;
    };
    const Case cases[] = {
        {"convert cut.bin --to ym -o out.ym",
         "cut.bin: the size is not a whole number of 20-byte frames (a track file cut short, or "
         "not a track file)"},
        {"convert odd.bin --to vgm -o out.vgm", "odd.bin: the size is not a whole number"},
        {"convert empty.bin --to ym -o out.ym", "empty.bin: the track holds no frames"},
        {"convert text.bin --to vgm -o out.vgm",
         "text.bin: not a valid track file (frame 0, word 0 (tone period) is 26708: expected "
         "0..4095)"},
        {"convert late.bin --to ym -o out.ym",
         "late.bin: not a valid track file (frame 3, word 3 (envelope shape) is 12: expected "
         "0..9)"},
        {"convert missing.bin --to ym -o out.ym", "missing.bin: no such file"},
        {"convert t.bin --to ym -o out.ym --clock 0", "chip clock 0 Hz is out of range"},
        {"convert t.bin --to vgm -o out.vgm --clock 3000000",
         "chip clock 3000000 Hz is out of range (1 to 2800000 Hz)"},
        {"convert t.bin --to vgm -o out.vgm --clock fast", "invalid value for --clock: \"fast\""},
        {"convert t.bin --to ym -o out.ym --rate 0", "frame rate 0 is out of range"},
        {"convert t.bin --to ym -o out.ym --chip sid", "--chip must be ay or ym, not \"sid\""},
        {"convert t.bin --to mp3 -o out.mp3", "--to must be ym or vgm, not \"mp3\""},
        {"convert t.bin --to '' -o out.ym", "--to must be ym or vgm, not \"\""},
        {"convert t.bin --to ym -o out.ym --arpeggio 3",
         "--arpeggio is for an imported ornament, not for --to"},
        {"convert t.bin -o out.vgm --clock 1773400",
         "--clock goes with --to ym|vgm, the conversion of a track file"},
        {"convert t.bin -o out.vgm --rate 50", "--rate goes with --to ym|vgm"},
        {"convert t.bin -o out.vgm --chip ym", "--chip goes with --to ym|vgm"},
        {"convert t.bin --to ym -o nodir/out.ym", "nodir/out.ym: its folder nodir does not exist"},
        {"convert t.bin --to ym -o ./t.bin", "./t.bin: is the input"},
        {"convert t.bin --to vgm -o pipe", "pipe: is not a regular file"},
        {"convert t.bin --to ym -o folder", "folder: is a folder, not a file"},
        {"render ev.txt --ym pipe", "pipe: is not a regular file"},
        {"render ev.txt -o out.wav --ym nodir/out.ym",
         "nodir/out.ym: its folder nodir does not exist"},
        {"render ev.txt --samples 0 --ym out.ym -o out.wav", "nothing to export"},
    };
    for (const Case& c : cases)
    {
        // Every case starts from a rebuilt folder, so an output left by one cannot affect the
        // next.
        fs::remove_all(dir);
        fs::create_directories(dir);
        // Opening a pipe for writing normally blocks until someone reads it, so the tool has to
        // refuse it before opening or the test hangs.
        ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
        fs::create_directories(dir / "folder");
        file("t.bin", bin);
        // Of the 60 bytes, 37 are one frame and 17 bytes; the 41 below are two frames and a single
        // byte.
        file("cut.bin", bin.substr(0, 37));
        file("odd.bin", bin.substr(0, 41));
        file("empty.bin", "");
        std::string text = "This is a text, not a track file.";
        // 40 bytes are two whole frames, so the text passes the size check and fails on its
        // content: "Th" read low byte first is 0x6854, or 26708.
        text.resize(40, '.');
        file("text.bin", text);
        // A fourth frame, index 3, with byte 6 replaced: that is the low byte of word 3, so the
        // shape becomes 12. Three good frames before it show that checking goes on to the end.
        std::string late = bin + bin.substr(0, 6) + "\x0C" + bin.substr(7, 13);
        file("late.bin", late);
        file("ev.txt", "0 90 45 7f\n");
        const std::vector<std::string> before = names();

        const RunResult r = zoral(c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        // rfind from position 0 is a test for the prefix.
        EXPECT_EQ(r.err.rfind("zoral: ", 0), 0u) << c.args << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.args << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
        EXPECT_EQ(names(), before) << c.args;
        // The listing compares names only, so an input overwritten in place would go unnoticed
        // without this check.
        EXPECT_EQ(slurp(dir / "t.bin"), bin) << c.args;
        // Likewise, a regular file put in the pipe's place would keep its name.
        EXPECT_TRUE(fs::is_fifo(dir / "pipe")) << c.args;
    }
}

TEST_F(ExportCommand, WarnsOnceNamingWhatTheChipCannotCarry)
{
    // A note with a narrow pulse and sync on an enveloped tone, for 50 of the 100 frames.
    file("narrow.ayins", instrumentText(
                             [](Instrument& ins)
                             {
                                 ins.rows[0].e = 1;
                                 ins.rows[0].s = 1;
                                 setParam(ins, pPulseWidth, 2000);
                             }));
    file("ev.txt", "0 90 45 7f\n44100 80 45 00\n");
    // The note ends at sample 44,100, after 50 frames. Both exports are requested in one run, and
    // the exact comparison below fails if either warning is printed once per file.
    const RunResult r =
        zoral("render ev.txt --instrument narrow.ayins --samples 88200 --ym a.ym --vgm a.vgm");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "zoral: warning: the real chip cannot carry everything: pulse width left "
                     "out (written as the plain square) in 50 of 100 frames; sync left out in 50 "
                     "of 100 frames\n" +
                         ayInYm6);
}

TEST_F(ExportCommand, ALongRenderSaysWhatTheRecordingKept)
{
    // 100,003 frames: the recording has wrapped and holds the last 3.
    file("ev.txt", "0 90 45 7f\n");
    // 88,202,646 / 882 = 100,003 frames, three more than the recording holds. With --vgm alone
    // there is no YM6 warning to expect.
    const RunResult r = zoral("render ev.txt --samples 88202646 --block 4096 --vgm a.vgm");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "zoral: warning: the recording keeps 100,000 frames at most: the exports "
                     "hold the last 3 of the 100003 frames rendered\n");
    EXPECT_EQ(le32(slurp(dir / "a.vgm"), 0x18), 3u * 882);
}

} // namespace
} // namespace zoral::test
