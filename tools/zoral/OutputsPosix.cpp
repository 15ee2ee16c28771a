// The output set's file system calls on POSIX systems.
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
#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

namespace zoral::tool
{

namespace
{

// --- Removal on signals ---------------------------------------------------------------------
// The handler may only use async-signal-safe calls, so the temporaries' paths wait in fixed
// buffers; a slot is in use while its first byte is not zero.

constexpr int maxTemporaries = 8;
char temporaryPaths[maxTemporaries][PATH_MAX];
// Says who owns a slot, while the first path byte says whether the path is ready. The handler
// needs both before it unlinks.
std::atomic<bool> slotUsed[maxTemporaries];

// The signals that end the tool with its temporaries removed: the terminal's and the
// system's requests to stop, and the processor time limit (ulimit -t). A file size limit
// (SIGXFSZ) is ignored instead, so that the write fails and says so.
constexpr int handledSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXCPU};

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

sigset_t handledSet()
{
    sigset_t set;
    sigemptyset(&set);
    for (int s : handledSignals)
        sigaddset(&set, s);
    return set;
}

// Returns -1 when the path is empty or does not fit with its terminator, or when all slots are
// taken. The temporary is then not in the handler's list, and releaseSlot ignores the -1.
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
            // Copies everything after the first byte, terminator included: for "/a/b" these are
            // the 4 bytes "a/b" and the zero.
            std::memcpy(slot + 1, path.c_str() + 1, path.size());
            // Keeps the compiler from moving the store of the first byte ahead of the copy, as
            // seen by a handler on this thread.
            std::atomic_signal_fence(std::memory_order_seq_cst);
            slot[0] = path[0];
            return i;
        }
    }
    return -1;
}

void releaseSlot(int& slot)
{
    if (slot < 0)
        return;
    temporaryPaths[slot][0] = '\0';
    std::atomic_signal_fence(std::memory_order_seq_cst);
    slotUsed[slot].store(false);
    slot = -1;
}

// --- Paths ------------------------------------------------------------------------------------

struct Split
{
    std::string folder; // "." for a bare name
    std::string name;
};

// "out.ym" splits into "." and "out.ym", "/out.ym" into "/" and "out.ym". "a/" leaves an empty
// name, which addOutput refuses.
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
    // pathconf returns -1 both on failure and where there is no fixed limit; 255 is used for
    // either.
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
        // Only the stem followed by a plain process number qualifies. Ten digits are enough for
        // INT_MAX, 2,147,483,647.
        if (digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const long pid = std::strtol(digits.c_str(), nullptr, 10);
        // kill gives 0 and negative numbers a meaning of their own (process groups), so they must
        // not reach it.
        if (pid <= 0 || pid > INT_MAX)
            continue;
        // Signal 0 sends nothing and only checks that the process exists. ESRCH alone proves it
        // gone; EPERM, for one, means it runs under another user.
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)
            continue; // alive (or not ours to ask about)
        ::unlink(inFolder(folder, name).c_str());
    }
}

// POSIX umask reports the mask only while setting a new one, hence the second call that puts it
// back.
mode_t currentUmask()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// The inode flags that forbid a rename over a file or inside a folder: "append only" and
// "immutable" (chattr +a, +i). 0 where the file system keeps no such flags.
const char* lockedFlag(const std::string& path)
{
#ifdef __linux__
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return nullptr;
    int flags = 0;
    const bool known = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    ::close(fd);
    if (known && (flags & FS_IMMUTABLE_FL) != 0)
        return "immutable";
    if (known && (flags & FS_APPEND_FL) != 0)
        return "append-only";
#else
    (void)path;
#endif
    return nullptr;
}

// The mount a path lies on (0 where the system does not say): a file bind-mounted over its
// name lies on another mount than its folder, even on the same file system.
uint64_t mountOf(const std::string& path)
{
#if defined(__linux__) && defined(STATX_MNT_ID)
    struct statx st
    {
    };
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_MNT_ID, &st) == 0 &&
        (st.stx_mask & STATX_MNT_ID) != 0)
        return st.stx_mnt_id;
#else
    (void)path;
#endif
    return 0;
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
        const std::string text = "zoral: " + shown(path) + ": was cut short while it was read\n";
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

void OutputSystem::installHandlers()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    struct sigaction action
    {
    };
    action.sa_handler = removeTemporariesAndDie;
    action.sa_mask = handledSet();
    for (int s : handledSignals)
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

bool OutputSystem::identify(const std::string& path, Identity& out)
{
    struct stat st
    {
    };
    if (::stat(path.c_str(), &st) != 0)
        return false;
    out = {st.st_dev, st.st_ino, {}};
    return true;
}

void OutputSystem::locate(Output& o)
{
    const std::string& path = o.path;
    auto refuse = [&path](const std::string& why) { return ToolError{shown(path) + ": " + why}; };

    struct stat st
    {
    };
    std::string target = path;
    const bool exists = ::stat(path.c_str(), &st) == 0;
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
        if (const char* flag = lockedFlag(path))
            throw refuse(std::string("is ") + flag + ", so it cannot be replaced");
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
    struct stat folder
    {
    };
    if (::stat(split.folder.c_str(), &folder) != 0)
        throw refuse("its folder " + shown(split.folder) + " does not exist");
    if (!S_ISDIR(folder.st_mode))
        throw refuse(shown(split.folder) + " is not a folder");
    if (!exists)
        o.identity = {folder.st_dev, folder.st_ino, split.name};

    // What would refuse the rename at the commit, found now, before any work is done.
    if (exists)
    {
        // A file mounted over its name (a bind mount) cannot be renamed over.
        if (st.st_dev != folder.st_dev || mountOf(target) != mountOf(split.folder))
            throw refuse("is a mount point (on another file system than its folder), which "
                         "cannot be replaced");
        // In a sticky folder (such as /tmp) only the owner of a file or of the folder may
        // replace it; the superuser may always.
        const uid_t me = ::geteuid();
        if ((folder.st_mode & S_ISVTX) != 0 && me != 0 && me != st.st_uid && me != folder.st_uid)
            throw refuse("belongs to someone else in a sticky folder, so it cannot be replaced");
    }
    if (const char* flag = lockedFlag(split.folder))
        throw refuse(std::string("its folder is ") + flag +
                     ", so no file in it can be replaced or added");

    o.target = target;
    o.folder = split.folder;
    o.name = split.name;
    o.nameLimit = nameLimitOf(split.folder);
}

void OutputSystem::createTemporary(Output& o, const std::string& stem,
                                   const std::string& backupStem)
{
    removeStaleTemporaries(o.folder, stem);
    const std::string pid = std::to_string(::getpid());
    o.temporary = inFolder(o.folder, stem + pid);
    o.backup = inFolder(o.folder, backupStem + pid);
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
        o.temporary.clear();
        throwSystemError(o.path, "cannot be written", error);
    }
}

void OutputSystem::write(const Output& o, const void* data, size_t size)
{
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

void OutputSystem::discard(Output& o)
{
    if (o.fd >= 0)
        ::close(o.fd);
    o.fd = -1;
    if (!o.temporary.empty())
        ::unlink(o.temporary.c_str());
    o.temporary.clear();
    releaseSlot(o.slot);
}

void OutputSystem::finish(Output& o)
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
        ::fchmod(o.fd, 0666 & ~currentUmask());
    }
    const int fd = o.fd;
    o.fd = -1;
    if (::close(fd) != 0)
        throwSystemError(o.path, "cannot be written", errno);
}

bool OutputSystem::keepAside(const Output& o)
{
    ::unlink(o.backup.c_str()); // left by an earlier process with our number
    return ::link(o.target.c_str(), o.backup.c_str()) == 0;
}

std::string OutputSystem::replace(Output& o)
{
    if (::rename(o.temporary.c_str(), o.target.c_str()) != 0)
        return shown(o.path) + ": cannot be written (" + std::strerror(errno) + ")";
    o.temporary.clear();
    releaseSlot(o.slot);
    return "";
}

bool OutputSystem::putBack(const Output& o)
{
    if (!o.replaces)
        return ::unlink(o.target.c_str()) == 0;
    return !o.backup.empty() && ::rename(o.backup.c_str(), o.target.c_str()) == 0;
}

void OutputSystem::removeBackup(const Output& o)
{
    ::unlink(o.backup.c_str());
}

OutputSystem::CommitSection::CommitSection()
{
    static_assert(sizeof(sigset_t) <= sizeof saved);
    const sigset_t block = handledSet();
    sigset_t old;
    ::sigprocmask(SIG_BLOCK, &block, &old);
    std::memcpy(saved, &old, sizeof old);
}

OutputSystem::CommitSection::~CommitSection()
{
    sigset_t old;
    std::memcpy(&old, saved, sizeof old);
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
}

} // namespace zoral::tool
