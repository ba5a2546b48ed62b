// The WinTitle criteria and the window search every window function uses; window groups; controls.
// Criteria are parsed afresh for each search: a search is short, and groups hold their specs as text.
#include "system/WindowSearch.h"
#include "system/WindowGroup.h"
#include <dwmapi.h>
#include <cwchar>
#include <memory>
#include <new>
#include <string>
#include "base/Messages.h"
#include "base/SortedTable.h"
#include "base/UniqueHandle.h"
#include "lib/RegEx.h"
#include "objects/Array.h"
#include "objects/Object.h"
#include "runtime/MessageLoop.h"

namespace brm {

namespace {

// Parsed brm_id values are compared with this, so that the broadcast handle is not rejected as a
// non-window.
const HWND kBroadcast = reinterpret_cast<HWND>(0xFFFF);  // HWND_BROADCAST
constexpr int kMaxTitleChars = 32767;        // the longest title a window text read returns
constexpr DWORD kHungTimeoutMs = 5000;       // no window is waited on for longer than this

// Each criterion the text names sets one of these bits in Parsed::bits. CritTitle stands for the
// plain title part.
enum CriteriaBit : uint32_t { CritTitle = 1, CritId = 2, CritPid = 4, CritClass = 8, CritGroup = 16, CritExe = 32 };

}  // namespace

namespace {

bool IsBlank(Char c) { return c == L' ' || c == L'\t'; }

// The WinTitle text split into its criteria. impossible marks text that no window can meet: an id
// that is no window, two different ids, or an unknown or empty group. The searches then return
// nothing without enumerating.
struct Parsed {
    uint32_t bits = 0;
    bool impossible = false;
    std::wstring title, cls, exe;
    bool exeByName = false;
    HWND id = nullptr;
    DWORD pid = 0;
    WindowGroup* group = nullptr;
};

// Text that is not a number gives 0. A floating-point value is truncated toward zero.
int64_t TextToInteger(const Char* text, size_t length) {
    std::wstring copy(text, length);
    ValueToken t, n;
    t.SetString(copy.c_str(), static_cast<int32_t>(copy.size()));
    if (!TokenToNumber(t, n))
        return 0;
    return n.symbol == SymInteger ? n.valueInt64 : static_cast<int64_t>(n.valueDouble);
}

// The length of the keyword at p (after the prefix), or 0 when the word is no keyword.
size_t KeywordAt(const Char* p, uint32_t& bit) {
    // Example: for "pidx 5" the word is "pidx", four characters long, which equals no keyword, so
    // 0 is returned. The comparison folds case, so "PID" matches.
    static constexpr struct {
        const Char* word;
        uint32_t bit;
    } kWords[] = {{L"id", CritId}, {L"pid", CritPid}, {L"group", CritGroup}, {L"exe", CritExe}, {L"class", CritClass}};
    size_t n = 0;
    while (p[n] && !IsBlank(p[n]))
        ++n;
    for (const auto& w : kWords)
        if (CompareFoldAZ(p, n, w.word, wcslen(w.word)) == 0) {
            bit = w.bit;
            return n;
        }
    return 0;
}

// A keyword counts only at the start of the text or after a blank, and only with the exact prefix
// "brm_". Anywhere else, the same letters stay part of the title or of a value.
Parsed ParseTitle(const Char* text, int matchMode) {
    Parsed p;
    struct Piece {
        uint32_t bit;
        size_t start, valueStart;
    };
    std::vector<Piece> pieces;
    for (size_t i = 0; text[i]; ++i) {
        if ((i == 0 || IsBlank(text[i - 1])) && wcsncmp(text + i, L"brm_", 4) == 0) {
            uint32_t bit = 0;
            if (size_t n = KeywordAt(text + i + 4, bit)) {
                pieces.push_back({bit, i, i + 4 + n});
                // Together with the loop's ++i, this lands i on valueStart, so the value is not
                // scanned again for the keyword just found.
                i += 3 + n;
            }
        }
    }
    const size_t total = wcslen(text);
    // Leading blanks are dropped. Before another keyword, exactly one trailing blank is dropped;
    // trailing blanks at the end of the text are kept.
    auto piece = [&](size_t from, size_t to, bool beforeKeyword) {
        while (from < to && IsBlank(text[from]))
            ++from;
        if (beforeKeyword && to > from)
            --to;  // the one blank that separates the value from the next keyword
        return std::wstring(text + from, to > from ? to - from : 0);
    };
    size_t titleEnd = pieces.empty() ? total : pieces[0].start;
    // Example: "Notepad brm_pid 12" gives one piece starting at 8, with its value starting at 15.
    // The title is characters 0 to 6, "Notepad", and the pid value is "12".
    std::wstring title = piece(0, titleEnd, !pieces.empty());
    // A title criterion is recorded whenever the text has no keyword, even if the text is blank,
    // so empty text matches every window. Text that begins with a keyword has no title criterion.
    if (pieces.empty() || !title.empty()) {
        p.bits |= CritTitle;
        p.title = title;
    }
    for (size_t k = 0; k < pieces.size(); ++k) {
        bool last = k + 1 == pieces.size();
        std::wstring value = piece(pieces[k].valueStart, last ? total : pieces[k + 1].start, !last);
        p.bits |= pieces[k].bit;
        switch (pieces[k].bit) {
        case CritId: {
            HWND id = reinterpret_cast<HWND>(static_cast<uintptr_t>(TextToInteger(value.c_str(), value.size())));
            // The broadcast handle is let through even though IsWindow rejects it.
            if ((id != kBroadcast && !IsWindow(id)) || (p.id && p.id != id))
                p.impossible = true;
            p.id = id;
            break;
        }
        case CritPid: p.pid = static_cast<DWORD>(TextToInteger(value.c_str(), value.size())); break;
        case CritGroup:
            p.group = value.empty() ? nullptr : FindGroup(value.c_str());
            if (!p.group)
                p.impossible = true;
            break;
        case CritExe:
            p.exe = value;
            p.exeByName = value.find(L'\\') == std::wstring::npos && matchMode != 4;
            break;
        case CritClass: p.cls = value; break;
        }
    }
    return p;
}

// Mode 4 is a regular-expression search. Every other mode is a case-sensitive substring search.
bool TextContains(const std::wstring& hay, const std::wstring& needle, int mode) {
    return mode == 4 ? RegExFindInText(hay.c_str(), hay.size(), needle.c_str(), needle.size()) > 0
                     : hay.find(needle) != std::wstring::npos;
}


// WM_GETTEXT with a hang limit; trailing zeros a control reports in its length are trimmed.
std::wstring SlowWindowText(HWND hwnd) {
    // Both messages use SMTO_ABORTIFHUNG with kHungTimeoutMs, so a hung window yields empty text
    // instead of blocking the search.
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(hwnd, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kHungTimeoutMs, &length) || !length)
        return std::wstring();
    if (length > kMaxTitleChars)
        length = kMaxTitleChars;
    // The extra character holds the terminator that WM_GETTEXT writes.
    std::wstring s(length + 1, L'\0');
    DWORD_PTR got = 0;
    if (!SendMessageTimeoutW(hwnd, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(s.data()), SMTO_ABORTIFHUNG,
                             kHungTimeoutMs, &got))
        return std::wstring();
    // The result is cut to the count WM_GETTEXT returned, and never past the length asked for.
    s.resize(got < length ? got : length);
    while (!s.empty() && s.back() == L'\0')
        s.pop_back();
    return s;
}

struct TextScan {
    const Criteria* c;
    const ThreadSettings* settings;
    bool found;
};

// EnumChildWindows callback for WinText and ExcludeText. Hidden children are skipped unless hidden
// text is detected. With titleMatchFast the text is read with GetWindowText; otherwise WM_GETTEXT
// is sent.
BOOL CALLBACK ScanChildText(HWND child, LPARAM param) {
    auto& scan = *reinterpret_cast<TextScan*>(param);
    if (!scan.settings->detectHiddenText && !IsWindowVisible(child))
        return TRUE;
    std::wstring text = scan.settings->titleMatchFast ? WindowTitle(child) : SlowWindowText(child);
    const int mode = scan.settings->titleMatchMode;
    // Any child holding the excluded text fails the whole window at once.
    if (*scan.c->excludeText && TextContains(text, scan.c->excludeText, mode)) {
        scan.found = false;
        return FALSE;
    }
    if (!*scan.c->text || TextContains(text, scan.c->text, mode))
        scan.found = true;
    // Stops at the first child with the wanted text, unless ExcludeText is set. In that case every
    // child must be read to be sure none of them holds the excluded text.
    return !scan.found || *scan.c->excludeText;
}

bool InList(const std::vector<HWND>* list, HWND hwnd) {
    if (!list)
        return false;
    for (HWND h : *list)
        if (h == hwnd)
            return true;
    return false;
}

// The first failed criterion returns false. The child-text scan, which reads every child window,
// runs last. groupSpec skips the exclusion list, which applies only to the outer search.
bool MatchTest(HWND w, const Parsed& p, const Criteria& c, bool groupSpec, const std::vector<HWND>* exclusions) {
    if (!w || !p.bits)
        return false;
    const ThreadSettings& s = g_thread->settings;
    const int mode = s.titleMatchMode;
    std::wstring title;
    bool haveTitle = false;
    // The title is read at most once and shared by the title and ExcludeTitle checks.
    auto getTitle = [&]() -> const std::wstring& {
        if (!haveTitle) {
            title = WindowTitle(w);
            haveTitle = true;
        }
        return title;
    };
    if ((p.bits & CritTitle) && !p.title.empty() && !TitleMatches(getTitle(), p.title, mode))
        return false;
    if (p.bits & CritClass) {
        std::wstring cls = ClassOf(w);
        // Outside mode 4 the class must equal the value exactly, with case significant.
        if (mode == 4 ? RegExFindInText(cls.c_str(), cls.size(), p.cls.c_str(), p.cls.size()) <= 0 : cls != p.cls)
            return false;
    }
    if (p.bits & CritPid) {
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        if (pid != p.pid)
            return false;
    }
    if (p.bits & CritExe) {
        Char path[MAX_PATH * 4];
        // When the process path cannot be read, the window never matches an exe criterion.
        if (!WindowProcessPath(w, path, MAX_PATH * 4))
            return false;
        const Char* name = wcsrchr(path, L'\\');
        name = name ? name + 1 : path;
        // A value containing a backslash is compared with the whole path; any other value is
        // compared with the file-name part only. Outside mode 4 the comparison ignores case.
        bool byPath = p.exe.find(L'\\') != std::wstring::npos;
        const Char* subject = byPath ? path : name;
        if (mode == 4) {
            if (RegExFindInText(subject, wcslen(subject), p.exe.c_str(), p.exe.size()) <= 0)
                return false;
        } else if (lstrcmpiW(subject, p.exe.c_str()) != 0) {
            return false;
        }
    }
    if ((p.bits & CritGroup) && !WindowMatchesGroup(w, p.group))
        return false;
    if ((p.bits & CritId) && w != p.id)
        return false;
    if (*c.excludeTitle) {
        std::wstring ex = c.excludeTitle;
        const std::wstring& t = getTitle();
        // In mode 1 ExcludeTitle excludes by prefix. The other modes follow TitleMatches.
        if (mode == 1 ? t.compare(0, ex.size(), ex) == 0 : TitleMatches(t, ex, mode))
            return false;
    }
    if (!groupSpec && InList(exclusions, w))
        return false;
    if (*c.text || *c.excludeText) {
        // found starts true when only ExcludeText is given, so the scan then only has to fail the
        // window.
        TextScan scan{&c, &s, !*c.text};
        EnumChildWindows(w, ScanChildText, reinterpret_cast<LPARAM>(&scan));
        if (!scan.found)
            return false;
    }
    return true;
}

// State shared with EnumMatch over one enumeration. count and last accumulate over the matches,
// and collector, when set, receives each matching handle.
struct Enumeration {
    const Parsed* p;
    const Criteria* c;
    FindLast findLast;
    const std::vector<HWND>* exclusions;
    Array* collector;
    int32_t count = 0;
    HWND last = nullptr;
    bool seeHidden = false;
};

BOOL CALLBACK EnumMatch(HWND w, LPARAM param) {
    auto& e = *reinterpret_cast<Enumeration*>(param);
    // Hidden windows are dropped before MatchTest, because the visibility test costs less.
    if (!e.seeHidden && !IsWindowVisible(w))
        return TRUE;
    // Asking whether a window is cloaked costs more than most criteria, so only a match is asked.
    if (!MatchTest(w, *e.p, *e.c, false, e.exclusions) || (!e.seeHidden && WindowIsCloaked(w)))
        return TRUE;
    ++e.count;
    e.last = w;
    if (e.collector) {
        ValueToken v;
        v.SetInteger(static_cast<int64_t>(reinterpret_cast<uintptr_t>(w)));
        ValueToken* values[] = {&v};
        (void)e.collector->Append(values, 1);
    }
    // With FindLast::Yes the enumeration keeps going, so count covers every match and last ends at
    // the lowest match in Z-order. Otherwise the first match stops it.
    return e.findLast == FindLast::Yes;
}

// Exactly "A" or "a", with the other three criteria empty, names the active window.
bool IsA(const Criteria& c) {
    return (c.title[0] == L'A' || c.title[0] == L'a') && !c.title[1] && !*c.text && !*c.excludeTitle &&
           !*c.excludeText;
}

// Returns the foreground window only if hidden windows are detected or it is visible and not
// cloaked.
HWND DetectableForeground() {
    HWND f = GetForegroundWindow();
    return f && WindowIsDetectable(f) ? f : nullptr;
}

// The remembered window is offered only while it still exists and would be detectable. A child
// window, or one of the program's own GUI windows, passes even when hidden.
HWND LastFoundIfUsable() {
    HWND h = LastFoundWindow();
    if (!h || !IsWindow(h))
        return nullptr;
    if (g_thread->settings.detectHiddenWindows || (IsWindowVisible(h) && !WindowIsCloaked(h)) ||
        (GetWindowLongW(h, GWL_STYLE) & WS_CHILD) || IsOwnGuiWindow(h))
        return h;
    return nullptr;
}

// The search proper, after the "A" and empty forms.
HWND Search(const Criteria& c, FindLast findLast, const std::vector<HWND>* exclusions, Array* collector,
            int32_t* count) {
    // The text is parsed under the current title match mode.
    Parsed p = ParseTitle(c.title, g_thread->settings.titleMatchMode);
    if (p.impossible)
        return nullptr;
    // A brm_id names one window, so that window is tested directly instead of enumerating every
    // window. The other criteria in the text must still match it.
    if ((p.bits & CritId) && p.id != kBroadcast) {
        if (!IsWindow(p.id))
            return nullptr;
        // When hidden windows are not detected, an undetectable id window is accepted only if it
        // is a child window.
        if (!g_thread->settings.detectHiddenWindows && !WindowIsDetectable(p.id) &&
            !(GetWindowLongW(p.id, GWL_STYLE) & WS_CHILD))
            return nullptr;
        if (!MatchTest(p.id, p, c, false, exclusions))
            return nullptr;
        if (count)
            *count = 1;
        if (collector) {
            ValueToken v;
            v.SetInteger(static_cast<int64_t>(reinterpret_cast<uintptr_t>(p.id)));
            ValueToken* values[] = {&v};
            (void)collector->Append(values, 1);
        }
        return p.id;
    }
    // count and last start at their member defaults. seeHidden is set next from the thread
    // setting.
    Enumeration e{&p, &c, findLast, exclusions, collector};
    e.seeHidden = g_thread->settings.detectHiddenWindows;
    EnumWindows(EnumMatch, reinterpret_cast<LPARAM>(&e));
    if (count)
        *count = e.count;
    return e.last;
}

}  // namespace


// All modes are case-sensitive. Mode 1 is a prefix test, 3 an equality test and 4 a
// regular-expression search. Any other value, 2 included, gives a substring search.
bool TitleMatches(const std::wstring& hay, const std::wstring& needle, int mode) {
    switch (mode) {
    case 1: return hay.compare(0, needle.size(), needle) == 0;
    case 3: return hay == needle;
    case 4: return RegExFindInText(hay.c_str(), hay.size(), needle.c_str(), needle.size()) > 0;
    default: return hay.find(needle) != std::wstring::npos;
    }
}

// A search reads the title of every candidate window, and titles are short: a small buffer on the stack
// takes them, and only a title that fills it is read again whole.
std::wstring WindowTitle(HWND hwnd) {
    constexpr int kShortTitle = 256;
    Char shortTitle[kShortTitle];
    int n = GetWindowTextW(hwnd, shortTitle, kShortTitle);
    // GetWindowTextW stores at most 255 characters here. A count of 255 therefore means the title
    // may be longer, so it is read again up to the full limit.
    if (n < kShortTitle - 1)
        return std::wstring(shortTitle, n > 0 ? static_cast<size_t>(n) : 0);
    std::wstring s(kMaxTitleChars + 1, L'\0');
    n = GetWindowTextW(hwnd, s.data(), kMaxTitleChars + 1);
    s.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return s;
}


std::wstring ClassOf(HWND hwnd) {
    Char name[257];
    // The buffer holds the longest class name the system allows plus its terminator.
    int n = GetClassNameW(hwnd, name, 257);
    return std::wstring(name, n > 0 ? static_cast<size_t>(n) : 0);
}


// groupSpec is passed as true, so no exclusion list applies to group members.
bool SpecMatches(HWND w, const WindowSpec& spec) {
    Criteria c{spec.title.c_str(), spec.text.c_str(), spec.excludeTitle.c_str(), spec.excludeText.c_str()};
    Parsed p = ParseTitle(c.title, g_thread->settings.titleMatchMode);
    if (p.impossible)
        return false;
    return MatchTest(w, p, c, true, nullptr);
}

// --- Window properties ---

bool WindowIsCloaked(HWND hwnd) {
    DWORD cloaked = 0;
    // A failed query counts as not cloaked.
    return SUCCEEDED(DwmGetWindowAttribute(hwnd, 14 /* DWMWA_CLOAKED */, &cloaked, sizeof(cloaked))) && cloaked;
}

bool WindowIsDetectable(HWND hwnd) {
    return g_thread->settings.detectHiddenWindows || (IsWindowVisible(hwnd) && !WindowIsCloaked(hwnd));
}

// IsHungAppWindow is looked up once per process. Without it, a WM_NULL that fails or times out
// counts as hung.
bool WindowIsHung(HWND hwnd) {
    using HungFn = BOOL(WINAPI*)(HWND);
    static HungFn isHung = reinterpret_cast<HungFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "IsHungAppWindow")));
    if (isHung)
        return isHung(hwnd) != FALSE;
    DWORD_PTR answer;
    return !SendMessageTimeoutW(hwnd, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, kHungTimeoutMs, &answer);
}

// Fills out with the full image path of the window's process, with size given in characters.
// Returns false when the window has no process id or the process cannot be opened.
bool WindowProcessPath(HWND hwnd, Char* out, DWORD size) {
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (!pid)
        return false;
    KernelHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process.Valid())
        return false;
    DWORD n = size;
    // n is in and out: the buffer size going in, the characters written coming back.
    return QueryFullProcessImageNameW(process.Get(), 0, out, &n) != FALSE;
}

// True only for a window of this process that has the GUI window class and non-zero user data.
bool IsOwnGuiWindow(HWND hwnd) {
    DWORD pid = 0;
    if (!GetWindowThreadProcessId(hwnd, &pid) || pid != GetCurrentProcessId()) return false;
    wchar_t cls[32];
    return GetClassNameW(hwnd, cls, 32) && wcscmp(cls, kGuiWindowClass) == 0 &&
           GetWindowLongPtrW(hwnd, GWLP_USERDATA) != 0;
}

HWND LastFoundWindow() { return static_cast<HWND>(g_thread->lastFoundWindow); }
void SetLastFoundWindow(HWND hwnd) { g_thread->lastFoundWindow = hwnd; }

// A negative delay skips the pause entirely. Zero still pumps pending messages.
void WindowDelay() {
    if (g_thread->settings.winDelay >= 0)
        PumpMessages(g_thread->settings.winDelay, PumpMode::Timed);
}

void ControlDelay() {
    if (g_thread->settings.controlDelay >= 0)
        PumpMessages(g_thread->settings.controlDelay, PumpMode::Timed);
}

// --- Arguments ---

Status LoadWinTitle(const Opt<ValueToken*>& value, WinTitleArg& out) {
    // An absent WinTitle leaves empty text and no handle.
    out = WinTitleArg{};
    out.text = L"";
    if (!value)
        return Status::Ok;
    ValueToken& v = **value;
    uint32_t kind = TokenKind(v);
    int64_t handle = 0;
    // An integer is taken as a handle, an object supplies its Hwnd property, and anything else is
    // treated as title text.
    if (kind == SymInteger) {
        handle = TokenToInt64(v);
    } else if (kind == SymObject) {
        ValueToken self;
        self.SetObject(v.symbol == SymObject ? v.object : v.var->Object());
        CallResult r(out.buffer);
        BRM_TRY(InvokeValueOrFail(r, InvokeGet, L"Hwnd", self, nullptr, 0));
        handle = TokenToInt64(r.value);
        if (r.value.symbol == SymObject)
            r.value.object->Release();  // owned: the getter's result, which this call does not keep
    } else {
        out.text = TokenToString(v, out.buffer);
        return Status::Ok;
    }
    out.isHandle = true;
    out.hwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(handle));
    // An invalid handle becomes null, but the text keeps the number for the not-found message. The
    // broadcast handle is kept as given.
    if (out.hwnd != kBroadcast && !IsWindow(out.hwnd))
        out.hwnd = nullptr;
    FormatMessageText(out.buffer, kScratchChars, L"%I64d", handle);
    out.text = out.buffer;
    return Status::Ok;
}

Criteria MakeCriteria(const WinTitleArg& title, const Opt<const Char*>& text, const Opt<const Char*>& excludeTitle,
                      const Opt<const Char*>& excludeText) {
    Criteria c;
    // A handle carries no title text here, so callers deal with the handle form before using these
    // criteria.
    c.title = title.isHandle ? L"" : title.text;
    c.text = text ? *text : L"";
    c.excludeTitle = excludeTitle ? *excludeTitle : L"";
    c.excludeText = excludeText ? *excludeText : L"";
    return c;
}

// --- Searching ---

HWND SearchWindow(const Criteria& c, FindLast findLast, Remember remember) {
    HWND found;
    // "A" gives the active window, all-empty criteria give the last found window, and anything
    // else runs a full search. The last found window is updated only on success, and only with
    // Remember::Yes.
    if (IsA(c))
        found = DetectableForeground();
    else if (c.AllEmpty())
        found = LastFoundIfUsable();
    else
        found = Search(c, findLast, nullptr, nullptr, nullptr);
    if (found && remember == Remember::Yes)
        SetLastFoundWindow(found);
    return found;
}

HWND SearchActiveWindow(const Criteria& c, Remember remember) {
    HWND found = nullptr;
    if (IsA(c)) {
        found = DetectableForeground();
    } else if (HWND f = GetForegroundWindow()) {
        // With all criteria empty, the foreground window counts only when it is the last found
        // window.
        if (c.AllEmpty()) {
            found = f == LastFoundIfUsable() ? f : nullptr;
        } else if (WindowIsDetectable(f)) {
            Parsed p = ParseTitle(c.title, g_thread->settings.titleMatchMode);
            if (!p.impossible && MatchTest(f, p, c, false, nullptr))
                found = f;
        }
    }
    if (found && remember == Remember::Yes)
        SetLastFoundWindow(found);
    return found;
}

int32_t CountWindows(const Criteria& c, Array* collector, HWND* lastMatch) {
    // The "A" form counts at most one window.
    if (IsA(c)) {
        HWND single = DetectableForeground();
        if (single && collector) {
            ValueToken v;
            v.SetInteger(static_cast<int64_t>(reinterpret_cast<uintptr_t>(single)));
            ValueToken* values[] = {&v};
            (void)collector->Append(values, 1);
        }
        if (lastMatch)
            *lastMatch = single;
        return single ? 1 : 0;
    }
    // All criteria empty is an empty title here, which every window matches.
    int32_t count = 0;
    // FindLast::Yes makes the search visit every window, so count covers every match.
    HWND last = Search(c, FindLast::Yes, nullptr, collector, &count);
    if (lastMatch)
        *lastMatch = last;
    return count;
}

bool WindowMatches(HWND hwnd, const Criteria& c) {
    Parsed p = ParseTitle(c.title, g_thread->settings.titleMatchMode);
    return !p.impossible && MatchTest(hwnd, p, c, false, nullptr);
}

FResult RaiseWindowNotFound(const Char* extra) {
    (void)RaiseMsg(ClassId::TargetError, Msg::TargetWindowNotFound, extra && *extra ? extra : nullptr);
    return FrFail;
}

FResult TargetWindow(const Opt<ValueToken*>& winTitle, const Opt<const Char*>& text,
                     const Opt<const Char*>& excludeTitle, const Opt<const Char*>& excludeText, FindLast findLast,
                     HWND& out) {
    out = nullptr;
    WinTitleArg title;
    if (LoadWinTitle(winTitle, title) != Status::Ok)
        return FrFail;
    // A valid handle is used as given, without any visibility test.
    if (title.isHandle) {
        // The broadcast handle names every top-level window at once, never one target.
        if (!title.hwnd || title.hwnd == kBroadcast)
            return RaiseWindowNotFound(title.text);
        out = title.hwnd;
        return FrOk;
    }
    // Remember::No leaves the last found window unchanged.
    out = SearchWindow(MakeCriteria(title, text, excludeTitle, excludeText), findLast, Remember::No);
    return out ? FrOk : RaiseWindowNotFound(title.text);
}

}  // namespace brm
