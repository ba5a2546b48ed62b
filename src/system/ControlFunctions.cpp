// The Control, Edit and MenuSelect functions: other programs' controls, driven through their messages.
// Every read or change goes through SendMessageTimeoutW, so a hung program never hangs the script.
#include <windows.h>
#include <commctrl.h>
#include <cmath>
#include <cwchar>
#include <string>
#include <type_traits>
#include "base/Messages.h"
#include "base/SortedTable.h"
#include "objects/Array.h"
#include "system/ControlFunctions.h"
#include "system/ControlLookup.h"

namespace brm {

namespace {

// Default wait for one message. SMTO_ABORTIFHUNG lets the send give up early when the system
// already judges the target hung.
constexpr UINT kSendTimeoutMs = 2000;
constexpr UINT kTextTimeoutMs = 5000;  // text and item lists may be long
constexpr int kMaxMenuText = 1023;
constexpr int kMaxEditLine = 32767;
// Returned when a control answered but reported failure, such as an error index or an unchanged
// state. A send that never got through goes through SendFailed instead.
constexpr FResult kFailed{static_cast<int32_t>(0xA0020000u)};  // "Failed"

// The handle passes through uintptr_t before widening, so its bits are kept as an unsigned value
// and no sign extension happens on 32-bit builds.
int64_t HandleValue(HWND hwnd) { return static_cast<int64_t>(reinterpret_cast<uintptr_t>(hwnd)); }

// A send that fails or times out is an OSError with the system's last error.
bool Send(HWND w, UINT msg, WPARAM wp, LPARAM lp, LRESULT& out, UINT timeout = kSendTimeoutMs) {
    DWORD_PTR answer = 0;
    // out is written only on success, so callers must not read it after a false return.
    if (!SendMessageTimeoutW(w, msg, wp, lp, SMTO_ABORTIFHUNG, timeout, &answer))
        return false;
    out = static_cast<LRESULT>(answer);
    return true;
}
// When a timeout leaves no last error set, ERROR_TIMEOUT is reported so the script still gets a
// nonzero code.
FResult SendFailed() { return FrWin32(GetLastError() ? GetLastError() : ERROR_TIMEOUT); }

// A message parameter from an integer or a pointer.
template <class T>
uintptr_t ToParam(T value) {
    // Pointers go through reinterpret_cast and integers through static_cast. A negative index such
    // as -1 becomes the all-ones WPARAM that messages like CB_SELECTSTRING take to mean the whole
    // list.
    if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<uintptr_t>(value);
    else
        return static_cast<uintptr_t>(value);
}

// Expands to an if statement that returns SendFailed() from the enclosing function, so it must
// stand as a whole statement. out is set only when execution falls through.
#define BRM_SEND(w, msg, wp, lp, out)                                                                 \
    if (!Send(w, msg, static_cast<WPARAM>(ToParam(wp)), static_cast<LPARAM>(ToParam(lp)), out)) \
    return SendFailed()

// The control is required here, so a missing control becomes an error inside TargetControl rather
// than a null handle.
FResult Find(const Opt<ValueToken*>& control, BRM_WIN_PARAMS, HWND& out) {
    return TargetControl(control, winTitle, winText, excludeTitle, excludeText, ControlRequired::Yes, out);
}
// Declares the handle and returns early on failure. It names control, winTitle, winText,
// excludeTitle and excludeText, so it only compiles inside functions whose parameters have those
// names.
#define BRM_FIND(out)                                                                         \
    HWND out;                                                                                 \
    if (FResult fr = Find(control, winTitle, winText, excludeTitle, excludeText, out); fr.code) \
        return fr

// Input attachment to the target's thread, undone when it goes out of scope.
class AttachedInput {
public:
    // Attaches only to a different thread that is not hung. Otherwise m_target stays 0 and the
    // destructor does nothing.
    explicit AttachedInput(HWND w) {
        DWORD target = GetWindowThreadProcessId(w, nullptr);
        m_self = GetCurrentThreadId();
        // Joining the input queues lets SetFocus and SetActiveWindow in this thread act on the
        // target thread's windows.
        if (target && target != m_self && !WindowIsHung(w) && AttachThreadInput(m_self, target, TRUE))
            m_target = target;
    }
    ~AttachedInput() {
        if (m_target)
            AttachThreadInput(m_self, m_target, FALSE);
    }
    // Copies are deleted so each attachment is undone exactly once.
    AttachedInput(const AttachedInput&) = delete;
    AttachedInput& operator=(const AttachedInput&) = delete;

private:
    DWORD m_self = 0, m_target = 0;
};

// Climbs parents while WS_CHILD is set, so the result is the window itself or its first ancestor
// that is not a child. A null input gives null.
HWND TopLevelOf(HWND w) {
    while (w && (GetWindowLongW(w, GWL_STYLE) & WS_CHILD))
        w = GetParent(w);
    return w;
}

enum class Family { Combo, List, Tab, None };

// Matches run on the ASCII-lowercased class name, in order, so a name holding both "combo" and
// "list" counts as Combo. "tab" is only tried when tabs is true, so functions that cannot handle
// tabs report such controls as unsupported. cls keeps the original case for the error message.
Family FamilyOf(HWND w, bool tabs, std::wstring& cls) {
    Char name[257];
    int n = GetClassNameW(w, name, 257);
    cls.assign(name, n > 0 ? static_cast<size_t>(n) : 0);
    std::wstring folded = cls;
    for (Char& c : folded)
        if (c >= L'A' && c <= L'Z') c = static_cast<Char>(c + 32);
    if (folded.find(L"combo") != std::wstring::npos) return Family::Combo;
    if (folded.find(L"list") != std::wstring::npos) return Family::List;
    if (tabs && folded.find(L"tab") != std::wstring::npos) return Family::Tab;
    return Family::None;
}

FResult NotSupported(const std::wstring& cls) {
    (void)RaiseMsg(ClassId::Error, Msg::NotSupportedForControl, cls.c_str());
    return FrFail;
}

// Either multi-selection style means the selection must be changed with LB_SETSEL and
// LB_FINDSTRING rather than LB_SETCURSEL or LB_SELECTSTRING.
bool IsMultiSelect(HWND w) { return (GetWindowLongW(w, GWL_STYLE) & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) != 0; }

FResult NotifyParent(HWND w, Family family) {
    // GetDlgCtrlID returns 0 both on error and for a control whose id is 0. Clearing the last
    // error first tells the two apart, so a zero id without an error still notifies.
    SetLastError(0);
    int id = GetDlgCtrlID(w);
    if (!id && GetLastError())
        return FrWin32(0);
    HWND parent = GetParent(w);
    LRESULT r;
    WPARAM select = MAKEWPARAM(id, 1);  // CBN_SELCHANGE and LBN_SELCHANGE
    WPARAM second = MAKEWPARAM(id, family == Family::Combo ? 9 /* CBN_SELENDOK */ : 2 /* LBN_DBLCLK */);
    // Both notifications are sent, selection change first, so the parent reacts as it would to a
    // user's choice. A failed first send returns before the second.
    BRM_SEND(parent, WM_COMMAND, select, w, r);
    BRM_SEND(parent, WM_COMMAND, second, w, r);
    ControlDelay();
    return FrOk;
}

FResult GetLong(int index, const Opt<ValueToken*>& control, BRM_WIN_PARAMS, ValueRet ret) {
    BRM_FIND(w);
    // The value is read as a DWORD before widening, so a style with the top bit set, such as
    // WS_POPUP, comes back positive.
    ret.result->value.SetInteger(static_cast<int64_t>(static_cast<DWORD>(GetWindowLongW(w, index))));
    return FrOk;
}

FResult SetLong(int index, ValueToken& value, const Opt<ValueToken*>& control, BRM_WIN_PARAMS) {
    Char buffer[kScratchChars];
    const Char* text = TokenToString(value, buffer);
    Char op = 0;
    // A leading "+" adds bits, "-" removes them, "^" toggles them, and no sign replaces the whole
    // value. With an old style of 5, "+2" gives 7, "-1" gives 4 and "^4" gives 1.
    if (*text == L'+' || *text == L'-' || *text == L'^')
        op = *text++;
    ValueToken t, n;
    t.SetString(text, static_cast<int32_t>(wcslen(text)));
    // The rest must be a non-empty integer. A float or a bare sign is a parameter error before any
    // window is searched.
    if (!*text || !TokenToNumber(t, n) || n.symbol != SymInteger)
        return FrParam(0);
    BRM_FIND(w);
    const DWORD bits = static_cast<DWORD>(n.valueInt64), old = static_cast<DWORD>(GetWindowLongW(w, index));
    DWORD wanted = op == L'+' ? old | bits : op == L'-' ? old & ~bits : op == L'^' ? old ^ bits : bits;
    // No change means no set, no frame refresh and no delay.
    if (wanted == old)
        return FrOk;
    SetLastError(0);
    SetWindowLongW(w, index, static_cast<LONG>(wanted));
    // The value is read back and compared, so bits the window did not take count as failure.
    // ERROR_INVALID_PARAMETER is used when the system set no code.
    if (static_cast<DWORD>(GetWindowLongW(w, index)) != wanted)
        return FrWin32(GetLastError() ? GetLastError() : ERROR_INVALID_PARAMETER);
    // SWP_FRAMECHANGED makes the new style apply to the frame, and the invalidation repaints the
    // client area.
    SetWindowPos(w, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    InvalidateRect(w, nullptr, TRUE);
    ControlDelay();
    return FrOk;
}

std::wstring ReadText(HWND w, bool& ok) {
    LRESULT length = 0;
    // ok is false only when a send fails. A zero length gives an empty string with ok still true.
    ok = Send(w, WM_GETTEXTLENGTH, 0, 0, length, kTextTimeoutMs);
    if (!ok || length <= 0)
        return std::wstring();
    // One extra character holds the terminator that WM_GETTEXT writes.
    std::wstring s(static_cast<size_t>(length) + 1, L'\0');
    LRESULT got = 0;
    ok = Send(w, WM_GETTEXT, static_cast<WPARAM>(length + 1), reinterpret_cast<LPARAM>(s.data()), got, kTextTimeoutMs);
    if (!ok)
        return std::wstring();
    // The text is cut at the first null within the earlier length, in case the control returned
    // less than it first reported.
    s.resize(wcsnlen(s.c_str(), static_cast<size_t>(length)));
    return s;
}

// "X<n> Y<n>": a position in client coordinates.
bool ParsePosition(const Char* text, POINT& pt) {
    // Accepts "X<n> Y<n>" in either case, with optional blanks around and between the parts. " x10
    // Y-5 " gives (10, -5) and "x10y20" also parses, but any text after the Y number fails.
    const Char* p = text;
    while (*p == L' ' || *p == L'\t') ++p;
    // ORing with 0x20 folds an ASCII capital to lower case, so X and x both pass.
    if ((*p | 0x20) != L'x') return false;
    Char* end;
    pt.x = wcstol(++p, &end, 10);
    // wcstol leaves end at its start when no digits follow.
    if (end == p) return false;
    p = end;
    while (*p == L' ' || *p == L'\t') ++p;
    if ((*p | 0x20) != L'y') return false;
    pt.y = wcstol(++p, &end, 10);
    if (end == p) return false;
    for (p = end; *p == L' ' || *p == L'\t'; ++p) {}
    return !*p;
}

// State shared across the EnumChildWindows callbacks: the screen point, plus the best child so far
// and its rectangle.
struct PointSearch {
    POINT screen;
    HWND best = nullptr;
    RECT bestRect{};
};

bool Inside(const RECT& a, const RECT& b) {  // a lies entirely inside b
    return a.left >= b.left && a.right <= b.right && a.top >= b.top && a.bottom <= b.bottom;
}

// EnumChildWindows recurses, so every descendant is offered, not only direct children.
BOOL CALLBACK NearestChild(HWND child, LPARAM param) {
    auto& s = *reinterpret_cast<PointSearch*>(param);
    // Hidden or disabled windows are never candidates, nor are any whose rectangle misses the
    // point.
    if (!IsWindowVisible(child) || !IsWindowEnabled(child))
        return TRUE;
    RECT r;
    if (!GetWindowRect(child, &r) || !PtInRect(&r, s.screen))
        return TRUE;
    auto distance = [&](const RECT& q) {
        double dx = (q.left + q.right) / 2.0 - s.screen.x, dy = (q.top + q.bottom) / 2.0 - s.screen.y;
        return std::sqrt(dx * dx + dy * dy);
    };
    // A candidate replaces the best when nothing is chosen yet, when it lies inside the best, or
    // when its centre is nearer the point and the best does not lie inside it. So a button inside
    // a group box wins over the box in either enumeration order.
    if (!s.best || Inside(r, s.bestRect) || (distance(r) < distance(s.bestRect) && !Inside(s.bestRect, r))) {
        s.best = child;
        s.bestRect = r;
    }
    return TRUE;
}

}  // namespace

// --- ControlClick ---

FResult BifControlClick(Opt<ValueToken*> control, Opt<ValueToken*> winTitle, Opt<const Char*> winText,
                        Opt<const Char*> whichButton, Opt<int32_t> clickCount, Opt<const Char*> options,
                        Opt<const Char*> excludeTitle, Opt<const Char*> excludeText) {
    // In the wheel rows there is no up message, and downWp holds the direction, +1 or -1, which is
    // multiplied into the wheel delta below.
    static constexpr struct {
        const Char* name;
        const Char* shortName;
        UINT down, up;
        WPARAM downWp, upWp;
    } kButtons[] = {
        {L"Left", L"L", WM_LBUTTONDOWN, WM_LBUTTONUP, MK_LBUTTON, 0},
        {L"Right", L"R", WM_RBUTTONDOWN, WM_RBUTTONUP, MK_RBUTTON, 0},
        {L"Middle", L"M", WM_MBUTTONDOWN, WM_MBUTTONUP, MK_MBUTTON, 0},
        {L"X1", L"X1", WM_XBUTTONDOWN, WM_XBUTTONUP, 0x10020, 0x10000},
        {L"X2", L"X2", WM_XBUTTONDOWN, WM_XBUTTONUP, 0x20040, 0x20000},
        {L"WheelUp", L"WU", WM_MOUSEWHEEL, 0, 1, 0},
        {L"WheelDown", L"WD", WM_MOUSEWHEEL, 0, static_cast<WPARAM>(-1), 0},
        {L"WheelLeft", L"WL", WM_MOUSEHWHEEL, 0, static_cast<WPARAM>(-1), 0},
        {L"WheelRight", L"WR", WM_MOUSEHWHEEL, 0, 1, 0},
    };
    // Index 0 is Left, used when no button is named. Names and short names match
    // case-insensitively, and an unknown name is a parameter error.
    int button = 0;
    if (whichButton && **whichButton) {
        button = -1;
        for (int i = 0; i < static_cast<int>(sizeof(kButtons) / sizeof(kButtons[0])); ++i)
            if (CompareFoldAZ(*whichButton, kButtons[i].name) == 0 || CompareFoldAZ(*whichButton, kButtons[i].shortName) == 0)
                button = i;
        if (button < 0)
            return FrParam(3);
    }
    // A negative count is rejected. Zero is accepted and ends the call after the options are
    // parsed, before any window is looked up.
    const int count = clickCount ? *clickCount : 1;
    if (count < 0)
        return FrParam(4);
    bool downOnly = false, upOnly = false, noActivate = false, byPos = false, haveX = false, haveY = false;
    POINT at{};
    // Options are scanned letter by letter, case-insensitively. D presses only, U releases only,
    // NA skips activation, and Pos treats the control parameter as a position. X or Y followed by
    // a number sets the click point, and any other character is skipped.
    for (const Char* p = options ? *options : L""; *p; ++p) {
        Char c = static_cast<Char>(*p | 0x20);
        if (c == L'd') downOnly = true;
        else if (c == L'u') upOnly = true;
        else if (c == L'n' && (p[1] | 0x20) == L'a') { noActivate = true; ++p; }
        else if (c == L'p' && (p[1] | 0x20) == L'o' && (p[2] | 0x20) == L's') { byPos = true; p += 2; }
        else if (c == L'x' || c == L'y') {
            Char* end;
            long v = wcstol(p + 1, &end, 10);
            (c == L'x' ? at.x : at.y) = v;
            (c == L'x' ? haveX : haveY) = true;
            // end - 1 is used because the loop's ++p then lands on the first character after the
            // number.
            p = end - 1;
        }
    }
    if (!count)
        return FrOk;
    Char buffer[kScratchChars];
    // Only a string control parameter can hold a position. Anything else gives an empty text,
    // which ParsePosition rejects.
    const Char* controlText = control && TokenKind(**control) == SymString ? TokenToString(**control, buffer) : L"";
    HWND target = nullptr;
    bool positioned = false;
    if (!byPos) {
        if (FResult fr = TargetControl(control, winTitle, winText, excludeTitle, excludeText, ControlRequired::No, target);
            fr.code)
            return fr;
        // With ControlRequired::No, a missing control gives a null handle rather than an error.
        // The control text is then tried as a position.
        byPos = !target;
    }
    if (byPos) {
        HWND window;
        if (FResult fr = TargetWindow(winTitle, winText, excludeTitle, excludeText, FindLast::No, window); fr.code)
            return fr;
        POINT pt;
        // "x50 y20" is read in the window's client area and converted to screen coordinates to
        // find the child under it. It is then converted to that child's client coordinates.
        if (!ParsePosition(controlText, pt)) {
            (void)RaiseMsg(ClassId::TargetError, Msg::TargetControlNotFound, controlText);
            return FrFail;
        }
        ClientToScreen(window, &pt);
        PointSearch s{pt};
        EnumChildWindows(window, NearestChild, reinterpret_cast<LPARAM>(&s));
        // When no enabled, visible child lies under the point, the window itself receives the
        // click.
        target = s.best ? s.best : window;
        ScreenToClient(target, &pt);
        at = pt;
        positioned = true;
    }
    if (!positioned) {
        RECT r;
        GetWindowRect(target, &r);
        // Without X or Y options the click lands at the control's centre, using half its window
        // width and height as client coordinates. An X or Y given without Pos is used as it
        // stands.
        if (!haveX) at.x = (r.right - r.left) / 2;
        if (!haveY) at.y = (r.bottom - r.top) / 2;
    }
    const auto& b = kButtons[button];
    // Allocated on the heap only so that NA can skip it. No path between here and the delete below
    // returns early.
    AttachedInput* attached = noActivate ? nullptr : new AttachedInput(target);
    if (!noActivate)
        SetActiveWindow(TopLevelOf(target));
    FResult result = FrOk;
    const LPARAM lp = MAKELPARAM(at.x, at.y);
    // Wheel messages are posted once with the total delta, not once per count.
    if (b.down == WM_MOUSEWHEEL || b.down == WM_MOUSEHWHEEL) {
        POINT pt = at;
        if (b.down == WM_MOUSEWHEEL)
            ClientToScreen(target, &pt);
        // One notch is 120, so WheelDown with a count of 3 gives 3 * 120 * -1 = -360 in the high
        // word of wParam.
        int delta = count * 120 * static_cast<int>(static_cast<intptr_t>(b.downWp));
        if (!PostMessageW(target, b.down, MAKEWPARAM(0, delta), MAKELPARAM(pt.x, pt.y)))
            result = FrWin32(0);
        ControlDelay();
    } else {
        // Each click posts down then up, with a delay after each. D or U drops one half, and the
        // loop stops at the first failed post.
        for (int i = 0; i < count && !result.code; ++i) {
            if (!upOnly) {
                if (!PostMessageW(target, b.down, b.downWp, lp)) result = FrWin32(0);
                ControlDelay();
            }
            if (!downOnly && !result.code) {
                if (!PostMessageW(target, b.up, b.upWp, lp)) result = FrWin32(0);
                ControlDelay();
            }
        }
    }
    delete attached;
    return result;
}

// --- Focus, text, visibility, enabling, checking, position ---

FResult BifControlFocus(BRM_CONTROL_PARAMS) {
    BRM_FIND(w);
    {
        // The attachment lasts only while SetFocus runs and the delay passes; the block ends it
        // before returning.
        AttachedInput attached(w);
        SetFocus(w);
        ControlDelay();
    }
    return FrOk;
}

FResult BifControlSetText(const Char* text, BRM_CONTROL_PARAMS) {
    BRM_FIND(w);
    LRESULT r;
    // The answer to WM_SETTEXT is not checked, since controls differ in what they return; a send that
    // never arrives is a failure like any other send's.
    if (!Send(w, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text), r, kTextTimeoutMs)) return SendFailed();
    ControlDelay();
    return FrOk;
}

FResult BifControlGetText(BRM_CONTROL_PARAMS, StrRet ret) {
    BRM_FIND(w);
    bool ok;
    std::wstring s = ReadText(w, ok);
    return ret.Set(s.c_str(), s.size()) ? FrOk : FrOutOfMemory;
}

FResult BifControlShow(BRM_CONTROL_PARAMS) {
    BRM_FIND(w);
    // SW_SHOWNOACTIVATE shows the control without activating it or its window.
    ShowWindow(w, SW_SHOWNOACTIVATE);
    ControlDelay();
    return FrOk;
}

FResult BifControlHide(BRM_CONTROL_PARAMS) {
    BRM_FIND(w);
    ShowWindow(w, SW_HIDE);
    ControlDelay();
    return FrOk;
}

FResult BifControlGetVisible(BRM_CONTROL_PARAMS, ValueRet ret) {
    BRM_FIND(w);
    ret.result->value.SetInteger(IsWindowVisible(w) ? 1 : 0);
    return FrOk;
}

FResult BifControlSetEnabled(int32_t value, BRM_CONTROL_PARAMS) {
    if (value < -1 || value > 1)
        return FrParam(0);
    BRM_FIND(w);
    // -1 toggles the current state, while 0 and 1 set it. The state is read back after the delay,
    // and a control that stays as it was gives kFailed.
    bool enable = value == -1 ? !IsWindowEnabled(w) : value == 1;
    EnableWindow(w, enable);
    ControlDelay();
    return (IsWindowEnabled(w) != FALSE) == enable ? FrOk : kFailed;
}

FResult BifControlGetEnabled(BRM_CONTROL_PARAMS, ValueRet ret) {
    BRM_FIND(w);
    ret.result->value.SetInteger(IsWindowEnabled(w) ? 1 : 0);
    return FrOk;
}

FResult BifControlSetChecked(int32_t value, BRM_CONTROL_PARAMS) {
    if (value < -1 || value > 1)
        return FrParam(0);
    BRM_FIND(w);
    LRESULT state;
    // With -1 the button is clicked without checking its state. Otherwise a button already in the
    // wanted state is left alone. BST_INDETERMINATE counts as unchecked, so asking for 0 returns
    // at once and asking for 1 clicks it.
    if (value != -1) {
        BRM_SEND(w, BM_GETCHECK, 0, 0, state);
        if ((state == BST_CHECKED) == (value == 1))
            return FrOk;
    }
    RECT r;
    GetClientRect(w, &r);
    // This is the client rectangle's centre, so a 100 by 20 box is clicked at (50, 10).
    LPARAM centre = MAKELPARAM((r.right - r.left) / 2, (r.bottom - r.top) / 2);
    {
        AttachedInput attached(w);
        SetActiveWindow(TopLevelOf(w));
        // Both posts happen while attached. If either fails, the destructor still undoes the
        // attachment on the early return.
        if (!PostMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, centre) || !PostMessageW(w, WM_LBUTTONUP, 0, centre))
            return FrWin32(0);
    }
    ControlDelay();
    return FrOk;
}

FResult BifControlGetChecked(BRM_CONTROL_PARAMS, ValueRet ret) {
    BRM_FIND(w);
    LRESULT state;
    BRM_SEND(w, BM_GETCHECK, 0, 0, state);
    ret.result->value.SetInteger(state == BST_CHECKED ? 1 : 0);
    return FrOk;
}

FResult BifControlMove(Opt<int32_t> x, Opt<int32_t> y, Opt<int32_t> width, Opt<int32_t> height, BRM_CONTROL_PARAMS) {
    BRM_FIND(w);
    HWND top = TopLevelOf(w);
    RECT r;
    GetWindowRect(w, &r);
    // Positions are relative to the top-level window's client area. The current origin is
    // converted to that frame to fill in an omitted X or Y, and omitted sizes keep the current
    // ones.
    POINT origin{r.left, r.top};
    ScreenToClient(top, &origin);
    POINT pt{x ? *x : origin.x, y ? *y : origin.y};
    int nw = width ? *width : r.right - r.left, nh = height ? *height : r.bottom - r.top;
    HWND parent = GetParent(w);
    // A child of a nested parent is moved in that parent's client coordinates, so the point is
    // mapped from the top-level window's client area into the parent's.
    if (parent && parent != top && (GetWindowLongW(w, GWL_STYLE) & WS_CHILD))
        MapWindowPoints(top, parent, &pt, 1);
    if (!MoveWindow(w, pt.x, pt.y, nw, nh, TRUE))
        return FrWin32(0);
    ControlDelay();
    return FrOk;
}

FResult BifControlGetPos(Out<int32_t> x, Out<int32_t> y, Out<int32_t> width, Out<int32_t> height, BRM_CONTROL_PARAMS) {
    BRM_FIND(w);
    HWND top = TopLevelOf(w);
    RECT r;
    if (!GetWindowRect(w, &r))
        return FrWin32(0);
    POINT origin{r.left, r.top};
    // This is the same frame ControlMove uses, so values read here and passed back to ControlMove
    // describe the same position and size.
    ScreenToClient(top, &origin);
    *x.ptr = origin.x;
    *y.ptr = origin.y;
    *width.ptr = r.right - r.left;
    *height.ptr = r.bottom - r.top;
    return FrOk;
}

FResult BifControlGetFocus(BRM_WIN_PARAMS, ValueRet ret) {
    HWND window;
    if (FResult fr = TargetWindow(winTitle, winText, excludeTitle, excludeText, FindLast::No, window); fr.code)
        return fr;
    GUITHREADINFO info{};
    info.cbSize = sizeof(info);
    HWND focus = nullptr;
    // The focus is taken from the window's thread. It is reported only when it is a descendant of
    // this window; otherwise the result is 0.
    if (GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info) && info.hwndFocus &&
        IsChild(window, info.hwndFocus))
        focus = info.hwndFocus;
    ret.result->value.SetInteger(HandleValue(focus));
    return FrOk;
}

FResult BifControlGetHwnd(BRM_CONTROL_PARAMS, ValueRet ret) {
    BRM_FIND(w);
    ret.result->value.SetInteger(HandleValue(w));
    return FrOk;
}

FResult BifControlGetClassNN(BRM_CONTROL_PARAMS, StrRet ret) {
    BRM_FIND(w);
    Char name[300];
    if (!ControlClassNN(w, name, 300))
        return kFailed;
    return ret.Set(name, wcslen(name)) ? FrOk : FrOutOfMemory;
}

FResult BifControlGetStyle(BRM_CONTROL_PARAMS, ValueRet ret) {
    // The style getters and setters share GetLong and SetLong, differing only in the index.
    return GetLong(GWL_STYLE, control, winTitle, winText, excludeTitle, excludeText, ret);
}
FResult BifControlGetExStyle(BRM_CONTROL_PARAMS, ValueRet ret) {
    return GetLong(GWL_EXSTYLE, control, winTitle, winText, excludeTitle, excludeText, ret);
}
FResult BifControlSetStyle(ValueToken& value, BRM_CONTROL_PARAMS) {
    return SetLong(GWL_STYLE, value, control, winTitle, winText, excludeTitle, excludeText);
}
FResult BifControlSetExStyle(ValueToken& value, BRM_CONTROL_PARAMS) {
    return SetLong(GWL_EXSTYLE, value, control, winTitle, winText, excludeTitle, excludeText);
}

// --- Lists, combo boxes and tabs ---

#define BRM_FAMILY(w, tabs, family)            \
    std::wstring cls;                           \
    Family family = FamilyOf(w, tabs, cls);     \
    if (family == Family::None) return NotSupported(cls)

FResult BifControlShowDropDown(BRM_CONTROL_PARAMS) {
    BRM_FIND(w);
    LRESULT r;
    BRM_SEND(w, CB_SHOWDROPDOWN, TRUE, 0, r);
    ControlDelay();
    return FrOk;
}

FResult BifControlHideDropDown(BRM_CONTROL_PARAMS) {
    BRM_FIND(w);
    LRESULT r;
    BRM_SEND(w, CB_SHOWDROPDOWN, FALSE, 0, r);
    ControlDelay();
    return FrOk;
}

FResult BifControlAddItem(const Char* item, BRM_CONTROL_PARAMS, ValueRet ret) {
    BRM_FIND(w);
    BRM_FAMILY(w, false, family);
    LRESULT index;
    // The add message answers the new item's 0-based index, negative on error; the script sees it
    // 1-based.
    BRM_SEND(w, family == Family::Combo ? CB_ADDSTRING : LB_ADDSTRING, 0, item, index);
    if (index < 0)
        return kFailed;
    ControlDelay();
    ret.result->value.SetInteger(index + 1);
    return FrOk;
}

FResult BifControlDeleteItem(int32_t n, BRM_CONTROL_PARAMS) {
    if (n < 1)
        return FrParam(0);
    BRM_FIND(w);
    BRM_FAMILY(w, false, family);
    LRESULT r;
    // n is 1-based for the script and the message takes n - 1. An answer of -1, meaning the index
    // was out of range, is a failure.
    BRM_SEND(w, family == Family::Combo ? CB_DELETESTRING : LB_DELETESTRING, n - 1, 0, r);
    if (r == -1)
        return kFailed;
    ControlDelay();
    return FrOk;
}

FResult BifControlChooseIndex(int32_t n, BRM_CONTROL_PARAMS) {
    // 0 is allowed for lists and combo boxes, where it clears the selection, but not for tabs.
    if (n < 0)
        return FrParam(0);
    BRM_FIND(w);
    BRM_FAMILY(w, true, family);
    LRESULT r;
    if (family == Family::Tab) {
        if (n < 1)
            return FrParam(0);
        // For button-style tabs, a space key press is posted after moving the focus so that the
        // tab is actually selected. Tabs return without NotifyParent.
        BRM_SEND(w, TCM_SETCURFOCUS, n - 1, 0, r);
        if (GetWindowLongW(w, GWL_STYLE) & TCS_BUTTONS) {
            PostMessageW(w, WM_KEYDOWN, VK_SPACE, 1);
            PostMessageW(w, WM_KEYUP, VK_SPACE, static_cast<LPARAM>(0xC0000001u));
        }
        return FrOk;
    }
    if (family == Family::Combo) {
        BRM_SEND(w, CB_SETCURSEL, n - 1, 0, r);
    } else if (IsMultiSelect(w)) {
        // In a multi-select list, n of 0 sends LB_SETSEL with FALSE and index -1, clearing every
        // item. Any other n adds item n to the selection.
        BRM_SEND(w, LB_SETSEL, n != 0, n - 1, r);
    } else {
        BRM_SEND(w, LB_SETCURSEL, n - 1, 0, r);
    }
    // With n of 0 the combo and single-select list messages answer -1 for a cleared selection. So
    // -1 is a failure only when an item was asked for.
    if (r == -1 && n != 0)
        return kFailed;
    return NotifyParent(w, family);
}

// CB_SELECTSTRING, LB_SELECTSTRING and LB_FINDSTRING match a prefix case-insensitively and search
// the whole list when given -1. So "ap" picks the first item beginning with "ap".
FResult BifControlChooseString(const Char* item, BRM_CONTROL_PARAMS, ValueRet ret) {
    BRM_FIND(w);
    BRM_FAMILY(w, false, family);
    LRESULT index;
    if (family == Family::Combo) {
        BRM_SEND(w, CB_SELECTSTRING, -1, item, index);
    } else if (IsMultiSelect(w)) {
        // A multi-select list is searched first and then selected, adding the item to any existing
        // selection.
        BRM_SEND(w, LB_FINDSTRING, -1, item, index);
        if (index < 0)
            return kFailed;
        LRESULT r;
        BRM_SEND(w, LB_SETSEL, TRUE, index, r);
        if (r < 0)
            return kFailed;
    } else {
        BRM_SEND(w, LB_SELECTSTRING, -1, item, index);
    }
    if (index < 0)
        return kFailed;
    ret.result->value.SetInteger(index + 1);
    return NotifyParent(w, family);
}

FResult BifControlFindItem(const Char* item, BRM_CONTROL_PARAMS, ValueRet ret) {
    BRM_FIND(w);
    BRM_FAMILY(w, false, family);
    LRESULT index;
    // Unlike ChooseString, this needs the whole item text to match, still ignoring case.
    BRM_SEND(w, family == Family::Combo ? CB_FINDSTRINGEXACT : LB_FINDSTRINGEXACT, -1, item, index);
    if (index < 0)
        return kFailed;
    ret.result->value.SetInteger(index + 1);
    return FrOk;
}

FResult BifControlGetIndex(BRM_CONTROL_PARAMS, ValueRet ret) {
    BRM_FIND(w);
    BRM_FAMILY(w, true, family);
    LRESULT index;
    BRM_SEND(w, family == Family::Combo ? CB_GETCURSEL : family == Family::List ? LB_GETCURSEL : TCM_GETCURSEL, 0, 0,
             index);
    // No selection (-1) gives 0; a selected item or tab is reported 1-based.
    ret.result->value.SetInteger(index < 0 ? 0 : index + 1);
    return FrOk;
}

FResult BifControlGetChoice(BRM_CONTROL_PARAMS, StrRet ret) {
    BRM_FIND(w);
    BRM_FAMILY(w, false, family);
    const bool combo = family == Family::Combo;
    LRESULT index, length, got;
    BRM_SEND(w, combo ? CB_GETCURSEL : LB_GETCURSEL, 0, 0, index);
    if (index < 0)
        return kFailed;
    BRM_SEND(w, combo ? CB_GETLBTEXTLEN : LB_GETTEXTLEN, index, 0, length);
    if (length < 0)
        return kFailed;
    // One extra slot holds the terminator. An answer larger than the reported length counts as
    // failure.
    std::wstring s(static_cast<size_t>(length) + 1, L'\0');
    BRM_SEND(w, combo ? CB_GETLBTEXT : LB_GETTEXT, index, s.data(), got);
    if (got < 0 || got > length)
        return kFailed;
    return ret.Set(s.c_str(), static_cast<size_t>(got)) ? FrOk : FrOutOfMemory;
}

FResult BifControlGetItems(BRM_CONTROL_PARAMS, ValueRet ret) {
    BRM_FIND(w);
    BRM_FAMILY(w, false, family);
    const bool combo = family == Family::Combo;
    LRESULT count, longest = 0;
    // There are two passes. The first takes the count and finds the longest item, so one buffer of
    // longest + 1 characters serves every item in the second.
    if (!Send(w, combo ? CB_GETCOUNT : LB_GETCOUNT, 0, 0, count, kTextTimeoutMs))
        return SendFailed();
    if (count < 0)
        return kFailed;
    for (LRESULT i = 0; i < count; ++i) {
        LRESULT length;
        if (!Send(w, combo ? CB_GETLBTEXTLEN : LB_GETTEXTLEN, static_cast<WPARAM>(i), 0, length, kTextTimeoutMs))
            return SendFailed();
        if (length < 0)
            return kFailed;
        if (length > longest)
            longest = length;
    }
    Ref<Array> array(Array::Create());
    if (!array)
        return FrOutOfMemory;
    std::wstring s(static_cast<size_t>(longest) + 1, L'\0');
    for (LRESULT i = 0; i < count; ++i) {
        LRESULT got;
        // A failed send, a length beyond the first pass's longest, or a failed append releases the
        // array and reports kFailed.
        if (!Send(w, combo ? CB_GETLBTEXT : LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(s.data()), got,
                  kTextTimeoutMs) || got < 0 || got > longest || array->AppendText(s.c_str(), static_cast<int32_t>(got)) != Status::Ok)
            return kFailed;
    }
    // Detach hands the array's reference to the result.
    ret.result->value.SetObject(array.Detach());
    return FrOk;
}

// --- Edit controls ---

FResult BifEditPaste(const Char* text, BRM_CONTROL_PARAMS) {
    BRM_FIND(w);
    LRESULT r;
    // wParam TRUE lets the replacement be undone. The text replaces the selection, or is inserted
    // at the caret when nothing is selected.
    BRM_SEND(w, EM_REPLACESEL, TRUE, text, r);
    ControlDelay();
    return FrOk;
}

FResult BifEditGetLineCount(BRM_CONTROL_PARAMS, ValueRet ret) {
    BRM_FIND(w);
    LRESULT n;
    BRM_SEND(w, EM_GETLINECOUNT, 0, 0, n);
    ret.result->value.SetInteger(n);
    return FrOk;
}

FResult BifEditGetCurrentLine(BRM_CONTROL_PARAMS, ValueRet ret) {
    BRM_FIND(w);
    LRESULT n;
    // -1 asks for the line holding the caret or the selection's start; it is reported 1-based.
    BRM_SEND(w, EM_LINEFROMCHAR, -1, 0, n);
    ret.result->value.SetInteger(n + 1);
    return FrOk;
}

FResult BifEditGetCurrentCol(BRM_CONTROL_PARAMS, ValueRet ret) {
    BRM_FIND(w);
    DWORD start = 0, end = 0;
    LRESULT r, line, lineStart;
    // Start and end arrive in the two DWORDs, and the column counts from the selection's start.
    BRM_SEND(w, EM_GETSEL, &start, &end, r);
    BRM_SEND(w, EM_LINEFROMCHAR, start, 0, line);
    if (line == 0) {
        ret.result->value.SetInteger(static_cast<int64_t>(start) + 1);
        return FrOk;
    }
    // The column is the character offset minus the offset of the line's first character, plus one.
    // For example, start 15 on a line that begins at 10 gives column 6. The first line begins at
    // 0, which is why it skips this send.
    BRM_SEND(w, EM_LINEINDEX, line, 0, lineStart);
    ret.result->value.SetInteger(static_cast<int64_t>(start) - lineStart + 1);
    return FrOk;
}

FResult BifEditGetLine(int32_t n, BRM_CONTROL_PARAMS, StrRet ret) {
    if (n < 1)
        return FrParam(0);
    BRM_FIND(w);
    // Lines longer than kMaxEditLine characters come back truncated.
    std::wstring s(kMaxEditLine + 1, L'\0');
    s[0] = static_cast<Char>(kMaxEditLine);  // EM_GETLINE reads the buffer size from its first character
    LRESULT got;
    BRM_SEND(w, EM_GETLINE, n - 1, s.data(), got);
    // EM_GETLINE answers 0 both for an empty line and for a line past the end, and the line count
    // tells them apart. With 3 lines, n = 2 when empty gives "", while n = 5 is a parameter error.
    if (got <= 0) {
        LRESULT lines;
        BRM_SEND(w, EM_GETLINECOUNT, 0, 0, lines);
        if (n > lines)
            return FrParam(0);
        got = 0;
    }
    return ret.Set(s.c_str(), static_cast<size_t>(got)) ? FrOk : FrOutOfMemory;
}

FResult BifEditGetSelectedText(BRM_CONTROL_PARAMS, StrRet ret) {
    BRM_FIND(w);
    DWORD start = 0, end = 0;
    LRESULT r;
    BRM_SEND(w, EM_GETSEL, &start, &end, r);
    // An empty selection returns FrOk without setting ret.
    if (end < start)
        return kFailed;
    if (end == start)
        return FrOk;
    bool ok;
    // The whole text is read and the selection sliced out of it. A selection reaching past the
    // text read gives kFailed.
    std::wstring text = ReadText(w, ok);
    if (!ok || text.size() < end)
        return kFailed;
    return ret.Set(text.c_str() + start, end - start) ? FrOk : FrOutOfMemory;
}

// --- MenuSelect ---

namespace {

// element matches when it equals the first length characters of the item text, ignoring case under
// the user's locale. The text is tried as shown, then with & marks removed and "&&" kept as one
// "&". So "file" fails against "&File\tCtrl+F" but matches its plain form "File\tCtrl+F".
bool ItemMatches(const Char* element, size_t length, const std::wstring& text) {
    auto same = [&](const std::wstring& t) {
        return t.size() >= length &&
               CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, t.c_str(), static_cast<int>(length), element,
                              static_cast<int>(length)) == CSTR_EQUAL;
    };
    if (same(text))
        return true;
    std::wstring plain;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'&') {
            if (i + 1 < text.size() && text[i + 1] == L'&')
                plain += text[++i];
            continue;
        }
        plain += text[i];
    }
    return same(plain);
}

}  // namespace

FResult BifMenuSelect(Opt<ValueToken*> winTitle, Opt<const Char*> winText, const Char* menu, Opt<const Char*> sub1,
                      Opt<const Char*> sub2, Opt<const Char*> sub3, Opt<const Char*> sub4, Opt<const Char*> sub5,
                      Opt<const Char*> sub6, Opt<const Char*> excludeTitle, Opt<const Char*> excludeText) {
    HWND window;
    if (FResult fr = TargetWindow(winTitle, winText, excludeTitle, excludeText, FindLast::No, window); fr.code)
        return fr;
    // Unset submenu parameters become null.
    const Char* path[7] = {menu, sub1 ? *sub1 : nullptr, sub2 ? *sub2 : nullptr, sub3 ? *sub3 : nullptr,
                           sub4 ? *sub4 : nullptr, sub5 ? *sub5 : nullptr, sub6 ? *sub6 : nullptr};
    // last is the index of the last non-empty element; later empty ones are ignored.
    int last = 0;
    for (int i = 0; i < 7; ++i)
        if (path[i] && *path[i])
            last = i;
    // A Menu of "0&" means the window's system menu. Its element is then skipped, so SubMenu1
    // picks from the system menu's first level. With "0&" alone the loop never runs, and the zero
    // id below gives a parameter error.
    const bool system = CompareFoldAZ(menu, L"0&") == 0;
    HMENU current = system ? GetSystemMenu(window, FALSE) : GetMenu(window);
    if (!current || !IsMenu(current)) {
        (void)RaiseMsg(ClassId::Error, Msg::NonexistentMenu);
        return FrFail;
    }
    int first = system ? 1 : 0;
    UINT id = 0;
    for (int i = first; i <= last; ++i) {
        // The parameter numbers of the path: Menu is the third, SubMenu1 to SubMenu6 follow.
        const int param = 2 + i;
        const Char* element = path[i] ? path[i] : L"";
        size_t length = wcslen(element);
        int count = GetMenuItemCount(current), found = -1;
        // An element ending in "&" selects by 1-based position, so "2&" is the second item. _wtoi
        // reads the leading digits, and a position out of range is not found.
        if (length && element[length - 1] == L'&') {
            int position = _wtoi(element) - 1;
            if (position >= 0 && position < count)
                found = position;
        } else {
            for (int k = 0; k < count && found < 0; ++k) {
                Char text[kMaxMenuText + 1];
                int n = GetMenuStringW(current, static_cast<UINT>(k), text, kMaxMenuText + 1, MF_BYPOSITION);
                if (n > 0 && ItemMatches(element, length, std::wstring(text, static_cast<size_t>(n))))
                    found = k;
            }
        }
        if (found < 0)
            return FrParam(param);
        // A submenu is entered and the walk goes on, but a path that ends on a submenu is a
        // parameter error on that element.
        if (HMENU sub = GetSubMenu(current, found)) {
            current = sub;
            if (i == last)
                return FrParam(param);
            continue;
        }
        id = GetMenuItemID(current, found);
        // A command item reached before the path's end is a parameter error on the last element.
        if (i != last)
            return FrParam(2 + last);
        break;
    }
    // An id of 0 is rejected rather than posted.
    if (!id)
        return FrParam(2 + last);
    // The command is posted, not sent, so the call returns without waiting for the window to act
    // on it.
    if (!PostMessageW(window, system ? WM_SYSCOMMAND : WM_COMMAND, id, 0))
        return FrWin32(0);
    return FrOk;
}

}  // namespace brm
