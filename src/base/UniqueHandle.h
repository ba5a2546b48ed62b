// UniqueHandle: the one owner of a Win32 handle (files, finds, processes, registry keys, modules, icons,
// menus, GDI objects, DCs, data locks, shell memory), and the traits that say what is invalid and how each
// kind is closed. COM interface pointers are counted, not owned: Ref holds them.
#pragma once
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

namespace brm {

// A traits type gives `Type`, `Invalid()` (what an empty owner holds), `IsValid(h)` (what is closed) and
// `Close(h)`. The failure value is the one the making function returns, and only that one is skipped:
// INVALID_HANDLE_VALUE for CreateFileW and FindFirstFileW, null for the rest, never both.
template <class Traits>
class UniqueHandle {
public:
    using Type = typename Traits::Type;

    UniqueHandle() noexcept : m_h(Traits::Invalid()) {}
    explicit UniqueHandle(Type h) noexcept : m_h(h) {}
    ~UniqueHandle() { Reset(); }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    UniqueHandle(UniqueHandle&& o) noexcept : m_h(o.Detach()) {}
    UniqueHandle& operator=(UniqueHandle&& o) noexcept {
        Reset(o.Detach());
        return *this;
    }

    Type Get() const { return m_h; }
    bool Valid() const { return Traits::IsValid(m_h); }
    explicit operator bool() const { return Valid(); }
    // The address for a function's out-parameter; what was held is closed first.
    Type* Receive() {
        Reset();
        return &m_h;
    }
    // Hands the handle over: the caller closes it now.
    [[nodiscard]] Type Detach() {
        Type h = m_h;
        m_h = Traits::Invalid();
        return h;
    }
    // The new handle is in place before the old one is closed (a window may still be drawing with it).
    void Reset(Type h = Traits::Invalid()) {
        Type old = m_h;
        m_h = h;
        if (old != h && Traits::IsValid(old)) Traits::Close(old);
    }

private:
    Type m_h;
};

// A kind of handle: its type, the value its making functions fail with (INVALID_HANDLE_VALUE for
// CreateFileW and FindFirstFileW, null for the rest) and its closing function.
#define BRM_HANDLE_TRAITS(Name, HandleType, invalid, close) \
    struct Name {                                              \
        using Type = HandleType;                               \
        static Type Invalid() { return invalid; }              \
        static bool IsValid(Type h) { return h != invalid; }   \
        static void Close(Type h) { close(h); }                \
    };
BRM_HANDLE_TRAITS(FileTraits, HANDLE, INVALID_HANDLE_VALUE, CloseHandle)
BRM_HANDLE_TRAITS(FindTraits, HANDLE, INVALID_HANDLE_VALUE, FindClose)
BRM_HANDLE_TRAITS(KernelTraits, HANDLE, nullptr, CloseHandle)
// A registry key this program opened or connected to. A predefined root (HKEY_CURRENT_USER...) is borrowed
// and never goes into one of these.
BRM_HANDLE_TRAITS(RegKeyTraits, HKEY, nullptr, RegCloseKey)
BRM_HANDLE_TRAITS(ModuleTraits, HMODULE, nullptr, FreeLibrary)
BRM_HANDLE_TRAITS(IconTraits, HICON, nullptr, DestroyIcon)
BRM_HANDLE_TRAITS(MemoryDcTraits, HDC, nullptr, DeleteDC)
inline void ReleaseScreenDc(HDC dc) { ReleaseDC(nullptr, dc); }
BRM_HANDLE_TRAITS(ScreenDcTraits, HDC, nullptr, ReleaseScreenDc)
// The lock SafeArrayAccessData takes on an array's data (the array itself stays its owner's).
BRM_HANDLE_TRAITS(SafeArrayAccessTraits, SAFEARRAY*, nullptr, SafeArrayUnaccessData)
#undef BRM_HANDLE_TRAITS

// A GDI object of any type (HFONT, HBRUSH, HBITMAP, HRGN...), deleted with DeleteObject.
template <class H>
struct GdiTraits {
    using Type = H;
    static Type Invalid() { return nullptr; }
    static bool IsValid(Type h) { return h != nullptr; }
    static void Close(Type h) { DeleteObject(h); }
};

// Memory the shell and COM hand over (paths, item lists), freed with CoTaskMemFree.
template <class T>
struct TaskMemTraits {
    using Type = T*;
    static Type Invalid() { return nullptr; }
    static bool IsValid(Type p) { return p != nullptr; }
    static void Close(Type p) { CoTaskMemFree(p); }
};

// Memory the system allocated for the caller (FormatMessageW's text), freed with LocalFree.
template <class T>
struct LocalMemTraits {
    using Type = T*;
    static Type Invalid() { return nullptr; }
    static bool IsValid(Type p) { return p != nullptr; }
    static void Close(Type p) { LocalFree(p); }
};

using FileHandle = UniqueHandle<FileTraits>;      // CreateFileW
using FindHandle = UniqueHandle<FindTraits>;      // FindFirstFileW
using KernelHandle = UniqueHandle<KernelTraits>;  // processes, threads, events
using RegKey = UniqueHandle<RegKeyTraits>;
using ModuleHandle = UniqueHandle<ModuleTraits>;  // LoadLibraryW
using IconHandle = UniqueHandle<IconTraits>;
using MemoryDc = UniqueHandle<MemoryDcTraits>;    // CreateCompatibleDC
using ScreenDc = UniqueHandle<ScreenDcTraits>;    // GetDC(nullptr); a window's own DC needs its window
using SafeArrayAccess = UniqueHandle<SafeArrayAccessTraits>;
template <class H>
using GdiObject = UniqueHandle<GdiTraits<H>>;
template <class T>
using TaskMem = UniqueHandle<TaskMemTraits<T>>;
template <class T>
using LocalMem = UniqueHandle<LocalMemTraits<T>>;

}  // namespace brm
