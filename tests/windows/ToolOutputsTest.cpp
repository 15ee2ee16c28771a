// zoral.exe's outputs as a Windows user meets them: run as a program in a scratch folder, with
// the things that are Windows' own (device names, names that match whatever their case, files
// held open by another program, file attributes, Ctrl-C, a killed process, UTF-16 names).
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{

namespace fs = std::filesystem;

std::wstring wide(const std::string& utf8)
{
    if (utf8.empty())
        return {};
    const int n =
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string utf8(const std::wstring& text)
{
    if (text.empty())
        return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                        nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                          nullptr, nullptr);
    return out;
}

uint32_t littleEndian32(const std::string& bytes, size_t at)
{
    uint32_t v = 0;
    for (size_t k = 4; k-- > 0;)
        v = (v << 8) | static_cast<unsigned char>(bytes.at(at + k));
    return v;
}

// The first string of a VGM file's GD3 tag (the track name), UTF-16 turned into UTF-8.
std::string gd3Title(const std::string& vgm)
{
    const size_t tag = 0x14 + littleEndian32(vgm, 0x14);
    if (vgm.compare(tag, 4, "Gd3 ") != 0)
        return "(no GD3 tag)";
    std::wstring title;
    for (size_t at = tag + 12; at + 1 < vgm.size(); at += 2)
    {
        const auto unit = static_cast<wchar_t>(static_cast<unsigned char>(vgm[at]) |
                                               static_cast<unsigned char>(vgm[at + 1]) << 8);
        if (unit == 0)
            break;
        title += unit;
    }
    return utf8(title);
}

// A YM6 file's song name: the zero-terminated string after the 34 bytes of its header.
std::string ym6Title(const std::string& ym)
{
    return ym.size() < 34 ? "(no header)" : std::string(ym.c_str() + 34);
}

fs::path utf8Path(const std::string& name)
{
    return fs::path(wide(name));
}

std::string slurp(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

struct RunResult
{
    DWORD status = 0;
    std::string err;
};

class WindowsTool : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() /
              ("zoral-tool-" + std::to_string(::GetCurrentProcessId()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        errPath = dir.wstring() + L".stderr";
    }
    void TearDown() override
    {
        std::error_code ignored;
        for (auto e = fs::recursive_directory_iterator(dir, ignored);
             e != fs::recursive_directory_iterator(); e.increment(ignored))
            ::SetFileAttributesW(e->path().c_str(), FILE_ATTRIBUTE_NORMAL);
        fs::remove_all(dir, ignored);
        fs::remove(errPath, ignored);
    }

    fs::path file(const std::string& name, const std::string& content)
    {
        const fs::path p = dir / utf8Path(name);
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }

    // Starts `zoral.exe ARGS` in the folder, its standard error into a file.
    PROCESS_INFORMATION start(const std::string& args, DWORD flags = 0)
    {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE err = ::CreateFileW(errPath.c_str(), GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                                   CREATE_ALWAYS, 0, nullptr);
        EXPECT_NE(err, INVALID_HANDLE_VALUE);
        std::wstring tool = wide(ZORAL_TOOL_EXE);
        for (wchar_t& c : tool)
            if (c == L'/')
                c = L'\\';
        std::wstring command = L"\"" + tool + L"\" " + wide(args);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = nullptr;
        startup.hStdOutput = err;
        startup.hStdError = err;
        PROCESS_INFORMATION process{};
        const BOOL started = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE,
                                              flags, nullptr, dir.c_str(), &startup, &process);
        EXPECT_TRUE(started) << ::GetLastError();
        ::CloseHandle(err);
        return process;
    }

    RunResult finish(PROCESS_INFORMATION& process)
    {
        RunResult r;
        ::WaitForSingleObject(process.hProcess, 120000);
        ::GetExitCodeProcess(process.hProcess, &r.status);
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
        r.err = slurp(errPath);
        return r;
    }

    RunResult run(const std::string& args)
    {
        PROCESS_INFORMATION process = start(args);
        return finish(process);
    }

    // Per name: the attributes and the bytes, so a comparison shows any file created,
    // removed, changed or given other attributes.
    std::map<std::wstring, std::string> snapshot() const
    {
        std::map<std::wstring, std::string> s;
        for (const auto& e : fs::recursive_directory_iterator(dir))
        {
            std::string what = std::to_string(::GetFileAttributesW(e.path().c_str())) + ":";
            if (e.is_regular_file())
                what += slurp(e.path());
            s[fs::relative(e.path(), dir).wstring()] = what;
        }
        return s;
    }

    // The tool's temporaries in the folder, with their sizes.
    std::map<std::wstring, uintmax_t> temporaries() const
    {
        std::map<std::wstring, uintmax_t> found;
        std::error_code ignored;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().filename().wstring().find(L".zoral-tmp-") != std::wstring::npos)
                found[e.path().filename().wstring()] = e.file_size(ignored);
        return found;
    }

    DWORD attributesOf(const char* name) const
    {
        return ::GetFileAttributesW((dir / name).c_str());
    }

    fs::path dir;
    std::wstring errPath;
};

// A command that fails leaves the folder exactly as it was, down to every file's bytes and
// attributes, with exit status 2 and one short line naming the culprit.
TEST_F(WindowsTool, FailuresChangeNothing)
{
    file("piece.txt", "0 90 45 7f\n12000 80 45 00\n");
    file("keep.wav", "old wav");
    file("keep.bin", "old track");
    file("busy.aystate", "old state");
    file("ro.wav", "read-only");
    ::SetFileAttributesW((dir / "ro.wav").c_str(), FILE_ATTRIBUTE_READONLY);
    ASSERT_TRUE(
        ::CreateHardLinkW((dir / "alias.wav").c_str(), (dir / "keep.wav").c_str(), nullptr));
    fs::create_directory(dir / "somedir");
    file("a.vts", "[Sample]\nTnE +000_ +00_ F_\n");
    file("bad.ayins", "AYINS:x\n1\n");
    // Another program has the file open and lets others read it, not replace it.
    HANDLE busy = ::CreateFileW((dir / "busy.aystate").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(busy, INVALID_HANDLE_VALUE);
    std::string keepSpelledOut = (dir / "keep.wav").string();
    for (char& c : keepSpelledOut)
        if (c == '\\')
            c = '/';

    const struct
    {
        std::string args;
        const char* mention;
    } cases[] = {
        // An extra output that cannot be written: the existing outputs before it stay.
        {"render piece.txt -o keep.wav --track keep.bin --save-state nodir\\s.aystate",
         "nodir\\s.aystate: its folder nodir does not exist"},
        {"render piece.txt -o keep.wav --track keep.bin --save-state busy.aystate",
         "busy.aystate: cannot be written"},
        // A failure once the temporaries exist.
        {"render piece.txt -o keep.wav --track keep.bin --instrument bad.ayins", "bad.ayins"},
        // The input, or another output, whatever the spelling.
        {"render piece.txt -o piece.txt", "piece.txt: is the input"},
        {"convert a.vts -o .\\A.VTS", ".\\A.VTS: is the input"},
        {"render piece.txt -o keep.wav --track alias.wav", "alias.wav: is also the -o output"},
        {"render piece.txt -o keep.wav --track \"" + keepSpelledOut + "\"",
         "is also the -o output"},
        {"render piece.txt -o x.wav --save-state X.WAV", "X.WAV: is also the -o output"},
        // Folders, devices, read-only files, streams.
        {"render piece.txt -o somedir", "somedir: is a folder"},
        {"render piece.txt -o somedir\\", "somedir\\: is a folder"},
        {"render piece.txt -o NUL", "NUL: is a device"},
        {"render piece.txt -o somedir\\COM1", "somedir\\COM1: is a device"},
        {"render piece.txt -o \\\\.\\NUL", "\\\\.\\NUL: is a device"},
        {"render piece.txt -o ro.wav", "ro.wav: is read-only"},
        {"render piece.txt -o keep.wav:s", "keep.wav:s: is not a file name"},
        {"render NUL -o o.wav", "NUL: is a device"},
        {"render somedir -o o.wav", "somedir: is a folder"},
    };
    const auto before = snapshot();
    for (const auto& c : cases)
    {
        const RunResult r = run(c.args);
        EXPECT_EQ(r.status, 2u) << c.args;
        EXPECT_NE(r.err.find(c.mention), std::string::npos) << c.args << ": " << r.err;
        EXPECT_EQ(r.err.rfind("zoral: ", 0), 0u) << c.args << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.args << ": " << r.err;
        EXPECT_TRUE(snapshot() == before) << c.args;
    }
    ::CloseHandle(busy);
}

TEST_F(WindowsTool, ReplacedOutputsKeepTheirAttributesAndNewOnesAreNotHidden)
{
    // Whether this file system keeps the attributes at all (Wine keeps them in extended
    // attributes of the Unix file).
    file("probe", "");
    ::SetFileAttributesW((dir / "probe").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    constexpr DWORD hiddenSystem = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    if ((attributesOf("probe") & hiddenSystem) != hiddenSystem)
        GTEST_SKIP() << "the file system does not keep hidden and system attributes";

    file("piece.txt", "0 90 45 7f\n");
    file("hidden.wav", "old");
    ::SetFileAttributesW((dir / "hidden.wav").c_str(), FILE_ATTRIBUTE_HIDDEN);
    file("system.bin", "old");
    ::SetFileAttributesW((dir / "system.bin").c_str(),
                         FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
    const RunResult r = run("render piece.txt -o hidden.wav --track system.bin --save-state "
                            "new.aystate --samples 4410");
    ASSERT_EQ(r.status, 0u) << r.err;
    constexpr DWORD shown = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY;
    EXPECT_EQ(attributesOf("hidden.wav") & shown, DWORD(FILE_ATTRIBUTE_HIDDEN));
    EXPECT_EQ(attributesOf("system.bin") & shown, DWORD(FILE_ATTRIBUTE_SYSTEM));
    EXPECT_EQ(attributesOf("new.aystate") & shown, 0u);
    EXPECT_EQ(slurp(dir / "hidden.wav").substr(0, 4), "RIFF");
    EXPECT_GT(fs::file_size(dir / "hidden.wav"), 4410u * 4u);
    EXPECT_EQ(fs::file_size(dir / "system.bin"), 5u * 20u);
    EXPECT_TRUE(temporaries().empty());
}

// File names travel as UTF-8 inside the tool and as UTF-16 to Windows, whatever the code page.
TEST_F(WindowsTool, NamesOutsideTheCodePageArriveIntact)
{
    file("Grüße.txt", "0 90 45 7f\n");
    const RunResult r = run("render Grüße.txt -o \"Ünï ☃.wav\" --track 日本.bin --samples 100");
    ASSERT_EQ(r.status, 0u) << r.err;
    EXPECT_EQ(slurp(dir / utf8Path("Ünï ☃.wav")).substr(0, 4), "RIFF");
    EXPECT_TRUE(fs::exists(dir / utf8Path("日本.bin")));
    EXPECT_EQ(run("render missing-ü.txt -o o.wav").err.find("missing-ü.txt: no such file"), 7u);

    // The song title comes from the input's name as given: in the GD3 tag as UTF-16, in the
    // YM6 header as ASCII with a '?' for each other character. Read in the ANSI code page, each
    // of these characters would be two or three.
    file("Grüße-☃-日本.txt", "0 90 45 7f\n");
    const RunResult titled = run("render Grüße-☃-日本.txt --ym t.ym --vgm t.vgm --samples 4410");
    ASSERT_EQ(titled.status, 0u) << titled.err;
    EXPECT_EQ(gd3Title(slurp(dir / "t.vgm")), "Grüße-☃-日本");
    EXPECT_EQ(ym6Title(slurp(dir / "t.ym")), "Gr??e-?-??");
}

// Paths past MAX_PATH, names at the file system's limit (whose temporaries would pass it), and
// temporaries left behind: a gone process's are removed, a live one's stay.
TEST_F(WindowsTool, LongPathsLongNamesAndStaleTemporaries)
{
    file("piece.txt", "0 90 45 7f\n");
    const std::string longName = std::string(251, 'n') + ".wav";
    RunResult r = run("render piece.txt -o " + longName + " --samples 100");
    ASSERT_EQ(r.status, 0u) << r.err;
    EXPECT_TRUE(fs::exists(dir / longName));
    // A folder path past MAX_PATH. The C++ library's file calls stop there: the test makes,
    // looks at and removes it with the system's own, on "\\?\" paths.
    const std::wstring outer = L"\\\\?\\" + (dir / std::string(200, 'd')).wstring();
    const std::wstring inner = outer + L"\\" + std::wstring(200, L'e');
    ASSERT_TRUE(::CreateDirectoryW(outer.c_str(), nullptr) &&
                ::CreateDirectoryW(inner.c_str(), nullptr));
    r = run("render piece.txt -o " + std::string(200, 'd') + "\\" + std::string(200, 'e') +
            "\\out.wav --samples 100");
    EXPECT_EQ(r.status, 0u) << r.err;
    EXPECT_NE(::GetFileAttributesW((inner + L"\\out.wav").c_str()), INVALID_FILE_ATTRIBUTES);
    ::DeleteFileW((inner + L"\\out.wav").c_str());
    ::RemoveDirectoryW(inner.c_str());
    ::RemoveDirectoryW(outer.c_str());

    // A process that has ended (its number stays taken while this handle is open).
    PROCESS_INFORMATION ended = start("--help");
    ::WaitForSingleObject(ended.hProcess, 60000);
    const std::wstring stale = L".out.wav.zoral-tmp-" + std::to_wstring(ended.dwProcessId);
    const std::wstring live = L".out.wav.zoral-tmp-" + std::to_wstring(::GetCurrentProcessId());
    std::ofstream(dir / stale) << "left by a run that lost its machine";
    std::ofstream(dir / live) << "being written";
    r = run("render piece.txt -o out.wav --samples 100");
    ASSERT_EQ(r.status, 0u) << r.err;
    EXPECT_EQ(temporaries(), (std::map<std::wstring, uintmax_t>{{live, 13}}));
    finish(ended);
}

// Ctrl-C, and a process killed outright (TerminateProcess, as Task Manager does): the long
// render's temporary goes and the file it would have replaced stays.
TEST_F(WindowsTool, AnInterruptedRenderLeavesNoTemporary)
{
    file("held.txt", "0 90 45 7f\n");
    file("keep.wav", "old wav");
    for (const bool controlC : {true, false})
    {
        SCOPED_TRACE(controlC ? "Ctrl-C" : "TerminateProcess");
        // Ctrl-C reaches the processes of a console: the render gets one of its own.
        PROCESS_INFORMATION process = start("render held.txt -o keep.wav --samples 1000000000",
                                            controlC ? CREATE_NEW_CONSOLE : 0);
        bool writing = false;
        for (int i = 0; i < 1000 && !writing; ++i)
        {
            for (const auto& [name, size] : temporaries())
                writing = writing || size > (1 << 20);
            if (!writing)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(writing);
        if (controlC)
        {
            ::FreeConsole();
            ASSERT_TRUE(::AttachConsole(process.dwProcessId)) << ::GetLastError();
            ::SetConsoleCtrlHandler(nullptr, TRUE); // this process lets it pass
            EXPECT_TRUE(::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << ::GetLastError();
            ::FreeConsole();
        }
        else
        {
            ::TerminateProcess(process.hProcess, 1);
        }
        const RunResult r = finish(process);
        EXPECT_EQ(r.status, controlC ? DWORD(STATUS_CONTROL_C_EXIT) : 1u);
        EXPECT_TRUE(temporaries().empty());
        EXPECT_EQ(slurp(dir / "keep.wav"), "old wav");
    }
}

} // namespace
