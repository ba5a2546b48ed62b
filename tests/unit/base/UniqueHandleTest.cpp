// The handle owner: when a handle is closed (never twice, never while still in use, never when it is the
// kind's failure value) and that each kind keeps its own failure value.
#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include <utility>
#include <vector>
#include "base/UniqueHandle.h"

using namespace brm;

namespace {

std::vector<int> s_closed;

// Small integers stand for handles; -1 is the failure value, as with CreateFileW.
struct CountedTraits {
    using Type = int;
    static Type Invalid() { return -1; }
    static bool IsValid(Type h) { return h != -1; }
    static void Close(Type h) { s_closed.push_back(h); }
};
using Counted = UniqueHandle<CountedTraits>;

std::wstring TempFile() {
    wchar_t dir[MAX_PATH], name[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    GetTempFileNameW(dir, L"brm", 0, name);
    return name;
}

// An exclusive open of the file succeeds only when no other handle to it is open.
bool OpenElsewhere(const std::wstring& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}

}  // namespace

TEST(UniqueHandle, ClosesEachHandleOnceAtTheRightMoment) {
    struct Case {
        const char* what;
        void (*run)();
        std::vector<int> closed;
    };
    const Case cases[] = {
        {"leaving the scope", [] { Counted h(3); }, {3}},
        {"an empty owner", [] { Counted h; }, {}},
        {"the failure value", [] { Counted h(-1); }, {}},
        {"null is a handle for this kind", [] { Counted h(0); }, {0}},
        {"reset to another", [] { Counted h(3); h.Reset(4); }, {3, 4}},
        {"reset to the same", [] { Counted h(3); h.Reset(3); }, {3}},
        {"detached", [] { Counted h(3); (void)h.Detach(); }, {}},
        {"moved", [] { Counted a(3); Counted b(std::move(a)); }, {3}},
        {"move-assigned over another",
         [] {
             Counted a(3), b(5);
             b = std::move(a);
             s_closed.push_back(0);  // b holds 3 until here
         },
         {5, 0, 3}},
        {"received into", [] { Counted h(3); *h.Receive() = 7; }, {3, 7}},
    };
    for (const Case& c : cases) {
        s_closed.clear();
        c.run();
        EXPECT_EQ(s_closed, c.closed) << c.what;
    }
}

// What the owner holds while the old handle is being closed.
struct WatchingTraits : CountedTraits {
    static void Close(Type);
};
UniqueHandle<WatchingTraits>* s_watched;
int s_heldWhileClosing;
void WatchingTraits::Close(Type) { s_heldWhileClosing = s_watched->Get(); }

TEST(UniqueHandle, ResetPutsTheNewHandleInPlaceBeforeClosingTheOld) {
    UniqueHandle<WatchingTraits> h(3);
    s_watched = &h;
    s_heldWhileClosing = 0;
    h.Reset(4);
    EXPECT_EQ(s_heldWhileClosing, 4);
    (void)h.Detach();
}

TEST(UniqueHandle, KindsKeepTheirOwnFailureValue) {
    EXPECT_FALSE(FileHandle().Valid());
    EXPECT_EQ(FileHandle().Get(), INVALID_HANDLE_VALUE);
    EXPECT_FALSE(FindHandle(INVALID_HANDLE_VALUE).Valid());
    EXPECT_FALSE(KernelHandle().Valid());
    EXPECT_EQ(KernelHandle().Get(), nullptr);
    EXPECT_FALSE(RegKey().Valid());
    EXPECT_FALSE(ModuleHandle().Valid());
    EXPECT_FALSE(GdiObject<HBRUSH>().Valid());
}

TEST(UniqueHandle, FileHandleClosesTheRealFile) {
    std::wstring path = TempFile();
    {
        FileHandle h(CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(h.Valid());
        EXPECT_FALSE(OpenElsewhere(path));
        FileHandle moved(std::move(h));
        EXPECT_FALSE(h.Valid());
        EXPECT_FALSE(OpenElsewhere(path));
        moved.Reset();
        EXPECT_TRUE(OpenElsewhere(path));
    }
    DeleteFileW(path.c_str());
}

TEST(UniqueHandle, RegKeyReceivesAnOpenedKeyAndClosesIt) {
    RegKey key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, key.Receive()), ERROR_SUCCESS);
    ASSERT_TRUE(key.Valid());
    HKEY raw = key.Get();
    key.Reset();
    DWORD subkeys = 0;
    EXPECT_NE(RegQueryInfoKeyW(raw, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr),
              ERROR_SUCCESS);
}
