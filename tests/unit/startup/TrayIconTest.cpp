// The tray icon against the real shell: which icon it shows for the paused and suspended states and a
// script's own icon, whose icon handles it takes over, and the tray menu of an embedded script.
#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include <vector>
#include "runtime/MessageLoop.h"
#include "startup/BuiltInBinder.h"
#include "objects/MdFunc.h"
#include "objects/NativeClass.h"
#include "runtime/PseudoThread.h"
#include "startup/MainWindow.h"
#include "base/ScriptHost.h"
#include "startup/TrayIcon.h"
#include "startup/UserMenu.h"

namespace brm::test {
namespace {

// Drives the tray icon through module functions and globals (g_mainWindow, g_script,
// g_thread->paused, g_suspended) rather than through a script, then checks what the shell shows
// with ShownTrayIcon and what the menu handle holds. SetUp makes a plain window that stands as the
// main window and names the script. TearDown destroys the tray icon and resets every global the
// tests change. Helpers wrap the built-in TraySetIcon, state changes and reading the tray menu.
// File and Freeze build optional arguments marked as present, and {} passes one as omitted.
Opt<const Char*> File(const Char* text) { return {true, text}; }
Opt<bool> Freeze(bool on) { return {true, on}; }

// GetIconInfo succeeds only for a live icon handle, and on success it gives the caller new mask
// and colour bitmaps, which are deleted here so that probing an icon leaks no GDI objects.
bool IconAlive(HICON icon) {
    ICONINFO info{};
    if (!GetIconInfo(icon, &info)) return false;
    if (info.hbmMask) DeleteObject(info.hbmMask);
    if (info.hbmColor) DeleteObject(info.hbmColor);
    return true;
}

// Builds the text form of a handle that TraySetIcon takes: the prefix followed by the handle's
// value in decimal, so handle 0x1A0 with prefix "HICON:" gives "HICON:416".
std::wstring HandleText(const Char* prefix, void* handle) {
    return prefix + std::to_wstring(reinterpret_cast<uintptr_t>(handle));
}

// Timer callback for the menu test: EndMenu closes whichever menu is being tracked, so TrackAt
// returns instead of waiting for the user.
void CALLBACK CloseMenu(HWND, UINT, UINT_PTR, DWORD) { EndMenu(); }

class TrayIconTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Built-ins must be bound before TraySetIcon and the menu members can be invoked.
        ASSERT_EQ(BindBuiltIns(), Status::Ok);
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"TrayIconTest";
        // The result is not checked: from the second test on, the class is already registered and
        // the call fails, but CreateWindowExW still finds the existing class.
        RegisterClassW(&wc);
        g_mainWindow = CreateWindowExW(0, wc.lpszClassName, L"TrayIconTest", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                                       nullptr, nullptr, wc.hInstance, nullptr);
        ASSERT_TRUE(g_mainWindow);
        g_script.scriptName = L"TrayIconTest";
    }
    void TearDown() override {
        DestroyTrayIcon();
        g_thread->paused = false;
        g_suspended = false;
        // The menu test switches these to embedded cases; left that way, they would change the
        // menu that every later test builds.
        g_script.sourceKind = SourceKind::File;
        g_script.allowMainWindow = true;
        DestroyWindow(g_mainWindow);
        g_mainWindow = nullptr;
    }
    static void SetIcon(const std::wstring& file, Opt<bool> freeze = {}) {
        // Passes only the file and, when given, the freeze flag; the second argument is left out.
        // Only the codes are compared, and the streamed file names the icon that failed.
        ASSERT_EQ(BifTraySetIcon(File(file.c_str()), {}, freeze).code, FrOk.code) << file;
    }
    // Assigns both states, then calls UpdateTrayIcon so that the tray picks its icon from the new
    // pair.
    static void State(bool paused, bool suspended) {
        g_thread->paused = paused;
        g_suspended = suspended;
        UpdateTrayIcon(false);
    }
    // The items of the tray menu's handle, separators as "----", the default marked with "*".
    static std::vector<std::wstring> TrayItems() {
        std::vector<std::wstring> items;
        ValueToken self;
        self.SetObject(TrayMenu());
        wchar_t scratch[kScratchChars];
        CallResult result(scratch);
        EXPECT_EQ(InvokeValue(result, InvokeGet, L"Handle", self, nullptr, 0), Status::Ok);
        // The Handle property comes back as an integer; going through uintptr_t turns its 64-bit
        // value back into the HMENU.
        HMENU menu = reinterpret_cast<HMENU>(static_cast<uintptr_t>(result.value.valueInt64));
        // With TRUE this gives the default's position, or (UINT)-1 when there is none, so at most
        // one item is marked, as in "&Open*" at position 0.
        UINT defaultItem = GetMenuDefaultItem(menu, TRUE, 0);
        for (int i = 0; i < GetMenuItemCount(menu); ++i) {
            wchar_t text[300] = L"";
            // Separators have no text, so they are written as "----" to keep the expected lists
            // readable.
            if (GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION) & MF_SEPARATOR) wcscpy(text, L"----");
            else GetMenuStringW(menu, static_cast<UINT>(i), text, 300, MF_BYPOSITION);
            items.push_back(std::wstring(text) + (static_cast<UINT>(i) == defaultItem ? L"*" : L""));
        }
        return items;
    }
};

TEST_F(TrayIconTest, StateIconsFollowPauseAndSuspendUnlessACustomIconIsFrozen) {
    CreateTrayIcon();
    // The four state icons are fetched once, and the tray must show these exact handles, so later
    // checks compare handles, not pictures.
    HICON normal = TrayStateIcon(false, false), suspended = TrayStateIcon(false, true);
    HICON paused = TrayStateIcon(true, false), both = TrayStateIcon(true, true);
    // Each pair that differs in one state must differ in icon, or a state change could go unseen.
    for (HICON icon : {normal, suspended, paused, both}) ASSERT_TRUE(icon);
    EXPECT_NE(normal, suspended);
    EXPECT_NE(normal, paused);
    EXPECT_NE(paused, both);
    EXPECT_NE(suspended, both);
    // Right after CreateTrayIcon, unpaused and unsuspended, the shell must hold the normal icon;
    // without that, none of the later checks mean anything.
    ASSERT_EQ(ShownTrayIcon(), normal) << "the shell took no icon";

    struct Case {
        bool paused, suspended;
        HICON expected;
    };
    // The cases end at the normal state, so the custom-icon part starts unpaused and unsuspended.
    for (const Case& c : {Case{true, false, paused}, Case{true, true, both}, Case{false, true, suspended},
                          Case{false, false, normal}}) {
        State(c.paused, c.suspended);
        EXPECT_EQ(ShownTrayIcon(), c.expected) << "paused " << c.paused << " suspended " << c.suspended;
    }

    // An icon loaded from shell32.dll serves as the script's own icon and must differ from all
    // four state icons.
    SetIcon(L"shell32.dll");
    HICON custom = ShownTrayIcon();
    for (HICON icon : {normal, suspended, paused, both}) EXPECT_NE(custom, icon);
    State(true, false);
    EXPECT_EQ(ShownTrayIcon(), paused) << "an unfrozen custom icon gives way to the paused state";
    State(false, false);
    EXPECT_EQ(ShownTrayIcon(), custom);

    // Omitting the file and passing only Freeze(true) freezes whatever custom icon is current.
    ASSERT_EQ(BifTraySetIcon({}, {}, Freeze(true)).code, FrOk.code);
    State(true, true);
    EXPECT_EQ(ShownTrayIcon(), custom) << "a frozen icon stays through state changes";
    ASSERT_EQ(BifTraySetIcon({}, {}, Freeze(false)).code, FrOk.code);
    // Unfreezing alone, with no State call, must already bring up the paused-and-suspended icon.
    EXPECT_EQ(ShownTrayIcon(), both) << "unfreezing shows the state at once";
    State(false, false);
    // "*" drops the custom icon, so the normal state icon returns.
    SetIcon(L"*");
    EXPECT_EQ(ShownTrayIcon(), normal);

    // Hidden, the icon is gone from the shell; shown again, it has the current state.
    ValueToken on, off;
    on.SetInteger(1);
    off.SetInteger(0);
    // Setting A_IconHidden through its setter with 1 takes the icon out of the shell, which
    // ShownTrayIcon reports as null.
    ASSERT_EQ(SetIconHidden(on, L"A_IconHidden"), Status::Ok);
    EXPECT_EQ(ShownTrayIcon(), nullptr);
    State(true, false);
    EXPECT_EQ(ShownTrayIcon(), nullptr) << "a hidden icon is not updated";
    ASSERT_EQ(SetIconHidden(off, L"A_IconHidden"), Status::Ok);
    EXPECT_EQ(ShownTrayIcon(), paused);
}

TEST_F(TrayIconTest, HandlesAreTakenOverUnlessStarred) {
    CreateTrayIcon();
    // A 32 x 32 one-bit icon: each row is 32 bits, or 4 bytes, so each mask takes 32 * 4 = 128
    // bytes. An AND mask of all ones over an XOR mask of zeros makes it fully transparent, since
    // only a fresh handle matters here.
    auto makeIcon = [] {
        BYTE andBits[32 * 4], xorBits[32 * 4];
        memset(andBits, 0xFF, sizeof andBits);
        memset(xorBits, 0, sizeof xorBits);
        return CreateIcon(GetModuleHandleW(nullptr), 32, 32, 1, 1, andBits, xorBits);
    };
    HICON kept = makeIcon();
    ASSERT_TRUE(kept);
    // The star after the prefix leaves ownership with the caller, which is why the test destroys
    // this icon itself.
    SetIcon(HandleText(L"HICON:*", kept));
    EXPECT_EQ(ShownTrayIcon(), kept);
    SetIcon(L"*");
    EXPECT_TRUE(IconAlive(kept)) << "a starred handle stays the caller's";
    DestroyIcon(kept);

    HICON given = makeIcon();
    // Without a star, the tray takes the handle over and must destroy it once it is replaced by
    // something else.
    SetIcon(HandleText(L"HICON:", given));
    SetIcon(HandleText(L"hicon:", given));  // the same handle again is not destroyed by its own replacement
    EXPECT_TRUE(IconAlive(given));
    EXPECT_EQ(ShownTrayIcon(), given);
    SetIcon(L"*");
    EXPECT_FALSE(IconAlive(given)) << "a handle given without a star belongs to the tray icon";

    // A 16 x 16, 32-bit bitmap with undefined pixels; the tray builds an icon of its own from it.
    HBITMAP bitmap = CreateBitmap(16, 16, 1, 32, nullptr);
    ASSERT_TRUE(bitmap);
    BITMAP info{};
    SetIcon(HandleText(L"HBITMAP:*", bitmap));
    HICON fromBitmap = ShownTrayIcon();
    EXPECT_TRUE(fromBitmap && fromBitmap != TrayStateIcon(false, false));
    // GetObjectW succeeding shows that the bitmap handle is still valid.
    EXPECT_TRUE(GetObjectW(bitmap, sizeof info, &info)) << "a starred bitmap stays the caller's";
    // Giving the same bitmap again without a star replaces the icon made from it and also hands
    // the bitmap itself to the tray.
    SetIcon(HandleText(L"HBITMAP:", bitmap));
    EXPECT_FALSE(IconAlive(fromBitmap)) << "the icon made from the first bitmap went with it";
    EXPECT_FALSE(GetObjectW(bitmap, sizeof info, &info)) << "a bitmap given without a star is used up";
}

TEST_F(TrayIconTest, AnEmbeddedScriptHasNoItemsForAScriptFile) {
    using Items = std::vector<std::wstring>;
    // Expected menus, with the default item starred just as TrayItems marks it.
    const Items file = {L"&Open*", L"&Help", L"----", L"&Frame Peek", L"&Reload Script", L"&Edit Script", L"----",
                        L"&Suspend Hotkeys", L"&Pause Script", L"E&xit"};
    const Items embedded = {L"&Open*", L"----", L"&Suspend Hotkeys", L"&Pause Script", L"E&xit"};
    const Items embeddedNoWindow = {L"&Suspend Hotkeys", L"&Pause Script", L"E&xit"};
    struct Case {
        SourceKind kind;
        bool allowMainWindow;
        const Items& expected;
    };
    // StdIn is expected to give the same menu as File. Only Resource drops the script-file items,
    // and forbidding the main window also drops "&Open" and its separator.
    for (const Case& c : {Case{SourceKind::File, true, file}, Case{SourceKind::StdIn, true, file},
                          Case{SourceKind::Resource, true, embedded},
                          Case{SourceKind::Resource, false, embeddedNoWindow}}) {
        g_script.sourceKind = c.kind;
        g_script.allowMainWindow = c.allowMainWindow;
        CreateTrayMenu();
        EXPECT_EQ(TrayItems(), c.expected) << "kind " << static_cast<int>(c.kind) << " allow " << c.allowMainWindow;
        // Each case destroys the icon and menu, so the next CreateTrayMenu builds from the new
        // settings.
        DestroyTrayIcon();
    }
    // A_AllowMainWindow brings "&Open" (and its separator) back, and takes it away again.
    CreateTrayMenu();
    // The loop left the script as Resource with the main window forbidden, so the menu just built
    // is embeddedNoWindow. Each change below is followed by AllowMainWindowChanged, and the items
    // must follow it.
    g_script.allowMainWindow = true;
    AllowMainWindowChanged();
    EXPECT_EQ(TrayItems(), embedded);
    g_script.allowMainWindow = false;
    AllowMainWindowChanged();
    EXPECT_EQ(TrayItems(), embeddedNoWindow);
}

TEST_F(TrayIconTest, ClicksPostTheDefaultItemsCommandUnlessItIsDisabled) {
    CreateTrayMenu();
    // Drains every WM_COMMAND queued for the main window and returns the last command id, or 0
    // when none was posted.
    auto posted = [] {
        MSG msg;
        UINT id = 0;
        while (PeekMessageW(&msg, g_mainWindow, WM_COMMAND, WM_COMMAND, PM_REMOVE)) id = LOWORD(msg.wParam);
        return id;
    };
    // Empties the queue of anything posted before the clicks.
    posted();
    // A single button-up posts nothing; the default item is run by a double click.
    HandleTrayMessage(WM_LBUTTONUP);
    EXPECT_EQ(posted(), 0u) << "one click with ClickCount 2";
    HandleTrayMessage(WM_LBUTTONDBLCLK);
    // A double click posts the default item's command, kTrayOpen for "&Open".
    EXPECT_EQ(posted(), static_cast<UINT>(kTrayOpen));
    ValueToken self, name;
    self.SetObject(TrayMenu());
    name.SetString(L"&Open");
    ValueToken* params[] = {&name};
    wchar_t scratch[kScratchChars];
    CallResult result(scratch);
    // Disables "&Open" by name through the menu object's own Disable method.
    ASSERT_EQ(InvokeValue(result, InvokeCall, L"Disable", self, params, 1), Status::Ok);
    HandleTrayMessage(WM_LBUTTONDBLCLK);
    EXPECT_EQ(posted(), 0u) << "a disabled default item does not run";
}

// The standard "&Suspend Hotkeys" and "&Pause Script" items show the states when the tray menu opens.
TEST_F(TrayIconTest, TheTrayMenuChecksSuspendAndPauseWhenShown) {
    CreateTrayMenu();
    // Reads the Handle afresh each time and tests the check mark by command id.
    auto checked = [](UINT id) {
        ValueToken self;
        self.SetObject(TrayMenu());
        wchar_t scratch[kScratchChars];
        CallResult result(scratch);
        EXPECT_EQ(InvokeValue(result, InvokeGet, L"Handle", self, nullptr, 0), Status::Ok);
        HMENU menu = reinterpret_cast<HMENU>(static_cast<uintptr_t>(result.value.valueInt64));
        return (GetMenuState(menu, id, MF_BYCOMMAND) & MF_CHECKED) != 0;
    };
    // The menu is closed as soon as its loop runs, should it open at all on this display.
    UINT_PTR timer = SetTimer(nullptr, 0, 50, CloseMenu);
    struct Case {
        bool suspended, paused;
    };
    for (const Case& c : {Case{true, false}, Case{false, true}, Case{true, true}, Case{false, false}}) {
        g_suspended = c.suspended;
        g_thread->paused = c.paused;
        // TrackAt shows the menu at a fixed point and returns once the timer closes it; the check
        // marks are read afterwards.
        TrayMenu()->TrackAt(POINT{10, 10}, UserMenu::ShownFrom::WindowProcedure);
        EXPECT_EQ(checked(kTraySuspend), c.suspended) << "suspended " << c.suspended << " paused " << c.paused;
        EXPECT_EQ(checked(kTrayPause), c.paused) << "suspended " << c.suspended << " paused " << c.paused;
    }
    // Killing the timer keeps CloseMenu from firing into later tests.
    KillTimer(nullptr, timer);
}

}  // namespace
}  // namespace brm::test
