#include "zoral/Outputs.h"

#include "zoral/OutputsShared.h"
#include "zoral/ToolError.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace zoral::tool
{

namespace
{

// --- Removal on signals ---------------------------------------------------------------------
// The handler may only use async-signal-safe calls, so the temporaries' paths wait in fixed
// buffers; a slot is in use while its first byte is not zero.

constexpr int maxTemporaries = 8;
char temporaryPaths[maxTemporaries][PATH_MAX];
std::atomic<bool> slotUsed[maxTemporaries];

void removeTemporaries()
{
    for (int i = 0; i < maxTemporaries; ++i)
        if (slotUsed[i].load() && temporaryPaths[i][0] != '\0')
            ::unlink(temporaryPaths[i]);
}

extern "C" void removeTemporariesAndDie(int signalNumber)
{
    removeTemporaries();
    ::signal(signalNumber, SIG_DFL);
    ::raise(signalNumber);
}

// --- Mapped inputs ----------------------------------------------------------------------------
// The address ranges of the inputs a MappedInputGuard watches, with the message for each,
// ready for the handler. A slot is in use while its start is not zero.

constexpr int maxMappedInputs = 4;
struct MappedInput
{
    std::atomic<uintptr_t> begin{0};
    uintptr_t end = 0;
    char message[PATH_MAX + 64];
    size_t messageLength = 0;
};
MappedInput mappedInputs[maxMappedInputs];

extern "C" void onBusError(int signalNumber, siginfo_t* info, void*)
{
    const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
    removeTemporaries();
    for (const MappedInput& input : mappedInputs)
    {
        const uintptr_t begin = input.begin.load();
        if (info->si_code > 0 && begin != 0 && address >= begin && address < input.end)
        {
            (void)!::write(STDERR_FILENO, input.message, input.messageLength);
            ::_exit(2);
        }
    }
    ::signal(signalNumber, SIG_DFL);
    ::raise(signalNumber);
}

void installSignalHandlers()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    struct sigaction action
    {
    };
    action.sa_handler = removeTemporariesAndDie;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&action.sa_mask, s);
    for (int s : {SIGINT, SIGTERM, SIGHUP})
    {
        struct sigaction old
        {
        };
        // A signal the caller ignores (nohup, a background job's SIGINT) stays ignored.
        if (::sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        ::sigaction(s, &action, nullptr);
    }
}

int claimSlot(const std::string& path)
{
    if (path.empty() || path.size() >= PATH_MAX)
        return -1;
    for (int i = 0; i < maxTemporaries; ++i)
    {
        bool expected = false;
        if (slotUsed[i].compare_exchange_strong(expected, true))
        {
            // The first byte last: the handler never sees a partly written path, which could
            // name another file.
            char* slot = temporaryPaths[i];
            slot[0] = '\0';
            std::memcpy(slot + 1, path.c_str() + 1, path.size());
            std::atomic_signal_fence(std::memory_order_seq_cst);
            slot[0] = path[0];
            return i;
        }
    }
    return -1;
}

void releaseSlot(int slot)
{
    if (slot < 0)
        return;
    temporaryPaths[slot][0] = '\0';
    std::atomic_signal_fence(std::memory_order_seq_cst);
    slotUsed[slot].store(false);
}

// --- Paths ------------------------------------------------------------------------------------

struct Split
{
    std::string folder; // "." for a bare name
    std::string name;
};

Split splitPath(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

std::string inFolder(const std::string& folder, const std::string& name)
{
    return folder == "/" ? "/" + name : folder + "/" + name;
}

size_t nameLimitOf(const std::string& folder)
{
    const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    return limit > 0 ? static_cast<size_t>(limit) : 255;
}

// Removes temporaries of this stem in the folder whose process is gone (left by a run that
// was killed with SIGKILL or lost its machine).
void removeStaleTemporaries(const std::string& folder, const std::string& stem)
{
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir)
        return;
    while (const dirent* entry = ::readdir(dir.get()))
    {
        const std::string name = entry->d_name;
        if (name.size() <= stem.size() || name.compare(0, stem.size(), stem) != 0)
            continue;
        const std::string digits = name.substr(stem.size());
        if (digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const long pid = std::strtol(digits.c_str(), nullptr, 10);
        if (pid <= 0 || pid > INT_MAX)
            continue;
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)
            continue; // alive (or not ours to ask about)
        ::unlink(inFolder(folder, name).c_str());
    }
}

mode_t currentUmask()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

} // namespace

MappedInputGuard::MappedInputGuard(const FileData& file, const std::string& path)
{
    if (!file.mapped())
        return;
    static const bool installed = []
    {
        struct sigaction action
        {
        };
        action.sa_sigaction = onBusError;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        return ::sigaction(SIGBUS, &action, nullptr) == 0;
    }();
    if (!installed)
        return;
    for (int i = 0; i < maxMappedInputs; ++i)
    {
        MappedInput& input = mappedInputs[i];
        if (input.begin.load() != 0)
            continue;
        const std::string text = "zoral: " + path + ": was cut short while it was read\n";
        input.messageLength = std::min(text.size(), sizeof input.message);
        std::memcpy(input.message, text.data(), input.messageLength);
        input.end = reinterpret_cast<uintptr_t>(file.data()) + file.size;
        // The start last: the handler never sees a slot half filled.
        input.begin.store(reinterpret_cast<uintptr_t>(file.data()));
        slot = i;
        return;
    }
}

MappedInputGuard::~MappedInputGuard()
{
    if (slot >= 0)
        mappedInputs[slot].begin.store(0);
}

OutputSet::OutputSet()
{
    installSignalHandlers();
}

OutputSet::~OutputSet()
{
    if (!committed)
        discard();
}

void OutputSet::discard()
{
    for (Output& o : outputs)
    {
        if (o.fd >= 0)
            ::close(o.fd);
        o.fd = -1;
        if (!o.temporary.empty())
            ::unlink(o.temporary.c_str());
        releaseSlot(o.slot);
        o.slot = -1;
    }
}

void OutputSet::addInput(const std::string& path, const std::string& what)
{
    struct stat st
    {
    };
    if (::stat(path.c_str(), &st) == 0)
        inputs.push_back({{st.st_dev, st.st_ino, {}}, what});
}

size_t OutputSet::addOutput(const std::string& path, const std::string& option)
{
    Output o;
    o.path = path;
    o.option = option;
    auto refuse = [&path](const std::string& why) { return ToolError{path + ": " + why}; };
    if (path.empty())
        throw ToolError{"the " + option + " path is empty"};

    struct stat st
    {
    };
    std::string target = path;
    bool exists = ::stat(path.c_str(), &st) == 0;
    if (!exists)
    {
        const int error = errno;
        struct stat link
        {
        };
        if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
            throw refuse("is a symbolic link to a missing file");
        if (error != ENOENT)
            throwSystemError(path, "cannot be written", error);
    }
    if (exists)
    {
        if (S_ISDIR(st.st_mode))
            throw refuse("is a folder, not a file");
        if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
            throw refuse("is a device, not a file");
        if (!S_ISREG(st.st_mode))
            throw refuse("is not a regular file");
        if ((st.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0)
            throw refuse("is read-only");
        o.identity = {st.st_dev, st.st_ino, {}};
        o.replaces = true;
        o.mode = st.st_mode & 07777;
        o.owner = st.st_uid;
        o.group = st.st_gid;
        // Through symbolic links: the file they lead to is replaced, the links stay.
        std::unique_ptr<char, void (*)(void*)> real(::realpath(path.c_str(), nullptr), std::free);
        if (!real)
            throwSystemError(path, "cannot be written", errno);
        target = real.get();
    }

    const Split split = splitPath(target);
    if (split.name.empty() || split.name == "." || split.name == "..")
        throw refuse("is not a file name");
    if (!exists)
    {
        struct stat folder
        {
        };
        if (::stat(split.folder.c_str(), &folder) != 0)
            throw refuse("its folder " + split.folder + " does not exist");
        if (!S_ISDIR(folder.st_mode))
            throw refuse(split.folder + " is not a folder");
        o.identity = {folder.st_dev, folder.st_ino, split.name};
    }

    for (const Input& in : inputs)
        if (in.identity == o.identity)
            throw refuse("is " + in.what + "; an output must be another file");
    for (const Output& other : outputs)
        if (other.identity == o.identity)
            throw refuse("is also the " + other.option + " output");

    const std::string stem = temporaryStem(split.name, nameLimitOf(split.folder));
    removeStaleTemporaries(split.folder, stem);
    o.target = target;
    o.temporary = inFolder(split.folder, stem + std::to_string(::getpid()));
    o.slot = claimSlot(o.temporary);
    o.fd = ::open(o.temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (o.fd < 0 && errno == EEXIST)
    {
        // Left by an earlier process with our number that was killed.
        ::unlink(o.temporary.c_str());
        o.fd = ::open(o.temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    }
    if (o.fd < 0)
    {
        const int error = errno;
        releaseSlot(o.slot);
        throwSystemError(path, "cannot be written", error);
    }
    outputs.push_back(std::move(o));
    return outputs.size() - 1;
}

void OutputSet::write(size_t index, const void* data, size_t size)
{
    const Output& o = outputs[index];
    const auto* p = static_cast<const char*>(data);
    while (size > 0)
    {
        const ssize_t n = ::write(o.fd, p, size);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            throwSystemError(o.path, "cannot be written", errno);
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
}

void OutputSet::commit()
{
    const mode_t newMode = 0666 & ~currentUmask();
    for (Output& o : outputs)
    {
        if (o.replaces)
        {
            // The owner first: changing it can clear set-id bits that the mode then restores.
            if (o.owner != ::geteuid() || o.group != ::getegid())
                (void)::fchown(o.fd, o.owner, o.group);
            ::fchmod(o.fd, o.mode);
        }
        else
        {
            ::fchmod(o.fd, newMode);
        }
        const int fd = o.fd;
        o.fd = -1;
        if (::close(fd) != 0)
            throwSystemError(o.path, "cannot be written", errno);
    }
    for (Output& o : outputs)
    {
        if (::rename(o.temporary.c_str(), o.target.c_str()) != 0)
            throwSystemError(o.path, "cannot be written", errno);
        releaseSlot(o.slot);
        o.slot = -1;
        o.temporary.clear();
    }
    committed = true;
}

} // namespace zoral::tool
