// The zoral tool end to end: the program as a user runs it, in a scratch folder.
#include "MidiBuilder.h"
#include "ToolSupport.h"
#include "files/FilesTestSupport.h"

#include "support/JuceWav.h"
#include "support/WriteState.h"
#include "zoral/Events.h"
#include "zoral/FileCommands.h"
#include "zoral/Outputs.h"
#include "zoral/Render.h"

#include "files/StateText.h"
#include "processor/AY.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <thread>

namespace zoral::test
{
namespace
{

// Runs the tool's commands and checks exit statuses, messages and the files left behind. A test
// writes its inputs with file(), passes run() an argument string and sometimes a shell prefix such
// as a ulimit or umask, then reads the outputs back. Where exact samples matter, the same events
// also go through an AY object in this process and the two results are compared. The failure tests
// compare a snapshot() of the folder from before a command with one from after it. The
// interruption test starts the program itself, because it needs the tool's own process number to
// signal.
const char* piece = "# a note with vibrato and a bend\n"
                    "0 90 45 7f\n"
                    "\n"
                    "1000 b0 01 7f\n"
                    "5000 e0 00 50\n"
                    "9000 C0 03\n"
                    "12000 80 45 00\n";

// Uses EXPECT because an ASSERT cannot return from a function with a result. A file that could not
// be read gives an empty vector, so the caller's comparison with real samples fails too, with the
// reader's error already reported here.
std::vector<float> mono(const Wav& w)
{
    EXPECT_EQ(w.channels.size(), 1u) << w.error;
    return w.channels.empty() ? std::vector<float>{} : w.channels[0];
}

TEST_F(ToolRun, RendersAnEventsTextToAFloatWav)
{
    file("piece.txt", piece);
    // None of the event positions after 0 is a multiple of 7 (1000 leaves 6, 5000 leaves 2), so
    // those events fall inside a block and not on its edge.
    const RunResult r = run("render piece.txt -o out.wav --block 7");
    ASSERT_EQ(r.status, 0) << r.err;
    const Wav w = readWav((dir / "out.wav").string());
    ASSERT_EQ(w.error, "");
    EXPECT_TRUE(w.isFloat32());
    EXPECT_EQ(w.sampleRate, 44100.0);
    const std::vector<float> samples = mono(w);
    EXPECT_EQ(samples.size(), 12000u + 88200u); // last event + 2 s

    // Same samples whatever the block size, and the same as the processor in-process.
    ASSERT_EQ(run("render piece.txt -o big.wav --block 4096").status, 0);
    EXPECT_EQ(mono(readWav((dir / "big.wav").string())), samples);

    // A third block size, 333, on a fresh processor. The comparison of the floats is exact, so
    // state left over from an earlier render or rounding that depends on the block would show.
    auto p = std::make_unique<AY>();
    const auto events = tool::parseEventsText(piece, "piece.txt");
    tool::RenderSettings settings;
    settings.blockSize = 333;
    EXPECT_EQ(tool::renderEvents(*p, events, settings), samples);
}

TEST_F(ToolRun, SampleRateAndLengthOptions)
{
    file("piece.txt", piece);
    // The length is shorter than the piece, whose last event is at 12000, so --samples has to cut
    // the render and not merely extend it.
    const RunResult r = run("render piece.txt -o out.wav --sample-rate 48000 --samples 1234");
    ASSERT_EQ(r.status, 0) << r.err;
    const Wav w = readWav((dir / "out.wav").string());
    EXPECT_EQ(w.sampleRate, 48000.0);
    EXPECT_EQ(w.frames(), 1234u);
}

TEST_F(ToolRun, WritesTheRegisterTrack)
{
    file("piece.txt", "0 90 45 7f\n");
    // At the default 44100 Hz, 8820 samples are 0.2 s; ten frames in that time make one frame per
    // 882 samples, or 50 a second.
    const RunResult r = run("render piece.txt -o out.wav --samples 8820 --track out.bin");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string track = slurp(dir / "out.bin");
    ASSERT_EQ(track.size(), 10u * 20u); // ten frames of ten 16-bit words
    // Reads word k of a frame, low byte first: 279 is 0x0117, stored as 17 01. The casts to
    // uint8_t keep a byte of 0x80 or more from being sign-extended and spoiling the high half.
    auto word = [&](int frame, int k)
    {
        const size_t at = static_cast<size_t>(frame * 20 + k * 2);
        return static_cast<int>(static_cast<uint8_t>(track[at]) |
                                (static_cast<uint8_t>(track[at + 1]) << 8));
    };
    // The default row is not key-scaled for the envelope: an absolute period of 0 becomes 1.
    const int expected[10] = {279, 0, 1, 0, 1, 0, 0, 15, 4096, 0};
    for (int k = 0; k < 10; ++k)
        EXPECT_EQ(word(0, k), expected[k]) << k;
}

// Every way a command can fail: exit status 2, one short line naming the culprit, and the
// folder exactly as it was, down to the bytes and permissions of every file.
TEST_F(ToolRun, FailuresReportOneLineExitTwoAndChangeNothing)
{
    file("piece.txt", piece);
    file("bad.txt", "0 90 45 7f\n10 90 zz 7f\n");
    file("short.txt", "0 90\n");
    // The comment line counts towards the reported position, so the short note-on is expected at 3
    // and not 2.
    file("twobytes.txt", "0 90 45 7f\n# a note-on short of its velocity\n20 90 45\n");
    file("threebytes.txt", "0 c0 03 00\n");
    // The limit itself is refused as an event position, although
    // AnInterruptedRenderLeavesNoTemporary passes the same number as a valid --samples length.
    file("far.txt", "1000000000 90 45 7f\n");
    // The bad token has 100000 characters while the message must stay under 200, so the tool has
    // to shorten what it quotes.
    file("longtoken.txt", "0 90 " + std::string(100000, 'x') + " 7f\n");
    // The length is given because the text holds zero bytes, at which a plain C string would end:
    // 4 for the tag, 4 for the length field and 7 of garbage make 15.
    file("notmidi.mid", std::string("MThd\0\0\0\6garbage", 15));
    file("division0.mid", asText(midiFile(1, 0, {{0x00, 0x90, 0x45, 0x7F}})));
    // In a MIDI header a division with the top bit set means SMPTE time and not ticks per quarter
    // note, so 0x8000 must be refused for a different reason than 0.
    file("smpte0.mid", asText(midiFile(1, 0x8000, {{0x00, 0x90, 0x45, 0x7F}})));
    file("keep.wav", "old wav");
    file("keep.bin", "old track");
    file("ro.wav", "read-only");
    fs::permissions(dir / "ro.wav",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // The two names share no text but are one file, so the clash between -o and --track can be
    // found only by file identity, not by comparing paths.
    fs::create_hard_link(dir / "keep.wav", dir / "alias.wav");
    // The link exists but its target does not, so a plain existence check, which follows links,
    // would take the name for a free one.
    fs::create_symlink("missing-target.wav", dir / "dangling.wav");
    fs::create_directory(dir / "somedir");
    file("a.vts", "[Sample]\nTnE +000_ +00_ F_\n");
    std::ofstream(dir / "state.aystate", std::ios::binary) << slurp(examplePath("demo.aystate"));
    file("bad.aystate", "5.0e-001\n");
    file("bad.ayins", "AYINS:x\n1\n");
    // The first row is the same as the valid one in a.vts and the second is malformed. The
    // expected message says row 1, so rows count from 0.
    file("badsample.txt", "[Sample]\nTnE +000_ +00_ F_\nTnX +000_ +00_ F_\n");
    // These are the first two bytes of the effect that ConvertImportsSamplesOrnamentsAndEffects
    // converts, which breaks off halfway through the two-byte tone period.
    file("bad.afx", std::string("\x2F\x34", 2));
    file("what.dat", "hello");
    // A valid sample followed by 4 GiB of zero bytes (a sparse file: nothing is written).
    file("huge.vts", "[Sample]\nTnE +000_ +00_ F_\n");
    // The text is 27 bytes long, 9 for the heading and 18 for the row. A size cut to 32 bits would
    // come out as exactly 27 and the file would pass as a valid sample. The cast is needed because
    // 4 << 30 overflows an int.
    fs::resize_file(dir / "huge.vts", (uintmax_t(4) << 30) + 27);

    // Each case pairs a command line with a piece of text its error must contain. Several name
    // good existing outputs beside one bad path, to show that the good ones are not touched before
    // the bad one is found.
    const struct
    {
        const char* args;
        const char* mention;
    } cases[] = {
        // Inputs
        {"render missing.txt -o out.wav", "missing.txt: no such file"},
        {"render somedir -o out.wav", "somedir: is a folder"},
        {"render /dev/zero -o out.wav", "/dev/zero: is a device"},
        {"render bad.txt -o out.wav", "bad.txt:2: bad hex byte \"zz\""},
        {"render short.txt -o out.wav", "short.txt:1"},
        {"render twobytes.txt -o out.wav", "twobytes.txt:3: status 90 takes 3 bytes"},
        {"render threebytes.txt -o out.wav", "threebytes.txt:1: status C0 takes 2 bytes"},
        {"render far.txt -o out.wav", "far.txt:1: sample \"1000000000\" is beyond the render "
                                      "limit of 1000000000 samples"},
        {"render longtoken.txt -o out.wav", "longtoken.txt:1: bad hex byte \"xxxx"},
        {"render notmidi.mid -o out.wav", "notmidi.mid"},
        {"render division0.mid -o out.wav", "division0.mid: time division 0"},
        {"render smpte0.mid -o out.wav", "smpte0.mid: SMPTE time division"},
        {"render piece.txt -o o.wav --state bad.aystate", "bad.aystate"},
        {"render piece.txt -o o.wav --instrument bad.ayins", "bad.ayins"},
        {"convert badsample.txt -o o.ayins", "row 1"},
        {"convert bad.afx -o o.ayins", "byte"},
        {"convert what.dat -o o.ayins", "what.dat"},
        {"convert huge.vts -o o.ayins", "huge.vts: is larger than 1 GiB"},
        {"info what.dat", "what.dat: not a file zoral reads"},
        {"info keep.wav", "keep.wav: not a file zoral reads"},
        {"info missing.bin", "missing.bin: no such file"},
        {"info somedir", "somedir: is a folder"},
        // Options
        {"render piece.txt -o out.wav --block 0", "--block"},
        {"render piece.txt -o out.wav --block 9x", "--block"},
        {"render piece.txt -o out.wav --sample-rate fast", "--sample-rate"},
        {"render piece.txt -o out.wav --sample-rate nan", "--sample-rate"},
        {"render piece.txt -o out.wav --samples -5", "--samples"},
        {"render piece.txt -o out.wav --samples 8000000000", "--samples"},
        {"render piece.txt -o out.wav --arpeggio 3", "--arpeggio"},
        {"render piece.txt -o out.wav --bogus", "--bogus"},
        {"render piece.txt", "render needs -o OUT.wav, --ym OUT.ym or --vgm OUT.vgm"},
        {"convert a.vts -o o.ayins --arpeggio 16", "--arpeggio"},
        {"frobnicate", "frobnicate"},
        // Outputs
        {"render piece.txt -o nodir/out.wav", "nodir/out.wav: its folder nodir does not exist"},
        {"render piece.txt -o out.wav --track nodir/t.bin", "nodir/t.bin"},
        {"render piece.txt -o keep.wav --track keep.bin --save-state /nonexistent/s.aystate",
         "/nonexistent/s.aystate"},
        {"render piece.txt -o somedir", "somedir: is a folder"},
        {"render piece.txt -o /dev/null", "/dev/null: is a device"},
        {"render piece.txt -o ro.wav", "ro.wav: is read-only"},
        {"render piece.txt -o dangling.wav", "dangling.wav: is a symbolic link to a missing file"},
        {"render piece.txt -o piece.txt", "piece.txt: is the input"},
        {"convert a.vts -o ./a.vts", "./a.vts: is the input"},
        {"render piece.txt -o x.wav --save-state ./x.wav", "./x.wav: is also the -o output"},
        {"render piece.txt -o keep.wav --track alias.wav", "alias.wav: is also the -o output"},
        {"render piece.txt -o o.wav --state state.aystate --save-state ./state.aystate",
         "is the --state file"},
    };
    // One snapshot serves the whole table. A case that changed the folder would therefore make the
    // later ones fail as well, so look at the first failure reported.
    const auto before = snapshot();
    for (const auto& c : cases)
    {
        const RunResult r = run(c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_NE(r.err.find(c.mention), std::string::npos) << c.args << ": " << r.err;
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(r.err.rfind("zoral: ", 0), 0u) << c.args << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.args << ": " << r.err;
        EXPECT_LT(r.err.size(), 200u) << c.args << ": " << r.err;
        EXPECT_TRUE(snapshot() == before) << c.args;
    }
}

// Outside text in a message (paths, option values) is escaped and cut short, so the message
// stays one short line: no chosen second line, no terminal escape, no broken UTF-8.
TEST_F(ToolRun, MessagesShowOutsideTextOnOneShortLine)
{
    file("t.bin", std::string(20, '\0'));
    std::string longFolder = "d";
    while (longFolder.size() < 4000)
        longFolder += "/" + std::string(99, 'd');
    const struct
    {
        std::string args; // single-quoted for sh: every byte but the quote stays as it is
        std::string shows;
    } cases[] = {
        {"render '" + longFolder + "/piece.txt' -o out.wav", "/piece.txt: no such file"},
        {"render 'two\nzoral: lines.txt' -o out.wav", "two\\x0Azoral: lines.txt: no such file"},
        {"render '\x1b[31mred.txt' -o out.wav", "\\x1B[31mred.txt: no such file"},
        {"render 'caf\xe9.txt' -o out.wav", "caf\\xE9.txt: no such file"},
        {"render 'caf\xc3\xa9.txt' -o out.wav", "caf\xc3\xa9.txt: no such file"},
        {"render '\xe2\x80\xaetxt.exe' -o out.wav", "\\xE2\\x80\\xAEtxt.exe: no such file"},
        {"convert t.bin --to vgm -o o.vgm --clock '1\nzoral: fake'",
         "invalid value for --clock: \"1\\x0Azoral: fake\""},
        {"convert t.bin --to vgm -o o.vgm --clock 0.4", "chip clock 0.4 Hz is out of range"},
        {"convert t.bin --to '" + std::string(4000, 'y') + "' -o o.vgm",
         "--to must be ym or vgm, not \"yyyyyyyy"},
        {"'\x1b]0;title\x07' x", "unknown command \"\\x1B]0;title\\x07\""},
    };
    for (const auto& c : cases)
    {
        const RunResult r = run(c.args);
        EXPECT_EQ(r.status, 2) << c.args.substr(0, 80);
        EXPECT_NE(r.err.find(c.shows), std::string::npos) << c.args.substr(0, 80) << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_LT(r.err.size(), 200u) << r.err;
        EXPECT_EQ(std::count_if(r.err.begin(), r.err.end(),
                                [](char b) { return b != '\n' && static_cast<uint8_t>(b) < 0x20; }),
                  0)
            << r.err;
    }
}

// Under a file size limit of 64 kB: a write that fails after the render leaves the existing
// outputs as they were, whichever output it hits; and a bad output path is found before the
// render, which would otherwise fail first.
TEST_F(ToolRun, AFailedWriteLeavesEveryExistingOutput)
{
    file("piece.txt", "0 90 45 7f\n");
    file("keep.wav", "old wav");
    file("keep.bin", "old track");
    file("keep.aystate", "old state");
    // At four bytes a sample, 100000 samples go over the limit in the WAV, while 1000 samples take
    // about 4 kB and let the state text be the first to fail. The last case would also overrun in
    // the WAV, so getting the folder message instead proves that paths are checked first.
    const struct
    {
        const char* args;
        const char* failure;
    } cases[] = {
        // 400 kB of samples
        {"-o keep.wav --track keep.bin --save-state keep.aystate --samples 100000",
         "keep.wav: cannot be written (File too large)"},
        // a small WAV and track, then 83 kB of state text
        {"-o keep.wav --track keep.bin --save-state keep.aystate --samples 1000",
         "keep.aystate: cannot be written (File too large)"},
        {"-o keep.wav --track keep.bin --save-state nodir/s.aystate --samples 100000",
         "nodir/s.aystate: its folder nodir does not exist"},
    };
    const auto before = snapshot();
    for (const auto& c : cases)
    {
        // Going over the limit raises SIGXFSZ, whose default action kills the process. Status 2
        // with a message therefore also shows that the tool gets the failure back as a write
        // error.
        const RunResult r = run(std::string("render piece.txt ") + c.args, "ulimit -f 64;");
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_NE(r.err.find(c.failure), std::string::npos) << c.args << ": " << r.err;
        // Covers the outputs that had already been written in full when a later one failed, and
        // any temporary left in the folder.
        EXPECT_TRUE(snapshot() == before) << c.args;
    }
}

// A state of a few MB goes out in many pieces: it comes back byte for byte, and a write that
// fails in a later piece fails the command and leaves the existing file as it was.
TEST_F(ToolRun, ALargeStateComesBackWholeOrNotAtAll)
{
    auto synth = newDefaultSynth();
    std::mt19937 rng(21);
    for (int32_t i = 0; i < 8; ++i)
        fillRandomInstrument(synth->bank[i], rng, tableRows);
    const std::string text = writeState(*synth);
    ASSERT_GT(text.size(), size_t{1} << 20);
    file("big.aystate", text);
    file("empty.txt", "");

    RunResult r = run("render empty.txt -o a.wav --samples 0 --state big.aystate "
                      "--save-state out.aystate");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(slurp(dir / "out.aystate") == text);

    file("keep.aystate", "old state");
    const auto before = snapshot();
    r = run("render empty.txt -o a.wav --samples 0 --state big.aystate "
            "--save-state keep.aystate",
            "ulimit -f 700;");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("keep.aystate: cannot be written (File too large)"), std::string::npos)
        << r.err;
    EXPECT_TRUE(snapshot() == before);
}

TEST_F(ToolRun, ReplacedOutputsKeepTheirPermissionsAndLinks)
{
    file("piece.txt", "0 90 45 7f\n");
    file("private.wav", "old");
    fs::permissions(dir / "private.wav", fs::perms::owner_read | fs::perms::owner_write);
    file("shared.bin", "old");
    // The group bits are what makes this file telling: under the umask of 077 set below, a newly
    // created file would lose them, so the tool has to carry the old permissions over.
    fs::permissions(dir / "shared.bin", fs::perms::owner_read | fs::perms::owner_write |
                                            fs::perms::group_read | fs::perms::group_write);
    file("real.aystate", "old");
    fs::create_symlink("real.aystate", dir / "link.aystate");

    RunResult r = run("render piece.txt -o private.wav --track shared.bin --save-state "
                      "link.aystate --samples 4410",
                      "umask 077;");
    ASSERT_EQ(r.status, 0) << r.err;
    auto permsOf = [&](const char* name) { return fs::status(dir / name).permissions(); };
    EXPECT_EQ(permsOf("private.wav"), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(permsOf("shared.bin"), fs::perms::owner_read | fs::perms::owner_write |
                                         fs::perms::group_read | fs::perms::group_write);
    EXPECT_EQ(readWav((dir / "private.wav").string()).frames(), 4410u);
    EXPECT_EQ(fs::file_size(dir / "shared.bin"), 5u * 20u);
    // Replacing the link itself by a regular file would give the right contents under this name
    // but leave real.aystate old.
    EXPECT_TRUE(fs::is_symlink(dir / "link.aystate"));
    EXPECT_GT(fs::file_size(dir / "real.aystate"), 1000u); // the state text, through the link

    // A new file gets the permissions the umask leaves.
    r = run("render piece.txt -o new.wav --samples 10", "umask 027;");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(permsOf("new.wav"),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

TEST_F(ToolRun, TemporariesFitTheNameLimitAndStaleOnesAreRemoved)
{
    file("piece.txt", "0 90 45 7f\n");
    // The longest name the file system takes: a temporary with a longer name would fail.
    const std::string longName = std::string(251, 'n') + ".wav";
    RunResult r = run("render piece.txt -o " + longName + " --samples 100");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir / longName));

    // A temporary of a process that is gone (pid_max is never a process number) is removed,
    // one of a live process (this test) is left alone.
    const std::string pidMax = slurp("/proc/sys/kernel/pid_max");
    // stol stops at the newline that ends the /proc text, which would otherwise become part of the
    // file name.
    const std::string stale = ".out.wav.zoral-tmp-" + std::to_string(std::stol(pidMax));
    const std::string live = ".out.wav.zoral-tmp-" + std::to_string(::getpid());
    file(stale, "left by a killed run");
    file(live, "being written");
    r = run("render piece.txt -o out.wav --samples 100");
    ASSERT_EQ(r.status, 0) << r.err;
    // The exact list checks three things at once: the stale file is gone, the live one remains,
    // and the render has left no temporary of its own.
    EXPECT_EQ(temporaries(), std::vector<std::string>{live});
}

// Goes through posix_spawn and not run(), so that pid is the tool itself and a signal cannot stop
// at a shell in between.
TEST_F(ToolRun, AnInterruptedRenderLeavesNoTemporary)
{
    file("held.txt", "0 90 45 7f\n");
    file("keep.wav", "old wav");
    for (int signalNumber : {SIGINT, SIGTERM})
    {
        SCOPED_TRACE(signalNumber);
        const std::string tool = ZORAL_TOOL;
        const std::string folder = dir.string();
        // A thousand million samples are about 4 GB, far more than is written before the signal
        // arrives, so the render cannot finish first. The list must end with a null pointer.
        const char* argv[] = {tool.c_str(), "render",    "held.txt",   "-o",
                              "keep.wav",   "--samples", "1000000000", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The file arguments are relative, so the child has to start in the scratch folder; the
        // test's own working directory stays as it is.
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        // An ignored signal stays ignored across exec, as SIGINT does for a background job of some
        // shells. Resetting it to the default makes the outcome independent of how the tests were
        // started.
        sigaddset(&defaults, signalNumber);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, tool.c_str(), &actions, &attributes,
                              const_cast<char* const*>(argv), environ),
                  0);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);

        // Wait until the render is under way: its temporary holds samples.
        bool writing = false;
        // Waits at most about 10 s, 1000 rounds of 10 ms. The 1 MiB threshold equals 262144 float
        // samples, well past any header, so the signal hits the render and not the start-up.
        for (int i = 0; i < 1000 && !writing; ++i)
        {
            for (const std::string& t : temporaries())
                writing = writing || fs::file_size(dir / t) > (1 << 20);
            if (!writing)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(writing);
        ::kill(pid, signalNumber);
        int status = 0;
        // Besides giving the status, this makes sure the process has ended before the folder is
        // inspected.
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // The tool must die of the signal and not exit with a code after cleaning up, so that a
        // calling shell or script can tell it was interrupted.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber) << status;
        EXPECT_EQ(temporaries(), std::vector<std::string>{});
        EXPECT_EQ(slurp(dir / "keep.wav"), "old wav");
    }
}

// A state file that another program cuts short while the tool has it mapped: reading the lost
// pages fails the command with its message and status 2 and leaves no temporary. A SIGBUS from
// anywhere else (another mapping cut short, a signal sent) still ends the process as that
// signal does. Inputs that came and went before leave the watch as they found it.
TEST_F(ToolRun, AnInputCutShortWhileMappedFailsTheCommand)
{
    const std::string content(2 * mapFromBytes + 5, '7');
    const fs::path big = file("big.aystate", content);
    const fs::path other = file("other.bin", content);
    enum class Fault
    {
        cutWatched,
        cutOther,
        sent,
    };
    const auto readMapped = [&](Fault fault)
    {
        tool::OutputSet outputs;
        outputs.addOutput((dir / "out.wav").string(), "-o");
        for (int i = 0; i < 8; ++i)
            const tool::WatchedInput earlier(big.string());
        const tool::WatchedInput input(big.string());
        const FileData& data = input.file();
        FileData unwatched;
        tool::readInputFile(other.string(), unwatched, FileAccess::mapLarge);
        if (!data.mapped() || !unwatched.mapped() || data.size != content.size() ||
            data.data()[data.size - 1] != '7')
            std::_Exit(3);
        if (fault == Fault::sent)
            ::raise(SIGBUS);
        const bool watched = fault == Fault::cutWatched;
        fs::resize_file(watched ? big : other, 0);
        const volatile uint8_t* last = (watched ? data : unwatched).data() + content.size() - 1;
        std::_Exit(*last == '7' ? 4 : 5);
    };
    EXPECT_EXIT(readMapped(Fault::cutWatched), ::testing::ExitedWithCode(2),
                "^zoral: .*big.aystate: was cut short while it was read\n$");
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
    for (const Fault fault : {Fault::cutOther, Fault::sent})
    {
        file("big.aystate", content);
        file("other.bin", content);
        EXPECT_EXIT(readMapped(fault), ::testing::KilledBySignal(SIGBUS), "");
        EXPECT_EQ(temporaries(), std::vector<std::string>{});
    }
}

// Runs the tool with standard output or standard error (fd 1 or 2) a pipe whose reading end is
// already closed; the other stream goes to `other`. Returns the wait status.
int runIntoClosedPipe(const fs::path& folder, std::vector<std::string> args, int closedFd,
                      const fs::path& other)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return -1;
    ::close(fds[0]);
    const std::string tool = ZORAL_TOOL;
    args.insert(args.begin(), tool);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_adddup2(&actions, fds[1], closedFd);
    posix_spawn_file_actions_addopen(&actions, 3 - closedFd, other.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    int status = -1;
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid)
        return -1;
    return status;
}

// A closed pipe is a failed write, reported like any other (the process is not killed by
// SIGPIPE with its temporaries in place), and a processor time limit removes the temporaries
// as SIGTERM does.
TEST_F(ToolRun, ClosedPipesAndTimeLimitsLeaveNoTemporary)
{
    file("piece.txt", "0 90 45 7f\n");
    std::string frames;
    for (int i = 0; i < 20; ++i)
        frames += std::string("\x17\x01\x08\x00\x2c\x01\x02\x00\x01\x00\x00\x00\x00\x00\x0f\x00"
                              "\x00\x10\x00\x00",
                              20);
    file("t.bin", frames);
    file("keep.ym", "old ym");
    const struct
    {
        std::vector<std::string> args;
        int closedFd;
        const char* message; // on the other stream
    } cases[] = {
        // A warning (the frame rate is not whole) to a closed standard error.
        {{"convert", "t.bin", "--to", "ym", "-o", "keep.ym", "--rate", "48.5"}, 2, ""},
        {{"info", "t.bin"}, 1, "zoral: standard output: cannot be written (Broken pipe)\n"},
    };
    const auto before = snapshot();
    for (const auto& c : cases)
    {
        const int status = runIntoClosedPipe(dir, c.args, c.closedFd, dir / "..other");
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << c.args[0] << " " << status;
        EXPECT_EQ(slurp(dir / "..other"), c.message);
        fs::remove(dir / "..other");
        EXPECT_TRUE(snapshot() == before) << c.args[0];
        EXPECT_EQ(temporaries(), std::vector<std::string>{});
    }

    // One second of processor time (the soft limit: at the hard one the system sends SIGKILL),
    // then SIGXCPU in the middle of a long render.
    const RunResult r = run("render piece.txt -o keep.wav --samples 900000000", "ulimit -S -t 1;");
    EXPECT_EQ(r.status, 128 + SIGXCPU) << r.err;
    EXPECT_TRUE(snapshot() == before);
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

// The render streams to the file: 30 million samples (120 MB) fit in an address space that
// holds the processor with some 60 MB to spare.
TEST_F(ToolRun, LongRendersRunInBoundedMemory)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The limit set by ulimit -v counts reserved address space and not memory in use, so a
    // sanitizer's shadow mappings alone would exceed it.
    GTEST_SKIP() << "sanitizers reserve address space far beyond the bound";
#endif
    file("held.txt", "0 90 45 7f\n");
    const RunResult r = run("render held.txt -o long.wav --samples 30000000", "ulimit -v 180000;");
    ASSERT_EQ(r.status, 0) << r.err;
    // The samples alone are 30000000 times 4 bytes, exactly 120000000; the header makes a complete
    // file larger, hence the strict comparison.
    EXPECT_GT(fs::file_size(dir / "long.wav"), 120000000u);
}

// Hostile inputs are refused, or go through, within a bound on memory: an endless pipe is cut
// at 1 GiB holding that once, a track too long for a VGM file is refused from its size before
// it is read, a track goes into its YM6 file in pieces (memory holds the output), a sparse
// gigabyte that is no track costs nothing, a dense MIDI file takes a few times its size, and
// a named pipe with no writer is refused at once.
TEST_F(ToolRun, HostileInputsStayWithinTheirMemory)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "sanitizers reserve address space far beyond the bound";
#endif
    if (std::system("ulimit -v 1000000") != 0)
        GTEST_SKIP() << "no address space limit here";
    const std::string frame("\x17\x01\x08\x00\x2c\x01\x02\x00\x01\x00\x00\x00\x00\x00\x0f\x00"
                            "\x00\x10\x00\x00",
                            20);
    {
        std::ofstream big(dir / "big.bin", std::ios::binary);
        const std::string block = [&]
        {
            std::string b;
            for (int i = 0; i < 50000; ++i)
                b += frame;
            return b;
        }();
        for (int i = 0; i < 66; ++i) // 3.3 million frames, 66 MB
            big << block;
    }
    file("sparse.bin", "");
    fs::resize_file(dir / "sparse.bin", 1'000'000'000); // 50 million frames of zeros
    {
        // 24 MB: four tracks of 2 million note-ons that repeat their key in running status,
        // 3 bytes each. Each repeat gets a note-off before it: 16 million events, 128 MB at
        // 8 bytes, and a merge buffer of at most half that. The processor maps some 100 MB
        // besides, little of it touched. Grown vectors and 16-byte copies of every event
        // took over 500 MB.
        std::vector<std::vector<uint8_t>> tracks(4);
        for (size_t t = 0; t < tracks.size(); ++t)
        {
            const auto key = static_cast<uint8_t>(60 + t);
            tracks[t] = {0x00, 0x90, key, 100};
            for (int i = 1; i < 2'000'000; ++i)
                tracks[t].insert(tracks[t].end(), {0x01, key, 100});
        }
        file("dense.mid", asText(midiFile(1, 480, tracks)));
    }
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

    const struct
    {
        std::string shell;
        std::string args;
        int status;
        std::string message;
    } cases[] = {
        {"yes '0 90 45 7f' | sh -c 'ulimit -v 1250000; exec \"$0\" \"$@\"'",
         "render /dev/stdin -o o.wav", 2, "/dev/stdin: is larger than 1 GiB"},
        {"ulimit -v 100000;", "convert sparse.bin --to vgm -o o.vgm", 2,
         "sparse.bin: track too long for a VGM file"},
        {"ulimit -v 100000;", "convert sparse.bin --to ym -o o.ym", 2,
         "sparse.bin: not a valid track file (frame 0, word 8 (pulse width) is 0"},
        {"ulimit -v 100000;", "convert big.bin --to ym -o big.ym", 0, ""},
        {"ulimit -v 380000;", "render dense.mid --samples 1 -o dense.wav", 0, ""},
        {"ulimit -v 100000; timeout 20", "render fifo -o o.wav", 2,
         "fifo: is a pipe that no program writes to"},
    };
    for (const auto& c : cases)
    {
        const RunResult r = run(c.args, c.shell);
        EXPECT_EQ(r.status, c.status) << c.args << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
        EXPECT_EQ(temporaries(), std::vector<std::string>{});
    }
    EXPECT_EQ(fs::file_size(dir / "big.ym"), 3300000u * 16 + 34 + 4 + 1 + 18 + 4);
}

TEST_F(ToolRun, HelpComesFromTheParser)
{
    const RunResult top = run("--help");
    EXPECT_EQ(top.status, 0);
    for (const char* command : {"render", "demo", "convert", "info"})
        EXPECT_NE(top.out.find(command), std::string::npos) << command;
    EXPECT_EQ(run("help").out, top.out);
    // Running without a command is a usage error with the same status as other failures, unlike
    // the two ways of asking for help.
    EXPECT_EQ(run("").status, 2);

    const RunResult render = run("render --help");
    EXPECT_EQ(render.status, 0);
    for (const char* option : {"-o,--output", "--sample-rate", "--block", "--samples", "--track",
                               "--state", "--instrument", "--save-state", "1000000000"})
        EXPECT_NE(render.out.find(option), std::string::npos) << option;
    // The option belongs to convert; the failure table likewise expects render to refuse it.
    EXPECT_EQ(render.out.find("--arpeggio"), std::string::npos);
    EXPECT_NE(run("convert --help").out.find("--arpeggio"), std::string::npos);
}

TEST_F(ToolRun, DemoRendersTheBundledPiece)
{
    const RunResult r = run("demo -o d.wav");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("d.wav"), std::string::npos);
    const Wav w = readWav((dir / "d.wav").string());
    // Worked out from the file's own rate and frame count. The bounds are wide, so small edits to
    // the piece do not break the test.
    const double seconds = static_cast<double>(w.frames()) / w.sampleRate;
    EXPECT_GT(seconds, 22.0);
    EXPECT_LT(seconds, 42.0);
    double energy = 0;
    for (float v : mono(w))
        energy += static_cast<double>(v) * v;
    // This is the mean square, so the bound corresponds to an RMS level of about 0.03; a silent or
    // nearly silent file of the right length fails.
    EXPECT_GT(energy / static_cast<double>(w.frames()), 1e-3);
}

TEST_F(ToolRun, DemoAtAnotherRateLastsAsLong)
{
    ASSERT_EQ(run("demo -o a.wav").status, 0);
    const RunResult r = run("demo -o b.wav --sample-rate 22050");
    ASSERT_EQ(r.status, 0) << r.err;
    const Wav a = readWav((dir / "a.wav").string());
    const Wav b = readWav((dir / "b.wav").string());
    EXPECT_EQ(b.sampleRate, 22050.0);
    // The piece is timed in seconds: half the rate, half the samples (within rounding).
    EXPECT_NEAR(static_cast<double>(b.frames()), a.frames() / 2.0, 2.0);
}

TEST_F(ToolRun, StateAndInstrumentLoadLikeTheHostAndTheEditorDo)
{
    file("piece.txt", "0 c0 03\n10 90 39 7f\n30000 80 39 00\n");
    // The path is quoted because the command goes through a shell and the folder of the examples
    // may contain spaces.
    const RunResult r = run("render piece.txt -o out.wav --samples 40000 --state '" +
                            examplePath("demo.aystate") + "' --save-state after.aystate");
    ASSERT_EQ(r.status, 0) << r.err;

    // In-process: the state through setStateInformation, then the same render.
    auto p = std::make_unique<AY>();
    const std::string state = slurp(examplePath("demo.aystate"));
    p->setStateInformation(state.data(), static_cast<int>(state.size()));
    tool::RenderSettings settings;
    settings.samples = 40000;
    const auto expected = tool::renderEvents(
        *p, tool::parseEventsText(slurp(dir / "piece.txt"), "piece.txt"), settings);
    EXPECT_EQ(mono(readWav((dir / "out.wav").string())), expected);
    juce::MemoryBlock chunk;
    // Taken after the render on purpose: the events, a program change among them, can alter the
    // state, and --save-state is expected to write what holds at the end.
    p->getStateInformation(chunk);
    EXPECT_EQ(slurp(dir / "after.aystate"), chunk.toString().toStdString());

    // An instrument file goes into the edited instrument (0) and is selected.
    file("lead.txt", "[Sample]\nTnE +000_ +00_ 9_\nTne +010_ +00_ 5_ L\n");
    ASSERT_EQ(run("convert lead.txt -o lead.ayins").status, 0);
    file("one.txt", "0 90 45 7f\n");
    const RunResult withInstrument =
        run("render one.txt -o x.wav --samples 4410 --instrument lead.ayins --track x.bin");
    ASSERT_EQ(withInstrument.status, 0) << withInstrument.err;
    const std::string track = slurp(dir / "x.bin");
    // Three frames of 20 bytes must be there before the bytes up to offset 54 are read. The volume
    // is word 7 of a frame, hence offset 14.
    ASSERT_GE(track.size(), 60u);
    EXPECT_EQ(static_cast<uint8_t>(track[14]), 9);      // frame 0 volume from row 0
    EXPECT_EQ(static_cast<uint8_t>(track[20 + 14]), 5); // frame 1 from row 1
    EXPECT_EQ(static_cast<uint8_t>(track[40 + 14]), 5); // and it loops there
}

TEST_F(ToolRun, ConvertImportsSamplesOrnamentsAndEffects)
{
    // The numbers are hexadecimal: -010 turns up in the expected row as -16, +1F as 31 and C as
    // 12. The empty line before the heading must be skipped.
    file("s.txt", "\n[Sample]\ntnE -010^ +1F_ C-\n");
    file("o.txt", "[Ornament]\nL0,12,7\n");
    file("e.afx", std::string("\x2F\x34\x12\xD0\x20", 5));
    ASSERT_EQ(run("convert s.txt -o s.ayins").status, 0);
    ASSERT_EQ(run("convert o.txt -o o.ayins --arpeggio 3").status, 0);
    ASSERT_EQ(run("convert e.afx -o e.ayins").status, 0);

    const std::string s = slurp(dir / "s.ayins");
    EXPECT_EQ(s.rfind("AYINS:\n", 0), 0u);
    EXPECT_NE(s.find("\n1 0\n0 0 1 -16 1 1 0 0 31 0 0 12 -1 0 0\n"), std::string::npos) << s;
    const std::string o = slurp(dir / "o.ayins");
    // Each table starts with its row count and loop row. Three one-row tables come first, then the
    // ornament as 3 rows looping to 0, with the offsets 0, 12 and 7.
    EXPECT_NE(o.find("\n1 0\n0 0\n1 0\n0 0\n1 0\n0 0\n3 0\n0 0\n12 0\n7 0\n"), std::string::npos)
        << o;
    const std::string e = slurp(dir / "e.ayins");
    // The first byte, 2F, carries volume 15 in its low half, and 34 12 is the tone period low byte
    // first, 0x1234 or 4660. The last two bytes yield a second row with volume 0, which keeps the
    // period and loops on itself.
    EXPECT_NE(
        e.find("\n2 1\n1 1 0 4660 0 0 0 0 0 0 0 15 0 0 0\n0 0 0 4660 0 0 0 0 0 0 0 0 0 0 0\n"),
        std::string::npos)
        << e;

    const RunResult info = run("info e.ayins");
    EXPECT_EQ(info.status, 0);
    EXPECT_NE(info.out.find("table: 2 rows, loop 1"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Volume = 15.00"), std::string::npos) << info.out;
    EXPECT_NE(run("info e.afx").out.find("2 frames"), std::string::npos);
}

TEST_F(ToolRun, InfoSummarisesStatesAndTracks)
{
    const RunResult state = run("info '" + examplePath("demo.aystate") + "'");
    ASSERT_EQ(state.status, 0) << state.err;
    EXPECT_NE(state.out.find("ChipClock = 2000000.00"), std::string::npos);
    EXPECT_NE(state.out.find("instrument 3 \"Noise drums\""), std::string::npos) << state.out;
    EXPECT_NE(state.out.find("121 other instruments"), std::string::npos) << state.out;

    file("piece.txt", "0 90 45 7f\n");
    ASSERT_EQ(run("render piece.txt -o o.wav --samples 8820 --track t.bin").status, 0);
    const RunResult track = run("info t.bin");
    EXPECT_NE(track.out.find("10 frames"), std::string::npos) << track.out;
    // The same note and default sound as in WritesTheRegisterTrack, so the period is the 279 found
    // there in word 0 of the first frame.
    EXPECT_NE(track.out.find("tone period 279"), std::string::npos) << track.out;
}

} // namespace
} // namespace zoral::test
