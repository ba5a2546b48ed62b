// Where things are on the screen: the mouse and what lies under it, the caret, the monitors and the
// system metrics; BlockInput; the script's tooltips.
#include <windows.h>
#include <commctrl.h>
#include <cmath>
#include <cwchar>
#include "base/SortedTable.h"
#include "base/UniqueHandle.h"
#include "runtime/PseudoThread.h"
#include "base/ProcessInfo.h"
#include "system/ScreenFunctions.h"
#include "system/ControlLookup.h"

namespace brm {

namespace {

// The origin that positions of a coordinate target are reported from (CoordTarget bit position).
POINT Origin(int shift) {
    POINT origin{0, 0};
    // Each target has two bits in coordModes: 2 reports screen positions, 1 reports them relative
    // to the foreground window's top-left corner, and 0 or 3 relative to its client area's
    // top-left corner.
    const int mode = (g_thread->settings.coordModes >> shift) & 3;
    if (mode == 2)
        return origin;
    HWND f = GetForegroundWindow();
    // A missing or minimized foreground window falls back to screen positions, as mode 2 does.
    if (!f || IsIconic(f))
        return origin;
    if (mode == 1) {
        RECT r;
        // If the window rectangle cannot be read, the origin stays at 0,0.
        if (GetWindowRect(f, &r))
            origin = {r.left, r.top};
    } else {
        ClientToScreen(f, &origin);
    }
    return origin;
}

HWND TopLevelOf(HWND w) {
    // Climbs through parents while the window has the WS_CHILD style, so the first window without
    // it (or null) is returned.
    while (w && (GetWindowLongW(w, GWL_STYLE) & WS_CHILD))
        w = GetParent(w);
    return w;
}

// The screen point and the control NearestChild has chosen so far, with that control's screen
// rectangle.
struct PointSearch {
    POINT screen;
    HWND best = nullptr;
    RECT bestRect{};
};

// True when a lies wholly within b, including when their edges touch.
bool Inside(const RECT& a, const RECT& b) {
    return a.left >= b.left && a.right <= b.right && a.top >= b.top && a.bottom <= b.bottom;
}

// The same choice of overlapping controls as ControlClick's positions: the innermost, else the nearest centre.
BOOL CALLBACK NearestChild(HWND child, LPARAM param) {
    auto& s = *reinterpret_cast<PointSearch*>(param);
    if (!IsWindowVisible(child))
        return TRUE;
    RECT r;
    if (!GetWindowRect(child, &r) || !PtInRect(&r, s.screen))
        return TRUE;
    auto distance = [&](const RECT& q) {
        double dx = (q.left + q.right) / 2.0 - s.screen.x, dy = (q.top + q.bottom) / 2.0 - s.screen.y;
        return std::sqrt(dx * dx + dy * dy);
    };
    // The first visible child that contains the point is taken. A later child replaces it when it
    // lies inside the current choice, or when its centre is nearer and it does not enclose the
    // current choice. For example, with the point at 10,10 and a best of 0,0,100,100, a child at
    // 0,0,30,30 wins because it lies inside.
    if (!s.best || Inside(r, s.bestRect) || (distance(r) < distance(s.bestRect) && !Inside(s.bestRect, r))) {
        s.best = child;
        s.bestRect = r;
    }
    return TRUE;
}

// Monitors are numbered from 1 in enumeration order; found and primary hold such numbers, and 0
// means none.
struct MonitorList {
    int wanted;  // 0: the primary
    int count = 0;
    int found = 0;
    int primary = 0;
    MONITORINFOEXW info{};
};

BOOL CALLBACK ListMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM param) {
    auto& list = *reinterpret_cast<MonitorList*>(param);
    MONITORINFOEXW info{};
    info.cbSize = sizeof(info);
    if (!GetMonitorInfoW(monitor, &info))
        return TRUE;
    ++list.count;
    // Only the first monitor flagged primary is recorded.
    if ((info.dwFlags & MONITORINFOF_PRIMARY) && !list.primary)
        list.primary = list.count;
    // A wanted of -1 matches no monitor, so the enumeration only counts.
    if (!list.found && (list.wanted == list.count || (!list.wanted && (info.dwFlags & MONITORINFOF_PRIMARY)))) {
        list.found = list.count;
        list.info = info;
    }
    return TRUE;
}

FResult FindMonitor(const Opt<int32_t>& n, MonitorList& list) {
    list.wanted = n ? *n : 0;
    // A negative number is refused, and 0 asks for the primary monitor.
    if (list.wanted < 0)
        return FrParam(0);
    EnumDisplayMonitors(nullptr, nullptr, ListMonitor, reinterpret_cast<LPARAM>(&list));
    // When no monitor was enumerated, this reports the system's last error, or ERROR_NOT_FOUND if
    // there is none.
    if (!list.count)
        return FrWin32(GetLastError() ? GetLastError() : ERROR_NOT_FOUND);
    // A number beyond the count is a parameter error.
    if (!list.found)
        return FrParam(0);
    return FrOk;
}

FResult MonitorRect(bool work, Opt<int32_t> n, Out<int32_t> left, Out<int32_t> top, Out<int32_t> right,
                    Out<int32_t> bottom, ValueRet ret) {
    MonitorList list;
    if (FResult fr = FindMonitor(n, list); fr.code)
        return fr;
    // rcWork is the monitor's area without the taskbar and docked bars; rcMonitor is the whole
    // monitor.
    const RECT& r = work ? list.info.rcWork : list.info.rcMonitor;
    *left.ptr = r.left;
    *top.ptr = r.top;
    *right.ptr = r.right;
    *bottom.ptr = r.bottom;
    // The return value is the monitor's number, which is the primary monitor's number when n was
    // omitted or 0.
    ret.result->value.SetInteger(list.found);
    return FrOk;
}

constexpr int kToolTipCount = 20;
constexpr int kCursorOffset = 16;  // an omitted tooltip coordinate: this far right of and below the cursor
// One tooltip window per tooltip number, 1 to 20, kept at index number - 1.
HWND s_toolTips[kToolTipCount];

}  // namespace

FResult BifMouseGetPos(Out<ValueRet> x, Out<ValueRet> y, Out<ValueRet> win, Out<ValueRet> control, Opt<int32_t> flag) {
    POINT pt;
    if (!GetCursorPos(&pt))
        return FrWin32(0);
    POINT origin = Origin(CoordMouse);
    // Positions are relative to the origin that the mouse coordinate mode chooses.
    x.ptr->result->value.SetInteger(pt.x - origin.x);
    y.ptr->result->value.SetInteger(pt.y - origin.y);
    // No window under the cursor leaves Win and Control as they were, and a top-level window without a
    // control there leaves Control so.
    win.ptr->result->value.SetMissing();
    control.ptr->result->value.SetMissing();
    HWND under = WindowFromPoint(pt);
    if (!under)
        return FrOk;
    HWND top = TopLevelOf(under);
    win.ptr->result->value.SetInteger(static_cast<int64_t>(reinterpret_cast<uintptr_t>(top)));
    // Bit 1 keeps the window WindowFromPoint found instead of searching for the nearest control.
    // Bit 2 returns the control's handle instead of its ClassNN.
    const int flags = flag ? *flag : 0;
    HWND child = under;
    if (!(flags & 1)) {
        PointSearch s{pt};
        EnumChildWindows(top, NearestChild, reinterpret_cast<LPARAM>(&s));
        if (s.best)
            child = s.best;
    }
    // The cursor is over the top-level window itself, so Control stays missing.
    if (child == top)
        return FrOk;
    if (flags & 2) {
        control.ptr->result->value.SetInteger(static_cast<int64_t>(reinterpret_cast<uintptr_t>(child)));
        return FrOk;
    }
    Char name[300];
    // If no ClassNN can be made, Control stays missing.
    if (ControlClassNN(child, name, 300))
        return StrRet{control.ptr->result}.Set(name, wcslen(name)) ? FrOk : FrOutOfMemory;
    return FrOk;
}

FResult BifCaretGetPos(Out<ValueRet> x, Out<ValueRet> y, ValueRet ret) {
    GUITHREADINFO info{};
    info.cbSize = sizeof(info);
    HWND f = GetForegroundWindow();
    // The result is 0 when no caret is found, and X and Y are then left untouched.
    ret.result->value.SetInteger(0);
    if (!f || !GetGUIThreadInfo(GetWindowThreadProcessId(f, nullptr), &info) || !info.hwndCaret)
        return FrOk;
    POINT pt{info.rcCaret.left, info.rcCaret.top};
    // rcCaret is in the client coordinates of the caret's window.
    ClientToScreen(info.hwndCaret, &pt);
    POINT origin = Origin(CoordCaret);
    x.ptr->result->value.SetInteger(pt.x - origin.x);
    y.ptr->result->value.SetInteger(pt.y - origin.y);
    ret.result->value.SetInteger(1);
    return FrOk;
}

FResult BifMonitorGetCount(ValueRet ret) {
    MonitorList list;
    // A wanted of -1 matches no monitor, so only the count is gathered.
    list.wanted = -1;
    EnumDisplayMonitors(nullptr, nullptr, ListMonitor, reinterpret_cast<LPARAM>(&list));
    ret.result->value.SetInteger(list.count);
    return FrOk;
}

FResult BifMonitorGetPrimary(ValueRet ret) {
    MonitorList list;
    list.wanted = -1;
    EnumDisplayMonitors(nullptr, nullptr, ListMonitor, reinterpret_cast<LPARAM>(&list));
    if (!list.count)
        return FrWin32(ERROR_NOT_FOUND);
    // If no monitor carries the primary flag, the first monitor is reported.
    ret.result->value.SetInteger(list.primary ? list.primary : 1);
    return FrOk;
}

FResult BifMonitorGet(Opt<int32_t> n, Out<int32_t> left, Out<int32_t> top, Out<int32_t> right, Out<int32_t> bottom,
                      ValueRet ret) {
    return MonitorRect(false, n, left, top, right, bottom, ret);
}

FResult BifMonitorGetWorkArea(Opt<int32_t> n, Out<int32_t> left, Out<int32_t> top, Out<int32_t> right,
                              Out<int32_t> bottom, ValueRet ret) {
    return MonitorRect(true, n, left, top, right, bottom, ret);
}

FResult BifMonitorGetName(Opt<int32_t> n, StrRet ret) {
    MonitorList list;
    if (FResult fr = FindMonitor(n, list); fr.code)
        return fr;
    return ret.Set(list.info.szDevice, wcslen(list.info.szDevice)) ? FrOk : FrOutOfMemory;
}

// The index goes straight to the system, which gives 0 for an index it does not know.
int32_t BifSysGet(int32_t index) { return GetSystemMetrics(index); }

FResult BifBlockInput(const Char* mode) {
    auto is = [&](const Char* word) { return CompareFoldAZ(mode, word) == 0; };
    if (is(L"On") || is(L"1"))
        return BlockInput(TRUE) ? FrOk : FrWin32(0);
    if (is(L"Off") || is(L"0"))
    {
        // Unblocking input that was never blocked is refused by the system, and is no failure here.
        BlockInput(FALSE);
        return FrOk;
    }
    // The modes that work through keystroke sending or hooks, both absent from this build.
    if (is(L"Send") || is(L"Mouse") || is(L"SendAndMouse") || is(L"Default") || is(L"MouseMoveOff"))
        return FrOk;
    return FrParam(0);
}

FResult BifToolTip(Opt<const Char*> text, Opt<int32_t> x, Opt<int32_t> y, Opt<int32_t> number, ValueRet ret) {
    const int n = number ? *number : 1;
    // FrParam counts parameters from 0, so 3 is the tooltip number.
    if (n < 1 || n > kToolTipCount)
        return FrParam(3);
    HWND& tip = s_toolTips[n - 1];
    // A handle whose window was destroyed elsewhere is forgotten, so a new tooltip is created
    // below.
    if (tip && !IsWindow(tip))
        tip = nullptr;
    // Omitted or empty text removes tooltip n.
    if (!text || !**text) {
        if (tip)
            DestroyWindow(tip);
        tip = nullptr;
        return FrOk;
    }
    POINT cursor{0, 0};
    GetCursorPos(&cursor);
    POINT origin = Origin(CoordToolTip);
    // For example, x = 100 under an origin of 50,20 gives screen x 150, while an omitted x with
    // the cursor at 400 gives 416.
    POINT at{x ? *x + origin.x : cursor.x + kCursorOffset, y ? *y + origin.y : cursor.y + kCursorOffset};
    TTTOOLINFOW info{};
    info.cbSize = TTTOOLINFOW_V2_SIZE;
    info.uFlags = TTF_TRACK | TTF_ABSOLUTE;
    info.lpszText = const_cast<Char*>(*text);
    const bool created = !tip;
    if (created) {
        tip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP,
                              CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
        if (!tip)
            return FrWin32(0);
        // The first showing adds the tool; later calls only replace its text.
        SendMessageW(tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&info));
    } else {
        SendMessageW(tip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&info));
    }
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    // Before Windows 8 a topmost tooltip may cover the taskbar: the bounds are the whole monitor there.
    const bool beforeWindows8 = !g_process.isWinVistaOrLater || g_process.isWinVista || g_process.isWin7;
    if (GetMonitorInfoW(MonitorFromPoint(at, MONITOR_DEFAULTTONEAREST), &monitor))
        work = beforeWindows8 ? monitor.rcMonitor : monitor.rcWork;
    int dpi = 96;
    if (ScreenDc screen{GetDC(nullptr)}; screen.Valid()) dpi = GetDeviceCaps(screen.Get(), LOGPIXELSX);
    // The maximum width is the work area's width scaled by 96/dpi: a 1920-pixel area at 144 dpi
    // gives 1280.
    SendMessageW(tip, TTM_SETMAXTIPWIDTH, 0, MulDiv(work.right - work.left, 96, dpi > 0 ? dpi : 96));
    SendMessageW(tip, TTM_TRACKPOSITION, 0, MAKELPARAM(at.x, at.y));
    SendMessageW(tip, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&info));
    // Kept inside the work area; one placed by the mouse (either coordinate omitted) never covers the
    // cursor, which would keep the cursor's clicks from what lies under the tooltip.
    RECT r;
    if (GetWindowRect(tip, &r)) {
        const int w = r.right - r.left, h = r.bottom - r.top;
        POINT fit = at;
        // Pushed back left or up past the work area's edge: at x 1900, a 100-wide tooltip with a
        // right edge of 1920 moves to 1820.
        if (fit.x + w > work.right) fit.x = work.right - w;
        if (fit.y + h > work.bottom) fit.y = work.bottom - h;
        if ((!x || !y) && fit.x <= cursor.x && cursor.x < fit.x + w && fit.y <= cursor.y && cursor.y < fit.y + h) {
            // Moved so its lower-right corner sits 3 pixels above and left of the cursor.
            fit.x = cursor.x - w - 3;
            fit.y = cursor.y - h - 3;
        }
        // The position is sent again only when fitting moved it.
        if (fit.x != at.x || fit.y != at.y)
            SendMessageW(tip, TTM_TRACKPOSITION, 0, MAKELPARAM(fit.x, fit.y));
    }
    // Returns the tooltip's window handle.
    ret.result->value.SetInteger(static_cast<int64_t>(reinterpret_cast<uintptr_t>(tip)));
    return FrOk;
}

}  // namespace brm
