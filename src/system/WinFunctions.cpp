// The Win functions: finding, waiting for, activating, showing, closing, moving and reading other windows.
#include <windows.h>
#include <cwchar>
#include <string>
#include "base/ColorText.h"
#include "base/UniqueHandle.h"
#include "loader/Directives.h"
#include "objects/Array.h"
#include "runtime/LineHistory.h"
#include "runtime/MessageLoop.h"
#include "base/ScriptHost.h"
#include "system/WinFunctions.h"
#include "system/ControlLookup.h"
#include "system/WindowGroup.h"
#include "system/WindowSearch.h"

namespace brm {

namespace {

// ExistingHandle treats a handle equal to this value as no window. The query functions then report
// not found instead of acting on it.
const HWND kBroadcast = reinterpret_cast<HWND>(0xFFFF);  // HWND_BROADCAST
// Per-message limit for the two text messages in CollectText. With SMTO_ABORTIFHUNG a hung child
// is skipped, but a slow one can hold up WinGetText for up to this long per message.
constexpr DWORD kHungTimeoutMs = 5000;
// Kill waits this long for WM_CLOSE to be answered. Only if the send fails or times out is the
// owning process ended.
constexpr UINT kKillAskMs = 500;           // how long WinKill lets a window answer WM_CLOSE before ending it
// Used only by the single-window Close/Kill path when Seconds is omitted. With the 5 ms slack in
// its loop, messages are pumped for about 15 ms while the window still exists.
constexpr int32_t kDefaultCloseWaitMs = 20;
// ParseRegion fails on the 2001st point, so WinSetRegion raises a parameter error rather than
// building a larger polygon.
constexpr int32_t kMaxRegionPoints = 2000;
// Once 500 distinct classes are known, AddControl skips controls of any new class instead of
// failing the enumeration.
constexpr int kMaxControlClasses = 500;
// A class's controls past number 99999 are left out of the list rather than given a longer number.
constexpr int kMaxPerClass = 99999;

// Converts a handle to a script integer. A null handle becomes 0, which WinExist, WinActive and
// the Wait family return for "none".
int64_t HandleValue(HWND hwnd) { return static_cast<int64_t>(reinterpret_cast<uintptr_t>(hwnd)); }

// Turns a Win32 success flag into a result; failure is reported as FrWin32(0).
FResult Done(bool ok) { return ok ? FrOk : FrWin32(0); }

// The handle form of the query functions: any existing window, whatever its visibility; never the broadcast.
HWND ExistingHandle(const WinTitleArg& t) { return t.hwnd == kBroadcast ? nullptr : t.hwnd; }

// Copies the text into the return slot. Only a failed Set is reported, as out of memory.
FResult ReturnText(StrRet ret, const std::wstring& s) { return ret.Set(s.c_str(), s.size()) ? FrOk : FrOutOfMemory; }

// Sizes the buffer from GetWindowTextLengthW plus one for the terminator, then trims to the count
// actually copied. The title can change between the two calls, and a failed read (0) yields an
// empty string.
std::wstring TitleOf(HWND hwnd) {
    int n = GetWindowTextLengthW(hwnd);
    std::wstring s(static_cast<size_t>(n > 0 ? n : 0) + 1, L'\0');
    n = GetWindowTextW(hwnd, s.data(), static_cast<int>(s.size()));
    s.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return s;
}

// --- Show, hide, minimize, maximize, restore, close, kill ---

enum class ShowAction { Show, Hide, Minimize, Maximize, Restore, Close, Kill };

// Minimize uses SW_FORCEMINIMIZE for a hung window, which does not rely on the window's own
// thread. Maximize and Restore are skipped for hung windows. Close only posts WM_CLOSE and returns
// at once; waiting is left to ShowFamily.
void ApplyShowAction(HWND w, ShowAction action) {
    switch (action) {
    case ShowAction::Show: ShowWindow(w, SW_SHOW); break;
    case ShowAction::Hide: ShowWindow(w, SW_HIDE); break;
    case ShowAction::Minimize: ShowWindow(w, WindowIsHung(w) ? SW_FORCEMINIMIZE : SW_MINIMIZE); break;
    case ShowAction::Maximize:
        if (!WindowIsHung(w)) ShowWindow(w, SW_MAXIMIZE);
        break;
    case ShowAction::Restore:
        if (!WindowIsHung(w)) ShowWindow(w, SW_RESTORE);
        break;
    case ShowAction::Close: PostMessageW(w, WM_CLOSE, 0, 0); break;
    case ShowAction::Kill: {
        DWORD_PTR answer;
        // A window whose thread answers WM_CLOSE within kKillAskMs is left to close itself.
        // Termination happens only when the send fails, times out or meets a hung thread.
        if (!SendMessageTimeoutW(w, WM_CLOSE, 0, 0, SMTO_ABORTIFHUNG, kKillAskMs, &answer)) {
            // pid stays 0 when the window is already gone, and the test below then skips the
            // termination.
            DWORD pid = 0;
            GetWindowThreadProcessId(w, &pid);
            // Never the script's own process: that is ExitApp's business.
            if (pid && pid != GetCurrentProcessId())
                if (KernelHandle process{OpenProcess(PROCESS_ALL_ACCESS, FALSE, pid)}; process.Valid())
                    TerminateProcess(process.Get(), 0);
        }
        break;
    }
    }
}

// Shared body of WinShow through WinKill. A plain title is first offered to GroupFormWindows; when
// that accepts it, every window it returns is acted on and no not-found error is possible.
// Otherwise exactly one window is searched for, and failing to find it raises an error. Seconds
// matters only for Close and Kill.
FResult ShowFamily(ShowAction action, const Opt<ValueToken*>& winTitle, const Opt<const Char*>& winText,
                   const Opt<double>& seconds, const Opt<const Char*>& excludeTitle,
                   const Opt<const Char*>& excludeText) {
    WinTitleArg title;
    if (LoadWinTitle(winTitle, title) != Status::Ok)
        return FrFail;
    Criteria c = MakeCriteria(title, winText, excludeTitle, excludeText);
    const bool closing = action == ShowAction::Close || action == ShowAction::Kill;
    // Only a bare WinTitle string can take the group form: no handle, and WinText, ExcludeTitle
    // and ExcludeText all empty (they are C strings, so `!*` tests for empty).
    if (!title.isHandle && !*c.text && !*c.excludeTitle && !*c.excludeText) {
        std::vector<HWND> windows;
        // Show always includes hidden windows, since the windows it targets are typically hidden.
        // The other actions follow the thread's DetectHiddenWindows setting.
        if (GroupFormWindows(c.title, action == ShowAction::Show || g_thread->settings.detectHiddenWindows, windows)) {
            for (HWND w : windows)
                ApplyShowAction(w, action);
            // In the group form an omitted Seconds means no wait at all, unlike the 20 ms default
            // of the single-window path. Example: Seconds 0.5 gives waitMs 500. All windows share
            // one deadline from start, so later windows get only the time that remains.
            int32_t waitMs = seconds ? static_cast<int32_t>(*seconds * 1000) : 0;
            DWORD start = GetTickCount();
            // Zero or negative timeouts skip waiting. The loop stops pumping once fewer than 5 ms
            // remain.
            if (closing && waitMs > 0)
                for (HWND w : windows)
                    while (IsWindow(w) && static_cast<int32_t>(GetTickCount() - start) < waitMs - 5)
                        PumpMessages(kPumpUnspecified, PumpMode::Timed);
            // WindowDelay runs only if at least one window was acted on. An empty group still
            // returns success.
            if (!windows.empty())
                WindowDelay();
            return FrOk;
        }
    }
    HWND w = nullptr;
    if (title.isHandle) {
        w = ExistingHandle(title);
    } else if (closing) {
        // When every criterion is empty, or the title is just "A"/"a" with nothing else, the
        // search goes straight to SearchWindow. Otherwise SearchActiveWindow is tried first, and
        // SearchWindow runs only when it finds nothing.
        w = c.AllEmpty() || (!c.title[1] && (c.title[0] == L'A' || c.title[0] == L'a') && !*c.text &&
                             !*c.excludeTitle && !*c.excludeText)
                ? SearchWindow(c, FindLast::No, Remember::No)
                : SearchActiveWindow(c, Remember::No);
        if (!w)
            w = SearchWindow(c, FindLast::No, Remember::No);
    } else if (action == ShowAction::Show) {
        // The setting is forced on for this one search and restored right after, so the thread's
        // DetectHiddenWindows is unchanged when the function returns.
        bool& detect = g_thread->settings.detectHiddenWindows;
        bool was = detect;
        detect = true;
        w = SearchWindow(c, FindLast::No, Remember::No);
        detect = was;
    } else {
        w = SearchWindow(c, FindLast::No, Remember::No);
    }
    // Reached for a handle naming no window (or the broadcast value) as well as for a failed
    // search.
    if (!w)
        return RaiseWindowNotFound(title.text);
    ApplyShowAction(w, action);
    if (closing) {
        // The single-window Close/Kill path defaults to 20 ms when Seconds is omitted. Because of
        // the do-while, any positive timeout pumps at least once; for example, 3 ms pumps once and
        // then stops, since 3 - 5 is negative.
        int32_t waitMs = seconds ? static_cast<int32_t>(*seconds * 1000) : kDefaultCloseWaitMs;
        DWORD start = GetTickCount();
        if (waitMs > 0)
            do
                PumpMessages(kPumpUnspecified, PumpMode::Timed);
            while (IsWindow(w) && static_cast<int32_t>(GetTickCount() - start) < waitMs - 5);
    }
    WindowDelay();
    return FrOk;
}

// --- Waiting ---

enum class WaitKind { Exist, Active, Close, NotActive };

// Each pass tests the condition, then the timeout, then pumps messages so other threads can run.
// On success it returns a handle (or 1 for the negated kinds); on timeout it returns 0. Once the
// title has loaded, no error is raised.
FResult Wait(WaitKind kind, const Opt<ValueToken*>& winTitle, const Opt<const Char*>& winText,
             const Opt<double>& seconds, const Opt<const Char*>& excludeTitle, const Opt<const Char*>& excludeText,
             ValueRet ret) {
    // Negative Seconds is rejected before the title is examined.
    if (seconds && *seconds < 0)
        return FrParam(2);
    // Without Seconds the wait has no limit. Seconds 0 times out right after the first failed
    // check, because 0 minus the elapsed time is at most 5.
    const bool timed = seconds.has;
    // Example: Seconds 2.5 gives 2500 ms, and the loop gives up once 5 ms or fewer remain.
    const int64_t timeoutMs = timed ? static_cast<int64_t>(*seconds * 1000) : 0;
    WinTitleArg title;
    if (LoadWinTitle(winTitle, title) != Status::Ok)
        return FrFail;
    const bool negated = kind == WaitKind::Close || kind == WaitKind::NotActive;
    const bool active = kind == WaitKind::Active || kind == WaitKind::NotActive;
    CallResult& r = *ret.result;
    HWND handle = ExistingHandle(title);
    // A handle argument that names no window decides at once: WinWaitClose and WinWaitNotActive
    // succeed with 1, while the others return 0 without waiting.
    if (title.isHandle && !handle) {
        if (negated)
            WindowDelay();
        r.value.SetInteger(negated ? 1 : 0);
        return FrOk;
    }
    Criteria c = MakeCriteria(title, winText, excludeTitle, excludeText);
    const DWORD start = GetTickCount();
    // The waiting line, as the lines view shows it again after the threads that ran meanwhile.
    const ScriptLine* waitingLine = g_script.currentLine;
    // Reads the newest line-history entry. Masking with kLineHistorySlots - 1 is a valid ring
    // index only while the slot count is a power of two.
    const LineHistoryEntry& began = g_lineHistory[(g_lineHistoryCount - 1) & (kLineHistorySlots - 1)];
    // If this wait is already the newest entry, its original tick is reused, so any re-recorded
    // entry keeps the time the wait began rather than the time the loop started.
    const uint32_t lineTick = began.line == waitingLine ? began.tick : start;
    for (;;) {
        HWND found;
        if (title.isHandle) {
            if (!IsWindow(handle)) {
                // A window that is gone satisfies the closing pair and fails the others.
                if (negated)
                    WindowDelay();
                r.value.SetInteger(negated ? 1 : 0);
                return FrOk;
            }
            // The active kinds compare with the foreground window. The other kinds use
            // WindowIsDetectable, so a window that exists but fails that test counts as not found
            // for this pass.
            found = active ? (GetForegroundWindow() == handle ? handle : nullptr)
                           : (WindowIsDetectable(handle) ? handle : nullptr);
            // Remember::Yes in the search branch and SetLastFoundWindow here both record the match
            // as the last found window.
            if (found)
                SetLastFoundWindow(found);
        } else {
            found = active ? SearchActiveWindow(c, Remember::Yes) : SearchWindow(c, FindLast::No, Remember::Yes);
        }
        // Exist and Active succeed when a window is found; Close and NotActive succeed when none
        // is. The negated kinds have no handle to report, so they return 1.
        if (negated ? !found : found != nullptr) {
            WindowDelay();
            if (negated)
                r.value.SetInteger(1);
            else
                r.value.SetInteger(HandleValue(found));
            return FrOk;
        }
        // The timeout is checked only after the condition, so a condition that already holds
        // succeeds even with Seconds 0.
        if (timed && timeoutMs - static_cast<int64_t>(GetTickCount() - start) <= 5) {
            r.value.SetInteger(0);
            return FrOk;
        }
        // The waiting line is recorded again only when something else has become the newest entry.
        // Repeated pumps with nothing else running therefore add no duplicate entries.
        if (PumpMessages(kPumpUnspecified, PumpMode::Timed) && g_thread->settings.listLines && waitingLine) {
            const LineHistoryEntry& newest = g_lineHistory[(g_lineHistoryCount - 1) & (kLineHistorySlots - 1)];
            if (newest.line != waitingLine || newest.tick != lineTick)
                RecordLine(waitingLine, lineTick);
        }
    }
}

// --- Styles, transparency ---

FResult SetStyleBits(int index, ValueToken& value, const Opt<ValueToken*>& winTitle, const Opt<const Char*>& winText,
                     const Opt<const Char*>& excludeTitle, const Opt<const Char*>& excludeText) {
    // The value is read as text. A leading +, - or ^ adds, removes or toggles the given bits; with
    // no prefix the whole style is replaced. Example: old 0x30 with "-0x10" gives 0x20, and with
    // "^0x40" gives 0x70.
    Char buffer[kScratchChars];
    const Char* text = TokenToString(value, buffer);
    if (!*text)
        return FrParam(0);
    Char op = 0;
    if (*text == L'+' || *text == L'-' || *text == L'^')
        op = *text++;
    ValueToken t, n;
    t.SetString(text, static_cast<int32_t>(wcslen(text)));
    // After the operator, the rest must parse as an integer, so an empty value, "+" alone or
    // "+1.5" is a parameter error. Parsing happens before the window search, so a bad value never
    // searches.
    if (!*text || !TokenToNumber(t, n) || n.symbol != SymInteger)
        return FrParam(0);
    // Only the low 32 bits of the integer are kept.
    const DWORD bits = static_cast<DWORD>(n.valueInt64);
    HWND w;
    if (FResult fr = TargetWindow(winTitle, winText, excludeTitle, excludeText, FindLast::No, w); fr.code)
        return fr;
    const DWORD old = static_cast<DWORD>(GetWindowLongW(w, index));
    DWORD wanted = op == L'+' ? old | bits : op == L'-' ? old & ~bits : op == L'^' ? old ^ bits : bits;
    // An unchanged style skips SetWindowLongW and the frame refresh entirely.
    if (wanted == old)
        return FrOk;
    // SetWindowLongW's return value cannot tell failure from an old value of 0, so success is
    // judged by reading the style back. Clearing the last error first lets a real error code be
    // reported. A mismatch with no error code is reported as ERROR_INVALID_PARAMETER.
    SetLastError(0);
    SetWindowLongW(w, index, static_cast<LONG>(wanted));
    if (static_cast<DWORD>(GetWindowLongW(w, index)) != wanted)
        return FrWin32(GetLastError() ? GetLastError() : ERROR_INVALID_PARAMETER);
    // SWP_FRAMECHANGED makes the system recalculate the frame for the new style bits, and the
    // invalidation repaints the window. Without these steps the change may not appear until the
    // next redraw.
    SetWindowPos(w, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    InvalidateRect(w, nullptr, TRUE);
    return FrOk;
}

// Clearing WS_EX_LAYERED removes both the alpha and the color key. Success is reported whether or
// not the window was layered.
FResult RemoveLayered(HWND w) {
    LONG ex = GetWindowLongW(w, GWL_EXSTYLE);
    if (ex & WS_EX_LAYERED)
        SetWindowLongW(w, GWL_EXSTYLE, ex & ~WS_EX_LAYERED);
    return FrOk;
}

// WS_EX_LAYERED is added only if missing. The result reflects SetLayeredWindowAttributes alone.
bool SetLayered(HWND w, COLORREF key, BYTE alpha, DWORD flags) {
    LONG ex = GetWindowLongW(w, GWL_EXSTYLE);
    if (!(ex & WS_EX_LAYERED))
        SetWindowLongW(w, GWL_EXSTYLE, ex | WS_EX_LAYERED);
    return SetLayeredWindowAttributes(w, key, alpha, flags) != FALSE;
}

// --- Controls of a window ---

struct ControlList {
    // True collects HWND integers; false collects ClassNN names.
    bool handles;
    Array* array;
    // Each class seen so far, paired with how many of its controls have been named. Classes match
    // case-insensitively, and the first control of a class gets number 1.
    std::vector<std::pair<std::wstring, int>> classes = {};
    // Set to false when an append fails. The callback then returns FALSE, which ends the
    // enumeration.
    bool ok = true;
};

// EnumChildWindows visits all descendants, not only direct children, so grandchildren are counted
// in each class's numbering too.
BOOL CALLBACK AddControl(HWND child, LPARAM param) {
    auto& list = *reinterpret_cast<ControlList*>(param);
    ValueToken v;
    if (list.handles) {
        v.SetInteger(HandleValue(child));
        ValueToken* values[] = {&v};
        list.ok = list.array->Append(values, 1) == Status::Ok;
        return list.ok;
    }
    // 257 characters hold the 256-character maximum class name plus its terminator. A child whose
    // class cannot be read is skipped and uses no number.
    Char cls[257];
    int n = GetClassNameW(child, cls, 257);
    if (n <= 0)
        return TRUE;
    int* count = nullptr;
    // A linear scan, since at most kMaxControlClasses entries ever exist.
    for (auto& entry : list.classes)
        if (lstrcmpiW(entry.first.c_str(), cls) == 0)
            count = &entry.second;
    if (!count) {
        if (list.classes.size() >= static_cast<size_t>(kMaxControlClasses))
            return TRUE;
        list.classes.push_back({cls, 0});
        count = &list.classes.back().second;
    }
    if (*count >= kMaxPerClass)
        return TRUE;
    Char name[300];
    // The name is the class followed by its instance number; for example, the third Edit control
    // becomes "Edit3". A 256-character class plus five digits fits in the 300-character buffer.
    size_t length = FormatMessageText(name, 300, L"%s%d", cls, ++*count);
    list.ok = list.array->AppendText(name, static_cast<int32_t>(length)) == Status::Ok;
    return list.ok;
}

// The array goes into the result even when an append fails. The caller then gets a partial list
// together with FrFail.
FResult GetControls(bool handles, const Opt<ValueToken*>& winTitle, const Opt<const Char*>& winText,
                    const Opt<const Char*>& excludeTitle, const Opt<const Char*>& excludeText, ValueRet ret) {
    HWND w;
    if (FResult fr = TargetWindow(winTitle, winText, excludeTitle, excludeText, FindLast::No, w); fr.code)
        return fr;
    Array* array = Array::Create();
    if (!array)
        return FrOutOfMemory;
    ControlList list{handles, array};
    EnumChildWindows(w, AddControl, reinterpret_cast<LPARAM>(&list));
    ret.result->value.SetObject(array);
    return list.ok ? FrOk : FrFail;
}

// --- Text of a window's children ---

struct TextCollect {
    // Accumulates each child's text followed by CRLF, so any non-empty result ends with a line
    // break.
    std::wstring text;
    // When false, invisible children are skipped; this comes from the thread's DetectHiddenText.
    bool hidden;
};

// A child with no text, or one that does not answer within the timeout, adds nothing, not even a
// line break.
BOOL CALLBACK CollectText(HWND child, LPARAM param) {
    auto& c = *reinterpret_cast<TextCollect*>(param);
    if (!c.hidden && !IsWindowVisible(child))
        return TRUE;
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(child, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kHungTimeoutMs, &length) || !length)
        return TRUE;
    // One extra character for the terminator. The copied count is clamped to the earlier length in
    // case the text grew between the two messages.
    std::wstring s(length + 1, L'\0');
    DWORD_PTR got = 0;
    if (!SendMessageTimeoutW(child, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(s.data()), SMTO_ABORTIFHUNG,
                             kHungTimeoutMs, &got) || !got)
        return TRUE;
    s.resize(got < length ? got : length);
    c.text += s;
    c.text += L"\r\n";
    return TRUE;
}

// --- Regions ---

bool ParseRegion(const Char* options, HRGN& out) {
    // Options are blank-separated words: X-Y points, W and H sizes, E (ellipse), R with optional
    // w-h corners, and Wind. Example: "0-0 W200 H100 E" gives an ellipse in 0,0 to 200,100; "0-0
    // 100-0 50-80" gives a triangle.
    std::vector<POINT> points;
    bool ellipse = false, rounded = false, winding = false, haveW = false, haveH = false;
    // R without numbers rounds the corners with a 30 by 30 ellipse.
    int width = 0, height = 0, roundW = 30, roundH = 30;
    const Char* p = options;
    // Reads a signed decimal integer and advances q past it. The read fails when no digit follows.
    auto number = [](const Char*& q, int& value) {
        Char* end;
        long v = wcstol(q, &end, 10);
        if (end == q)
            return false;
        value = static_cast<int>(v);
        q = end;
        return true;
    };
    while (*p) {
        while (*p == L' ' || *p == L'\t')
            ++p;
        if (!*p)
            break;
        // ORing with 0x20 lowercases ASCII letters, so letters match in either case. Digits and
        // '-' already have that bit set and pass through unchanged.
        Char c = static_cast<Char>(*p | 0x20);
        // Wind must be a whole word and is tested before W. So "W100" sets the width, while "Wind"
        // selects the winding fill mode.
        if (c == L'w' && _wcsnicmp(p, L"wind", 4) == 0 && (!p[4] || p[4] == L' ' || p[4] == L'\t')) {
            winding = true;
            p += 4;
        } else if (c == L'e') {
            ellipse = true;
            ++p;
        } else if (c == L'w' || c == L'h') {
            ++p;
            if (!number(p, c == L'w' ? width : height))
                return false;
            (c == L'w' ? haveW : haveH) = true;
        } else if (c == L'r') {
            rounded = true;
            ++p;
            // "R10-20" sets corner width 10 and height 20. "R10" fails because the '-' and height
            // are required once a number follows R.
            if (*p && *p != L' ' && *p != L'\t') {
                if (!number(p, roundW) || *p++ != L'-' || !number(p, roundH))
                    return false;
            }
        } else {
            // Because wcstol accepts a sign, "-5--10" parses as x -5 and y -10.
            POINT pt;
            int x, y;
            if (!number(p, x) || *p++ != L'-' || !number(p, y))
                return false;
            pt.x = x;
            pt.y = y;
            if (points.size() >= static_cast<size_t>(kMaxRegionPoints))
                return false;
            points.push_back(pt);
        }
        // Each word must end at a blank or the end of the string, so "10-20x" fails.
        if (*p && *p != L' ' && *p != L'\t')
            return false;
    }
    // An ellipse or a rounded rectangle is drawn in the rectangle W and H make; without them the letter
    // would be dropped silently and a polygon made of the points instead.
    if ((ellipse || rounded) && !(haveW && haveH))
        return false;
    // The W/H form uses only the first point as its corner and ignores any later points; it needs
    // at least one point.
    if (haveW || haveH) {
        if (!haveW || !haveH || points.empty())
            return false;
        const POINT& o = points[0];
        out = ellipse ? CreateEllipticRgn(o.x, o.y, o.x + width, o.y + height)
              : rounded ? CreateRoundRectRgn(o.x, o.y, o.x + width, o.y + height, roundW, roundH)
                        : CreateRectRgn(o.x, o.y, o.x + width, o.y + height);
    } else {
        // A polygon needs at least three points and uses alternate filling unless Wind was given.
        if (points.size() < 3)
            return false;
        out = CreatePolygonRgn(points.data(), static_cast<int>(points.size()), winding ? WINDING : ALTERNATE);
    }
    // Fails when GDI cannot create the region.
    return out != nullptr;
}

}  // namespace

// The criteria parameters of most functions: WinTitle, WinText, ExcludeTitle, ExcludeText.
#define BRM_CRITERIA_ARGS winTitle, winText, excludeTitle, excludeText

// Returns the window now in front: h itself, a new window owned by h, or null. A minimized h is
// restored unless KeepMinimized::Yes is passed. When winActivateForce is set, null is returned
// before SetForegroundWindow for any window not already in front.
HWND ActivateWindow(HWND h, KeepMinimized keep) {
    if (!h)
        return nullptr;
    // Windows of this thread are never treated as hung, so the script can always activate its own
    // windows.
    if (GetWindowThreadProcessId(h, nullptr) != GetCurrentThreadId() && WindowIsHung(h))
        return nullptr;
    HWND f = GetForegroundWindow();
    // Restoring happens before the foreground test, so an active but minimized window is still
    // restored.
    if (IsIconic(h) && keep == KeepMinimized::No)
        ShowWindow(h, SW_RESTORE);
    if (h == f)
        return h;
    if (g_directives.winActivateForce)
        return nullptr;
    SetForegroundWindow(h);
    {
        // The activation settles while messages are pumped; nothing may interrupt the thread meanwhile.
        bool was = g_allowInterruption;
        g_allowInterruption = false;
        PumpMessages(10, PumpMode::Timed);
        g_allowInterruption = was;
    }
    // Another window in front counts as success only if it is not null, not the previous
    // foreground window, and owned by h, such as a dialog h shows on activation.
    HWND g = GetForegroundWindow();
    if (g == h)
        return h;
    if (!g || g == f || GetWindow(g, GW_OWNER) != h)
        return nullptr;
    return g;
}

// Never raises not-found; returns 0 instead. A found window becomes the last found window in both
// the handle form and the search form.
FResult BifWinExist(BRM_WIN_PARAMS, ValueRet ret) {
    WinTitleArg title;
    if (LoadWinTitle(winTitle, title) != Status::Ok)
        return FrFail;
    HWND found;
    if (title.isHandle) {
        found = ExistingHandle(title);
        if (found)
            SetLastFoundWindow(found);
    } else {
        found = SearchWindow(MakeCriteria(title, winText, excludeTitle, excludeText), FindLast::No, Remember::Yes);
    }
    ret.result->value.SetInteger(HandleValue(found));
    return FrOk;
}

// In the handle form the window must be the foreground window to count.
FResult BifWinActive(BRM_WIN_PARAMS, ValueRet ret) {
    WinTitleArg title;
    if (LoadWinTitle(winTitle, title) != Status::Ok)
        return FrFail;
    HWND found;
    if (title.isHandle) {
        found = ExistingHandle(title);
        if (found != GetForegroundWindow())
            found = nullptr;
        if (found)
            SetLastFoundWindow(found);
    } else {
        found = SearchActiveWindow(MakeCriteria(title, winText, excludeTitle, excludeText), Remember::Yes);
    }
    ret.result->value.SetInteger(HandleValue(found));
    return FrOk;
}

// ActivateWindow's result is ignored, so the call succeeds even when the window did not come to
// the front.
static FResult Activate(FindLast last, BRM_WIN_PARAMS) {
    HWND w;
    if (FResult fr = TargetWindow(BRM_CRITERIA_ARGS, last, w); fr.code)
        return fr;
    ActivateWindow(w, KeepMinimized::No);
    WindowDelay();
    return FrOk;
}
FResult BifWinActivate(BRM_WIN_PARAMS) { return Activate(FindLast::No, BRM_CRITERIA_ARGS); }
// FindLast::Yes picks the last match instead of the first.
FResult BifWinActivateBottom(BRM_WIN_PARAMS) { return Activate(FindLast::Yes, BRM_CRITERIA_ARGS); }

// The hide/show group passes no Seconds, so the group form never waits.
FResult BifWinShow(BRM_WIN_PARAMS) { return ShowFamily(ShowAction::Show, winTitle, winText, {}, excludeTitle, excludeText); }
FResult BifWinHide(BRM_WIN_PARAMS) { return ShowFamily(ShowAction::Hide, winTitle, winText, {}, excludeTitle, excludeText); }
FResult BifWinMinimize(BRM_WIN_PARAMS) {
    return ShowFamily(ShowAction::Minimize, winTitle, winText, {}, excludeTitle, excludeText);
}
FResult BifWinMaximize(BRM_WIN_PARAMS) {
    return ShowFamily(ShowAction::Maximize, winTitle, winText, {}, excludeTitle, excludeText);
}
FResult BifWinRestore(BRM_WIN_PARAMS) {
    return ShowFamily(ShowAction::Restore, winTitle, winText, {}, excludeTitle, excludeText);
}
// Only Close and Kill forward Seconds, which sets how long they wait for the window to disappear.
FResult BifWinClose(BRM_WAIT_PARAMS) {
    return ShowFamily(ShowAction::Close, winTitle, winText, seconds, excludeTitle, excludeText);
}
FResult BifWinKill(BRM_WAIT_PARAMS) {
    return ShowFamily(ShowAction::Kill, winTitle, winText, seconds, excludeTitle, excludeText);
}

FResult BifWinWait(BRM_WAIT_PARAMS, ValueRet ret) {
    return Wait(WaitKind::Exist, winTitle, winText, seconds, excludeTitle, excludeText, ret);
}
FResult BifWinWaitActive(BRM_WAIT_PARAMS, ValueRet ret) {
    return Wait(WaitKind::Active, winTitle, winText, seconds, excludeTitle, excludeText, ret);
}
FResult BifWinWaitClose(BRM_WAIT_PARAMS, ValueRet ret) {
    return Wait(WaitKind::Close, winTitle, winText, seconds, excludeTitle, excludeText, ret);
}
FResult BifWinWaitNotActive(BRM_WAIT_PARAMS, ValueRet ret) {
    return Wait(WaitKind::NotActive, winTitle, winText, seconds, excludeTitle, excludeText, ret);
}

// Omitted values come from the current window rectangle. For example, giving only the width keeps
// the position and height.
FResult BifWinMove(Opt<int32_t> x, Opt<int32_t> y, Opt<int32_t> width, Opt<int32_t> height, BRM_WIN_PARAMS) {
    HWND w;
    if (FResult fr = TargetWindow(BRM_CRITERIA_ARGS, FindLast::No, w); fr.code)
        return fr;
    RECT r;
    if (!GetWindowRect(w, &r))
        return FrWin32(0);
    int nx = x ? *x : r.left, ny = y ? *y : r.top;
    int nw = width ? *width : r.right - r.left, nh = height ? *height : r.bottom - r.top;
    if (!MoveWindow(w, nx, ny, nw, nh, TRUE))
        return FrWin32(0);
    WindowDelay();
    return FrOk;
}

// For the client form, the client rectangle (0,0 to width,height) is mapped to screen coordinates
// as two POINTs. A client area at screen 108,131 of size 800x600 yields 108, 131, 800, 600.
static FResult GetPos(bool client, Out<int32_t> x, Out<int32_t> y, Out<int32_t> width, Out<int32_t> height,
                      BRM_WIN_PARAMS) {
    HWND w;
    if (FResult fr = TargetWindow(BRM_CRITERIA_ARGS, FindLast::No, w); fr.code)
        return fr;
    RECT r;
    if (client) {
        if (!GetClientRect(w, &r))
            return FrWin32(0);
        MapWindowPoints(w, nullptr, reinterpret_cast<POINT*>(&r), 2);
    } else if (!GetWindowRect(w, &r)) {
        return FrWin32(0);
    }
    *x.ptr = r.left;
    *y.ptr = r.top;
    *width.ptr = r.right - r.left;
    *height.ptr = r.bottom - r.top;
    return FrOk;
}
FResult BifWinGetPos(Out<int32_t> x, Out<int32_t> y, Out<int32_t> width, Out<int32_t> height, BRM_WIN_PARAMS) {
    return GetPos(false, x, y, width, height, BRM_CRITERIA_ARGS);
}
FResult BifWinGetClientPos(Out<int32_t> x, Out<int32_t> y, Out<int32_t> width, Out<int32_t> height, BRM_WIN_PARAMS) {
    return GetPos(true, x, y, width, height, BRM_CRITERIA_ARGS);
}

FResult BifWinGetTitle(BRM_WIN_PARAMS, StrRet ret) {
    HWND w;
    if (FResult fr = TargetWindow(BRM_CRITERIA_ARGS, FindLast::No, w); fr.code)
        return fr;
    return ReturnText(ret, TitleOf(w));
}

FResult BifWinGetClass(BRM_WIN_PARAMS, StrRet ret) {
    HWND w;
    if (FResult fr = TargetWindow(BRM_CRITERIA_ARGS, FindLast::No, w); fr.code)
        return fr;
    Char cls[257];
    // n excludes the terminator; 0 means the class could not be read.
    int n = GetClassNameW(w, cls, 257);
    if (n <= 0)
        return FrWin32(0);
    return ret.Set(cls, static_cast<size_t>(n)) ? FrOk : FrOutOfMemory;
}

FResult BifWinGetText(BRM_WIN_PARAMS, StrRet ret) {
    HWND w;
    if (FResult fr = TargetWindow(BRM_CRITERIA_ARGS, FindLast::No, w); fr.code)
        return fr;
    // An empty string results when no child has readable text.
    TextCollect c{std::wstring(), g_thread->settings.detectHiddenText};
    EnumChildWindows(w, CollectText, reinterpret_cast<LPARAM>(&c));
    return ReturnText(ret, c.text);
}

// Unlike WinExist, a missing window raises an error. Remember::No leaves the last found window
// unchanged.
static FResult GetIdOf(FindLast last, BRM_WIN_PARAMS, ValueRet ret) {
    WinTitleArg title;
    if (LoadWinTitle(winTitle, title) != Status::Ok)
        return FrFail;
    HWND found = nullptr;
    if (title.isHandle)
        found = ExistingHandle(title);
    else
        found = SearchWindow(MakeCriteria(title, winText, excludeTitle, excludeText), last, Remember::No);
    if (!found)
        return RaiseWindowNotFound(title.text);
    ret.result->value.SetInteger(HandleValue(found));
    return FrOk;
}
FResult BifWinGetID(BRM_WIN_PARAMS, ValueRet ret) { return GetIdOf(FindLast::No, BRM_CRITERIA_ARGS, ret); }
FResult BifWinGetIDLast(BRM_WIN_PARAMS, ValueRet ret) { return GetIdOf(FindLast::Yes, BRM_CRITERIA_ARGS, ret); }

// A null array means count only. The handle form always yields a count of 0 or 1.
static FResult CountOrList(Array* array, BRM_WIN_PARAMS, int32_t& count) {
    WinTitleArg title;
    if (LoadWinTitle(winTitle, title) != Status::Ok)
        return FrFail;
    count = 0;
    if (title.isHandle) {
        if (HWND h = ExistingHandle(title)) {
            count = 1;
            if (array) {
                ValueToken v;
                v.SetInteger(HandleValue(h));
                ValueToken* values[] = {&v};
                if (array->Append(values, 1) != Status::Ok)
                    return FrFail;
            }
        }
        return FrOk;
    }
    Criteria c = MakeCriteria(title, winText, excludeTitle, excludeText);
    count = CountWindows(c, array, nullptr);
    return FrOk;
}

FResult BifWinGetCount(BRM_WIN_PARAMS, ValueRet ret) {
    int32_t count;
    if (FResult fr = CountOrList(nullptr, BRM_CRITERIA_ARGS, count); fr.code)
        return fr;
    ret.result->value.SetInteger(count);
    return FrOk;
}

FResult BifWinGetList(BRM_WIN_PARAMS, ValueRet ret) {
    Array* array = Array::Create();
    if (!array)
        return FrOutOfMemory;
    // The array is stored before it is filled, so it is returned even if filling fails.
    ret.result->value.SetObject(array);
    int32_t count;
    return CountOrList(array, BRM_CRITERIA_ARGS, count);
}

FResult BifWinGetPID(BRM_WIN_PARAMS, ValueRet ret) {
    HWND w;
    if (FResult fr = TargetWindow(BRM_CRITERIA_ARGS, FindLast::No, w); fr.code)
        return fr;
    DWORD pid = 0;
    // pid stays 0 if the window has vanished.
    GetWindowThreadProcessId(w, &pid);
    ret.result->value.SetInteger(pid);
    return FrOk;
}

static FResult ProcessOf(bool full, BRM_WIN_PARAMS, StrRet ret) {
    HWND w;
    if (FResult fr = TargetWindow(BRM_CRITERIA_ARGS, FindLast::No, w); fr.code)
        return fr;
    Char path[MAX_PATH * 4];
    if (!WindowProcessPath(w, path, MAX_PATH * 4))
        return FrWin32(0);
    // The name is the part after the last backslash, or the whole path if it has none.
    const Char* name = full ? path : wcsrchr(path, L'\\');
    name = full ? path : name ? name + 1 : path;
    return ret.Set(name, wcslen(name)) ? FrOk : FrOutOfMemory;
}
FResult BifWinGetProcessName(BRM_WIN_PARAMS, StrRet ret) { return ProcessOf(false, BRM_CRITERIA_ARGS, ret); }
FResult BifWinGetProcessPath(BRM_WIN_PARAMS, StrRet ret) { return ProcessOf(true, BRM_CRITERIA_ARGS, ret); }

FResult BifWinGetMinMax(BRM_WIN_PARAMS, ValueRet ret) {
    HWND w;
    if (FResult fr = TargetWindow(BRM_CRITERIA_ARGS, FindLast::No, w); fr.code)
        return fr;
    // Maximized is tested first: 1 maximized, -1 minimized, 0 neither.
    ret.result->value.SetInteger(IsZoomed(w) ? 1 : IsIconic(w) ? -1 : 0);
    return FrOk;
}

static FResult GetLong(int index, BRM_WIN_PARAMS, ValueRet ret) {
    HWND w;
    if (FResult fr = TargetWindow(BRM_CRITERIA_ARGS, FindLast::No, w); fr.code)
        return fr;
    // The cast through DWORD keeps high-bit styles positive; 0x80000000 becomes 2147483648, not a
    // negative number.
    ret.result->value.SetInteger(static_cast<int64_t>(static_cast<DWORD>(GetWindowLongW(w, index))));
    return FrOk;
}
FResult BifWinGetStyle(BRM_WIN_PARAMS, ValueRet ret) { return GetLong(GWL_STYLE, BRM_CRITERIA_ARGS, ret); }
FResult BifWinGetExStyle(BRM_WIN_PARAMS, ValueRet ret) { return GetLong(GWL_EXSTYLE, BRM_CRITERIA_ARGS, ret); }
FResult BifWinSetStyle(ValueToken& value, BRM_WIN_PARAMS) {
    return SetStyleBits(GWL_STYLE, value, BRM_CRITERIA_ARGS);
}
FResult BifWinSetExStyle(ValueToken& value, BRM_WIN_PARAMS) {
    return SetStyleBits(GWL_EXSTYLE, value, BRM_CRITERIA_ARGS);
}

FResult BifWinGetTransparent(BRM_WIN_PARAMS, ValueRet ret) {
    HWND w;
    if (FResult fr = TargetWindow(BRM_CRITERIA_ARGS, FindLast::No, w); fr.code)
        return fr;
    COLORREF key;
    BYTE alpha;
    DWORD flags = 0;
    // If the window is not layered or has no alpha set, the return value is left untouched.
    if (GetLayeredWindowAttributes(w, &key, &alpha, &flags) && (flags & LWA_ALPHA))
        ret.result->value.SetInteger(alpha);
    return FrOk;
}

FResult BifWinSetTransparent(ValueToken& value, BRM_WIN_PARAMS) {
    Char buffer[kScratchChars];
    const Char* text = TokenToString(value, buffer);
    // "Off" matches in any case. Anything else must be an integer from 0 to 255, checked before
    // the window search.
    bool off = lstrcmpiW(text, L"Off") == 0;
    int64_t alpha = 0;
    if (!off) {
        ValueToken n;
        if (!TokenToNumber(value, n) || n.symbol != SymInteger || n.valueInt64 < 0 || n.valueInt64 > 255)
            return FrParam(0);
        alpha = n.valueInt64;
    }
    HWND w;
    if (FResult fr = TargetWindow(BRM_CRITERIA_ARGS, FindLast::No, w); fr.code)
        return fr;
    if (off)
        return RemoveLayered(w);
    return Done(SetLayered(w, 0, static_cast<BYTE>(alpha), LWA_ALPHA));
}

FResult BifWinGetTransColor(BRM_WIN_PARAMS, StrRet ret) {
    HWND w;
    if (FResult fr = TargetWindow(BRM_CRITERIA_ARGS, FindLast::No, w); fr.code)
        return fr;
    COLORREF key;
    BYTE alpha;
    DWORD flags = 0;
    if (GetLayeredWindowAttributes(w, &key, &alpha, &flags) && (flags & LWA_COLORKEY)) {
        // COLORREF keeps red in the low byte, so the bytes are reordered to RGB. Six nibbles are
        // printed from bit 20 down, so red 255, green 0, blue 0 gives "0xFF0000".
        uint32_t rgb = (GetRValue(key) << 16) | (GetGValue(key) << 8) | GetBValue(key);
        Char text[9] = L"0x";
        for (int i = 0; i < 6; ++i)
            text[2 + i] = L"0123456789ABCDEF"[(rgb >> (20 - 4 * i)) & 0xF];
        return ret.Set(text, 8) ? FrOk : FrOutOfMemory;
    }
    return FrOk;
}

FResult BifWinSetTransColor(ValueToken& value, BRM_WIN_PARAMS) {
    Char buffer[kScratchChars];
    const Char* text = TokenToString(value, buffer);
    bool off = lstrcmpiW(text, L"Off") == 0;
    COLORREF key = 0;
    // -1 means no alpha was given, so only LWA_COLORKEY is set and the 255 passed below is
    // ignored.
    int64_t alpha = -1;
    if (!off) {
        if (TokenKind(value) == SymInteger) {
            key = ColorFromRgb(static_cast<uint32_t>(TokenToInt64(value)));
        } else {
            std::wstring s = text;
            size_t blank = s.find_first_of(L" \t");
            std::wstring color = s.substr(0, blank);
            if (!ColorFromText(color.c_str(), key))
                return FrParam(0);
            if (blank != std::wstring::npos) {
                // Blanks after the color are skipped. A trailing blank with nothing after it
                // leaves rest empty, which is a parameter error.
                std::wstring rest = s.substr(s.find_first_not_of(L" \t", blank) == std::wstring::npos
                                                 ? s.size() : s.find_first_not_of(L" \t", blank));
                ValueToken t, n;
                t.SetString(rest.c_str(), static_cast<int32_t>(rest.size()));
                if (rest.empty() || !TokenToNumber(t, n) || n.symbol != SymInteger || n.valueInt64 < 0 ||
                    n.valueInt64 > 255)
                    return FrParam(0);
                alpha = n.valueInt64;
            }
        }
    }
    HWND w;
    if (FResult fr = TargetWindow(BRM_CRITERIA_ARGS, FindLast::No, w); fr.code)
        return fr;
    if (off)
        return RemoveLayered(w);
    DWORD flags = LWA_COLORKEY | (alpha >= 0 ? LWA_ALPHA : 0);
    return Done(SetLayered(w, key, static_cast<BYTE>(alpha >= 0 ? alpha : 255), flags));
}

FResult BifWinSetAlwaysOnTop(Opt<int32_t> value, BRM_WIN_PARAMS) {
    // Omitted means 1 (on). -1 toggles based on the current WS_EX_TOPMOST bit.
    int32_t v = value ? *value : 1;
    if (v < -1 || v > 1)
        return FrParam(0);
    HWND w;
    if (FResult fr = TargetWindow(BRM_CRITERIA_ARGS, FindLast::No, w); fr.code)
        return fr;
    if (v == -1)
        v = (GetWindowLongW(w, GWL_EXSTYLE) & WS_EX_TOPMOST) ? 0 : 1;
    return Done(SetWindowPos(w, v ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE));
}

static FResult MoveZ(HWND after, BRM_WIN_PARAMS) {
    HWND w;
    if (FResult fr = TargetWindow(BRM_CRITERIA_ARGS, FindLast::No, w); fr.code)
        return fr;
    // SWP_NOACTIVATE changes only the z-order and leaves focus alone.
    return Done(SetWindowPos(w, after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE));
}
FResult BifWinMoveTop(BRM_WIN_PARAMS) { return MoveZ(HWND_TOP, BRM_CRITERIA_ARGS); }
FResult BifWinMoveBottom(BRM_WIN_PARAMS) { return MoveZ(HWND_BOTTOM, BRM_CRITERIA_ARGS); }

FResult BifWinRedraw(BRM_WIN_PARAMS) {
    HWND w;
    if (FResult fr = TargetWindow(BRM_CRITERIA_ARGS, FindLast::No, w); fr.code)
        return fr;
    // The whole window is invalidated with erase; no failure is reported.
    InvalidateRect(w, nullptr, TRUE);
    return FrOk;
}

FResult BifWinSetTitle(const Char* newTitle, BRM_WIN_PARAMS) {
    HWND w;
    if (FResult fr = TargetWindow(BRM_CRITERIA_ARGS, FindLast::No, w); fr.code)
        return fr;
    return Done(SetWindowTextW(w, newTitle));
}

FResult BifWinSetEnabled(int32_t value, BRM_WIN_PARAMS) {
    if (value < -1 || value > 1)
        return FrParam(0);
    HWND w;
    if (FResult fr = TargetWindow(BRM_CRITERIA_ARGS, FindLast::No, w); fr.code)
        return fr;
    // -1 inverts the current state.
    bool enable = value == -1 ? !IsWindowEnabled(w) : value == 1;
    EnableWindow(w, enable);
    // EnableWindow returns the previous state rather than success, so the state is read back. A
    // mismatch is reported as access denied.
    if ((IsWindowEnabled(w) != FALSE) != enable)
        return FrWin32(ERROR_ACCESS_DENIED);
    return FrOk;
}

FResult BifWinSetRegion(Opt<const Char*> options, BRM_WIN_PARAMS) {
    HRGN parsed = nullptr;
    // Omitted or empty options leave parsed null; SetWindowRgn with null removes any window
    // region. Parsing happens first, so bad options fail without searching.
    if (options && **options && !ParseRegion(*options, parsed))
        return FrParam(0);
    // The parsed region stays in GdiObject until SetWindowRgn succeeds, so a failed window search
    // or SetWindowRgn does not hand it to a window.
    GdiObject<HRGN> region(parsed);
    HWND w;
    if (FResult fr = TargetWindow(BRM_CRITERIA_ARGS, FindLast::No, w); fr.code)
        return fr;
    if (!SetWindowRgn(w, region.Get(), TRUE))
        return FrWin32(0);
    (void)region.Detach();  // the window owns the region now
    return FrOk;
}

FResult BifWinGetControls(BRM_WIN_PARAMS, ValueRet ret) { return GetControls(false, BRM_CRITERIA_ARGS, ret); }
FResult BifWinGetControlsHwnd(BRM_WIN_PARAMS, ValueRet ret) { return GetControls(true, BRM_CRITERIA_ARGS, ret); }

// The taskbar window is found by class name. The command is posted without waiting, and a missing
// taskbar still returns success.
static FResult TrayCommand(WPARAM command) {
    HWND tray = FindWindowW(L"Shell_TrayWnd", nullptr);
    if (tray)
        PostMessageW(tray, WM_COMMAND, command, 0);
    WindowDelay();
    return FrOk;
}
FResult BifWinMinimizeAll() { return TrayCommand(419); }
FResult BifWinMinimizeAllUndo() { return TrayCommand(416); }

}  // namespace brm
