// The control of a Control function: by handle, by ClassNN or by its text; and a control's ClassNN.
#include "system/ControlLookup.h"
#include <string>
#include <utility>
#include <vector>
#include "base/SortedTable.h"
#include "exec/Raise.h"
#include "expr/Conversions.h"
#include "runtime/PseudoThread.h"
#include "system/WindowSearch.h"

namespace brm {

namespace {

// Search state for a ClassNN such as "Edit2": the wanted text, the control found, and a running
// count per class name in enumeration order.
struct ClassNNSearch {
    const Char* wanted;
    size_t wantedLength;
    HWND found = nullptr;
    std::vector<std::pair<std::wstring, int>> counts = {};
};

BOOL CALLBACK FindByClassNN(HWND child, LPARAM param) {
    auto& s = *reinterpret_cast<ClassNNSearch*>(param);
    std::wstring cls = ClassOf(child);
    // Only a child whose class name is shorter than the wanted text and matches its start under
    // CompareFoldAZ counts, so at least one character is left for the number.
    if (cls.size() >= s.wantedLength || CompareFoldAZ(cls.c_str(), cls.size(), s.wanted, cls.size()) != 0)
        return TRUE;
    int* count = nullptr;
    for (auto& entry : s.counts)
        if (entry.first == cls)
            count = &entry.second;
    // The first child seen of a class gets a new entry starting at 0.
    if (!count) {
        s.counts.push_back({cls, 0});
        count = &s.counts.back().second;
    }
    Char digits[16];
    // The count is raised before it is formatted, so the first child of a class is 1. For "Edit2",
    // the first Edit child gives "1" and is skipped; the second gives "2" and matches.
    FormatMessageText(digits, 16, L"%d", ++*count);
    const Char* rest = s.wanted + cls.size();
    // The whole remainder must equal the digits, so "Edit12" does not match the first Edit child.
    if (CompareFoldAZ(digits, wcslen(digits), rest, wcslen(rest)) == 0) {
        s.found = child;
        return FALSE;
    }
    return TRUE;
}

struct TextSearch {
    const Char* wanted;
    HWND found = nullptr;
};

BOOL CALLBACK FindByText(HWND child, LPARAM param) {
    auto& s = *reinterpret_cast<TextSearch*>(param);
    std::wstring text = WindowTitle(child);
    // An empty wanted text accepts the first child; otherwise the thread's title match mode
    // decides.
    if (!*s.wanted || TitleMatches(text, s.wanted, g_thread->settings.titleMatchMode)) {
        s.found = child;
        return FALSE;
    }
    return TRUE;
}

struct SameClass {
    HWND control;
    const std::wstring* cls;
    int position = 0;
    bool done = false;
};

BOOL CALLBACK CountSameClass(HWND child, LPARAM param) {
    auto& s = *reinterpret_cast<SameClass*>(param);
    // Same-class children up to and including the control are counted, so the position is 1-based.
    if (ClassOf(child) == *s.cls)
        ++s.position;
    if (child == s.control) {
        s.done = true;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

FResult TargetControl(const Opt<ValueToken*>& control, const Opt<ValueToken*>& winTitle, const Opt<const Char*>& text,
                      const Opt<const Char*>& excludeTitle, const Opt<const Char*>& excludeText,
                      ControlRequired required, HWND& out) {
    out = nullptr;
    // A non-string control may be a window handle, loaded as a WinTitle would be.
    if (control && TokenKind(**control) != SymString) {
        WinTitleArg handle;
        if (LoadWinTitle(control, handle) != Status::Ok)
            return FrFail;
        if (handle.isHandle) {
            // A null or HWND_BROADCAST handle is treated as no window.
            if (!handle.hwnd || handle.hwnd == HWND_BROADCAST)
                return RaiseWindowNotFound(handle.text);
            out = handle.hwnd;
            return FrOk;
        }
    }
    HWND window;
    if (FResult fr = TargetWindow(winTitle, text, excludeTitle, excludeText, FindLast::No, window); fr.code)
        return fr;
    Char buffer[kScratchChars];
    const Char* name = control ? TokenToString(**control, buffer) : L"";
    // With no control name, the target window itself is the result.
    if (!*name) {
        out = window;
        return FrOk;
    }
    size_t length = wcslen(name);
    // A ClassNN search is tried only when the name ends in a digit. `length` is at least 1 here
    // because empty names returned above.
    if (name[length - 1] >= L'0' && name[length - 1] <= L'9') {
        ClassNNSearch s{name, length};
        EnumChildWindows(window, FindByClassNN, reinterpret_cast<LPARAM>(&s));
        out = s.found;
    }
    // Text search covers names without a trailing digit and ClassNN names that matched no child.
    if (!out) {
        TextSearch s{name};
        EnumChildWindows(window, FindByText, reinterpret_cast<LPARAM>(&s));
        out = s.found;
    }
    // When a control is not required, a miss returns FrOk with `out` null.
    if (!out && required == ControlRequired::Yes) {
        (void)RaiseMsg(ClassId::TargetError, Msg::TargetControlNotFound, name);
        return FrFail;
    }
    return FrOk;
}

bool ControlClassNN(HWND control, Char* out, size_t size) {
    HWND top = control;
    // Climbs parents while the window has WS_CHILD, to reach its top-level window.
    while (top && (GetWindowLongW(top, GWL_STYLE) & WS_CHILD))
        top = GetParent(top);
    std::wstring cls = ClassOf(control);
    if (!top || cls.empty())
        return false;
    SameClass s{control, &cls};
    EnumChildWindows(top, CountSameClass, reinterpret_cast<LPARAM>(&s));
    if (!s.done)
        return false;
    // For example, the control that is the third "Button" descendant gives "Button3".
    FormatMessageText(out, size, L"%s%d", cls.c_str(), s.position);
    return true;
}

}  // namespace brm
