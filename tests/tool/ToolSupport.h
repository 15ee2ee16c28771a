// Running the zoral program in a scratch folder, and looking at what it left there.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace zoral::test
{

namespace fs = std::filesystem;

struct RunResult
{
    int status; // exit status, or -1 when killed
    std::string out;
    std::string err;
};

inline std::string slurp(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline std::string examplePath(const char* name)
{
    return std::string(ZORAL_SOURCE_DIR) + "/examples/" + name;
}

class ToolRun : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() /
              ("zoral-tool-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(dir, ignored);
    }

    fs::path file(const std::string& name, const std::string& content)
    {
        const fs::path p = dir / name;
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }

    // Runs `zoral ARGS` in the folder; `shell` commands go before it in the same shell (for
    // ulimit, umask), each ended by ';'.
    RunResult run(const std::string& args, const std::string& shell = "")
    {
        const fs::path out = dir / "..stdout";
        const fs::path err = dir / "..stderr";
        const std::string cmd = "cd '" + dir.string() + "' && { " + shell + " '" + ZORAL_TOOL +
                                "' " + args + "; } >'" + out.string() + "' 2>'" + err.string() +
                                "'";
        const int raw = std::system(cmd.c_str());
        RunResult r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
        fs::remove(out);
        fs::remove(err);
        return r;
    }

    // What the folder holds: per name its kind, permissions and bytes (small files) or size
    // (large ones), so a comparison shows any file created, removed, changed or re-permitted.
    std::map<std::string, std::string> snapshot() const
    {
        std::map<std::string, std::string> s;
        for (const auto& e : fs::recursive_directory_iterator(dir))
        {
            const std::string name = fs::relative(e.path(), dir).string();
            if (name.rfind("..std", 0) == 0)
                continue;
            struct stat st
            {
            };
            ::lstat(e.path().c_str(), &st);
            std::string what = std::to_string(st.st_mode) + ":";
            if (S_ISREG(st.st_mode))
                what +=
                    st.st_size < (1 << 20) ? slurp(e.path()) : "size " + std::to_string(st.st_size);
            else if (S_ISLNK(st.st_mode))
                what += fs::read_symlink(e.path()).string();
            s[name] = what;
        }
        return s;
    }

    // Names in the folder (and one level below) that look like the tool's temporaries or
    // the files its commit keeps aside.
    std::vector<std::string> temporaries() const
    {
        std::vector<std::string> names;
        for (auto e = fs::recursive_directory_iterator(dir);
             e != fs::recursive_directory_iterator(); ++e)
        {
            const std::string name = e->path().filename().string();
            if (name.find(".zoral-tmp-") != std::string::npos ||
                name.find(".zoral-old-") != std::string::npos)
                names.push_back(fs::relative(e->path(), dir).string());
            if (e.depth() >= 1)
                e.disable_recursion_pending();
        }
        return names;
    }

    fs::path dir;
};

} // namespace zoral::test
