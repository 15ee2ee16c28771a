// The commit of a command's outputs is all or nothing: a rename that fails in the middle puts
// back what the earlier ones replaced, a signal during the renames waits until they are done,
// and what would refuse a rename is found before anything is rendered.
#include "ToolSupport.h"

#include <csignal>

namespace zoral::test
{
namespace
{

class Commit : public ToolRun
{
  protected:
    void SetUp() override
    {
        ToolRun::SetUp();
        file("piece.txt", "0 90 45 7f\n");
        file("keep.wav", "old wav");
        file("keep.bin", "old track");
    }

    // Three outputs: two that replace a file and a new one, renamed in this order.
    static constexpr const char* threeOutputs =
        "render piece.txt -o keep.wav --track keep.bin --save-state new.aystate --samples 4410";

    static std::string preload(const std::string& variable)
    {
        return std::string("export LD_PRELOAD='") + ZORAL_RENAME_SHIM + "' " + variable + ";";
    }
};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SKIP_UNDER_SANITIZERS() GTEST_SKIP() << "a preloaded library goes before the sanitizer"
#else
#define SKIP_UNDER_SANITIZERS()
#endif

TEST_F(Commit, AFailedRenamePutsBackWhatTheEarlierOnesReplaced)
{
    SKIP_UNDER_SANITIZERS();
    const auto before = snapshot();
    for (int failing : {1, 2, 3})
    {
        const RunResult r =
            run(threeOutputs, preload("ZORAL_FAIL_RENAME=" + std::to_string(failing)));
        const char* names[] = {"keep.wav", "keep.bin", "new.aystate"};
        EXPECT_EQ(r.status, 2) << failing;
        EXPECT_EQ(r.err, std::string("zoral: ") + names[failing - 1] +
                             ": cannot be written (Input/output error)\n")
            << failing;
        EXPECT_TRUE(snapshot() == before) << failing;
        EXPECT_EQ(temporaries(), std::vector<std::string>{}) << failing;
    }
    // A new file that an earlier rename put in place goes again when a later one fails.
    const RunResult newFirst = run("render piece.txt -o new.wav --track keep.bin --samples 4410",
                                   preload("ZORAL_FAIL_RENAME=2"));
    EXPECT_EQ(newFirst.status, 2);
    EXPECT_TRUE(snapshot() == before);
    // The same command without the failure replaces all three.
    ASSERT_EQ(run(threeOutputs).status, 0);
    EXPECT_EQ(fs::file_size(dir / "keep.bin"), 5u * 20u);
}

TEST_F(Commit, ASignalDuringTheRenamesTakesEffectWhenAllAreDone)
{
    SKIP_UNDER_SANITIZERS();
    const struct
    {
        int rename;
        int signalNumber;
    } cases[] = {{1, SIGTERM}, {2, SIGINT}, {3, SIGHUP}, {2, SIGQUIT}, {3, SIGXCPU}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message()
                     << "rename " << c.rename << ", signal " << c.signalNumber);
        file("keep.wav", "old wav");
        file("keep.bin", "old track");
        fs::remove(dir / "new.aystate");
        const RunResult r =
            run(threeOutputs,
                "ulimit -c 0; " + preload("ZORAL_SIGNAL_AT_RENAME=" + std::to_string(c.rename) +
                                          ":" + std::to_string(c.signalNumber)));
        EXPECT_EQ(r.status, 128 + c.signalNumber) << r.err;
        EXPECT_EQ(slurp(dir / "keep.wav").rfind("RIFF", 0), 0u);
        EXPECT_EQ(fs::file_size(dir / "keep.bin"), 5u * 20u);
        EXPECT_TRUE(fs::exists(dir / "new.aystate"));
        EXPECT_EQ(temporaries(), std::vector<std::string>{});
    }
}

// Runs `command` with sh; true when it succeeded.
bool shell(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// What would refuse the rename at the commit refuses the output before the render.
TEST_F(Commit, WhatWouldRefuseTheRenameIsFoundFirst)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: files of another owner, chattr, bind mounts";
    const std::string d = dir.string();
    fs::create_directory(dir / "sticky");
    fs::create_directory(dir / "appending");
    file("sticky/theirs.wav", "their wav");
    file("appending/keep.wav", "old wav");
    file("added.wav", "added to only");
    file("mounted.wav", "under the mount");
    file("other.wav", "mounted over it");
    ASSERT_TRUE(shell("chmod 1777 '" + d + "/sticky' && chown 65534 '" + d +
                      "/sticky/theirs.wav' && chmod 666 '" + d + "/sticky/theirs.wav'"));
    // Flags that even root cannot write past, taken off again whatever happens.
    const bool flags = shell("chattr +a '" + d + "/added.wav' '" + d + "/appending'");
    struct Unflag
    {
        std::string d;
        ~Unflag() { shell("chattr -a '" + d + "/added.wav' '" + d + "/appending'"); }
    } unflag{d};
    const bool mounts = shell("unshare -m true");

    const struct
    {
        bool possible;
        std::string shell;
        std::string args;
        std::string message;
    } cases[] = {
        {true, "setpriv --reuid=65533 --regid=65533 --clear-groups",
         "render piece.txt -o sticky/theirs.wav",
         "sticky/theirs.wav: belongs to someone else in a sticky folder, so it cannot be "
         "replaced"},
        {flags, "", "render piece.txt -o added.wav",
         "added.wav: is append-only, so it cannot be replaced"},
        {flags, "", "render piece.txt -o appending/new.wav",
         "appending/new.wav: its folder is append-only, so no file in it can be replaced or "
         "added"},
        {flags, "", "render piece.txt -o appending/keep.wav",
         "appending/keep.wav: its folder is append-only"},
        {mounts, "unshare -m sh -c 'mount --bind other.wav mounted.wav && exec \"$0\" \"$@\"'",
         "render piece.txt -o mounted.wav",
         "mounted.wav: is a mount point (on another file system than its folder)"},
    };
    const auto before = snapshot();
    for (const auto& c : cases)
    {
        if (!c.possible)
        {
            std::printf("not possible here, skipped: %s\n", c.args.c_str());
            continue;
        }
        const RunResult r = run(c.args + " --samples 44100", c.shell);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
        EXPECT_TRUE(snapshot() == before) << c.args;
        EXPECT_EQ(temporaries(), std::vector<std::string>{}) << c.args;
    }
}

} // namespace
} // namespace zoral::test
