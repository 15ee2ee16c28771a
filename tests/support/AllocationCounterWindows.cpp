// The allocation counter on Windows. A program and every DLL it loads call the C runtime's
// allocator (msvcrt.dll) through their own import tables, and operator new of the statically
// linked C++ runtime ends in the same imports; replacing malloc in the test program would not
// reach a DLL. So a region, when it starts, points the allocator entries of the import table
// of every module in the process at counting wrappers (each module once). Per-thread state
// lives in a Win32 TLS slot: MinGW's thread_local allocates on first use.
#include "AllocationCounter.h"

#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace
{

const DWORD countSlot = ::TlsAlloc();    // allocations by this thread while counting
const DWORD countingSlot = ::TlsAlloc(); // non-zero while a region is open

inline void note()
{
    if (::TlsGetValue(countingSlot) != nullptr)
        ::TlsSetValue(countSlot, reinterpret_cast<void*>(
                                     reinterpret_cast<uintptr_t>(::TlsGetValue(countSlot)) + 1));
}

HMODULE runtime()
{
    static const HMODULE module = ::GetModuleHandleA("msvcrt.dll");
    return module;
}

template <typename F> F real(const char* name)
{
    return reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(runtime(), name)));
}

using Malloc = void*(__cdecl*)(size_t);
using Calloc = void*(__cdecl*)(size_t, size_t);
using Realloc = void*(__cdecl*)(void*, size_t);
using AlignedMalloc = void*(__cdecl*)(size_t, size_t);
using AlignedRealloc = void*(__cdecl*)(void*, size_t, size_t);
using Strdup = char*(__cdecl*)(const char*);
using Wcsdup = wchar_t*(__cdecl*)(const wchar_t*);

void* __cdecl countingMalloc(size_t size)
{
    static const auto f = real<Malloc>("malloc");
    note();
    return f(size);
}

void* __cdecl countingCalloc(size_t n, size_t size)
{
    static const auto f = real<Calloc>("calloc");
    note();
    return f(n, size);
}

void* __cdecl countingRealloc(void* p, size_t size)
{
    static const auto f = real<Realloc>("realloc");
    note();
    return f(p, size);
}

void* __cdecl countingAlignedMalloc(size_t size, size_t alignment)
{
    static const auto f = real<AlignedMalloc>("_aligned_malloc");
    note();
    return f(size, alignment);
}

void* __cdecl countingAlignedRealloc(void* p, size_t size, size_t alignment)
{
    static const auto f = real<AlignedRealloc>("_aligned_realloc");
    note();
    return f(p, size, alignment);
}

char* __cdecl countingStrdup(const char* s)
{
    static const auto f = real<Strdup>("_strdup");
    note();
    return f(s);
}

wchar_t* __cdecl countingWcsdup(const wchar_t* s)
{
    static const auto f = real<Wcsdup>("_wcsdup");
    note();
    return f(s);
}

struct Replacement
{
    const char* name;
    void* wrapper;
};

const Replacement replacements[] = {
    {"malloc", reinterpret_cast<void*>(&countingMalloc)},
    {"calloc", reinterpret_cast<void*>(&countingCalloc)},
    {"realloc", reinterpret_cast<void*>(&countingRealloc)},
    {"_aligned_malloc", reinterpret_cast<void*>(&countingAlignedMalloc)},
    {"_aligned_realloc", reinterpret_cast<void*>(&countingAlignedRealloc)},
    {"_strdup", reinterpret_cast<void*>(&countingStrdup)},
    {"strdup", reinterpret_cast<void*>(&countingStrdup)},
    {"_wcsdup", reinterpret_cast<void*>(&countingWcsdup)},
};

void writeEntry(ULONG_PTR* entry, void* value)
{
    DWORD old = 0;
    if (::VirtualProtect(entry, sizeof *entry, PAGE_READWRITE, &old))
    {
        *entry = reinterpret_cast<ULONG_PTR>(value);
        ::VirtualProtect(entry, sizeof *entry, old, &old);
    }
}

// Points the module's imports of the runtime's allocator at the wrappers.
void patch(HMODULE module)
{
    auto* base = reinterpret_cast<unsigned char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (dir.VirtualAddress == 0)
        return;
    for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
         d->Name != 0; ++d)
    {
        if (::lstrcmpiA(reinterpret_cast<const char*>(base + d->Name), "msvcrt.dll") != 0 ||
            d->OriginalFirstThunk == 0)
            continue;
        auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
        auto* entries = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++entries)
        {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                continue;
            const auto* byName =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            for (const Replacement& r : replacements)
                if (std::strcmp(reinterpret_cast<const char*>(byName->Name), r.name) == 0)
                    writeEntry(&entries->u1.Function, r.wrapper);
        }
    }
}

// Every module of the process, each patched once. Fixed storage: no allocation here.
void patchAllModules()
{
    static HMODULE done[512];
    static DWORD doneCount = 0;
    HMODULE modules[512];
    DWORD bytes = 0;
    if (!::K32EnumProcessModules(::GetCurrentProcess(), modules, sizeof modules, &bytes))
        return;
    const DWORD n = bytes / sizeof(HMODULE) < 512 ? bytes / sizeof(HMODULE) : 512;
    for (DWORD i = 0; i < n; ++i)
    {
        bool seen = false;
        for (DWORD j = 0; j < doneCount && !seen; ++j)
            seen = done[j] == modules[i];
        if (seen || modules[i] == runtime() || doneCount == 512)
            continue;
        patch(modules[i]);
        done[doneCount++] = modules[i];
    }
}

long allocations()
{
    return static_cast<long>(reinterpret_cast<uintptr_t>(::TlsGetValue(countSlot)));
}

} // namespace

namespace testsupport
{

AllocationRegion::AllocationRegion() : start((patchAllModules(), allocations()))
{
    ::TlsSetValue(countingSlot, reinterpret_cast<void*>(1));
}

AllocationRegion::~AllocationRegion()
{
    ::TlsSetValue(countingSlot, nullptr);
}

long AllocationRegion::count() const
{
    return allocations() - start;
}

} // namespace testsupport
