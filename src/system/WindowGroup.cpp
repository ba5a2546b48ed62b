// Window groups: GroupAdd, the group criterion of a WinTitle, and activating, deactivating and closing a
// group's windows in turn.
#include "system/WindowGroup.h"
#include <algorithm>
#include <memory>
#include <string>
#include <vector>
#include "base/SortedTable.h"
#include "exec/Raise.h"
#include "runtime/MessageLoop.h"
#include "runtime/PseudoThread.h"
#include "system/WindowSearch.h"

namespace brm {

namespace {

// CheckGroupName refuses a name longer than this many characters. It refuses the empty name too.
constexpr size_t kMaxGroupName = 253;
// Caps s_history. Once it is full, new windows are no longer recorded, so a window past the cap
// can be visited again in the same series.
constexpr size_t kMaxGroupHistory = 500;
// A group whose spec names a group that names it back would recurse for ever: deeper nesting matches nothing.
constexpr int kMaxGroupNesting = 16;

// The groups are never freed, so every WindowGroup pointer that FindGroup hands out stays valid
// for the life of the process. This includes the one in s_historyGroup and those held in parsed
// criteria.
std::vector<std::unique_ptr<WindowGroup>> s_groups;  // in creation order; never freed
// The windows a series of GroupActivate or GroupDeactivate calls has visited, and whose group they were.
std::vector<HWND> s_history;
// The group that s_history belongs to. UseGroup clears the history as soon as a different group is
// used.
WindowGroup* s_historyGroup = nullptr;
// Counts nested WindowMatchesGroup calls. A group spec that uses brm_group re-enters
// WindowMatchesGroup through SpecMatches and MatchTest.
int s_groupDepth = 0;

bool IsBlank(Char c) { return c == L' ' || c == L'\t'; }

// A linear search, which is enough because the history holds at most kMaxGroupHistory handles.
bool Visited(const std::vector<HWND>* windows, HWND hwnd) {
    return std::find(windows->begin(), windows->end(), hwnd) != windows->end();
}

}  // namespace

// Names compare case-insensitively, so "Editors" and "editors" are one group. Returns null when no
// group has the name.
WindowGroup* FindGroup(const Char* name) {
    for (auto& g : s_groups)
        if (lstrcmpiW(g->name.c_str(), name) == 0)
            return g.get();
    return nullptr;
}

// A window matches when any one spec matches, and the specs are tried in the order GroupAdd added
// them. A null group, or nesting as deep as kMaxGroupNesting, matches nothing. The depth is
// restored before returning, so the next top-level call starts at zero.
bool WindowMatchesGroup(HWND hwnd, WindowGroup* group) {
    if (!group || s_groupDepth >= kMaxGroupNesting)
        return false;
    ++s_groupDepth;
    bool match = false;
    for (const WindowSpec& spec : group->specs)
        if (SpecMatches(hwnd, spec)) {
            match = true;
            break;
        }
    --s_groupDepth;
    return match;
}

namespace {

struct GroupCollect {
    WindowGroup* group;
    bool seeHidden;
    std::vector<HWND>* out;
};

// EnumWindows callback. It returns TRUE every time, so every top-level window is visited and every
// member is collected in Z-order.
BOOL CALLBACK CollectGroupWindow(HWND w, LPARAM param) {
    auto& c = *reinterpret_cast<GroupCollect*>(param);
    // Hidden or cloaked windows are skipped unless seeHidden is set. The visibility test runs
    // before the costlier group match.
    if (!c.seeHidden && (!IsWindowVisible(w) || WindowIsCloaked(w)))
        return TRUE;
    if (WindowMatchesGroup(w, c.group))
        c.out->push_back(w);
    return TRUE;
}

}  // namespace

// Example: "brm_group  Editors" passes the prefix and keyword checks, title[9] is a blank, the
// extra blanks are skipped and "Editors" is looked up. "brm_groupX" and a bare "brm_group" both
// fail at title[9]. True means the text was a valid group form, even when no window was collected.
bool GroupFormWindows(const Char* title, bool seeHidden, std::vector<HWND>& out) {
    // The prefix is written as is, the keyword in any case, as everywhere in the criteria.
    if (wcsncmp(title, L"brm_", 4) != 0 || CompareFoldAZ(title + 4, L"group", 5) != 0 || !IsBlank(title[9]))
        return false;
    const Char* name = title + 9;
    while (IsBlank(*name))
        ++name;
    WindowGroup* group = FindGroup(name);
    if (!group)
        return false;
    GroupCollect collect{group, seeHidden, &out};
    EnumWindows(CollectGroupWindow, reinterpret_cast<LPARAM>(&collect));
    return true;
}

namespace {

// Raises a ValueError and returns FrFail. The first problem found decides which message is used.
FResult CheckGroupName(const Char* name) {
    size_t n = wcslen(name);
    if (!n) {
        (void)RaiseMsg(ClassId::ValueError, Msg::BlankGroupName);
        return FrFail;
    }
    if (n > kMaxGroupName) {
        (void)RaiseMsg(ClassId::ValueError, Msg::GroupNameTooLong);
        return FrFail;
    }
    Msg bad = Msg::OutOfMemory;
    bool invalid = false;
    // Only the first character is barred from being a digit; digits later in the name are allowed.
    if (name[0] >= L'0' && name[0] <= L'9') {
        bad = Msg::NameStartsWithDigit;
        invalid = true;
    } else {
        for (size_t i = 0; i < n; ++i) {
            Char c = name[i];
            // Only ASCII characters are checked, so any character at or above 128 is accepted.
            // Among ASCII, only letters, digits and the underscore pass.
            if (c < 128 && !(c == L'_' || (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'))) {
                bad = Msg::NameIllegalChar;
                invalid = true;
                break;
            }
        }
    }
    if (invalid) {
        // The name is shown in part when long, as the message would otherwise be lost in it.
        Char shown[301];
        // The explicit terminator covers the case where wcsncpy fills all 300 characters and
        // writes none.
        wcsncpy(shown, name, 300);
        shown[300] = L'\0';
        (void)RaiseFormatted(ClassId::ValueError, nullptr, bad, MessageText(Msg::KindGroup), shown);
        return FrFail;
    }
    return FrOk;
}

// An existing group is returned without checking its name again. Only a new name is validated
// before the group is appended to s_groups.
FResult FindOrCreateGroup(const Char* name, WindowGroup*& out) {
    out = FindGroup(name);
    if (out)
        return FrOk;
    if (FResult fr = CheckGroupName(name); fr.code)
        return fr;
    auto group = std::make_unique<WindowGroup>();
    group->name = name;
    out = group.get();
    s_groups.push_back(std::move(group));
    return FrOk;
}

// Both outputs are reset first. No mode, or an empty one, selects neither. "R" selects reverse,
// and "A" selects all only where allowA is set. Anything else, "RA" included, returns false, and
// the caller then reports parameter 1.
bool ParseGroupMode(const Opt<const Char*>& mode, bool allowA, bool& reverse, bool& all) {
    reverse = all = false;
    if (!mode || !**mode)
        return true;
    const Char* m = *mode;
    if ((m[0] == L'R' || m[0] == L'r') && !m[1]) {
        reverse = true;
        return true;
    }
    if (allowA && (m[0] == L'A' || m[0] == L'a') && !m[1]) {
        all = true;
        return true;
    }
    return false;
}

void UseGroup(WindowGroup* group) {
    if (s_historyGroup != group) {
        s_history.clear();
        s_historyGroup = group;
    }
}

// Duplicates are ignored, and nothing more is added once the cap is reached.
void AddToHistory(HWND hwnd) {
    if (s_history.size() < kMaxGroupHistory && !Visited(&s_history, hwnd))
        s_history.push_back(hwnd);
}

struct GroupEnum {
    WindowGroup* group;
    bool first;
    HWND found = nullptr;
};

// Skips windows already in s_history and windows outside the group. Hidden windows are skipped
// according to the thread's detectHiddenWindows setting.
BOOL CALLBACK FindInGroup(HWND w, LPARAM param) {
    auto& e = *reinterpret_cast<GroupEnum*>(param);
    if (!g_thread->settings.detectHiddenWindows && (!IsWindowVisible(w) || WindowIsCloaked(w)))
        return TRUE;
    if (Visited(&s_history, w) || !WindowMatchesGroup(w, e.group))
        return TRUE;
    e.found = w;
    // With first set, the enumeration stops at the topmost unvisited member. Otherwise it
    // continues, and found ends as the lowest such member in Z-order.
    return !e.first;
}

HWND FindGroupWindow(WindowGroup* group, bool first) {
    GroupEnum e{group, first};
    EnumWindows(FindInGroup, reinterpret_cast<LPARAM>(&e));
    return e.found;
}

// Records that activation is the group's current direction; GroupClose reads this to decide which
// way to move.
HWND GroupActivateWindow(WindowGroup* group, bool reverse) {
    group->activating = true;
    UseGroup(group);
    HWND active = GetForegroundWindow();
    // A foreground window outside the group means the series starts over, so the history is
    // dropped.
    bool activeInGroup = active && WindowMatchesGroup(active, group);
    if (activeInGroup)
        AddToHistory(active);
    else
        s_history.clear();
    // Example: with reverse set and the foreground window outside the group, the topmost member is
    // taken. In every other case the bottom-most unvisited member is taken.
    const bool first = reverse && !activeInGroup;
    HWND found = FindGroupWindow(group, first);
    // Every member has already been visited. Clearing the history lets the cycle start again, and
    // this happens once per call.
    if (!found && !s_history.empty()) {
        s_history.clear();
        found = FindGroupWindow(group, first);
    }
    if (!found)
        return nullptr;
    ActivateWindow(found, KeepMinimized::No);
    AddToHistory(found);
    WindowDelay();
    return found;
}

struct DeactivateEnum {
    WindowGroup* group;
    bool first;
    HWND found = nullptr;
};

// Keeps only windows a user could switch to. It skips invisible windows, disabled windows with no
// active popup, topmost and no-activate windows, tool windows not marked as app windows, owned
// windows, cloaked windows and the shell window.
BOOL CALLBACK FindOutsideGroup(HWND w, LPARAM param) {
    auto& e = *reinterpret_cast<DeactivateEnum*>(param);
    LONG style = GetWindowLongW(w, GWL_STYLE), ex = GetWindowLongW(w, GWL_EXSTYLE);
    if (!(style & WS_VISIBLE) || ((style & WS_DISABLED) && GetLastActivePopup(w) == w))
        return TRUE;
    if ((ex & (WS_EX_TOPMOST | WS_EX_NOACTIVATE)) || ((ex & WS_EX_TOOLWINDOW) && !(ex & WS_EX_APPWINDOW)))
        return TRUE;
    if (GetWindow(w, GW_OWNER) || WindowIsCloaked(w) || w == GetShellWindow())
        return TRUE;
    // Visited windows and group members are passed over, because deactivating moves to windows
    // outside the group.
    if (Visited(&s_history, w) || WindowMatchesGroup(w, e.group))
        return TRUE;
    e.found = w;
    return !e.first;
}

void GroupDeactivateWindow(WindowGroup* group, bool reverse) {
    group->activating = false;
    UseGroup(group);
    // The root owner is tested so that a dialog owned by a group window counts as that window.
    HWND start = GetAncestor(GetForegroundWindow(), GA_ROOTOWNER);
    if (start && WindowMatchesGroup(start, group))
        s_history.clear();
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Reverse takes the topmost candidate only while the history is empty. Otherwise the
        // bottom-most candidate is taken.
        DeactivateEnum e{group, reverse && s_history.empty()};
        EnumWindows(FindOutsideGroup, reinterpret_cast<LPARAM>(&e));
        if (e.found) {
            // The last active popup is activated so that an owned dialog comes forward with its
            // owner.
            ActivateWindow(GetLastActivePopup(e.found), KeepMinimized::No);
            AddToHistory(e.found);
            WindowDelay();
            return;
        }
        // No eligible window exists outside the group, so the taskbar is activated instead, if it
        // can be found.
        if (s_history.empty()) {
            if (HWND tray = FindWindowW(L"Shell_TrayWnd", nullptr))
                ActivateWindow(tray, KeepMinimized::No);
            return;
        }
        // A single visited window means there is nothing else to cycle to. With several, the
        // history restarts holding only the start window and a second, non-reverse pass runs.
        bool several = s_history.size() > 1;
        s_history.clear();
        if (!several)
            return;
        if (start)
            AddToHistory(start);
        reverse = false;
    }
}

}  // namespace

// Adds one spec to a group, creating the group on first use.
FResult BifGroupAdd(const Char* name, Opt<const Char*> winTitle, Opt<const Char*> winText,
                    Opt<const Char*> excludeTitle, Opt<const Char*> excludeText) {
    try {
        WindowGroup* group;
        if (FResult fr = FindOrCreateGroup(name, group); fr.code)
            return fr;
        WindowSpec member{winTitle ? *winTitle : L"", winText ? *winText : L"", excludeTitle ? *excludeTitle : L"",
                        excludeText ? *excludeText : L""};
        // An all-empty spec would match every window. Excluding "Program Manager" keeps the
        // desktop out of the group.
        if (member.title.empty() && member.text.empty() && member.excludeTitle.empty() && member.excludeText.empty())
            member.excludeTitle = L"Program Manager";
        // A spec identical to one already present is not added again, so repeated calls leave the
        // group unchanged.
        for (const WindowSpec& s : group->specs)
            if (s.title == member.title && s.text == member.text && s.excludeTitle == member.excludeTitle &&
                s.excludeText == member.excludeText)
                return FrOk;
        group->specs.push_back(std::move(member));
        return FrOk;
    } catch (const std::bad_alloc&) {
        return FrOutOfMemory;  // the group and the specs it already held stay as they were
    }
}

// Returns the activated window's handle as an integer, or 0 when no member was found. Unlike
// GroupDeactivate and GroupClose, this creates a group that does not exist yet.
FResult BifGroupActivate(const Char* name, Opt<const Char*> mode, ValueRet ret) {
    bool reverse, all;
    if (!ParseGroupMode(mode, false, reverse, all))
        return FrParam(1);
    WindowGroup* group;
    if (FResult fr = FindOrCreateGroup(name, group); fr.code)
        return fr;
    HWND found = GroupActivateWindow(group, reverse);
    ret.result->value.SetInteger(static_cast<int64_t>(reinterpret_cast<uintptr_t>(found)));
    return FrOk;
}

FResult BifGroupDeactivate(const Char* name, Opt<const Char*> mode) {
    // An empty or unknown name is reported as parameter 0, and no group is created.
    WindowGroup* group = *name ? FindGroup(name) : nullptr;
    if (!group)
        return FrParam(0);
    bool reverse, all;
    if (!ParseGroupMode(mode, false, reverse, all))
        return FrParam(1);
    GroupDeactivateWindow(group, reverse);
    return FrOk;
}

FResult BifGroupClose(const Char* name, Opt<const Char*> mode) {
    WindowGroup* group = *name ? FindGroup(name) : nullptr;
    if (!group)
        return FrParam(0);
    bool reverse, all;
    if (!ParseGroupMode(mode, true, reverse, all))
        return FrParam(1);
    // Posts WM_CLOSE to every member without waiting for any of them to close. Hidden members are
    // included only when hidden windows are detected.
    if (all) {
        std::vector<HWND> windows;
        std::wstring title = L"brm_group " + group->name;
        (void)GroupFormWindows(title.c_str(), g_thread->settings.detectHiddenWindows, windows);
        for (HWND w : windows)
            PostMessageW(w, WM_CLOSE, 0, 0);
        if (!windows.empty())
            WindowDelay();
        return FrOk;
    }
    if (group->specs.empty())
        return FrOk;
    HWND active = GetForegroundWindow();
    bool activeInGroup = active && WindowMatchesGroup(active, group);
    // Closes the foreground window when it lies on the side the last group call moved to. That
    // side is inside the group after GroupActivate and outside it after GroupDeactivate.
    if (active && (group->activating ? activeInGroup : !activeInGroup)) {
        PostMessageW(active, WM_CLOSE, 0, 0);
        constexpr DWORD kCloseWaitMs = 500;
        DWORD start = GetTickCount();
        // Waits up to 500 ms for the window to go away, pumping messages meanwhile. The unsigned
        // subtraction still gives the right interval when the tick count wraps.
        while (IsWindow(active) && GetTickCount() - start < kCloseWaitMs)
            PumpMessages(kPumpUnspecified, PumpMode::Timed);
        WindowDelay();
        if (!group->activating) {
            GroupDeactivateWindow(group, reverse);
            return FrOk;
        }
        HWND now = GetForegroundWindow();
        // Another member already came to the foreground after the close, so no further activation
        // is needed.
        if (now && now != active && WindowMatchesGroup(now, group))
            return FrOk;
    }
    // Moves on to the next window in the same direction as the last group call.
    if (group->activating)
        (void)GroupActivateWindow(group, reverse);
    else
        GroupDeactivateWindow(group, reverse);
    return FrOk;
}

}  // namespace brm
