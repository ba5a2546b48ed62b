// The window options of Gui() and Opt, and Show with its options: the styles, owner and parent, the
// tracking sizes, and the first Show's sizing and centring.
#include <commctrl.h>
#include <cwchar>
#include "base/Messages.h"
#include "base/OptionWords.h"
#include "base/SortedTable.h"
#include "runtime/MessageLoop.h"
#include "runtime/PseudoThread.h"
#include "runtime/ShellHooks.h"
#include "system/ControlLookup.h"
#include "system/WindowSearch.h"
#include "ui/DialogCommon.h"
#include "ui/GuiLayout.h"
#include "ui/GuiParams.h"
#include "ui/GuiWindow.h"

namespace brm {

namespace {


// A decimal or 0x-hex integer making up the whole text; false for anything else.
bool WholeNumber(const Char* start, size_t length, int64_t& value) {
    if (!length || length > 40) return false;
    Char buffer[48];
    wmemcpy(buffer, start, length);
    buffer[length] = 0;
    if (IsNumeric(buffer) != NumericKind::Integer) return false;
    value = ParseInt64(buffer);
    return true;
}

// A control's own visibility: IsWindowVisible also asks its parents, and the first Show measures the
// controls while the Gui window itself is still hidden.
bool ShownByStyle(HWND control) {
    return (GetWindowLongW(control, GWL_STYLE) & WS_VISIBLE) != 0;
}

RECT WorkArea() {
    RECT r{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0);
    return r;
}

}  // namespace

// --- Window options ---

Status GuiType::ApplyWindowOptions(const Char* options, bool& lastFound, int& ownDialogs) {
    // Works on copies of the two style words and stores them only after every word has parsed, so
    // an invalid word returns with m_style and m_exStyle as they were; fields set directly, such
    // as m_owner or m_minW, keep changes made by earlier words of the same call.
    DWORD style = m_style, exStyle = m_exStyle;
    int frameW = 0, frameH = 0;  // bit 1 the minimum, bit 2 the maximum: a client size given now
    const Char* p = options;
    const Char* start;
    size_t length;
    while (NextOptionWord(p, start, length)) {
        bool add = true;
        // A leading + or - chooses between adding and removing; a word with no sign adds.
        if (*start == L'+' || *start == L'-') {
            add = *start == L'+';
            ++start;
            --length;
        }
        if (length > 256) length = 256;
        // Adding ORs the bits in and removing clears them, so "-Border" takes WS_BORDER away even
        // when another word set it earlier.
        auto setBits = [&](DWORD& target, DWORD bits) { target = add ? target | bits : target & ~bits; };
        size_t rest;
        int64_t n;
        // Matches "Owner" alone, which owns the window by the main window, or "Owner" followed by
        // a decimal or 0x-hex window handle. "-Owner" drops the owner and, for a child, turns it
        // back into a top-level popup and detaches it from its parent.
        if (WordStarts(start, length, L"Owner", rest) && (length == rest || WholeNumber(start + rest, length - rest, n))) {
            if (!add) {
                m_owner = nullptr;
                if (m_isChild) {
                    m_isChild = false;
                    style = (style & ~WS_CHILD) | WS_POPUP;
                    if (m_hwnd) SetParent(m_hwnd, nullptr);
                }
            } else if (length == rest) {
                m_owner = g_mainWindow;
            } else {
                HWND owner = reinterpret_cast<HWND>(static_cast<uintptr_t>(n));
                if (!IsWindow(owner) || (m_hwnd && owner == m_hwnd)) return RaiseBadOption(start, length, Msg::InvalidOwner);
                m_owner = owner;
            }
            // For a top-level window GWLP_HWNDPARENT is its owner, so this changes the live owner.
            // A child keeps its parent, which SetParent handles.
            if (m_hwnd && !m_isChild) SetWindowLongPtrW(m_hwnd, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(m_owner));
        } else if (WordStarts(start, length, L"Parent", rest) && (length == rest || WholeNumber(start + rest, length - rest, n))) {
            // "+Parent" needs a handle and is rejected without one; "-Parent" undoes a parent the
            // same way "-Owner" does.
            if (!add || length == rest) {
                if (!add) {
                    m_owner = nullptr;
                    if (m_isChild) {
                        m_isChild = false;
                        style = (style & ~WS_CHILD) | WS_POPUP;
                        if (m_hwnd) SetParent(m_hwnd, nullptr);
                    }
                    continue;
                }
                return RaiseBadOption(start, length, Msg::InvalidOwner);
            }
            // The parent also becomes m_owner, and WS_POPUP is swapped for WS_CHILD in the copy,
            // which is written to the window at the end.
            HWND parent = reinterpret_cast<HWND>(static_cast<uintptr_t>(n));
            if (!IsWindow(parent) || (m_hwnd && parent == m_hwnd)) return RaiseBadOption(start, length, Msg::InvalidOwner);
            m_owner = parent;
            m_isChild = true;
            style = (style & ~WS_POPUP) | WS_CHILD;
            if (m_hwnd) SetParent(m_hwnd, parent);
        } else if (WordIs(start, length, L"AlwaysOnTop")) {
            // A live window's topmost state is changed through its z-order with SetWindowPos; the
            // bit keeps m_exStyle in step for a window made later.
            setBits(exStyle, WS_EX_TOPMOST);
            if (m_hwnd)
                SetWindowPos(m_hwnd, add ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        } else if (WordIs(start, length, L"Border")) {
            setBits(style, WS_BORDER);
        } else if (WordIs(start, length, L"Caption")) {
            setBits(style, WS_CAPTION);
        } else if (WordIs(start, length, L"Disabled")) {
            setBits(style, WS_DISABLED);
            // "+Disabled" passes FALSE, disabling the window, and "-Disabled" enables it.
            if (m_hwnd) EnableWindow(m_hwnd, !add);
        } else if (WordIs(start, length, L"LastFound")) {
            lastFound = true;
        } else if (WordIs(start, length, L"MaximizeBox")) {
            // The maximize and minimize boxes show only with a system menu, so adding a box also
            // adds WS_SYSMENU; removing a box leaves the system menu.
            if (add) style |= WS_MAXIMIZEBOX | WS_SYSMENU;
            else style &= ~WS_MAXIMIZEBOX;
        } else if (WordIs(start, length, L"MinimizeBox")) {
            if (add) style |= WS_MINIMIZEBOX | WS_SYSMENU;
            else style &= ~WS_MINIMIZEBOX;
        } else if (WordStarts(start, length, L"MinSize", rest) || WordStarts(start, length, L"MaxSize", rest)) {
            // The second letter tells the two words apart: 'i' in "MinSize", 'a' in "MaxSize",
            // with | 0x20 folding upper case.
            const bool min = (start[1] | 0x20) == L'i';
            int32_t& w = min ? m_minW : m_maxW;
            int32_t& h = min ? m_minH : m_maxH;
            // "-MinSize" or "-MaxSize" clears both dimensions of that limit.
            if (!add) {
                w = h = kSizeUnset;
                continue;
            }
            const Char* size = start + rest;
            size_t sizeLength = length - rest;
            // With no size, a shown window's current outer size becomes the limit; before the
            // first Show the kSizeOfFirstShow marker is stored, and Show replaces it with the size
            // it gives the window.
            if (!sizeLength) {
                if (m_hwnd && !m_firstShow) {
                    RECT r;
                    GetWindowRect(m_hwnd, &r);
                    w = r.right - r.left;
                    h = r.bottom - r.top;
                } else {
                    w = h = kSizeOfFirstShow;
                }
                continue;
            }
            // Splits at the first 'x' or 'X'. "MinSize300x200" gives 300 and 200, "MinSize300x"
            // and "MinSize300" only a width (no x leaves x at sizeLength), and "MinSizex200" only
            // a height.
            size_t x = 0;
            while (x < sizeLength && (size[x] | 0x20) != L'x') ++x;
            int64_t cw = 0, ch = 0;
            bool haveW = x > 0, haveH = x + 1 < sizeLength;
            if ((haveW && !WholeNumber(size, x, cw)) || (haveH && !WholeNumber(size + x + 1, sizeLength - x - 1, ch)))
                return RaiseBadOption(start, length);
            // Client sizes: the frame is added once the new styles are in place for a shown window, else
            // by the first Show.
            if (haveW) w = Scale(static_cast<int>(cw)), frameW |= min ? 1 : 2;
            if (haveH) h = Scale(static_cast<int>(ch)), frameH |= min ? 1 : 2;
        } else if (WordIs(start, length, L"OwnDialogs")) {
            // Handed back through the caller's ownDialogs instead of being stored on the Gui.
            ownDialogs = add ? 1 : 0;
        } else if (WordIs(start, length, L"Resize")) {
            // Resize toggles the maximize box with the sizing border, so "-Resize" removes both.
            setBits(style, WS_SIZEBOX | WS_MAXIMIZEBOX);
        } else if (WordIs(start, length, L"SysMenu")) {
            setBits(style, WS_SYSMENU);
        } else if (WordIs(start, length, L"Theme")) {
            m_theme = add;
        } else if (WordIs(start, length, L"ToolWindow")) {
            setBits(exStyle, WS_EX_TOOLWINDOW);
        } else if (WordIs(start, length, L"DPIScale")) {
            m_dpiScale = add;
        } else if ((*start | 0x20) == L'e' && WholeNumber(start + 1, length - 1, n)) {
            setBits(exStyle, static_cast<DWORD>(n));
        } else if (WholeNumber(start, length, n)) {
            setBits(style, static_cast<DWORD>(n));
        } else {
            return RaiseBadOption(start, length);
        }
    }
    // The live window is touched only when a bit really changed.
    bool changed = style != m_style || exStyle != m_exStyle;
    m_style = style;
    m_exStyle = exStyle;
    if (m_hwnd && changed) {
        SetWindowLongW(m_hwnd, GWL_STYLE, static_cast<LONG>(style));
        SetWindowLongW(m_hwnd, GWL_EXSTYLE, static_cast<LONG>(exStyle));
        // SWP_FRAMECHANGED makes a shown, non-minimized window recompute its frame for the new
        // styles; the repaint is requested in every case.
        if (IsWindowVisible(m_hwnd) && !IsIconic(m_hwnd))
            SetWindowPos(m_hwnd, nullptr, 0, 0, 0, 0,
                         SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
        InvalidateRect(m_hwnd, nullptr, TRUE);
    }
    // Measured after the new styles are written, so a Caption or Border change in the same call
    // counts. An outer width of 316 over a client width of 300 gives fw 16, so "MinSize300" ends
    // as 316. Before the first Show the frame is added by Show instead.
    if (m_hwnd && !m_firstShow && (frameW || frameH)) {
        RECT outer, inner;
        GetWindowRect(m_hwnd, &outer);
        GetClientRect(m_hwnd, &inner);
        const int fw = (outer.right - outer.left) - inner.right, fh = (outer.bottom - outer.top) - inner.bottom;
        if (frameW & 1) m_minW += fw;
        if (frameW & 2) m_maxW += fw;
        if (frameH & 1) m_minH += fh;
        if (frameH & 2) m_maxH += fh;
    }
    return Status::Ok;
}

// --- Show ---

namespace {

// A control's text as the user reads it: "&&" is a literal ampersand, a single one marks the access key.
std::wstring ReadableText(HWND hwnd) {
    // Text past 127 characters is cut off.
    Char text[128];
    const int n = GetWindowTextW(hwnd, text, 128);
    std::wstring out;
    for (int i = 0; i < n; ++i) {
        // An '&' skips itself and keeps the next character, so "&Save && Exit" reads as "Save &
        // Exit"; a lone '&' at the very end is kept.
        if (text[i] == L'&' && i + 1 < n) ++i;
        if (text[i] == L'\r' || text[i] == L'\n') text[i] = L' ';
        out += text[i];
    }
    return out;
}

// A shown window keeps the script running: on a display no one sees, say what waits there and which
// buttons it offers, as the standard dialogs' note does.
void NoteShownWindow(const GuiType& gui) {
    // Nothing is noted when the display is seen.
    if (!DisplayUnseen()) return;
    Char title[256];
    const int n = GetWindowTextW(gui.m_hwnd, title, 256);
    std::wstring buttons;
    // Only buttons visible right now are listed, so buttons on hidden Tab pages are left out.
    for (GuiControlType* c : gui.m_controls) {
        if (c->m_type != GuiCtl::Button || !IsWindowVisible(c->m_hwnd)) continue;
        if (!buttons.empty()) buttons += L", ";
        buttons += ReadableText(c->m_hwnd);
    }
    // With no visible button, the note names the main-window close message instead, and the
    // default button is not named.
    if (buttons.empty()) buttons = MessageText(Msg::MainWindowClose);
    else if (GuiControlType* d = gui.ControlAt(gui.m_defaultButton))
        buttons += L" (default " + ReadableText(d->m_hwnd) + L")";
    NoteUnseenWindow(DialogNote{MessageText(Msg::DialogGuiWindow), std::wstring(title, n > 0 ? static_cast<size_t>(n) : 0),
                                L"text", std::wstring(), std::move(buttons), std::wstring()});
}

}  // namespace

// Parses every option before touching the window. Then it sizes and places the window, shows it in
// the chosen state, activates it, and on the first Show gives the focus.
Status GuiType::Show(const Char* options) {
    int x = kSizeUnset, y = kSizeUnset, w = kSizeUnset, h = kSizeUnset;
    bool centerX = false, centerY = false, autoSize = false;
    // -1 means no state word was given; when several appear, the last one wins.
    int state = -1;
    for (const Char* p = options; *p;) {
        if (*p == L' ' || *p == L'\t') {
            ++p;
            continue;
        }
        // Compares case-insensitively and needs no blank after the word, so "AutoSizeCenter" reads
        // as two words. wcsnlen makes text shorter than the word fail.
        auto match = [&](const Char* word) {
            size_t n = wcslen(word);
            if (CompareFoldAZ(p, wcsnlen(p, n), word, n) != 0) return false;
            p += n;
            return true;
        };
        if (match(L"AutoSize")) autoSize = true;
        else if (match(L"Center")) centerX = centerY = true;
        else if (match(L"Minimize")) state = SW_MINIMIZE;
        else if (match(L"Maximize")) state = SW_MAXIMIZE;
        else if (match(L"Restore")) state = SW_RESTORE;
        else if (match(L"NoActivate")) state = SW_SHOWNOACTIVATE;
        else if (match(L"NA")) state = SW_SHOWNA;
        else if (match(L"Hide")) state = SW_HIDE;
        else {
            Char letter = static_cast<Char>(*p | 0x20);
            if (letter == L'x' || letter == L'y' || letter == L'w' || letter == L'h') {
                ++p;
                // "xCenter" or "yCenter" centres along one axis only.
                if ((letter == L'x' || letter == L'y') && match(L"Center")) {
                    (letter == L'x' ? centerX : centerY) = true;
                    continue;
                }
                Char* end;
                // Decimal with an optional sign, so "x-20" is valid. A letter with no number is
                // reported from the letter up to the next blank.
                long long v = wcstoll(p, &end, 10);
                if (end == p) return RaiseBadOption(p - 1, wcscspn(p - 1, L" \t"));
                p = end;
                if (v < INT32_MIN || v > INT32_MAX) continue;  // counts as unset
                int n = static_cast<int>(v);
                switch (letter) {
                case L'x': x = n; break;
                case L'y': y = n; break;
                // Widths and heights are DPI-scaled; x and y are used as given.
                case L'w': w = Scale(n); break;
                default: h = Scale(n); break;
                }
            } else {
                return RaiseBadOption(p, wcscspn(p, L" \t"));
            }
        }
    }
    // Option errors are raised before a missing window is.
    if (!m_hwnd) return RaiseMsg(ClassId::Error, Msg::GuiNoWindow);
    Ref<GuiType> hold = Ref<GuiType>::Borrow(this);
    HWND hwnd = m_hwnd;
    const bool wasMinimized = IsIconic(hwnd), wasMaximized = IsZoomed(hwnd);
    // With no state word, a minimized window is restored, a maximized one stays maximized, and any
    // other is shown normally.
    if (state < 0) state = wasMinimized ? SW_RESTORE : wasMaximized ? SW_SHOW : SW_SHOWNORMAL;
    bool shownEarly = false;
    // Hiding, and leaving a minimized or maximized state, happen before the measuring below, so
    // the rectangle read next is the restored one; shownEarly prevents a second ShowWindow.
    if (state == SW_HIDE || ((state == SW_SHOWNOACTIVATE || state == SW_RESTORE) && (wasMinimized || wasMaximized))) {
        ShowWindow(hwnd, state);
        shownEarly = true;
    }
    // Kept before m_firstShow is cleared at the end, so it stays true for the whole first call.
    const bool first = m_firstShow;
    if (first) {
        EnsureMargins();
        // Tab controls made without a size enclose their pages' controls.
        for (GuiControlType* tab : m_controls)
            if (tab->IsTab()) AutoSizeTab(this, tab);
    }
    RECT current;
    GetWindowRect(hwnd, &current);
    // A child is placed in its parent's client coordinates, which MoveWindow expects, so its
    // screen rectangle is mapped there.
    if (m_isChild) MapWindowPoints(nullptr, GetParent(hwnd), reinterpret_cast<POINT*>(&current), 2);
    int newX = current.left, newY = current.top;
    int newW = current.right - current.left, newH = current.bottom - current.top;
    // Sizing is skipped only when a minimized window is being hidden.
    if (!IsIconic(hwnd) || state != SW_HIDE) {
        RECT client;
        GetClientRect(hwnd, &client);
        int statusHeight = 0;
        // Checked by style, since on the first Show the Gui window is still hidden.
        if (m_statusBar && ShownByStyle(m_statusBar->m_hwnd)) {
            RECT sr;
            GetWindowRect(m_statusBar->m_hwnd, &sr);
            statusHeight = sr.bottom - sr.top;
        }
        int cw = w, ch = h;
        // Uses the far edges of the visible controls placed directly in the window, skipping Tab3
        // page dialogs and the status bar. A control reaching x 250 with m_marginX 10 gives a
        // client width of 260, and an explicit w or h still wins.
        if (autoSize) {
            int right = 0, bottom = 0;
            for (GuiControlType* c : m_controls) {
                if (c == m_statusBar || !ShownByStyle(c->m_hwnd) || GetParent(c->m_hwnd) != hwnd) continue;
                RECT cr;
                GetWindowRect(c->m_hwnd, &cr);
                MapWindowPoints(nullptr, hwnd, reinterpret_cast<POINT*>(&cr), 2);
                if (cr.right > right) right = cr.right;
                if (cr.bottom > bottom) bottom = cr.bottom;
            }
            EnsureMargins();
            if (cw == kSizeUnset) cw = right + m_marginX;
            if (ch == kSizeUnset) ch = bottom + m_marginY + statusHeight;
        }
        // Without AutoSize, the first Show fits the extent of the added controls plus margins;
        // later Shows keep the current client size.
        if (cw == kSizeUnset) cw = first ? m_maxRight + m_marginX : client.right;
        if (ch == kSizeUnset) ch = first ? m_maxBottom + m_marginY + statusHeight : client.bottom;
        RECT frame{0, 0, cw, ch};
        DWORD style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
        // Turns the client size into an outer size for the current styles and menu; scroll bar
        // sizes are added separately.
        AdjustWindowRectEx(&frame, style, GetMenu(hwnd) != nullptr, static_cast<DWORD>(GetWindowLongW(hwnd, GWL_EXSTYLE)));
        newW = frame.right - frame.left;
        newH = frame.bottom - frame.top;
        if (style & WS_HSCROLL) newH += GetSystemMetrics(SM_CYHSCROLL);
        if (style & WS_VSCROLL) newW += GetSystemMetrics(SM_CXVSCROLL);
        RECT area;
        if (m_isChild) GetClientRect(GetParent(hwnd), &area);
        else area = WorkArea();
        // Only a size left to the code is clamped to the work area; an explicit w or h may exceed
        // it.
        if (first && !m_isChild) {
            if (w == kSizeUnset && newW > area.right - area.left) newW = area.right - area.left;
            if (h == kSizeUnset && newH > area.bottom - area.top) newH = area.bottom - area.top;
        }
        if (x != kSizeUnset) newX = x;
        if (y != kSizeUnset) newY = y;
        // The first Show centres any axis with no explicit coordinate. A work area from 0 to 1920
        // and newW 400 gives newX 760; a child is centred in its parent's client area.
        if (centerX || (first && x == kSizeUnset)) newX = area.left + (area.right - area.left - newW) / 2;
        if (centerY || (first && y == kSizeUnset)) newY = area.top + (area.bottom - area.top - newH) / 2;
        if (first) {
            RECT f{0, 0, 0, 0};
            AdjustWindowRectEx(&f, style, GetMenu(hwnd) != nullptr, static_cast<DWORD>(GetWindowLongW(hwnd, GWL_EXSTYLE)));
            int fw = f.right - f.left, fh = f.bottom - f.top;
            // The kSizeOfFirstShow marker becomes the outer size just worked out. A client-size
            // limit given before the first Show gets the frame thickness, measured from an empty
            // client rectangle, added on.
            auto resolve = [&](int32_t& v, int shown, int frameAdd) {
                if (v == kSizeOfFirstShow) v = shown;
                else if (v != kSizeUnset) v += frameAdd;
            };
            resolve(m_minW, newW, fw);
            resolve(m_minH, newH, fh);
            resolve(m_maxW, newW, fw);
            resolve(m_maxH, newH, fh);
        }
        // The window is moved only when something differs. A maximized window is restored first so
        // the new rectangle takes effect, and it is repainted only if visible.
        if (newX != current.left || newY != current.top || newW != current.right - current.left ||
            newH != current.bottom - current.top) {
            if (IsZoomed(hwnd)) ShowWindow(hwnd, SW_RESTORE);
            MoveWindow(hwnd, newX, newY, newW, newH, IsWindowVisible(hwnd));
        }
    }
    if (!shownEarly) {
        // Minimizing the foreground window first passes a deactivation to the default dialog
        // procedure, so the dialog manager's deactivate handling runs before the window is
        // minimized.
        if (state == SW_MINIMIZE && GetForegroundWindow() == hwnd)
            DefDlgProcW(hwnd, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), 0);
        ShowWindow(hwnd, state);
    }
    UpdateVisibility();
    // Only the showing states activate the window, and only when it is not already in the
    // foreground; NoActivate, NA, Minimize and Hide leave activation alone.
    if (!m_isChild && GetForegroundWindow() != hwnd &&
        (state == SW_SHOWNORMAL || state == SW_MAXIMIZE || state == SW_SHOW || state == SW_RESTORE))
        ActivateWindow(hwnd, KeepMinimized::No);
    // On the first Show, focus is set unless it already rests on one of this Gui's controls. It
    // goes to the default button, else the first tab-stop control, else the window itself.
    if (first && state != SW_HIDE && !m_isChild) {
        HWND focus = GetFocus();
        uint32_t i = focus ? FindControl(focus) : kNoControl;
        if (i == kNoControl) {
            // The first control that takes the keyboard, as the dialog manager would choose it.
            HWND next = GetNextDlgTabItem(hwnd, nullptr, FALSE);
            if (m_defaultButton != kNoControl) next = m_controls[m_defaultButton]->m_hwnd;
            SetFocus(next ? next : hwnd);
        }
    }
    // Cleared only after sizing, so later Shows keep the size the window then has.
    m_firstShow = false;
    if (!m_isChild && IsWindowVisible(hwnd)) NoteShownWindow(*this);
    PumpMessages(-1, PumpMode::Timed);
    return Status::Ok;
}

}  // namespace brm
