// The directive handler: recognises "#Name argument" lines, applies them at once and reports bad arguments.
#include "loader/Directives.h"
#include <windows.h>

#include <cstring>
#include <cwchar>
#include "exec/ErrorReport.h"
#include "expr/Conversions.h"
#include "loader/BlockLinker.h"
#include "loader/LineParser.h"
#include "loader/HotkeyLabel.h"
#include "loader/LoadError.h"
#include "loader/ScriptReader.h"
#include "loader/ScriptSource.h"
#include "loader/SourceFiles.h"
#include "objects/BuiltInFunctions.h"
#include "base/ScriptHost.h"
#include "base/Version.h"
#include "base/Encoding.h"

namespace brm {

// Applies "#Name argument" lines while the script loads. HandleDirective takes the reader's
// current line, cuts off its first word and compares it, ignoring case, with the known names. It
// then stores the setting in g_directives or g_script at once, or hands the argument to Requires,
// Warn, DllLoad, IncludeDirective or DefineHotIf. An unknown or over-long name gives NotDirective,
// so the caller can read the line some other way. EmitWarning sends each warning to the place its
// WarnMode chooses.
DirectiveSettings g_directives;

namespace {

// The measured word includes the leading "#", so the test below allows up to 32 characters.
constexpr size_t kMaxDirectiveName = 31;    // a longer first word is not a directive
constexpr size_t kMaxRequirementWord = 31;  // #Requires looks at this much of each word
constexpr int32_t kMaxThreadsLimit = 255;

inline bool IsBlank(Char c) { return c == L' ' || c == L'\t'; }

// Equal only when CompareFoldAZ returns 0. The text's length is given, so the text need not end
// right after the word.
bool Is(const Char* text, size_t length, const Char* word) {
    return CompareFoldAZ(text, length, word, wcslen(word)) == 0;
}
bool Is(const Char* text, const Char* word) { return Is(text, wcslen(text), word); }

// Removes one pair of matching quotes around the argument.
void Unquote(Char*& arg, size_t& length) {
    // Both ends must hold the same quote character. The closing quote is overwritten with a
    // terminator, so arg ends up as a terminated string. For example, "x.dll" in quotes (7
    // characters) becomes x.dll (5 characters). A pair of empty quotes leaves length 0, and the
    // caller turns that into no argument.
    if (length >= 2 && (arg[0] == L'"' || arg[0] == L'\'') && arg[length - 1] == arg[0]) {
        arg[length - 1] = 0;
        ++arg;
        length -= 2;
    }
}

// Narrows a 64-bit value into [lo, hi]. For example, Clamp(300, 1, 255) gives 255.
int32_t Clamp(int64_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : static_cast<int32_t>(v); }

// An integer argument as the command line's parser reads it; false when no digits are there.
bool ReadInteger(const Char* arg, int64_t& value) {
    // No argument counts as no integer. ParseIntPrefix leaves end at arg when it read no digits.
    if (!arg) return false;
    const Char* end;
    value = ParseIntPrefix(arg, &end);
    return end != arg;
}

// "True"/"1" (or nothing) and "False"/"0".
bool ReadSwitch(const Char* arg, bool& value) {
    // A missing argument counts as true, so a directive given alone switches its setting on.
    if (!arg || Is(arg, L"True") || Is(arg, L"1")) value = true;
    else if (Is(arg, L"False") || Is(arg, L"0")) value = false;
    else return false;
    return true;
}

// Compares dotted versions part by part (numbers numerically); negative, 0 or positive.
int CompareVersions(const Char* a, const Char* b) {
    // For example, "2.0" against "2.0.1": the 2s match and the 0s match. Then only b has another
    // part, and that part (1) is not zero, so the result is -1.
    for (;;) {
        const Char* aEnd;
        const Char* bEnd;
        int64_t x = ParseIntPrefix(a, &aEnd);
        int64_t y = ParseIntPrefix(b, &bEnd);
        if (x != y) return x < y ? -1 : 1;
        a = aEnd;
        b = bEnd;
        bool aMore = *a == L'.';
        bool bMore = *b == L'.';
        // Neither side has another dotted part, so the numbers are equal and only a suffix can
        // decide. If both sides carry one, the suffixes are compared as text.
        if (!aMore && !bMore) {
            // A pre-release suffix ("-beta") sorts before the release.
            if (*a == L'-' && *b != L'-') return -1;
            if (*b == L'-' && *a != L'-') return 1;
            return *a == L'-' ? wcscmp(a, b) : 0;
        }
        if (aMore) ++a;
        if (bMore) ++b;
        // When only one side has more parts, a nonzero next part makes that side the greater one.
        if (!aMore && ParseIntPrefix(b, &bEnd) != 0) return -1;
        if (!bMore && ParseIntPrefix(a, &aEnd) != 0) return 1;
        if (!aMore && !bMore) return 0;
    }
}

// One word of #Requires. "32-bit" always passes. Otherwise the word may start with "<", ">" and
// "=" in that order (so ">=" works), then an optional "v", and then it must start with a digit.
bool RequirementMet(const Char* word) {
    if (Is(word, L"32-bit")) return true;
    const Char* p = word;
    bool less = false, greater = false, equal = false;
    if (*p == L'<') less = true, ++p;
    if (*p == L'>') greater = true, ++p;
    if (*p == L'=') equal = true, ++p;
    if (*p == L'v') ++p;
    if (!*p || !(*p >= L'0' && *p <= L'9')) return false;
    int cmp = CompareVersions(kVersion, p);
    // With an operator, the word passes when any of the chosen comparisons holds against the
    // running version.
    if (less || greater || equal) return (less && cmp < 0) || (greater && cmp > 0) || (equal && cmp == 0);
    const Char* end;
    // Without an operator, the running version must be at least the one asked for and have the
    // same first number. For example, "2.0" passes under a running 2.1.3 but fails under 3.0.
    return cmp >= 0 && ParseIntPrefix(kVersion, &end) == ParseIntPrefix(p, &end);
}

// The status is dropped: the report has already been made, and the caller only needs to know that
// the line failed.
DirectiveResult Fail(Status) { return DirectiveResult::Failed; }
DirectiveResult Report(Msg id, const Char* extra = nullptr) { return Fail(ReportLoadErrorMsg(id, extra)); }

// The argument must begin with the product name, followed by the end or a blank. Each
// blank-separated word after it must then pass RequirementMet.
DirectiveResult Requires(const Char* arg) {
    if (!arg) return Report(Msg::Param1Required);
    static const Char kProduct[] = L"Brindlemar";
    constexpr size_t kProductLength = sizeof(kProduct) / sizeof(Char) - 1;
    bool met = wcslen(arg) >= kProductLength && Is(arg, kProductLength, kProduct) &&
               (!arg[kProductLength] || IsBlank(arg[kProductLength]));
    // The loop stops at the first word that fails. A word longer than 31 characters is checked by
    // its first 31 only.
    for (const Char* p = arg + kProductLength; met && *p;) {
        while (IsBlank(*p)) ++p;
        if (!*p) break;
        Char word[kMaxRequirementWord + 1];
        size_t n = 0;
        while (p[n] && !IsBlank(p[n])) ++n;
        size_t kept = n < kMaxRequirementWord ? n : kMaxRequirementWord;
        memcpy(word, p, kept * sizeof(Char));
        word[kept] = 0;
        met = RequirementMet(word);
        p += n;
    }
    if (met) return DirectiveResult::Handled;
    // The failure message names the argument, the product, the running version, the bitness and
    // the interpreter's path.
    Char text[2048];
    FormatMessageText(text, sizeof(text) / sizeof(text[0]), MessageText(Msg::RequiresInterpreter), arg, kProduct,
                      kVersion, L"32-bit", g_script.brmPath.c_str());
    return Fail(ReportLoadError(text));
}

// The argument is "Type, Mode". Type is the text before the first comma with trailing blanks
// trimmed. Mode is the text after the comma with leading blanks skipped.
DirectiveResult Warn(const Char* line, const Char* arg) {
    Char type[64] = L"";
    const Char* mode = L"";
    if (arg) {
        const Char* comma = wcschr(arg, L',');
        size_t n = comma ? static_cast<size_t>(comma - arg) : wcslen(arg);
        while (n && IsBlank(arg[n - 1])) --n;
        // A type of 64 or more characters cannot be a known name. The whole line is reported.
        if (n >= sizeof(type) / sizeof(type[0])) return Report(Msg::Param1Invalid, line);
        memcpy(type, arg, n * sizeof(Char));
        type[n] = 0;
        if (comma) {
            mode = comma + 1;
            while (IsBlank(*mode)) ++mode;
        }
    }
    // Mode is checked before type, so a bad mode is reported even when the type is bad too. An
    // empty mode means MsgBox.
    WarnMode value;
    if (!*mode || Is(mode, L"MsgBox")) value = WarnMode::MsgBox;
    else if (Is(mode, L"Off")) value = WarnMode::Off;
    else if (Is(mode, L"OutputDebug")) value = WarnMode::OutputDebug;
    else if (Is(mode, L"StdOut")) value = WarnMode::StdOut;
    else return Report(Msg::Param2Invalid, mode);
    // An empty type or "All" sets all three warnings. Any other name sets only its own warning,
    // and an unknown name sets none before it is reported.
    bool all = !*type || Is(type, L"All");
    if (all || Is(type, L"LocalSameAsGlobal")) g_directives.warnLocalSameAsGlobal = value;
    if (all || Is(type, L"Unreachable")) g_directives.warnUnreachable = value;
    if (all || Is(type, L"VarUnset")) g_directives.warnVarUnset = value;
    if (!all && !Is(type, L"LocalSameAsGlobal") && !Is(type, L"Unreachable") && !Is(type, L"VarUnset"))
        return Report(Msg::Param1Invalid, line);
    return DirectiveResult::Handled;
}

// No argument, including a pair of empty quotes, passes null to SetDllDirectoryW, which restores
// the default DLL search order.
DirectiveResult DllLoad(Char* arg) {
    if (!arg) {
        if (!SetDllDirectoryW(nullptr)) return Report(Msg::InternalCallFailed);
        return DirectiveResult::Handled;
    }
    bool ignoreFailure = false;
    // A leading "*i" (either case) followed by a blank means a load failure is ignored. The prefix
    // and the blanks after it are skipped.
    if (arg[0] == L'*' && (arg[1] == L'i' || arg[1] == L'I') && IsBlank(arg[2])) {
        ignoreFailure = true;
        arg += 3;
        while (IsBlank(*arg)) ++arg;
    }
    DWORD attributes = GetFileAttributesW(arg);
    // A directory is not loaded. It becomes the directory searched by later DLL loads.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        if (!SetDllDirectoryW(arg)) return Report(Msg::InternalCallFailed);
        return DirectiveResult::Handled;
    }
    HMODULE module = LoadLibraryW(arg);
    if (module) {
        // Pinned: the script may call into it at any time, so it must never unload.
        HMODULE pinned;
        // The module handle is passed as an address inside the module, which is what FROM_ADDRESS
        // expects.
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                           reinterpret_cast<LPCWSTR>(module), &pinned);
        return DirectiveResult::Handled;
    }
    if (ignoreFailure) return DirectiveResult::Handled;
    return Report(Msg::DllLoadFailed, arg);
}

}  // namespace

// Off and OutputDebug produce no output here.
void EmitWarning(WarnMode mode, uint16_t fileIndex, int32_t lineNumber, const Char* message, const Char* extra) {
    switch (mode) {
    case WarnMode::Off:
    case WarnMode::OutputDebug:
        return;
    case WarnMode::StdOut:
        // When no code page was set, StdOut output uses UTF-8.
        WriteErrorLines(L"*", g_script.errorStdOutCodePage ? g_script.errorStdOutCodePage : kCodePageUtf8,
                        SourceFileName(fileIndex), lineNumber, L"Warning: ", message, extra);
        return;
    case WarnMode::MsgBox:
        // With errors sent to the console no dialog may appear unasked: the warning goes where errors go.
        if (g_script.errorStdOut)
            WriteErrorLines(L"**", g_script.errorStdOutCodePage, SourceFileName(fileIndex), lineNumber, L"Warning: ",
                            message, extra);
        else
            ReportError(ErrorKind::Warning, SourceFileName(fileIndex), lineNumber, message, extra);
        return;
    }
}

// The line starts with "#". Its first word runs up to the first blank, and name skips the "#".
DirectiveResult HandleDirective(ScriptReader& reader) {
    Char* line = reader.Line();
    size_t length = reader.LineLength();
    size_t nameLength = 0;
    while (nameLength < length && !IsBlank(line[nameLength])) ++nameLength;
    if (nameLength > kMaxDirectiveName + 1) return DirectiveResult::NotDirective;
    const Char* name = line + 1;
    size_t n = nameLength - 1;

    if (Is(name, n, L"HotIf")) {
        // Text after the name may go on over the following lines, so the reader joins them first.
        // The line and its length are then read again.
        if (nameLength < length) {
            if (reader.ContinueExpression(ContinueContext::Normal) != Status::Ok) return DirectiveResult::Failed;
            line = reader.Line();
            length = reader.LineLength();
        }
        // #HotIf is refused inside a block. An expression trimmed to nothing clears the criterion
        // in DefineHotIf.
        if (IsInsideBlock()) return Report(Msg::InvalidUsage);
        size_t at = nameLength;
        while (at < length && IsBlank(line[at])) ++at;
        size_t end = length;
        while (end > at && IsBlank(line[end - 1])) --end;
        if (DefineHotIf(line + at, end - at) != Status::Ok) return DirectiveResult::Failed;
        return DirectiveResult::Handled;
    }

    size_t at = nameLength;
    while (at < length && IsBlank(line[at])) ++at;
    // With nothing after the name, arg is null and argLength is 0.
    Char* arg = at < length ? line + at : nullptr;
    size_t argLength = arg ? length - at : 0;
    // Only DllLoad and ErrorStdOut take a quoted argument.
    bool quoted = Is(name, n, L"DllLoad") || Is(name, n, L"ErrorStdOut");
    if (arg && quoted) {
        Unquote(arg, argLength);
        if (!argLength) arg = nullptr;
    }

    if (Is(name, n, L"Include") || Is(name, n, L"IncludeAgain")) {
        // Only "IncludeAgain" has 12 characters, so this picks it apart from "Include".
        if (IncludeDirective(arg, n == 12) != Status::Ok) return DirectiveResult::Failed;
        return DirectiveResult::Handled;
    }
    if (Is(name, n, L"NoTrayIcon")) {
        g_directives.noTrayIcon = true;
        return DirectiveResult::Handled;
    }
    if (Is(name, n, L"SingleInstance")) {
        // With no argument, Force is used.
        if (!arg || Is(arg, L"Force")) g_script.singleInstance = SingleInstanceMode::Force;
        else if (Is(arg, L"Prompt")) g_script.singleInstance = SingleInstanceMode::Prompt;
        else if (Is(arg, L"Ignore")) g_script.singleInstance = SingleInstanceMode::Ignore;
        else if (Is(arg, L"Off")) g_script.singleInstance = SingleInstanceMode::Off;
        else return Report(Msg::Param1Invalid, arg);
        return DirectiveResult::Handled;
    }
    if (Is(name, n, L"HotIfTimeout") || Is(name, n, L"MaxThreadsPerHotkey") || Is(name, n, L"MaxThreads") ||
        Is(name, n, L"ClipboardTimeout")) {
        int64_t value;
        if (!ReadInteger(arg, value)) return DirectiveResult::Handled;  // a missing integer changes nothing
        // MaxThreadsPerHotkey and MaxThreads are kept in 1 to 255. For example, "#MaxThreads 0"
        // stores 1. HotIfTimeout only has to fit in 32 bits.
        if (Is(name, n, L"HotIfTimeout")) g_directives.hotIfTimeout = Clamp(value, INT32_MIN, INT32_MAX);
        else if (Is(name, n, L"MaxThreadsPerHotkey")) g_directives.maxThreadsPerHotkey = Clamp(value, 1, kMaxThreadsLimit);
        else if (Is(name, n, L"MaxThreads")) g_directives.maxThreads = Clamp(value, 1, kMaxThreadsLimit);
        return DirectiveResult::Handled;
    }
    if (Is(name, n, L"MaxThreadsBuffer") || Is(name, n, L"SuspendExempt")) {
        bool value;
        if (!ReadSwitch(arg, value)) return Report(Msg::Param1Invalid, arg);
        (Is(name, n, L"SuspendExempt") ? g_directives.suspendExempt : g_directives.maxThreadsBuffer) = value;
        return DirectiveResult::Handled;
    }
    if (Is(name, n, L"WinActivateForce")) {
        g_directives.winActivateForce = true;
        return DirectiveResult::Handled;
    }
    if (Is(name, n, L"ErrorStdOut")) {
        uint32_t codePage = 0;
        // When ParseEncodingName fails, neither setting changes. A code page left at 0 later makes
        // EmitWarning's StdOut output use UTF-8.
        if (!ParseEncodingName(arg, codePage)) return Report(Msg::Param1Invalid, arg);
        g_script.errorStdOut = true;
        g_script.errorStdOutCodePage = codePage;
        return DirectiveResult::Handled;
    }
    if (Is(name, n, L"Warn")) return Warn(line, arg);
    if (Is(name, n, L"Requires")) return Requires(arg);
    if (Is(name, n, L"DllLoad")) return DllLoad(arg);
    // Any other name within the length limit is left to the caller.
    return DirectiveResult::NotDirective;
}

}  // namespace brm
