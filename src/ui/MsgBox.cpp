// MsgBox: the option words, the system's message box shown through the shared modal wait, and the
// button names it answers with.
#include "ui/MsgBox.h"
#include <cmath>
#include <cwchar>
#include <string>
#include "base/Messages.h"
#include "base/SortedTable.h"
#include "expr/Conversions.h"
#include "ui/DialogCommon.h"

namespace brm {

namespace {

// The system's message box takes no more: MessageBoxW's text and caption limits.
constexpr size_t kMaxTextChars = 8191;
constexpr size_t kMaxTitleChars = 1023;
// SetTimer takes a 32-bit count of milliseconds; larger time-outs are this many seconds.
constexpr double kMaxTimeoutSeconds = 2147483;
constexpr double kNegativeTimeoutSeconds = 0.1;

constexpr UINT kTypeMask = 0xF, kIconMask = 0xF0, kDefaultMask = 0xF00, kModalityMask = 0x3000;
// Button sets 0 to 6 (MB_OK ... MB_CANCELTRYCONTINUE); the system refuses the higher values.
constexpr UINT kLastType = MB_CANCELTRYCONTINUE;

// Each button set by its name, its slashed short form and its letters, in the order of the types.
constexpr const Char* kButtonSets[][3] = {
    {L"OK", L"O", L"O"},
    {L"OKCancel", L"O/C", L"OC"},
    {L"AbortRetryIgnore", L"A/R/I", L"ARI"},
    {L"YesNoCancel", L"Y/N/C", L"YNC"},
    {L"YesNo", L"Y/N", L"YN"},
    {L"RetryCancel", L"R/C", L"RC"},
    {L"CancelTryAgainContinue", L"C/T/C", L"CTC"},
};

// The buttons of each set, left to right, as the script names them.
struct ButtonSet {
    const Char* names[3];
    UINT count;
};
constexpr ButtonSet kSetButtons[] = {
    {{L"OK"}, 1},
    {{L"OK", L"Cancel"}, 2},
    {{L"Abort", L"Retry", L"Ignore"}, 3},
    {{L"Yes", L"No", L"Cancel"}, 3},
    {{L"Yes", L"No"}, 2},
    {{L"Retry", L"Cancel"}, 2},
    {{L"Cancel", L"TryAgain", L"Continue"}, 3},
};

struct Answer {
    int id;
    const Char* name;
};
constexpr Answer kAnswers[] = {
    {IDOK, L"OK"}, {IDCANCEL, L"Cancel"}, {IDABORT, L"Abort"}, {IDRETRY, L"Retry"}, {IDIGNORE, L"Ignore"},
    {IDYES, L"Yes"}, {IDNO, L"No"}, {IDTRYAGAIN, L"TryAgain"}, {IDCONTINUE, L"Continue"},
    {static_cast<int>(kDialogTimedOut), L"Timeout"},
};

struct Options {
    UINT style = 0;
    double timeout = 0;  // seconds; 0 none
    HWND owner = nullptr;
    bool ownerGiven = false;
};

bool StartsWithFold(const Char* word, const Char* prefix) {
    size_t n = wcslen(prefix);
    return CompareFoldAZ(word, prefix, n) == 0 && wcslen(word) >= n;
}

bool IsPlainNumber(const Char* text, AllowNegative negative, AllowFloat flt) {
    return *text && IsNumeric(text, negative, AllowEmpty::No, flt) != NumericKind::None;
}

// One option word; false when it means nothing.
bool ApplyWord(const Char* word, Options& o) {
    if (IsPlainNumber(word, AllowNegative::No, AllowFloat::No)) {
        // Raw style bits replace the groups they touch; bits outside the groups are added.
        const UINT bits = static_cast<UINT>(ParseInt64(word));
        for (UINT group : {kTypeMask, kIconMask, kDefaultMask, kModalityMask})
            if (bits & group) o.style = (o.style & ~group) | (bits & group);
        o.style |= bits & ~(kTypeMask | kIconMask | kDefaultMask | kModalityMask);
        return true;
    }
    if ((*word == L'T' || *word == L't') && IsPlainNumber(word + 1, AllowNegative::Yes, AllowFloat::Yes)) {
        double seconds = TextToDouble(word + 1);
        o.timeout = seconds < 0 ? kNegativeTimeoutSeconds : seconds > kMaxTimeoutSeconds ? kMaxTimeoutSeconds : seconds;
        return true;
    }
    if (StartsWithFold(word, L"Owner") && IsPlainNumber(word + 5, AllowNegative::Yes, AllowFloat::No)) {
        o.owner = reinterpret_cast<HWND>(static_cast<intptr_t>(ParseInt64(word + 5)));
        o.ownerGiven = true;
        return true;
    }
    if (StartsWithFold(word, L"Icon")) {
        const Char* which = word + 4;
        if (*which && which[1]) return false;
        UINT icon;
        switch (*which) {
        case L'\0': icon = 0; break;
        case L'!': icon = MB_ICONEXCLAMATION; break;
        case L'?': icon = MB_ICONQUESTION; break;
        case L'I': case L'i': icon = MB_ICONINFORMATION; break;
        case L'X': case L'x': icon = MB_ICONERROR; break;
        default: return false;
        }
        o.style = (o.style & ~kIconMask) | icon;
        return true;
    }
    if (StartsWithFold(word, L"Default") && IsPlainNumber(word + 7, AllowNegative::No, AllowFloat::No)) {
        int64_t n = ParseInt64(word + 7);
        if (n < 1 || n > 15) return false;
        o.style = (o.style & ~kDefaultMask) | static_cast<UINT>((n - 1) << 8);
        return true;
    }
    for (UINT type = 0; type <= kLastType; ++type)
        for (const Char* name : kButtonSets[type])
            if (CompareFoldAZ(word, name) == 0) {
                o.style = (o.style & ~kTypeMask) | type;
                return true;
            }
    return false;
}

// Words separated by spaces or tabs; the first bad one is raised (a ValueError quoting it).
FResult ParseOptions(const Char* text, Options& o) {
    return ApplyOptionWords(text, [&o](const Char* word) { return ApplyWord(word, o); });
}

// "Yes, No (default No)": the box makes the first button the default when the n-th does not exist.
std::wstring ButtonList(UINT type, UINT defaultIndex) {
    const ButtonSet& set = kSetButtons[type];
    std::wstring list;
    for (UINT i = 0; i < set.count; ++i) list += (i ? L", " : L"") + std::wstring(set.names[i]);
    if (set.count > 1)
        list += std::wstring(L" (default ") + set.names[defaultIndex < set.count ? defaultIndex : 0] + L")";
    return list;
}

// Cut at a limit without splitting a surrogate pair.
std::wstring Cut(const Char* text, size_t max) {
    size_t n = wcslen(text);
    if (n > max) n = IS_HIGH_SURROGATE(text[max - 1]) ? max - 1 : max;
    return std::wstring(text, n);
}

}  // namespace

FResult BifMsgBox(Opt<const Char*> text, Opt<const Char*> title, Opt<const Char*> options, StrRet ret) {
    Options o;
    if (options)
        if (FResult fr = ParseOptions(*options, o); fr.code) return fr;
    const UINT type = o.style & kTypeMask;
    // The system's own refusal, given here too: some systems show a box of OK for them instead.
    if (type > kLastType) return FrWin32(ERROR_INVALID_MSGBOX_STYLE);
    DialogSlot slot(DialogKind::MsgBox);
    if (!slot.Taken()) return RaisedResult(slot.RaiseLimit());
    std::wstring body = Cut(text ? *text : type == MB_OK ? MessageText(Msg::PressOKToContinue) : L"", kMaxTextChars);
    std::wstring caption = Cut(title && **title ? *title : DefaultDialogTitle(), kMaxTitleChars);
    HWND owner = o.ownerGiven ? o.owner : DialogOwner();
    const uint32_t timeoutMs = o.timeout > 0 ? static_cast<uint32_t>(std::ceil(o.timeout * 1000)) : 0;
    int answer;
    DWORD error;
    {
        ModalWait wait(timeoutMs, {MessageText(Msg::DialogMsgBox), caption, L"text", body,
                                   ButtonList(type, (o.style & kDefaultMask) >> 8), std::wstring()});
        answer = MessageBoxW(owner, body.c_str(), caption.c_str(), o.style | MB_SETFOREGROUND);
        error = GetLastError();
    }
    // The system answers 0 when it cannot show the box (some systems -1, as for a failed dialog).
    if (answer <= 0) return FrWin32(error ? error : ERROR_INVALID_PARAMETER);
    for (const Answer& a : kAnswers)
        if (a.id == answer) return ret.Set(a.name, wcslen(a.name)) ? FrOk : FrOutOfMemory;
    return FrOk;  // a button the script cannot name
}

}  // namespace brm
